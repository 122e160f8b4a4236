// The status feed: asks the model for "status.json" a few times a second and shows the
// simulation time, the run state and the run's names, draws the playground's outline, gives
// each node its role's look and fills the popup of the node that was clicked.
"use strict";

(function () {
    const POLL_INTERVAL_MS = 250;
    const REQUEST_TIMEOUT_MS = 3000;
    const RETRY_DELAY_MS = 500;
    const TIME_DECIMALS = 1;
    const DETAIL_DECIMALS = 1;
    const DEGREE_DECIMALS = 6;

    const map = kv.map;
    const runState = document.getElementById("run-state");
    const simTime = document.getElementById("sim-time");
    const eventCount = document.getElementById("event-count");
    const runNames = document.getElementById("run-names");
    const groupColour = new Map(kv.palette.groups.map((group) => [group.name, group.colour]));

    let latest = null;
    const byName = new Map();
    kv.status = { latest: () => latest, node: (name) => byName.get(name) };

    // ---- the clock and the run state

    function showState(state, text) {
        runState.dataset.state = state;
        runState.textContent = text;
    }

    function showClock(status) {
        simTime.textContent = `t = ${status.simTime.toFixed(TIME_DECIMALS)} s`;
        eventCount.textContent = `${status.events.toLocaleString("en")} events`;
        const config = status.config ? `, config ${status.config}` : "";
        runNames.textContent = `${status.network}${config}`;
        if (kv.isAnswering()) showState(status.state, status.state);
    }

    kv.on("unreachable", () => showState("unreachable", "no answer"));

    // ---- the playground's outline, drawn once per run

    let outline = null;
    function showOutline(playground) {
        if (!playground || !(playground.width > 0 && playground.height > 0)) return;
        const key = JSON.stringify(playground.outline);
        if (outline && outline.kvKey === key) return;
        if (outline) map.removeLayer(outline);
        outline = L.polygon(playground.outline, {
            pane: "ground", className: "kv-playground", interactive: false, fill: false,
            color: kv.palette.playground, weight: 2, dashArray: "6 6",
        }).addTo(map);
        outline.kvKey = key;
    }

    // ---- each node's look by its role

    function styleNodes(status) {
        for (const node of status.nodes)
            kv.styleNode(node.name, { kind: node.kind,
                                      groupColour: groupColour.get(node.group) || kv.palette.other });
    }

    // ---- the popup of the selected node

    let selected = null;
    const popup = L.popup({ className: "kv-popup", autoPan: false, offset: [0, -6] });
    popup.on("remove", () => { selected = null; });

    function row(table, heading, value) {
        const tr = table.insertRow();
        const th = document.createElement("th");
        th.textContent = heading;
        const td = document.createElement("td");
        td.textContent = value;
        tr.append(th, td);
    }

    function details(node) {
        const box = document.createElement("div");
        box.className = "kv-node-details";
        const title = document.createElement("strong");
        title.textContent = node.path;
        const table = document.createElement("table");
        row(table, "group", node.group || "none");
        row(table, "kind", node.kind);
        row(table, "x, y", `${node.x.toFixed(DETAIL_DECIMALS)} m, ${node.y.toFixed(DETAIL_DECIMALS)} m`);
        row(table, "lat, lon", `${node.lat.toFixed(DEGREE_DECIMALS)}, ${node.lon.toFixed(DEGREE_DECIMALS)}`);
        row(table, "speed", `${node.speed.toFixed(DETAIL_DECIMALS)} m/s`);
        row(table, "range", `${node.range.toFixed(DETAIL_DECIMALS)} m`);
        row(table, "neighbours", String(node.neighbours));
        box.append(title, table);
        return box;
    }

    function showPopup() {
        if (!selected) return;
        const node = byName.get(selected);
        const marker = kv.nodeMarkers.get(selected);
        if (!marker) return;
        popup.setLatLng(marker.getLatLng());
        if (node) popup.setContent(details(node));
        else popup.setContent("Waiting for the node's details\u2026");
        if (!map.hasLayer(popup)) popup.openOn(map);
    }

    kv.on("select", (name) => {
        selected = name;
        showPopup();
    });
    kv.on("snapshot", () => {
        const marker = selected && kv.nodeMarkers.get(selected);
        if (marker && map.hasLayer(popup)) popup.setLatLng(marker.getLatLng());
    });

    function showStatus(status) {
        latest = status;
        byName.clear();
        for (const node of status.nodes) byName.set(node.name, node);
        showClock(status);
        showOutline(status.playground);
        styleNodes(status);
        if (selected) showPopup();
        kv.emit("status", status);
    }

    kv.startStatus = function () {
        kv.poll({
            url: "status.json",
            intervalMs: kv.statusIntervalMs || POLL_INTERVAL_MS,
            timeoutMs: REQUEST_TIMEOUT_MS,
            retryMs: RETRY_DELAY_MS,
            read: (response) => response.json(),
            onData: showStatus,
            onError: () => {},
        });
    };
})();
