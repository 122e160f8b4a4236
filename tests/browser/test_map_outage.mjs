// The live map page when the model stops answering: a clear notice, never more than one
// snapshot request at a time, and recovery by itself when the model answers again, also when
// it is a new run on the same port.
import assert from "node:assert/strict";

import * as kv from "./support.mjs";

const FIRST_SNAPSHOT_MS = 15000;
const NOTICE_WITHIN_MS = 10000;
const RECOVER_WITHIN_MS = 20000;
const FROZEN_MS = 5000;
// The page waits at least this long after a failed request before the next one.
const RETRY_DELAY_MS = 500;

const chromium = kv.requireChromium();

async function snapshotsAfter(page, count, what) {
    return kv.waitFor(what, async () => {
        const shown = await kv.readMap(page);
        return shown.snapshots > count && shown.notice === "" && shown;
    }, RECOVER_WITHIN_MS);
}

async function noticeShown(page, what) {
    return kv.waitFor(what, async () => (await kv.readMap(page)).notice, NOTICE_WITHIN_MS);
}

const port = await kv.freePort();
let model = await kv.startModel(port);
let browser = null;
try {
    browser = await kv.startBrowser(chromium);
    const { page } = browser;
    const watch = kv.watchPage(page);
    await kv.servePlainTiles(page);
    await page.goto(`http://127.0.0.1:${port}/map.html`);
    let shown = await snapshotsAfter(page, 0, "the first snapshot");
    assert.deepEqual(watch.errors, [], "console errors while the model answers");

    // A frozen model accepts connections in the kernel but never answers them.
    model.freeze();
    const requestsBefore = watch.requests;
    const frozenAt = Date.now();
    const notice = await noticeShown(page, "the notice for a frozen model");
    assert.match(notice, /does not answer/);
    await kv.sleep(Math.max(0, FROZEN_MS - (Date.now() - frozenAt)));
    const frozenRequests = watch.requests - requestsBefore;
    assert.ok(watch.maxInFlight <= 1, `snapshot requests in flight at once: ${watch.maxInFlight}`);
    assert.ok(frozenRequests <= 1 + FROZEN_MS / RETRY_DELAY_MS,
              `${frozenRequests} snapshot requests while frozen for ${FROZEN_MS} ms`);
    console.log("screenshot:", await kv.saveScreenshot(page, "map_page_notice.png"));

    model.resume();
    shown = await snapshotsAfter(page, (await kv.readMap(page)).snapshots, "recovery after the freeze");

    await model.stop();
    await noticeShown(page, "the notice for an ended model");
    model = await kv.startModel(port);
    shown = await snapshotsAfter(page, shown.snapshots, "recovery with a new run");
    assert.equal(shown.markers.length, shown.nodes, "one marker per node after the restart");
    assert.ok(watch.maxInFlight <= 1, `snapshot requests in flight at once: ${watch.maxInFlight}`);
    console.log(`ok: ${frozenRequests} requests while frozen, ${watch.requests} in all`);
} finally {
    if (browser) await browser.close();
    await model.stop();
}
