// What the map page tells a viewer: the clock and the run state from the model's status, the
// legend in the palette's colours, a popup with a clicked node's details, and the switches for
// labels, trails, ranges and links.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import * as kv from "./support.mjs";

const NODES = 16;
const FIRST_STATUS_MS = 15000;
const CLOCK_MOVES_MS = 5000;
const POPUP_MS = 5000;
const sourceDir = process.env.KV_SOURCE_DIR || path.resolve(import.meta.dirname, "../..");
const palette = JSON.parse(fs.readFileSync(path.join(sourceDir, "palette", "palette.json"), "utf8"));

const chromium = kv.requireChromium();

const readClock = (page) => page.evaluate(() => ({
    state: document.getElementById("run-state").textContent,
    time: Number(document.getElementById("sim-time").textContent.replace(/[^\d.]/g, "")),
}));

const readLegend = (page) => page.evaluate(() => [...document.querySelectorAll("#legend .kv-legend-row")]
    .map((row) => ({ text: row.textContent, fill: row.querySelector("circle")?.getAttribute("fill") })));

const paneShown = (page, pane) => page.evaluate((name) => kv.map.getPane(name).style.display !== "none", pane);
const SWITCH_MS = 2000;
// Leaflet fades a closed label out before it leaves the page.
const labelsBecome = (page, count, what) => kv.waitFor(what, () => page.evaluate(
    (n) => document.querySelectorAll(".kv-label").length === n, count), SWITCH_MS);

async function checkSwitches(page) {
    await labelsBecome(page, NODES, "a label per node at the fitted zoom");
    for (const [name, pane] of [["trails", "trails"], ["ranges", "disks"], ["links", "links"]]) {
        assert.ok(await paneShown(page, pane), `${name} shown at first`);
        await page.uncheck(`#switch-${name}`);
        assert.equal(await paneShown(page, pane), false, `${name} hidden by its switch`);
        await page.check(`#switch-${name}`);
        assert.ok(await paneShown(page, pane), `${name} shown again`);
    }
    await page.uncheck("#switch-labels");
    await labelsBecome(page, 0, "labels switched off");
    await page.check("#switch-labels");
    await labelsBecome(page, NODES, "labels back");
}

async function checkPopup(page) {
    await page.evaluate(() => document.querySelector("path.kv-node")
        .dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 1, clientY: 1 })));
    const shown = await kv.waitFor("the node's popup", () => page.evaluate(() => {
        const box = document.querySelector(".kv-popup .kv-node-details");
        if (!box) return null;
        const rows = Object.fromEntries([...box.querySelectorAll("tr")]
            .map((tr) => [tr.querySelector("th").textContent, tr.querySelector("td").textContent]));
        return { path: box.querySelector("strong").textContent, rows };
    }), POPUP_MS);
    const status = await page.evaluate(() => fetch("status.json").then((r) => r.json()));
    const node = status.nodes.find((n) => n.path === shown.path);
    assert.ok(node, `the popup names a node of the status: ${shown.path}`);
    assert.equal(shown.rows.group, node.group || "none");
    assert.equal(shown.rows.kind, node.kind);
    assert.equal(shown.rows.range, `${node.range.toFixed(1)} m`);
    assert.match(shown.rows.neighbours, /^\d+$/);
    assert.match(shown.rows.speed, /m\/s$/);
    return shown.path;
}

const model = await kv.startModel(await kv.freePort());
let browser = null;
try {
    browser = await kv.startBrowser(chromium);
    const { page } = browser;
    const watch = kv.watchPage(page);
    await kv.openMap(page, model.port);

    const first = await kv.waitFor("the run state from the status", async () => {
        const clock = await readClock(page);
        return clock.state === "running" && (await kv.readMap(page)).snapshots >= 3 && clock;
    }, FIRST_STATUS_MS);
    await kv.waitFor("the clock to move", async () => (await readClock(page)).time > first.time, CLOCK_MOVES_MS);

    const legend = await readLegend(page);
    for (const group of palette.groups)
        assert.ok(legend.some((row) => row.text === `Group ${group.name}` && row.fill === group.colour),
                  `legend row of group ${group.name} in ${group.colour}`);
    for (const what of ["Static node", "Server", "Range disk", "Link", "Trail", "Playground"])
        assert.ok(legend.some((row) => row.text.startsWith(what)), `legend row "${what}"`);
    assert.equal(await page.evaluate(() => document.querySelectorAll("path.kv-playground").length), 1,
                 "the playground's outline");
    assert.ok(await page.evaluate(() => document.querySelector(".leaflet-control-scale")), "a scale bar");

    await checkSwitches(page);
    const clicked = await checkPopup(page);

    assert.deepEqual(watch.errors, [], "console errors");
    console.log("screenshot:", await kv.saveScreenshot(page, "map_page_viewer.png"));
    console.log(`ok: clock from ${first.time} s, popup of ${clicked}`);
} finally {
    if (browser) await browser.close();
    await model.stop();
}
