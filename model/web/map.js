// The map: panes in drawing order, the background tiles, the scale bar and what the switches
// show or hide.
"use strict";

(function () {
    const TILE_ERRORS_BEFORE_PLAIN = 4;
    // Panes and what each holds; a switch hides a whole pane, which costs the browser nothing.
    const PANES = [["ground", 405], ["disks", 410], ["trails", 420], ["links", 430], ["nodes", 440]];
    const SWITCHED_PANES = { ranges: "disks", trails: "trails", links: "links" };

    const map = L.map("map", { worldCopyJump: true, preferCanvas: false }).setView([20, 0], 2);
    for (const [pane, zIndex] of PANES) map.createPane(pane).style.zIndex = zIndex;
    L.control.scale({ imperial: false, position: "bottomright" }).addTo(map);
    kv.map = map;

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

    // ---- switches

    kv.shown = { labels: true, trails: true, ranges: true, links: true };
    kv.setShown = function (what, shown) {
        kv.shown[what] = shown;
        const pane = SWITCHED_PANES[what];
        if (pane) map.getPane(pane).style.display = shown ? "" : "none";
        kv.emit("shown", what);
    };
})();
