// The one helper of the JavaScript tests: free ports, the real executable started and stopped
// by its PID, headless Chromium driven over the DevTools protocol, and bounded waits.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const SKIP = 77;

const sourceDir = process.env.KV_SOURCE_DIR || path.resolve(import.meta.dirname, "../..");
const buildDir = process.env.KV_BUILD_DIR || path.join(sourceDir, "build");
export const executable = process.env.KV_EXE || path.join(buildDir, "kelvane-earth");
export const artefactDir = path.join(buildDir, "test-artefacts");
export const networkFile = path.join(sourceDir, "tests", "networks", "browser_map.ini");

// Chromium is the one outside program these tests need; without it they skip.
export function findChromium() {
    for (const name of ["chromium", "chromium-browser"]) {
        const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
        if (found.status === 0) return found.stdout.trim();
    }
    return null;
}

// The chromium to drive; without one the test ends as skipped (exit code SKIP), with a reason.
export function requireChromium() {
    const chromium = findChromium();
    if (!chromium) {
        console.log("SKIP: chromium is not installed (apt-get install -y chromium)");
        process.exit(SKIP);
    }
    return chromium;
}

export async function loadPlaywright() {
    try {
        return await import("playwright-core");
    } catch {
        throw new Error("playwright-core is missing: run npm ci --prefix tests/browser");
    }
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a true value; fails with `what` after `timeoutMs`.
export async function waitFor(what, probe, timeoutMs, intervalMs = 50) {
    const end = Date.now() + timeoutMs;
    for (;;) {
        const value = await probe();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
        await sleep(intervalMs);
    }
}

function portAnswers(port) {
    return new Promise((resolve) => {
        const socket = net.connect(port, "127.0.0.1");
        socket.on("connect", () => { socket.destroy(); resolve(true); });
        socket.on("error", () => resolve(false));
    });
}

// Longest run of a model started here: it ends by itself even if the test that started it
// was killed.
const MODEL_LIFETIME_S = 600;
// Generous: the sanitizer build on a loaded two-core machine is slow to start and to stop.
const START_TIMEOUT_MS = 60000;
const STOP_TIMEOUT_MS = 30000;

// The real executable with the browser network (or `ini`) on `port`, started with the extra
// command-line `args`. When this returns the port answers or, with `untilLog`, that text has
// appeared on standard output or standard error.
export async function startModel(port, ini = networkFile, { args = [], untilLog = null,
                                                            timeoutMs = START_TIMEOUT_MS } = {}) {
    const child = spawn(executable, ["-f", ini, "-u", "cmdline", `--socketrtscheduler-port=${port}`,
                                     `--sim-time-limit=${MODEL_LIFETIME_S}`, ...args],
                        { stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    let failure = null;
    child.on("error", (error) => { failure = error; });
    child.stdout.on("data", (chunk) => { stdout += chunk; });
    child.stderr.on("data", (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.on("close", (code, signal) => resolve(code ?? signal)));
    const what = untilLog === null ? `the model to listen on port ${port}` : `the model to log "${untilLog}"`;
    await waitFor(what, async () => {
        if (failure) throw new Error(`cannot start ${executable}: ${failure.message}`);
        if (child.exitCode !== null) throw new Error(`the model exited with ${child.exitCode}: ${stderr}`);
        return untilLog === null ? portAnswers(port) : stdout.includes(untilLog) || stderr.includes(untilLog);
    }, timeoutMs);
    return {
        port,
        pid: child.pid,
        process: child,
        stdout: () => stdout,
        stderr: () => stderr,
        freeze: () => child.kill("SIGSTOP"),
        resume: () => child.kill("SIGCONT"),
        // Ends the run as an operator would (SIGTERM by default) and returns its exit code; a
        // code other than `expect` is a failure (expect: null takes any).
        async stop({ signal = "SIGTERM", expect = 0 } = {}) {
            if (child.exitCode === null && child.signalCode === null) {
                child.kill("SIGCONT");
                child.kill(signal);
            }
            const timer = setTimeout(() => child.kill("SIGKILL"), STOP_TIMEOUT_MS);
            const code = await exited;
            clearTimeout(timer);
            if (expect !== null && code !== expect) throw new Error(`the model ended with ${code}: ${stderr}`);
            return code;
        },
    };
}

// Chromium's helper processes may still write to the profile for a moment after it ended.
async function removeProfile(profile) {
    for (let attempt = 0; attempt < 50; ++attempt) {
        try {
            fs.rmSync(profile, { recursive: true, force: true });
            return;
        } catch {
            await sleep(100);
        }
    }
    console.log(`note: could not remove the browser profile ${profile}`);
}

// Headless Chromium with a fresh profile, reached over the DevTools protocol.
export async function startBrowser(chromiumPath) {
    const { chromium } = await loadPlaywright();
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kv-browser-"));
    const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
                  "--remote-debugging-port=0", "--window-size=1280,800", "about:blank"];
    if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
    const child = spawn(chromiumPath, args, { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    const endpoint = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`Chromium did not start: ${stderr}`)), 30000);
        child.stderr.on("data", (chunk) => {
            stderr += chunk;
            const match = stderr.match(/DevTools listening on (ws:\/\/\S+)/);
            if (match) { clearTimeout(timer); resolve(match[1]); }
        });
        child.on("exit", (code) => reject(new Error(`Chromium exited with ${code}: ${stderr}`)));
    });
    const browser = await chromium.connectOverCDP(endpoint);
    const context = browser.contexts()[0];
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    return {
        page,
        async close() {
            await browser.close().catch(() => {});
            child.kill("SIGTERM");
            await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
            await removeProfile(profile);
        },
    };
}

// A plain tile for every map tile request, so that a test neither depends on nor loads the
// tile servers.
const PLAIN_TILE = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGN48eIBAAVsArFevf+JAAAAAElFTkSuQmCC",
    "base64");
export async function servePlainTiles(page) {
    await page.route("https://tile.openstreetmap.org/**",
                     (route) => route.fulfill({ status: 200, contentType: "image/png", body: PLAIN_TILE }));
}

// Opens the map page of the model on `port`, with plain tiles.
export async function openMap(page, port) {
    await servePlainTiles(page);
    await page.goto(`http://127.0.0.1:${port}/map.html`);
}

// Makes the page record when it shows each snapshot (window.snapshotTimes, performance.now()
// values); called before the page is opened.
export async function recordSnapshotTimes(page) {
    await page.addInitScript(() => {
        window.snapshotTimes = [];
        document.addEventListener("DOMContentLoaded", () => {
            new MutationObserver(() => window.snapshotTimes.push(performance.now()))
                .observe(document.getElementById("status"), { attributeFilter: ["data-snapshots"] });
        });
    });
}

// Records console errors, page errors and the requests for one feed (by default the snapshot),
// with the most in flight at once.
export function watchPage(page, feedPath = "/snapshot.kml") {
    const watch = { errors: [], requests: 0, inFlight: 0, maxInFlight: 0 };
    page.on("console", (message) => { if (message.type() === "error") watch.errors.push(message.text()); });
    page.on("pageerror", (error) => watch.errors.push(String(error)));
    const isFeed = (request) => new URL(request.url()).pathname === feedPath;
    page.on("request", (request) => {
        if (!isFeed(request)) return;
        watch.requests += 1;
        watch.inFlight += 1;
        watch.maxInFlight = Math.max(watch.maxInFlight, watch.inFlight);
    });
    const done = (request) => { if (isFeed(request)) watch.inFlight -= 1; };
    page.on("requestfinished", done);
    page.on("requestfailed", done);
    return watch;
}

// What the page shows: its counters, its notice and where the node markers are drawn.
export function readMap(page) {
    return page.evaluate(() => ({
        snapshots: Number(document.getElementById("status").dataset.snapshots),
        nodes: Number(document.getElementById("node-count").textContent),
        links: Number(document.getElementById("link-count").textContent),
        notice: document.getElementById("notice").hidden ? "" : document.getElementById("notice").textContent,
        markers: [...document.querySelectorAll("path.kv-node")].map((p) => p.getAttribute("d")),
        linkPaths: [...document.querySelectorAll("path.kv-link")].map((p) => p.getAttribute("d") || ""),
        trails: document.querySelectorAll("path.kv-trail").length,
        disks: document.querySelectorAll("path.kv-disk").length,
    }));
}

export async function saveScreenshot(page, name) {
    fs.mkdirSync(artefactDir, { recursive: true });
    const file = path.join(artefactDir, name);
    await page.screenshot({ path: file });
    return file;
}
