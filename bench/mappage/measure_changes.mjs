// Measures the live map page on large networks in headless Chromium: refreshes per second and
// bytes per second that one viewer takes, on the change feed and on the full snapshot, at
// 1,000 and 10,000 nodes (networks/large.toml, scaled down for 1,000 at the same density).
// Prints one line per run: "map <nodes> <feed>: <refreshes>/s <bytes>/s".
// Run: KV_EXE=build/kelvane-earth node bench/mappage/measure_changes.mjs [seconds per run, default 10] [node counts, default 1000,10000]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import * as kv from "../../tests/browser/support.mjs";

const seconds = Number(process.argv[2] || 10);
const counts = (process.argv[3] || "1000,10000").split(",").map(Number);
const sourceDir = process.env.KV_SOURCE_DIR || path.resolve(import.meta.dirname, "../..");
const LARGE_NODES = 10000;
const STATIC_NODES = 8;
const GROUPS = 4;
const START_TIMEOUT_MS = 120000;

// networks/large.* for `nodes` nodes: the groups and the playground shrunk to keep the density.
function largeNetwork(nodes) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kv-measure-changes-"));
    const scale = Math.sqrt(nodes / LARGE_NODES);
    const perGroup = (nodes - STATIC_NODES) / GROUPS;
    const toml = fs.readFileSync(path.join(sourceDir, "networks", "large.toml"), "utf8")
        .replace(/= 2498$/gm, `= ${perGroup}`)
        .replace(/playgroundWidth = [\d.]+/, `playgroundWidth = ${(12792 * scale).toFixed(1)}`)
        .replace(/playgroundHeight = [\d.]+/, `playgroundHeight = ${(9594 * scale).toFixed(1)}`);
    fs.writeFileSync(path.join(dir, "large.toml"), toml);
    const ini = fs.readFileSync(path.join(sourceDir, "networks", "large.ini"), "utf8");
    fs.writeFileSync(path.join(dir, "large.ini"), ini + "cmdline-log = false\n");
    return path.join(dir, "large.ini");
}

async function run(port, nodes, feed) {
    const browser = await kv.startBrowser(kv.findChromium());
    try {
        const { page } = browser;
        await kv.servePlainTiles(page);
        const feedPath = feed === "changes" ? "/changes.json" : "/snapshot.kml";
        let bytes = 0;
        page.on("requestfinished", async (request) => {
            if (new URL(request.url()).pathname !== feedPath) return;
            const sizes = await request.sizes().catch(() => null);
            if (sizes) bytes += sizes.responseBodySize + sizes.responseHeadersSize;
        });
        await page.goto(`http://127.0.0.1:${port}/map.html#feed=${feed}`);
        const refreshes = () => page.evaluate(() => Number(document.getElementById("status").dataset.snapshots));
        await kv.waitFor("the first refresh", async () => (await refreshes()) > 0, START_TIMEOUT_MS);
        const startCount = await refreshes();
        const startBytes = bytes;
        const start = Date.now();
        await kv.sleep(seconds * 1000);
        const elapsed = (Date.now() - start) / 1000;
        const rate = ((await refreshes()) - startCount) / elapsed;
        console.log(`map ${nodes} ${feed}: ${rate.toFixed(2)}/s ${((bytes - startBytes) / elapsed).toFixed(0)}/s`);
    } finally {
        await browser.close();
    }
}

for (const nodes of counts) {
    const ini = largeNetwork(nodes);
    const model = await kv.startModel(await kv.freePort(), ini, { timeoutMs: START_TIMEOUT_MS });
    try {
        for (const feed of ["changes", "snapshot"]) await run(model.port, nodes, feed);
    } finally {
        await model.stop();
        fs.rmSync(path.dirname(ini), { recursive: true, force: true });
    }
}
