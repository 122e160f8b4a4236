#!/usr/bin/env python3
"""The live connectivity series over HTTP: the real executable with the map server in real
time; /series.json holds samples every 0.2 simulated seconds, answers only the samples after
`since`, refuses a `since` that is no number, and its values are those of a graph."""
import json
import math
import os
import sys
import urllib.error

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

NAMES = ["links", "mean_degree", "components", "largest_component_share", "isolated_nodes",
         "reach_A", "reach_B", "reach_C", "reach_D"]
INTERVAL = 0.2
NODES = 16  # of the browser map network
WANTED_SAMPLES = 8


def series(model, query=""):
    status, ctype, body = model.get("/series.json" + query)
    assert status == 200 and ctype == "application/json", (status, ctype)
    doc = json.loads(body)
    assert doc["names"] == NAMES, doc["names"]
    return doc["samples"]


def wait_for_samples(model):
    def enough():
        samples = series(model)
        return samples if len(samples) >= WANTED_SAMPLES else None
    return e2e.wait_until(enough, "%d samples" % WANTED_SAMPLES)


def check_values(samples, node_count):
    for t, links, degree, components, share, isolated, *reach in samples:
        assert links == int(links) and links >= 0, links
        assert math.isclose(degree, 2 * links / node_count), (degree, links)
        assert 1 <= components <= node_count, components
        assert 1 / node_count <= share <= 1, share
        assert isolated <= components, (isolated, components)
        assert all(r is None or 0 <= r <= 1 for r in reach), reach


def main():
    model = e2e.RunningModel(os.path.join(SOURCE, "tests", "networks", "browser_map.ini"))
    try:
        samples = wait_for_samples(model)
        times = [s[0] for s in samples]
        assert times[0] == 0, times
        for k, t in enumerate(times):
            assert math.isclose(t, k * INTERVAL, abs_tol=1e-9), times
        check_values(samples, node_count=NODES)

        cases = [  # (since, the first time expected)
            ("?since=0", times[1]),
            ("?since=%g" % times[3], times[4]),
            ("?since=%g" % (times[3] + 0.1), times[4]),
            ("?x=1&since=%g" % times[2], times[3]),
        ]
        for query, first in cases:
            later = series(model, query)
            assert later and math.isclose(later[0][0], first), (query, later[:1])
        assert series(model, "?since=1e9") == []

        for query in ["?since=", "?since=abc", "?since=nan", "?since=1e999", "?since=1x"]:
            try:
                model.get("/series.json" + query)
                raise AssertionError("accepted " + query)
            except urllib.error.HTTPError as e:
                assert e.code == 400, (query, e.code)
                assert b"since" in e.read()
    finally:
        code = model.stop()
    assert code == 0, code


if __name__ == "__main__":
    main()
    print("ok")
