// Map page refresh rate on the 88-node demo in headless Chromium: snapshots shown per second
// and the longest gap between two, with one page open and with three at once.
// Run: KV_EXE=build/kelvane-earth node bench/mappage/measure_pages.mjs [seconds, default 30]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import * as kv from "../../tests/browser/support.mjs";

const seconds = Number(process.argv[2] || 30);
const WARM_UP_MS = 3000;
const sourceDir = process.env.KV_SOURCE_DIR || path.resolve(import.meta.dirname, "../..");

// The demo network without the log on standard output.
function quietDemo() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kv-pages-"));
    const ini = fs.readFileSync(path.join(sourceDir, "networks", "demo.ini"), "utf8");
    fs.copyFileSync(path.join(sourceDir, "networks", "demo.toml"), path.join(dir, "demo.toml"));
    fs.writeFileSync(path.join(dir, "demo.ini"), ini.replace(/^network = .*$/m, "network = demo.toml\ncmdline-log = false"));
    return path.join(dir, "demo.ini");
}

async function openPage(page, port) {
    await page.setViewportSize({ width: 1280, height: 800 });
    await kv.recordSnapshotTimes(page);
    await kv.openMap(page, port);
    return page;
}

// Rate and longest gap of one page over the last `seconds` it ran.
async function figures(page) {
    const times = await page.evaluate(() => window.snapshotTimes);
    const end = times[times.length - 1];
    const window30 = times.filter((t) => t >= end - seconds * 1000);
    let longest = 0;
    for (let i = 1; i < window30.length; ++i) longest = Math.max(longest, window30[i] - window30[i - 1]);
    return { rate: (window30.length - 1) / ((window30[window30.length - 1] - window30[0]) / 1000), longest };
}

async function run(port, pages) {
    const browser = await kv.startBrowser(kv.findChromium());
    try {
        const opened = [await openPage(browser.page, port)];
        const context = browser.page.context();
        for (let i = 1; i < pages; ++i) opened.push(await openPage(await context.newPage(), port));
        for (const page of opened)
            await kv.waitFor("the first snapshot", () => page.evaluate(() => window.snapshotTimes.length > 0), 60000);
        await kv.sleep(WARM_UP_MS + seconds * 1000);
        const all = await Promise.all(opened.map(figures));
        const worst = { rate: Math.min(...all.map((f) => f.rate)), longest: Math.max(...all.map((f) => f.longest)) };
        console.log(`pages ${pages}: rate ${worst.rate.toFixed(2)} /s, longest gap ${worst.longest.toFixed(0)} ms`);
    } finally {
        await browser.close();
    }
}

if (!kv.findChromium()) {
    console.log("chromium is missing: apt-get install -y chromium");
    process.exit(1);
}
const port = await kv.freePort();
const model = await kv.startModel(port, quietDemo());
try {
    console.log(`demo network, ${seconds} s per run, headless Chromium, ${os.cpus().length} cores, ` +
                `load ${os.loadavg()[0].toFixed(1)}`);
    await run(port, 1);
    await run(port, 3);
} finally {
    await model.stop();
}
