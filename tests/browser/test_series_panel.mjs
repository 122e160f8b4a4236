// The map page's connectivity chart against the running model: it fills from /series.json,
// its time axis and values move as the run goes on, it never asks for more than one series
// reply at a time, and it collapses and opens again.
import assert from "node:assert/strict";

import * as kv from "./support.mjs";

const FIRST_SAMPLES_MS = 20000;
const LINKS_CHANGE_MS = 60000;
const WINDOW_SECONDS = 60;

const chromium = kv.requireChromium();

function readPanel(page) {
    return page.evaluate(() => {
        const panel = document.getElementById("series-panel");
        const chart = Chart.getChart("series-chart");
        const links = chart.data.datasets[0].data;
        return {
            samples: Number(panel.dataset.samples),
            lastTime: Number(panel.dataset.lastTime),
            links: links.map((p) => p.y),
            times: links.map((p) => p.x),
            reach: chart.data.datasets.slice(2).map((d) => d.data.length && d.data.at(-1).y),
            bodyShown: document.getElementById("series-body").checkVisibility(),
            open: panel.open,
        };
    });
}

const model = await kv.startModel(await kv.freePort());
let browser = null;
try {
    browser = await kv.startBrowser(chromium);
    const { page } = browser;
    const watch = kv.watchPage(page, "/series.json");
    await kv.servePlainTiles(page);
    await page.goto(`http://127.0.0.1:${model.port}/map.html`);

    const first = await kv.waitFor("the first samples in the chart", async () => {
        const shown = await readPanel(page);
        return shown.samples >= 5 && shown;
    }, FIRST_SAMPLES_MS);
    assert.ok(first.bodyShown, "the chart is open at first");
    assert.ok(first.links.every((v) => Number.isInteger(v) && v >= 0), `links ${first.links}`);
    assert.ok(first.reach.every((v) => Number.isNaN(v) || (v >= 0 && v <= 1)), `${first.reach}`);

    const later = await kv.waitFor("the links to change and time to move on", async () => {
        const shown = await readPanel(page);
        return shown.lastTime > first.lastTime && new Set(shown.links).size > 1 && shown;
    }, LINKS_CHANGE_MS);
    for (let k = 1; k < later.times.length; ++k)
        assert.ok(later.times[k] > later.times[k - 1], "each sample once, in time order");
    assert.ok(later.lastTime - later.times[0] <= WINDOW_SECONDS, "only the last minute is kept");

    await page.click("#series-panel > summary");
    const collapsed = await readPanel(page);
    assert.equal(collapsed.open, false, "collapsed");
    assert.equal(collapsed.bodyShown, false, "the chart hidden");
    await page.click("#series-panel > summary");
    assert.equal((await readPanel(page)).bodyShown, true, "open again");

    assert.deepEqual(watch.errors, [], "console errors");
    assert.ok(watch.maxInFlight <= 1, `series requests at once: ${watch.maxInFlight}`);
    console.log("screenshot:", await kv.saveScreenshot(page, "series_panel.png"));
    console.log(`ok: ${later.samples} samples, links ${Math.min(...later.links)}..` +
                `${Math.max(...later.links)}`);
} finally {
    if (browser) await browser.close();
    await model.stop();
}
