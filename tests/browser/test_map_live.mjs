// The live map page against the running model: loads without console errors, draws every node,
// its trail and disk and the links, and follows the nodes as they move.
import assert from "node:assert/strict";

import * as kv from "./support.mjs";

const NODES = 16;  // the browser network: two nodes per group, four static nodes, four servers
const FIRST_SNAPSHOT_MS = 15000;
const MOVE_WITHIN_MS = 2000;

const chromium = kv.requireChromium();

const model = await kv.startModel(await kv.freePort());
let browser = null;
try {
    browser = await kv.startBrowser(chromium);
    const { page } = browser;
    const watch = kv.watchPage(page);
    await kv.openMap(page, model.port);

    const first = await kv.waitFor("the first snapshots", async () => {
        const shown = await kv.readMap(page);
        return shown.snapshots >= 3 && shown;
    }, FIRST_SNAPSHOT_MS);
    assert.equal(first.nodes, NODES, "node count shown");
    assert.equal(first.markers.length, NODES, "one marker per node");
    assert.ok(first.links > 0, "links counted");
    assert.ok(first.linkPaths.some((d) => d.length > 0), "links drawn");
    assert.equal(first.disks, NODES, "one range disk per node");
    assert.ok(first.trails > 0, "trails drawn");
    assert.equal(first.notice, "", "no notice while the model answers");

    await kv.waitFor("a marker to move", async () => {
        const now = await kv.readMap(page);
        return now.markers.some((d, i) => d !== first.markers[i]);
    }, MOVE_WITHIN_MS);

    assert.deepEqual(watch.errors, [], "console errors");
    assert.ok(watch.maxInFlight <= 1, `snapshot requests in flight at once: ${watch.maxInFlight}`);
    console.log("screenshot:", await kv.saveScreenshot(page, "map_page.png"));
    console.log(`ok: ${first.nodes} nodes, ${first.links} links, ${watch.requests} snapshot requests`);
} finally {
    if (browser) await browser.close();
    await model.stop();
}
