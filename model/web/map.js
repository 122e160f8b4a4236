// The live map's script: asks the model for its KML snapshot about ten times a second, one
// request at a time, and draws the nodes, trails, range disks and links with Leaflet.
"use strict";

(function () {
    const POLL_INTERVAL_MS = 100;
    // A request that takes longer is given up, so that a stopped model is noticed and retried.
    const REQUEST_TIMEOUT_MS = 3000;
    const RETRY_DELAY_MS = 500;
    // Without a snapshot for this long the model counts as not answering.
    const STALE_AFTER_MS = 2000;
    const STALE_CHECK_MS = 250;
    const TILE_ERRORS_BEFORE_PLAIN = 4;
    const FIT_PADDING = [30, 30];
    const KML_NS = "http://www.opengis.net/kml/2.2";
    const DEFAULT_NODE_COLOUR = "#ff7800";

    const snapshotUrl = new URL("snapshot.kml", window.location.href).href;
    const statusBox = document.getElementById("status");
    const nodeCount = document.getElementById("node-count");
    const linkCount = document.getElementById("link-count");
    const lastSnapshot = document.getElementById("last-snapshot");
    const notice = document.getElementById("notice");

    const map = L.map("map", { worldCopyJump: true }).setView([20, 0], 2);
    for (const [pane, zIndex] of [["disks", 410], ["trails", 420], ["links", 430], ["nodes", 440]])
        map.createPane(pane).style.zIndex = zIndex;

    // ---- background: map tiles while online, the plain page background otherwise

    const tiles = L.tileLayer("https://tile.openstreetmap.org/{z}/{x}/{y}.png", {
        maxZoom: 19,
        attribution: '&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors',
    });
    let tileErrors = 0;
    tiles.on("tileload", () => { tileErrors = 0; });
    tiles.on("tileerror", () => {
        if (++tileErrors >= TILE_ERRORS_BEFORE_PLAIN) map.removeLayer(tiles);
    });
    function showTiles(online) {
        tileErrors = 0;
        if (online) tiles.addTo(map);
        else map.removeLayer(tiles);
    }
    window.addEventListener("online", () => showTiles(true));
    window.addEventListener("offline", () => showTiles(false));
    showTiles(navigator.onLine);

    // ---- reading the snapshot

    // KML colours are aabbggrr.
    function kmlColour(text) {
        const hex = (text || "").trim();
        if (!/^[0-9a-fA-F]{8}$/.test(hex)) return null;
        const byte = (i) => parseInt(hex.substr(i, 2), 16);
        return { css: `rgb(${byte(6)}, ${byte(4)}, ${byte(2)})`, opacity: byte(0) / 255 };
    }

    function child(element, name) {
        for (const c of element.children) if (c.localName === name) return c;
        return null;
    }

    function path(element, ...names) {
        for (const name of names) {
            if (!element) return null;
            element = child(element, name);
        }
        return element;
    }

    function text(element) {
        return element ? element.textContent.trim() : "";
    }

    function coordinates(element) {
        const points = [];
        for (const tuple of text(element).split(/\s+/)) {
            const [lon, lat] = tuple.split(",").map(Number);
            if (Number.isFinite(lon) && Number.isFinite(lat)) points.push([lat, lon]);
        }
        return points;
    }

    // Every drawable item of the snapshot, each with a key that stays the same from one
    // snapshot to the next, so that layers move instead of being made anew.
    function readSnapshot(xmlText) {
        const doc = new DOMParser().parseFromString(xmlText, "application/xml");
        if (doc.getElementsByTagName("parsererror").length || doc.documentElement.localName !== "kml")
            throw new Error("the snapshot is not a KML document");
        const items = [];
        const seen = new Map();
        let links = 0;
        for (const placemark of doc.getElementsByTagNameNS(KML_NS, "Placemark")) {
            const folder = placemark.parentElement && placemark.parentElement.localName === "Folder"
                ? placemark.parentElement : null;
            const owner = folder ? text(child(folder, "name")) : "";
            const name = text(child(placemark, "name"));
            const style = child(placemark, "Style");
            const add = (kind, item) => {
                const base = `${kind}|${owner}|${name}`;
                const n = (seen.get(base) || 0) + 1;
                seen.set(base, n);
                items.push(Object.assign({ kind, key: `${base}|${n}`, folder }, item));
            };
            const point = child(placemark, "Point");
            const line = child(placemark, "LineString");
            const polygon = child(placemark, "Polygon");
            const multi = child(placemark, "MultiGeometry");
            if (point) {
                const where = coordinates(child(point, "coordinates"))[0];
                if (where) add("node", { name: name || owner, where });
            } else if (line) {
                add("trail", { points: coordinates(child(line, "coordinates")),
                               colour: kmlColour(text(path(style, "LineStyle", "color"))) });
            } else if (polygon) {
                add("disk", { points: coordinates(path(polygon, "outerBoundaryIs", "LinearRing", "coordinates")),
                              colour: kmlColour(text(path(style, "PolyStyle", "color"))) });
            } else if (multi) {
                const segments = [];
                for (const segment of multi.children)
                    if (segment.localName === "LineString") {
                        const ends = coordinates(child(segment, "coordinates"));
                        if (ends.length >= 2) segments.push(ends);
                    }
                links += segments.length;
                add("links", { segments, colour: kmlColour(text(path(style, "LineStyle", "color"))) });
            }
        }
        return { items, links };
    }

    // A node is drawn in the colour of its own trail or disk, when it has one.
    function nodeColour(item, items) {
        for (const other of items)
            if (other.folder === item.folder && other.colour && other.kind !== "links")
                return other.colour.css;
        return DEFAULT_NODE_COLOUR;
    }

    // ---- drawing

    const layers = new Map();

    function label(name) {
        const span = document.createElement("span");
        span.textContent = name;
        return span;
    }

    function createLayer(item, items) {
        switch (item.kind) {
            case "node":
                return L.circleMarker(item.where, {
                    pane: "nodes", className: "kv-node", radius: 7, weight: 2, color: "#111",
                    fillColor: nodeColour(item, items), fillOpacity: 1,
                }).bindTooltip(label(item.name), {
                    permanent: true, direction: "right", offset: [8, 0], className: "kv-label",
                });
            case "trail":
                return L.polyline(item.points, {
                    pane: "trails", className: "kv-trail", interactive: false, weight: 3,
                });
            case "disk":
                return L.polygon(item.points, {
                    pane: "disks", className: "kv-disk", interactive: false, stroke: false,
                });
            case "links":
                // A dark casing keeps light link colours visible on a light map.
                return L.layerGroup([
                    L.polyline(item.segments, { pane: "links", interactive: false, weight: 8,
                                                color: "#000", opacity: 0.3 }),
                    L.polyline(item.segments, { pane: "links", className: "kv-link",
                                                interactive: false, weight: 4 }),
                ]);
        }
        return null;
    }

    // Styles are set only when they change: restyling every layer ten times a second costs
    // the browser more than moving them.
    function restyle(layer, style) {
        const key = JSON.stringify(style);
        if (layer.kvStyle === key) return;
        layer.kvStyle = key;
        layer.setStyle(style);
    }

    function updateLayer(layer, item) {
        switch (item.kind) {
            case "node":
                layer.setLatLng(item.where);
                break;
            case "trail": {
                const colour = item.colour || { css: "#3388ff", opacity: 1 };
                restyle(layer.setLatLngs(item.points), { color: colour.css, opacity: colour.opacity });
                break;
            }
            case "disk": {
                const colour = item.colour || { css: "#3388ff", opacity: 0.25 };
                restyle(layer.setLatLngs(item.points), { fillColor: colour.css, fillOpacity: colour.opacity });
                break;
            }
            case "links": {
                const colour = item.colour || { css: "#ffffff", opacity: 1 };
                const [casing, line] = layer.getLayers();
                casing.setLatLngs(item.segments);
                restyle(line.setLatLngs(item.segments), { color: colour.css, opacity: colour.opacity });
                break;
            }
        }
    }

    function draw(snapshot) {
        const keep = new Set();
        for (const item of snapshot.items) {
            let layer = layers.get(item.key);
            if (!layer) {
                layer = createLayer(item, snapshot.items).addTo(map);
                layers.set(item.key, layer);
            }
            updateLayer(layer, item);
            keep.add(item.key);
        }
        for (const [key, layer] of layers)
            if (!keep.has(key)) {
                map.removeLayer(layer);
                layers.delete(key);
            }
    }

    // The view follows the content once; after that it belongs to the user.
    let fitted = false;
    function fitOnce(snapshot) {
        if (fitted) return;
        const bounds = L.latLngBounds([]);
        for (const item of snapshot.items) {
            if (item.where) bounds.extend(item.where);
            for (const p of item.points || []) bounds.extend(p);
        }
        if (!bounds.isValid()) return;
        map.fitBounds(bounds, { padding: FIT_PADDING, maxZoom: 18 });
        fitted = true;
    }

    // ---- status and the notice

    const pageStart = Date.now();
    let snapshots = 0;
    let lastSuccess = 0;
    let lastFailure = "";

    function showSnapshot(snapshot) {
        snapshots += 1;
        lastSuccess = Date.now();
        nodeCount.textContent = snapshot.items.filter((item) => item.kind === "node").length;
        linkCount.textContent = snapshot.links;
        lastSnapshot.textContent = new Date(lastSuccess).toLocaleTimeString();
        statusBox.dataset.snapshots = snapshots;
        notice.hidden = true;
        map.getContainer().classList.remove("kv-stale");
    }

    function checkStale() {
        if (Date.now() - Math.max(lastSuccess, pageStart) < STALE_AFTER_MS) return;
        const since = lastSuccess ? ` since ${new Date(lastSuccess).toLocaleTimeString()}` : "";
        notice.textContent = `The model does not answer${since}` +
            (lastFailure ? ` (${lastFailure})` : "") + ". The map keeps trying.";
        notice.hidden = false;
        map.getContainer().classList.add("kv-stale");
    }

    // ---- polling: the next request starts only after the last one ended

    async function fetchSnapshot() {
        const controller = new AbortController();
        const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
        try {
            const response = await fetch(snapshotUrl, { cache: "no-store", signal: controller.signal });
            if (!response.ok) throw new Error(`HTTP status ${response.status}`);
            return await response.text();
        } finally {
            clearTimeout(timer);
        }
    }

    async function poll() {
        const started = performance.now();
        let delay = RETRY_DELAY_MS;
        try {
            const snapshot = readSnapshot(await fetchSnapshot());
            draw(snapshot);
            fitOnce(snapshot);
            showSnapshot(snapshot);
            lastFailure = "";
            delay = Math.max(0, POLL_INTERVAL_MS - (performance.now() - started));
        } catch (error) {
            lastFailure = error.name === "AbortError" ? "no reply in time" : error.message;
        }
        setTimeout(poll, delay);
    }

    setInterval(checkStale, STALE_CHECK_MS);
    poll();
})();
