// Measures the live map page on the demo network in headless Chromium: the time until it shows
// its first snapshot and the longest gap between two snapshots, alone and beside a client that
// holds a silent connection open. Run: node measure_map.mjs [seconds per run, default 30]
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import * as kv from "./support.mjs";

const seconds = Number(process.argv[2] || 30);
const sourceDir = process.env.KV_SOURCE_DIR || path.resolve(import.meta.dirname, "../..");

// The demo network, served by the map server, without the log on standard output.
function demoWithMapServer() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kv-measure-"));
    const toml = fs.readFileSync(path.join(sourceDir, "networks", "demo.toml"), "utf8");
    fs.writeFileSync(path.join(dir, "demo_map.toml"),
                     toml.replace(/type = "KmlHttpServer"/g, 'type = "KmlMapHttpServer"'));
    const ini = fs.readFileSync(path.join(sourceDir, "networks", "demo.ini"), "utf8");
    fs.writeFileSync(path.join(dir, "demo_map.ini"),
                     ini.replace(/^network = .*$/m, "network = demo_map.toml\ncmdline-log = false"));
    return path.join(dir, "demo_map.ini");
}

// A client that connects and never sends; with `reconnect` it comes back whenever dropped.
function silentClient(port, reconnect) {
    let socket = null;
    let stopped = false;
    let connections = 0;
    const open = () => {
        if (stopped) return;
        connections += 1;
        socket = net.connect(port, "127.0.0.1");
        socket.on("error", () => {});
        socket.on("close", () => { if (reconnect) setTimeout(open, 10); });
    };
    open();
    return { stop() { stopped = true; socket.destroy(); }, connections: () => connections };
}

async function run(port, label, holder) {
    const browser = await kv.startBrowser(kv.findChromium());
    try {
        const { page } = browser;
        await kv.servePlainTiles(page);
        await kv.recordSnapshotTimes(page);
        const silent = holder ? holder(port) : null;
        await page.goto(`http://127.0.0.1:${port}/map.html`);
        await kv.waitFor("the first snapshot", () => page.evaluate(() => window.snapshotTimes.length > 0), 60000);
        await kv.sleep(seconds * 1000);
        const times = await page.evaluate(() => window.snapshotTimes);
        if (silent) silent.stop();
        const first = times[0];
        const window30 = times.filter((t) => t <= first + seconds * 1000);
        let longest = 0;
        for (let i = 1; i < window30.length; ++i) longest = Math.max(longest, window30[i] - window30[i - 1]);
        const rate = (window30.length - 1) / seconds;
        const extra = silent ? `, silent connections opened: ${silent.connections()}` : "";
        console.log(`| ${label} | ${first.toFixed(0)} ms | ${longest.toFixed(0)} ms | ${rate.toFixed(1)} /s |${extra ? " " + extra.slice(2) : ""}`);
    } finally {
        await browser.close();
    }
}

const ini = demoWithMapServer();
const port = await kv.freePort();
const model = await kv.startModel(port, ini);
try {
    console.log(`demo network, ${seconds} s per run, Chromium headless, ${os.cpus().length} cores`);
    console.log("| run | first snapshot after navigation | longest gap | snapshots |");
    console.log("|---|---|---|---|");
    await run(port, "alone", null);
    await run(port, "one silent connection held open", (p) => silentClient(p, false));
    await run(port, "a silent client that reconnects at once", (p) => silentClient(p, true));
} finally {
    await model.stop();
    fs.rmSync(path.dirname(ini), { recursive: true, force: true });
}
