#!/usr/bin/env python3
"""The viewers' status over HTTP from the real executable: /status.json of the map server names
the run and every node with its role, position and neighbours, consistent with the snapshot and
with the channel controller's rule; the plain server does not serve it."""
import json
import os
import sys
import tempfile
import time
import urllib.error

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

METRES_PER_DEGREE = 111111.0
NODES = 16
# (node name, group, kind) as the palette's groups assign them.
ROLES = [
    ("AMobile[0]", "A", "mobile"),
    ("DMobile[1]", "D", "mobile"),
    ("BMobileStaticNode", "B", "static"),
    ("Server3", "C", "server"),
]
WAIT_SECONDS = 10.0


def status(model):
    code, ctype, body = model.get("/status.json")
    assert code == 200, code
    assert ctype == "application/json", ctype
    return json.loads(body)


def neighbour_counts(nodes):
    """Links per node by the channel controller's rule: the earlier node's range decides."""
    counts = [0] * len(nodes)
    for i, a in enumerate(nodes):
        for j in range(i + 1, len(nodes)):
            b = nodes[j]
            if a["range"] ** 2 > (a["x"] - b["x"]) ** 2 + (a["y"] - b["y"]) ** 2:
                counts[i] += 1
                counts[j] += 1
    return counts


def check_node_geometry(node, playground):
    lat = playground["latitude"] - node["y"] / METRES_PER_DEGREE
    assert abs(node["lat"] - lat) < 1e-9, node
    assert 0 <= node["x"] <= playground["width"] and 0 <= node["y"] <= playground["height"], node


def check_map_server():
    with tempfile.TemporaryDirectory() as tmp:
        ini = os.path.join(tmp, "status.ini")
        toml = os.path.join(SOURCE, "tests", "networks", "browser_map.toml")
        with open(ini, "w") as f:
            f.write("[General]\nnetwork = %s\nscheduler-class = cSocketRTScheduler\n"
                    "cmdline-log = false\n[Config Watched]\nseed-set = 3\n" % toml)
        model = e2e.RunningModel(ini, ["-c", "Watched"])
        try:
            first = status(model)
            deadline = time.monotonic() + WAIT_SECONDS
            later = status(model)
            while later["simTime"] <= first["simTime"] and time.monotonic() < deadline:
                later = status(model)
            doc = model.snapshot()
        finally:
            code = model.stop()
    assert code == 0, (code, model.stderr())

    assert later["simTime"] > first["simTime"], (first["simTime"], later["simTime"])
    assert later["events"] > first["events"]
    assert later["wallSeconds"] >= first["wallSeconds"]
    assert later["state"] == "running"
    assert later["network"] == "GoogleEarthNet" and later["config"] == "Watched", later
    assert later["wallTime"].endswith("Z")
    playground = later["playground"]
    assert (playground["width"], playground["height"]) == (300.0, 200.0)
    assert playground["outline"][0] == [playground["latitude"], playground["longitude"]]
    assert len(playground["outline"]) == 4

    nodes = later["nodes"]
    assert len(nodes) == NODES
    assert {n["name"] for n in nodes} == set(e2e.folders(doc))
    assert all(n["path"] == "GoogleEarthNet." + n["name"] for n in nodes)
    by_name = {n["name"]: n for n in nodes}
    for name, group, kind in ROLES:
        assert (by_name[name]["group"], by_name[name]["kind"]) == (group, kind), by_name[name]
    assert by_name["Server1"]["speed"] == 0 and by_name["AMobile[0]"]["speed"] > 0
    for node in nodes:
        check_node_geometry(node, playground)
    assert [n["neighbours"] for n in nodes] == neighbour_counts(nodes)
    assert any(n["neighbours"] for n in nodes)


def check_plain_server():
    model = e2e.RunningModel(os.path.join(SOURCE, "networks", "small.ini"))
    try:
        try:
            model.get("/status.json")
            raise AssertionError("the plain server served /status.json")
        except urllib.error.HTTPError as error:
            assert error.code == 404, error.code
    finally:
        code = model.stop()
    assert code == 0, (code, model.stderr())


def main():
    check_map_server()
    check_plain_server()
    print("ok")


if __name__ == "__main__":
    main()
