// The live map page on the change feed: asked for with #feed=changes, it draws every node and
// the links from /changes.json, follows the moves with one request in flight, and shows no
// error; without the choice a small network stays on the snapshot.
import assert from "node:assert/strict";

import * as kv from "./support.mjs";

const NODES = 16;
const FIRST_STATE_MS = 15000;
const MOVE_WITHIN_MS = 2000;
const REFRESHES = 10;

const chromium = kv.requireChromium();

// Where the change feed's markers stand, by node name (they are drawn on a canvas).
function readFeed(page) {
    return page.evaluate(() => ({
        feed: document.getElementById("status").dataset.feed,
        refreshes: Number(document.getElementById("status").dataset.snapshots),
        nodes: Number(document.getElementById("node-count").textContent),
        links: Number(document.getElementById("link-count").textContent),
        markers: Object.fromEntries([...kv.nodeMarkers].map(([name, m]) => [name, m.getLatLng().toString()])),
    }));
}

const model = await kv.startModel(await kv.freePort());
let browser = null;
try {
    browser = await kv.startBrowser(chromium);
    const { page } = browser;
    const watch = kv.watchPage(page, "/changes.json");
    await kv.servePlainTiles(page);

    await page.goto(`http://127.0.0.1:${model.port}/map.html#feed=changes`);
    const first = await kv.waitFor("the first states", async () => {
        const shown = await readFeed(page);
        return shown.refreshes >= 3 && shown;
    }, FIRST_STATE_MS);
    assert.equal(first.feed, "changes");
    assert.equal(first.nodes, NODES, "node count shown");
    assert.equal(Object.keys(first.markers).length, NODES, "one marker per node");
    assert.ok(first.links > 0, "links counted");
    await kv.waitFor("a marker to move", async () => {
        const now = await readFeed(page);
        return Object.entries(now.markers).some(([name, at]) => at !== first.markers[name]);
    }, MOVE_WITHIN_MS);
    await kv.waitFor(`${REFRESHES} more refreshes`, async () =>
        (await readFeed(page)).refreshes >= first.refreshes + REFRESHES, MOVE_WITHIN_MS * 5);
    assert.deepEqual(watch.errors, [], "console errors");
    assert.ok(watch.maxInFlight <= 1, `change requests in flight at once: ${watch.maxInFlight}`);
    console.log("screenshot:", await kv.saveScreenshot(page, "map_changes.png"));

    await page.goto("about:blank");
    await page.goto(`http://127.0.0.1:${model.port}/map.html`);
    await kv.waitFor("the snapshot feed", async () => (await readFeed(page)).feed === "snapshot", FIRST_STATE_MS);
    console.log(`ok: ${first.nodes} nodes, ${first.links} links on the change feed`);
} finally {
    if (browser) await browser.close();
    await model.stop();
}
