// The page's shared parts: the palette, a small event hub, pollers that keep one request in
// flight at a steady rate, and collapsible panels. Every other script of the page adds to `kv`.
"use strict";

window.kv = (function () {
    const kv = { palette: window.KV_PALETTE, shown: {} };
    const CATCH_UP_MS = 1000;
    const listeners = new Map();

    kv.on = function (name, listener) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(listener);
    };
    kv.emit = function (name, value) {
        for (const listener of listeners.get(name) || []) listener(value);
    };

    // Asks for `url` every `intervalMs`, starting a request only after the last one ended.
    // The rate is kept over time: after a late reply (a busy browser or model) the next
    // requests start at once, one after the other, until the cadence has caught up, but never
    // for more than CATCH_UP_MS of backlog. `read(response)` turns a reply into data for `onData`;
    // after a failure `onError(reason)` is told and the next request waits `retryMs`.
    // `url` may be a function, asked before each request.
    kv.poll = function ({ url, intervalMs, timeoutMs, retryMs, read, onData, onError }) {
        const href = () => new URL(typeof url === "function" ? url() : url, window.location.href).href;
        let nextAt = performance.now();

        async function fetchOnce() {
            const controller = new AbortController();
            const timer = setTimeout(() => controller.abort(), timeoutMs);
            try {
                const response = await fetch(href(), { cache: "no-store", signal: controller.signal });
                if (!response.ok) throw new Error(`HTTP status ${response.status}`);
                return await read(response);
            } finally {
                clearTimeout(timer);
            }
        }

        async function cycle() {
            let delay;
            try {
                onData(await fetchOnce());
                const now = performance.now();
                nextAt = Math.max(nextAt + intervalMs, now - CATCH_UP_MS);
                delay = Math.max(0, nextAt - now);
            } catch (error) {
                onError(error.name === "AbortError" ? "no reply in time" : error.message);
                delay = retryMs;
                nextAt = performance.now() + retryMs;
            }
            setTimeout(cycle, delay);
        }
        cycle();
    };

    // A collapsible panel at the bottom left; returns the element to fill.
    kv.addPanel = function (id, title, open = true) {
        const panel = document.createElement("details");
        panel.className = "kv-panel";
        panel.id = id;
        panel.open = open;
        const summary = document.createElement("summary");
        summary.textContent = title;
        const body = document.createElement("div");
        panel.append(summary, body);
        document.getElementById("panels").append(panel);
        return body;
    };

    // KML colours are aabbggrr.
    kv.kmlColour = function (text) {
        const hex = (text || "").trim();
        if (!/^[0-9a-fA-F]{8}$/.test(hex)) return null;
        const byte = (i) => parseInt(hex.substr(i, 2), 16);
        return { css: `rgb(${byte(6)}, ${byte(4)}, ${byte(2)})`, opacity: byte(0) / 255 };
    };

    return kv;
})();
