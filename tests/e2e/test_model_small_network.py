#!/usr/bin/env python3
"""The real executable with the small test network in real time: the snapshot has one folder
per node inside the playground, and its connectivity lines match the nodes' distances."""
import math
import os
import re
import sys
import tomllib

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

METRES_PER_DEGREE = 111111.0
# Float coordinates (about 0.5 m at this latitude) and the move between the two reads.
DISTANCE_TOLERANCE = 3.0
# Logged once the election has run; the links are drawn by then.
ELECTED_TEXT = "is the cluster headwith ID"


def main():
    with open(os.path.join(SOURCE, "networks", "small.toml"), "rb") as f:
        description = tomllib.load(f)
    params = description["network"]["parameters"]
    lat0, lon0 = params["playgroundLatitude"], params["playgroundLongitude"]
    width, height = params["playgroundWidth"], params["playgroundHeight"]
    expected = set()
    ranges = set()
    for sub in description["submodule"]:
        if sub["type"] != "MobileNode":
            continue
        ranges.add(sub["parameters"]["txRange"])
        size = sub.get("size")
        if size is None:
            expected.add(sub["name"])
        else:
            n = params[size] if isinstance(size, str) else size
            expected.update("%s[%d]" % (sub["name"], i) for i in range(n))
    assert len(ranges) == 1, "the check below assumes one common range"
    tx_range = ranges.pop()

    with e2e.RunningModel(os.path.join(SOURCE, "networks", "small.ini"),
                          ["--cluster-head-election-node=GoogleEarthNet.AMobile[1]"],
                          until_log=ELECTED_TEXT) as model:
        doc = model.snapshot()
        code = model.stop()
    assert code == 0, (code, model.stderr())

    found = e2e.folders(doc)
    assert set(found) == expected, sorted(set(found) ^ expected)
    assert len(list(doc.iter("{%s}Folder" % e2e.KML_NS["k"]))) == len(expected)

    cos0 = math.cos(abs(lat0 / 180.0 * math.pi))
    positions = {}
    for name, folder in found.items():
        lon, lat = e2e.node_position(folder)
        x = (lon - lon0) * METRES_PER_DEGREE * cos0
        y = (lat0 - lat) * METRES_PER_DEGREE
        assert -1.0 <= x <= width + 1.0 and -1.0 <= y <= height + 1.0, (name, x, y)
        positions[name] = (x, y, lat)

    def node_at(point):
        # The graph converts each point with its own latitude; the latitude itself is the same.
        lon, lat = point
        name = min(positions, key=lambda n: abs(positions[n][2] - lat) * 1e6 +
                   abs((lon - lon0) * METRES_PER_DEGREE * math.cos(lat / 180 * math.pi)
                       - positions[n][0]))
        return name

    linked = set()
    for a, b in e2e.connectivity_segments(doc):
        linked.add(frozenset((node_at(a), node_at(b))))
    names = sorted(positions)
    checked = 0
    for i, p in enumerate(names):
        for q in names[i + 1:]:
            d = math.dist(positions[p][:2], positions[q][:2])
            if abs(d - tx_range) < DISTANCE_TOLERANCE:
                continue
            assert (frozenset((p, q)) in linked) == (d < tx_range), (p, q, d)
            checked += 1
    assert linked, "no links at all in the small network"
    assert checked > 100, checked

    log = model.stdout()
    assert "Sending Data from Server1 to AMobileStaticNode" in log
    # The election runs once, with group A's two rows and eighteen empty ones.
    election = re.findall(r"Calculating Cluster Head((?:\d+-\d+\n){20})AMobile\[(-?\d+)\]"
                          r"is the cluster headwith ID(\d+)", log)
    assert len(election) == 1, log[:300]
    rows, winner, winner_id = election[0]
    ids = [int(line.split("-")[1]) for line in rows.split()]
    assert all(i > 0 for i in ids[:2]) and not any(ids[2:]), ids
    assert int(winner) == ids.index(max(ids)) and int(winner_id) == max(ids), election
    print("ok: %d folders, %d links, %d pairs checked" % (len(found), len(linked), checked))


if __name__ == "__main__":
    main()
