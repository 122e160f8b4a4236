// The change feed for large networks: one whole state, then ten times a second only what
// changed since the last sequence number (nodes that moved, appeared or went, links up and
// down). Nodes and links are drawn on a canvas; trails and range disks are not in this feed.
"use strict";

(function () {
    const POLL_INTERVAL_MS = 100;
    const REQUEST_TIMEOUT_MS = 3000;
    const RETRY_DELAY_MS = 500;
    // From this many nodes on, the page follows the change feed instead of the snapshot; the
    // page's address can choose with #feed=changes or #feed=snapshot (a part the server, which
    // takes the page's address whole, never sees).
    const LARGE_NETWORK_NODES = 1000;
    // The status of a large network is megabytes: on the change feed it is asked for seldom, so
    // that the model's one connection at a time is left to the feed.
    const LARGE_STATUS_INTERVAL_MS = 2000;
    const palette = kv.palette;
    const map = kv.map;

    const renderer = L.canvas({ padding: 0.1 });
    const nodes = new Map();  // id -> { name, marker }
    const links = new Map();  // "first,second" -> [first, second]
    let sequence = 0;
    let linkLayer = null;

    function addNode(id, name, latLng) {
        const marker = L.circleMarker(latLng, {
            renderer, pane: "nodes", radius: 5, weight: 1, color: palette.outline,
            fillColor: palette.other, fillOpacity: 1, bubblingMouseEvents: false,
        }).addTo(map);
        marker.kvName = name;
        marker.on("click", () => kv.emit("select", name));
        kv.nodeMarkers.set(name, marker);
        nodes.set(id, { name, marker });
    }

    function removeNode(id) {
        const node = nodes.get(id);
        if (!node) return;
        map.removeLayer(node.marker);
        if (kv.nodeMarkers.get(node.name) === node.marker) kv.nodeMarkers.delete(node.name);
        nodes.delete(id);
    }

    function applyChanges(delta) {
        if (delta.full) {
            for (const id of [...nodes.keys()]) removeNode(id);
            links.clear();
        }
        for (const n of delta.nodes) {
            const latLng = [n.lat, n.lon];
            const node = nodes.get(n.id);
            if (node) node.marker.setLatLng(latLng);
            else addNode(n.id, n.name || String(n.id), latLng);
        }
        for (const id of delta.removed) removeNode(id);
        for (const [first, second] of delta.linksUp) links.set(`${first},${second}`, [first, second]);
        for (const [first, second] of delta.linksDown) links.delete(`${first},${second}`);
        sequence = delta.seq;
    }

    function drawLinks() {
        const segments = [];
        for (const [first, second] of links.values()) {
            const a = nodes.get(first);
            const b = nodes.get(second);
            if (a && b) segments.push([a.marker.getLatLng(), b.marker.getLatLng()]);
        }
        if (!linkLayer)
            linkLayer = L.polyline(segments, { renderer, pane: "links", interactive: false,
                                               weight: 2, color: palette.link }).addTo(map);
        else linkLayer.setLatLngs(segments);
    }

    let fitted = false;
    function fitOnce() {
        if (fitted || !nodes.size) return;
        const bounds = L.latLngBounds([]);
        for (const node of nodes.values()) bounds.extend(node.marker.getLatLng());
        map.fitBounds(bounds, { padding: [30, 30], maxZoom: 18 });
        fitted = true;
    }

    function show(delta) {
        applyChanges(delta);
        drawLinks();
        fitOnce();
        kv.showFeed({ nodes: nodes.size, links: links.size, changes: delta });
    }

    kv.startChanges = function (first) {
        document.getElementById("status").dataset.feed = "changes";
        kv.statusIntervalMs = LARGE_STATUS_INTERVAL_MS;
        kv.startStaleCheck();
        if (first) show(first);
        kv.poll({
            url: () => `changes.json?since=${sequence}`,
            intervalMs: POLL_INTERVAL_MS,
            timeoutMs: REQUEST_TIMEOUT_MS,
            retryMs: RETRY_DELAY_MS,
            read: (response) => response.json(),
            onData: show,
            onError: kv.feedFailed,
        });
    };

    // The feed that suits the network: its size decides unless the address says. Resolves
    // once the feed has started.
    kv.startFeed = async function () {
        const chosen = new URLSearchParams(window.location.hash.slice(1)).get("feed");
        if (chosen === "snapshot") return kv.startSnapshots();
        let whole = null;
        try {
            const response = await fetch("changes.json", { cache: "no-store" });
            if (response.ok) whole = await response.json();
        } catch (error) {
            whole = null;
        }
        if (whole && (chosen === "changes" || whole.nodes.length >= LARGE_NETWORK_NODES))
            return kv.startChanges(whole);
        if (!whole && chosen === "changes") return kv.startChanges(null);
        return kv.startSnapshots();
    };
})();
