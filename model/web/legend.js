// The legend panel: what each colour and shape means, in the palette's colours, and the
// switches for labels, trails, ranges and links.
"use strict";

(function () {
    const palette = kv.palette;
    const SWITCHES = [["labels", "Labels"], ["trails", "Trails"], ["ranges", "Ranges"], ["links", "Links"]];
    const SVG_NS = "http://www.w3.org/2000/svg";

    function swatch(draw) {
        const svg = document.createElementNS(SVG_NS, "svg");
        svg.setAttribute("class", "kv-swatch");
        svg.setAttribute("viewBox", "0 0 18 14");
        for (const [tag, attributes] of draw) {
            const shape = document.createElementNS(SVG_NS, tag);
            for (const [name, value] of Object.entries(attributes)) shape.setAttribute(name, value);
            svg.append(shape);
        }
        return svg;
    }

    const dot = (fill, stroke, width, r) => [["circle", { cx: 9, cy: 7, r, fill, stroke, "stroke-width": width }]];
    const line = (stroke, width, opacity = 1) =>
        [["line", { x1: 1, y1: 7, x2: 17, y2: 7, stroke, "stroke-width": width, "stroke-opacity": opacity }]];

    function entries() {
        const rows = palette.groups.map((group) =>
            [`Group ${group.name}`, dot(group.colour, palette.outline, 1.5, 5), `legend-group-${group.name}`]);
        rows.push(["Static node (ring: its group)", dot(palette.static, palette.groups[0].colour, 2.5, 5), "legend-static"]);
        rows.push(["Server", dot(palette.server, palette.outline, 2.5, 5), "legend-server"]);
        rows.push(["Range disk", [["circle", { cx: 9, cy: 7, r: 6, fill: palette.groups[0].colour,
                                                "fill-opacity": palette.rangeOpacity }]], "legend-range"]);
        rows.push(["Link", line(palette.linkCasing, 6, 0.3).concat(line(palette.link, 3)), "legend-link"]);
        rows.push(["Trail (its node's colour)", line(palette.groups[0].colour, 3), "legend-trail"]);
        rows.push(["Playground", [["rect", { x: 1, y: 2, width: 16, height: 10, fill: "none",
                                              stroke: palette.playground, "stroke-width": 1.5,
                                              "stroke-dasharray": "3 2" }]], "legend-playground"]);
        return rows;
    }

    function legendRows(body) {
        const legend = document.createElement("div");
        legend.id = "legend";
        for (const [text, draw, id] of entries()) {
            const row = document.createElement("div");
            row.className = "kv-legend-row";
            row.id = id;
            const caption = document.createElement("span");
            caption.textContent = text;
            row.append(swatch(draw), caption);
            legend.append(row);
        }
        body.append(legend);
    }

    function switches(body) {
        const box = document.createElement("div");
        box.className = "kv-switches";
        for (const [what, text] of SWITCHES) {
            const input = document.createElement("input");
            input.type = "checkbox";
            input.id = `switch-${what}`;
            input.checked = kv.shown[what];
            input.addEventListener("change", () => kv.setShown(what, input.checked));
            const label = document.createElement("label");
            label.append(input, ` ${text}`);
            box.append(label);
        }
        body.append(box);
    }

    const body = kv.addPanel("legend-panel", "Legend");
    legendRows(body);
    switches(body);
})();
