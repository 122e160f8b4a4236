// The map page while the window's run stands still: paused (the Pause button clicked with the
// pointer under Xvfb), the page says so, not that the model does not answer, and the snapshot
// and status still come, with the simulation time frozen; after Stop it says stopped.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import * as kv from "./support.mjs";

const START_MS = 30000;
const STATE_MS = 10000;
const SNAPSHOTS_WHILE_PAUSED = 5;

const chromium = kv.requireChromium();
for (const tool of ["Xvfb", "xdotool"])
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) {
        console.log(`SKIP: ${tool} is not installed`);
        process.exit(kv.SKIP);
    }

// An X server of its own; it tells its display number on a pipe.
function xvfb() {
    return new Promise((resolve, reject) => {
        const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            { stdio: ["ignore", "ignore", "ignore", "pipe"] });
        let number = "";
        const timer = setTimeout(() => reject(new Error("Xvfb did not report its display")), START_MS);
        child.stdio[3].on("data", (chunk) => {
            number += chunk;
            if (number.endsWith("\n")) {
                clearTimeout(timer);
                resolve({ display: `:${number.trim()}`, stop: () => child.kill("SIGTERM") });
            }
        });
        child.on("error", reject);
    });
}

// Sanitizer builds ignore the leaks inside fontconfig, which the window's fonts come from, as
// the window's own tests do.
const sourceDir = process.env.KV_SOURCE_DIR || path.resolve(import.meta.dirname, "../..");
const LSAN_OPTIONS = `suppressions=${path.join(sourceDir, "kernel", "gui", "lsan.supp")}`;

// The real executable in its window, writing the window's state to `dump`.
function startWindow(port, display, dump) {
    const child = spawn(kv.executable, ["-f", kv.networkFile, "-u", "gui", `--socketrtscheduler-port=${port}`],
                        { stdio: ["ignore", "ignore", "pipe"],
                          env: { ...process.env, DISPLAY: display, KV_GUI_DUMP: dump, LSAN_OPTIONS } });
    let stderr = "";
    child.stderr.on("data", (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.on("exit", resolve));
    return { child, exited, stderr: () => stderr };
}

function windowState(dump) {
    try {
        return JSON.parse(fs.readFileSync(dump, "utf8"));
    } catch {
        return null;
    }
}

function click(display, dump, button) {
    const [x, y, width, height, enabled] = windowState(dump).buttons[button];
    assert.ok(enabled, `${button} is enabled`);
    spawnSync("xdotool", ["mousemove", String(x + width / 2), String(y + height / 2), "click", "1"],
              { env: { ...process.env, DISPLAY: display } });
}

const pageState = (page) => page.evaluate(() => ({
    state: document.getElementById("run-state").textContent,
    notice: document.getElementById("notice").hidden ? "" : document.getElementById("notice").textContent,
    snapshots: Number(document.getElementById("status").dataset.snapshots),
}));

const statusOf = (page) => page.evaluate(() => fetch("status.json", { cache: "no-store" }).then((r) => r.json()));

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kv-paused-"));
const dump = path.join(dir, "window.json");
const port = await kv.freePort();
const x = await xvfb();
const model = startWindow(port, x.display, dump);
let browser = null;
try {
    await kv.waitFor("the window open", () => windowState(dump)?.modules?.length, START_MS);
    browser = await kv.startBrowser(chromium);
    const { page } = browser;
    const watch = kv.watchPage(page);
    await kv.openMap(page, port);
    await kv.waitFor("the page running", async () => (await pageState(page)).state === "running", START_MS);

    click(x.display, dump, "pause");
    await kv.waitFor("the window paused", () => windowState(dump)?.state === "paused", STATE_MS);
    await kv.waitFor("the page paused", async () => (await pageState(page)).state === "paused", STATE_MS);
    const frozen = await statusOf(page);
    assert.equal(frozen.state, "paused");
    const before = (await pageState(page)).snapshots;
    const during = await kv.waitFor("snapshots while paused", async () => {
        const shown = await pageState(page);
        return shown.snapshots >= before + SNAPSHOTS_WHILE_PAUSED && shown;
    }, STATE_MS);
    assert.equal(during.notice, "", "no 'does not answer' notice while paused");
    assert.equal((await statusOf(page)).simTime, frozen.simTime, "simulation time stands still");
    console.log("screenshot:", await kv.saveScreenshot(page, "map_page_paused.png"));

    click(x.display, dump, "stop");
    await kv.waitFor("the page stopped", async () => (await pageState(page)).state === "stopped", STATE_MS);
    const stopped = await statusOf(page);
    assert.equal(stopped.simTime, frozen.simTime);
    assert.deepEqual(watch.errors, [], "console errors");
    assert.ok(watch.maxInFlight <= 1);
    console.log(`ok: paused at t=${frozen.simTime} s, ${during.snapshots - before} snapshots while paused`);
} finally {
    if (browser) await browser.close();
    model.child.kill("SIGTERM");
    const code = await model.exited;
    x.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    assert.equal(code, 0, `the window ended with ${code}: ${model.stderr()}`);
}
