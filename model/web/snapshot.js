// The snapshot feed: asks the model for its KML snapshot ten times a second, one request at a
// time, and draws the nodes, trails, range disks and links. Layers are made once and then
// moved; geometry whose text did not change since the last snapshot is not touched.
"use strict";

(function () {
    const POLL_INTERVAL_MS = 100;
    // A request that takes longer is given up, so that a stopped model is noticed and retried.
    const REQUEST_TIMEOUT_MS = 3000;
    const RETRY_DELAY_MS = 500;
    // Without a snapshot for this long the model counts as not answering.
    const STALE_AFTER_MS = 2000;
    const STALE_CHECK_MS = 250;
    const FIT_PADDING = [30, 30];
    // Permanent labels from this zoom level on; below it a node's name shows on hover.
    const LABEL_MIN_ZOOM = 17;
    const KML_NS = "http://www.opengis.net/kml/2.2";
    const palette = kv.palette;

    const map = kv.map;
    const statusBox = document.getElementById("status");
    const nodeCount = document.getElementById("node-count");
    const linkCount = document.getElementById("link-count");
    const lastSnapshot = document.getElementById("last-snapshot");
    const notice = document.getElementById("notice");

    // ---- reading the snapshot

    // The snapshot is read with one pass over its tags rather than the browser's XML parser,
    // which costs several times as much on a large snapshot: only names, colours and
    // coordinates are taken, each by where it stands (its element and the elements around it).
    const TAG = /<(\/?)([A-Za-z_][\w.-]*:)?([A-Za-z_][\w.-]*)[^>]*?(\/?)>|<!--[\s\S]*?-->|<[?!][^>]*>/g;
    const ENTITY = /&(amp|lt|gt|quot|apos|#\d+|#x[0-9a-fA-F]+);/g;
    const NAMED_ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

    function unescape(text) {
        if (text.indexOf("&") < 0) return text;
        return text.replace(ENTITY, (all, name) => {
            if (name[0] !== "#") return NAMED_ENTITIES[name];
            const code = name[1] === "x" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
            return String.fromCodePoint(code);
        });
    }

    function coordinates(raw) {
        const points = [];
        for (const tuple of raw.split(/\s+/)) {
            const comma = tuple.indexOf(",");
            if (comma < 0) continue;
            const lon = Number(tuple.slice(0, comma));
            const lat = parseFloat(tuple.slice(comma + 1));
            if (Number.isFinite(lon) && Number.isFinite(lat)) points.push([lat, lon]);
        }
        return points;
    }

    function notKml() {
        return new Error("the snapshot is not a KML document");
    }

    // What a text element holds, by its place: [element, parent, grandparent, great-grandparent].
    function textRole(stack) {
        const [element, parent, grand, great] = stack.slice(-4).reverse();
        if (element === "name") {
            if (parent === "Placemark") return "name";
            if (parent === "Folder") return "folder";
        } else if (element === "color") {
            if (parent === "LineStyle" && grand === "Style" && great === "Placemark") return "lineColour";
            if (parent === "PolyStyle" && grand === "Style" && great === "Placemark") return "polyColour";
        } else if (element === "coordinates") {
            if (parent === "Point" && grand === "Placemark") return "point";
            if (parent === "LineString" && grand === "Placemark") return "line";
            if (parent === "LineString" && grand === "MultiGeometry") return "segment";
            if (parent === "LinearRing" && grand === "outerBoundaryIs") return "ring";
        }
        return null;
    }

    // The drawable item of one placemark: its first geometry decides.
    function placemarkItem(p) {
        if (p.point !== undefined) return ["node", { name: p.name || p.owner, raw: p.point }];
        if (p.line !== undefined) return ["trail", { raw: p.line, colour: p.lineColour }];
        if (p.ring !== undefined) return ["disk", { raw: p.ring, colour: p.polyColour }];
        if (p.segments.length) return ["links", { raw: p.segments.join(";"), segments: p.segments,
                                                  colour: p.lineColour }];
        return null;
    }

    // Every drawable item of the snapshot, each with a key that stays the same from one
    // snapshot to the next, and its coordinates as text (`raw`), read only when they changed.
    function readSnapshot(xml) {
        const items = [];
        const seen = new Map();
        const stack = [];
        const folders = [];
        let placemark = null;
        let textStart = -1;
        let links = 0;
        let nodes = 0;
        TAG.lastIndex = 0;
        for (let match; (match = TAG.exec(xml));) {
            const name = match[3];
            if (!name) continue;  // a comment, a declaration or a processing instruction
            if (match[1]) {
                if (stack.pop() !== name) throw notKml();
                if (textStart >= 0) {
                    const role = textRole(stack.concat(name));
                    const value = xml.slice(textStart, match.index).trim();
                    textStart = -1;
                    if (role === "folder") folders[folders.length - 1] = unescape(value);
                    else if (role === "segment") placemark && placemark.segments.push(value);
                    else if (role && placemark) placemark[role] = role === "name" ? unescape(value) : value;
                }
                if (name === "Folder") folders.pop();
                if (name === "Placemark" && placemark) {
                    const found = placemarkItem(placemark);
                    if (found) {
                        const [kind, item] = found;
                        const base = `${kind}|${placemark.owner}|${placemark.name}`;
                        const n = (seen.get(base) || 0) + 1;
                        seen.set(base, n);
                        items.push(Object.assign({ kind, key: `${base}|${n}`, owner: placemark.owner }, item));
                        if (kind === "node") nodes += 1;
                        if (kind === "links") links += item.segments.length;
                    }
                    placemark = null;
                }
                continue;
            }
            if (!stack.length && name !== "kml") throw notKml();
            if (match[4]) continue;  // an empty element
            stack.push(name);
            textStart = -1;
            if (name === "Folder") folders.push("");
            else if (name === "Placemark")
                placemark = { name: "", owner: folders.length ? folders[folders.length - 1] : "", segments: [] };
            else if (name === "name" || name === "color" || name === "coordinates") textStart = TAG.lastIndex;
        }
        if (stack.length || !items.length && !/<kml[\s>]/.test(xml)) throw notKml();
        return { items, links, nodes };
    }

    // ---- drawing

    const layers = new Map();
    // Node markers by node name, for the status and the popup.
    const nodeMarkers = new Map();
    kv.nodeMarkers = nodeMarkers;

    function labelsPermanent() {
        return kv.shown.labels && map.getZoom() >= LABEL_MIN_ZOOM;
    }

    function label(marker) {
        marker.unbindTooltip();
        if (!kv.shown.labels) return;
        const span = document.createElement("span");
        span.textContent = marker.kvName;
        marker.bindTooltip(span, { permanent: labelsPermanent(), direction: "right",
                                   offset: [8, 0], className: "kv-label" });
    }

    let permanentLabels = null;
    function relabel() {
        const permanent = labelsPermanent();
        if (permanent === permanentLabels) return;
        permanentLabels = permanent;
        for (const marker of nodeMarkers.values()) label(marker);
    }
    map.on("zoomend", relabel);
    kv.on("shown", (what) => {
        if (what !== "labels") return;
        permanentLabels = null;
        relabel();
    });

    // How a node is drawn once its role is known from the status.
    function nodeStyle(role) {
        if (role.kind === "static")
            return { radius: 9, weight: 3, color: role.groupColour, fillColor: palette.static };
        if (role.kind === "server")
            return { radius: 9, weight: 3, color: palette.outline, fillColor: palette.server };
        return { radius: 7, weight: 2, color: palette.outline, fillColor: role.groupColour };
    }

    // Styles are set only when they change: restyling every layer ten times a second costs
    // the browser more than moving them.
    function restyle(layer, style) {
        const key = JSON.stringify(style);
        if (layer.kvStyle === key) return;
        layer.kvStyle = key;
        layer.setStyle(style);
        if (style.radius) layer.setRadius(style.radius);
    }

    kv.styleNode = function (name, role) {
        const marker = nodeMarkers.get(name);
        if (marker) restyle(marker, nodeStyle(role));
    };

    function createLayer(item) {
        switch (item.kind) {
            case "node": {
                const marker = L.circleMarker([0, 0], {
                    pane: "nodes", className: "kv-node", radius: 7, weight: 2, color: palette.outline,
                    fillColor: palette.other, fillOpacity: 1, bubblingMouseEvents: false,
                });
                marker.kvName = item.name;
                marker.on("click", () => kv.emit("select", item.name));
                nodeMarkers.set(item.name, marker);
                label(marker);
                return marker;
            }
            case "trail":
                return L.polyline([], {
                    pane: "trails", className: "kv-trail", interactive: false, weight: 3,
                });
            case "disk":
                return L.polygon([], {
                    pane: "disks", className: "kv-disk", interactive: false, stroke: false,
                });
            case "links":
                // A dark casing keeps light link colours visible on a light map.
                return L.layerGroup([
                    L.polyline([], { pane: "links", interactive: false, weight: 8,
                                     color: palette.linkCasing, opacity: 0.3 }),
                    L.polyline([], { pane: "links", className: "kv-link", interactive: false, weight: 4 }),
                ]);
        }
        return null;
    }

    function colourOr(text, fallback) {
        return kv.kmlColour(text) || fallback;
    }

    function updateLayer(layer, item) {
        if (layer.kvRaw === item.raw && layer.kvColourText === item.colour) return;
        layer.kvRaw = item.raw;
        layer.kvColourText = item.colour;
        switch (item.kind) {
            case "node": {
                const where = coordinates(item.raw)[0];
                if (where) layer.setLatLng(where);
                break;
            }
            case "trail": {
                const colour = colourOr(item.colour, { css: palette.other, opacity: 1 });
                restyle(layer.setLatLngs(coordinates(item.raw)), { color: colour.css, opacity: colour.opacity });
                break;
            }
            case "disk": {
                const colour = colourOr(item.colour, { css: palette.other, opacity: palette.rangeOpacity });
                restyle(layer.setLatLngs(coordinates(item.raw)),
                        { fillColor: colour.css, fillOpacity: colour.opacity });
                break;
            }
            case "links": {
                const colour = colourOr(item.colour, { css: palette.link, opacity: 1 });
                const segments = item.segments.map(coordinates).filter((ends) => ends.length >= 2);
                const [casing, line] = layer.getLayers();
                casing.setLatLngs(segments);
                restyle(line.setLatLngs(segments), { color: colour.css, opacity: colour.opacity });
                break;
            }
        }
    }

    function removeLayer(key, layer) {
        map.removeLayer(layer);
        layers.delete(key);
        if (layer.kvName && nodeMarkers.get(layer.kvName) === layer) nodeMarkers.delete(layer.kvName);
    }

    function draw(snapshot) {
        const keep = new Set();
        for (const item of snapshot.items) {
            let layer = layers.get(item.key);
            if (!layer) {
                layer = createLayer(item).addTo(map);
                layers.set(item.key, layer);
            }
            updateLayer(layer, item);
            keep.add(item.key);
        }
        for (const [key, layer] of layers) if (!keep.has(key)) removeLayer(key, layer);
    }

    // The view follows the content once; after that it belongs to the user.
    let fitted = false;
    function fitOnce() {
        if (fitted) return;
        const bounds = L.latLngBounds([]);
        for (const layer of layers.values())
            if (layer.getBounds) bounds.extend(layer.getBounds());
            else if (layer.getLatLng) bounds.extend(layer.getLatLng());
        if (!bounds.isValid()) return;
        map.fitBounds(bounds, { padding: FIT_PADDING, maxZoom: 18 });
        fitted = true;
    }

    // ---- the counters and the notice

    const pageStart = Date.now();
    let snapshots = 0;
    let lastSuccess = 0;
    let lastFailure = "";
    kv.isAnswering = () => Date.now() - Math.max(lastSuccess, pageStart) < STALE_AFTER_MS;

    function showSnapshot(snapshot) {
        snapshots += 1;
        lastSuccess = Date.now();
        lastFailure = "";
        nodeCount.textContent = snapshot.nodes;
        linkCount.textContent = snapshot.links;
        lastSnapshot.textContent = new Date(lastSuccess).toLocaleTimeString();
        statusBox.dataset.snapshots = snapshots;
        notice.hidden = true;
        map.getContainer().classList.remove("kv-stale");
        kv.emit("snapshot", snapshot);
    }

    function checkStale() {
        if (kv.isAnswering()) return;
        const since = lastSuccess ? ` since ${new Date(lastSuccess).toLocaleTimeString()}` : "";
        notice.textContent = `The model does not answer${since}` +
            (lastFailure ? ` (${lastFailure})` : "") + ". The map keeps trying.";
        notice.hidden = false;
        map.getContainer().classList.add("kv-stale");
        kv.emit("unreachable");
    }

    // The change feed reports through the same counters and the same notice.
    kv.showFeed = showSnapshot;
    kv.feedFailed = (reason) => { lastFailure = reason; };
    kv.startStaleCheck = () => setInterval(checkStale, STALE_CHECK_MS);

    kv.startSnapshots = function () {
        document.getElementById("status").dataset.feed = "snapshot";
        kv.startStaleCheck();
        kv.poll({
            url: "snapshot.kml",
            intervalMs: POLL_INTERVAL_MS,
            timeoutMs: REQUEST_TIMEOUT_MS,
            retryMs: RETRY_DELAY_MS,
            read: async (response) => readSnapshot(await response.text()),
            onData: (snapshot) => {
                draw(snapshot);
                fitOnce();
                showSnapshot(snapshot);
            },
            onError: (reason) => { lastFailure = reason; },
        });
    };
})();
