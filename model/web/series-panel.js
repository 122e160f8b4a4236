// The map page's chart of the connectivity series: links, components and each group's reach
// over the last minute of simulated time, polled from "series.json" after the last sample
// held. The panel builds its own elements and can be collapsed.
"use strict";

(function () {
    const POLL_INTERVAL_MS = 1000;
    const REQUEST_TIMEOUT_MS = 3000;
    const WINDOW_SECONDS = 60;
    // The reach lines take the group colours of the demo network (D's yellow a little darker).
    const SHOWN = [
        { name: "links", label: "links", axis: "count", colour: "#1f77b4" },
        { name: "components", label: "components", axis: "count", colour: "#333333" },
        { name: "reach_A", label: "reach A", axis: "share", colour: "#ff0000" },
        { name: "reach_B", label: "reach B", axis: "share", colour: "#00a000" },
        { name: "reach_C", label: "reach C", axis: "share", colour: "#0080ff" },
        { name: "reach_D", label: "reach D", axis: "share", colour: "#d4b000" },
    ];
    const STYLE = `
#series-panel {
    position: absolute; left: 10px; bottom: 24px; z-index: 1000; width: 440px;
    border-radius: 4px; background: rgba(255, 255, 255, 0.92); color: #111;
    font: 12px/1.4 sans-serif;
}
#series-panel header { display: flex; align-items: center; gap: 8px; padding: 4px 8px; }
#series-panel button { font: inherit; cursor: pointer; }
#series-panel .series-body { height: 220px; padding: 0 8px 6px; }
#series-panel.collapsed .series-body { display: none; }
`;

    const seriesUrl = new URL("series.json", window.location.href);
    const panel = document.createElement("section");
    panel.id = "series-panel";
    panel.dataset.samples = "0";
    panel.innerHTML = `<header><strong>Connectivity</strong>
        <span id="series-latest">no samples yet</span>
        <button id="series-toggle" type="button" aria-expanded="true"
                aria-controls="series-body" style="margin-left:auto">Hide</button></header>
        <div class="series-body" id="series-body"><canvas id="series-chart"></canvas></div>`;
    const style = document.createElement("style");
    style.textContent = STYLE;
    document.head.appendChild(style);
    document.getElementById("panels").append(panel);

    const toggle = document.getElementById("series-toggle");
    const latest = document.getElementById("series-latest");
    toggle.addEventListener("click", () => {
        const collapsed = panel.classList.toggle("collapsed");
        toggle.textContent = collapsed ? "Show" : "Hide";
        toggle.setAttribute("aria-expanded", String(!collapsed));
    });

    const chart = new Chart(document.getElementById("series-chart"), {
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
        const column = SHOWN.map((s) => doc.names.indexOf(s.name) + 1);
        for (const sample of doc.samples) {
            const t = sample[0];
            SHOWN.forEach((s, k) => {
                const value = column[k] > 0 ? sample[column[k]] : null;
                chart.data.datasets[k].data.push({ x: t, y: value === null ? NaN : value });
            });
            lastTime = t;
        }
        if (doc.samples.length === 0) return;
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

    async function poll() {
        const controller = new AbortController();
        const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
        try {
            if (lastTime !== null) seriesUrl.searchParams.set("since", String(lastTime));
            const reply = await fetch(seriesUrl, { cache: "no-store", signal: controller.signal });
            if (reply.ok) addSamples(await reply.json());
        } catch (e) {
            // A model that does not answer is the map's notice to give; the chart just waits.
        } finally {
            clearTimeout(timer);
            setTimeout(poll, POLL_INTERVAL_MS);
        }
    }
    poll();
})();
