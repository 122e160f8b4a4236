// The map page's chart of the connectivity series: links, components and each group's reach
// over the last minute of simulated time, polled from "series.json" after the last sample
// held, in one of the page's collapsible panels. The reach lines take the palette's group
// colours.
"use strict";

(function () {
    const POLL_INTERVAL_MS = 1000;
    const REQUEST_TIMEOUT_MS = 3000;
    const RETRY_MS = 1000;
    const WINDOW_SECONDS = 60;
    const CHART_HEIGHT = "220px";
    const CHART_WIDTH = "420px";
    const SHOWN = [
        { name: "links", label: "links", axis: "count", colour: "#1f77b4" },
        { name: "components", label: "components", axis: "count", colour: "#333333" },
        ...kv.palette.groups.map((group) => ({
            name: `reach_${group.name}`, label: `reach ${group.name}`, axis: "share",
            colour: group.colour,
        })),
    ];

    const body = kv.addPanel("series-panel", "Connectivity");
    const panel = document.getElementById("series-panel");
    panel.dataset.samples = "0";
    const latest = document.createElement("div");
    latest.id = "series-latest";
    latest.textContent = "no samples yet";
    const frame = document.createElement("div");
    frame.id = "series-body";
    frame.style.height = CHART_HEIGHT;
    frame.style.width = CHART_WIDTH;
    const canvas = document.createElement("canvas");
    canvas.id = "series-chart";
    frame.append(canvas);
    body.append(latest, frame);

    const chart = new Chart(canvas, {
        type: "line",
        data: {
            datasets: SHOWN.map((s) => ({
                label: s.label, data: [], yAxisID: s.axis, borderColor: s.colour,
                backgroundColor: s.colour, borderWidth: 1.5, pointRadius: 0, stepped: true,
            })),
        },
        options: {
            animation: false, maintainAspectRatio: false, parsing: false, normalized: true,
            plugins: { legend: { labels: { boxWidth: 12 } } },
            scales: {
                x: { type: "linear", title: { display: true, text: "simulated time (s)" } },
                count: { type: "linear", position: "left", beginAtZero: true },
                share: { type: "linear", position: "right", min: 0, max: 1,
                         grid: { drawOnChartArea: false },
                         title: { display: true, text: "reach (share of group)" } },
            },
        },
    });

    let lastTime = null;

    function addSamples(doc) {
        if (doc.samples.length === 0) return;
        const column = SHOWN.map((s) => doc.names.indexOf(s.name) + 1);
        for (const sample of doc.samples) {
            SHOWN.forEach((s, k) => {
                const value = column[k] > 0 ? sample[column[k]] : null;
                chart.data.datasets[k].data.push({ x: sample[0], y: value === null ? NaN : value });
            });
            lastTime = sample[0];
        }
        const from = lastTime - WINDOW_SECONDS;
        for (const dataset of chart.data.datasets) {
            const keep = dataset.data.findIndex((p) => p.x >= from);
            if (keep > 0) dataset.data.splice(0, keep);
        }
        chart.options.scales.x.min = Math.max(0, from);
        chart.options.scales.x.max = lastTime;
        chart.update("none");
        panel.dataset.samples = String(Number(panel.dataset.samples) + doc.samples.length);
        panel.dataset.lastTime = String(lastTime);
        const last = doc.samples[doc.samples.length - 1];
        latest.textContent = `t = ${lastTime.toFixed(1)} s, ${last[column[0]]} links`;
    }

    kv.poll({
        url: () => (lastTime === null ? "series.json" : `series.json?since=${lastTime}`),
        intervalMs: POLL_INTERVAL_MS, timeoutMs: REQUEST_TIMEOUT_MS, retryMs: RETRY_MS,
        read: (response) => response.json(),
        onData: addSamples,
        // A model that does not answer is the map's notice to give; the chart just waits.
        onError: () => {},
    });
})();
