#!/usr/bin/env python3
"""The shipped demo configuration on a free port: once it answers, every node of every group, the
static nodes and the servers have their folders, the nodes move and the log shows the relay
texts."""
import os
import sys

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

RELAY_TEXTS = [
    "Sending Data from Server1 to AMobileStaticNode",
    "Sending Data from Server2 to BMobileStaticNode",
    "Sending Data from Server3 to CMobileStaticNode",
    "Sending Data from Server4 to DMobileStaticNode",
    "Sending Data from AMobileStaticNode to Clusterhead",
    "Sending Data from BMobileStaticNode to Clusterhead",
    "Sending Data from CMobileStaticNode to Clusterhead",
    "Sending Data from DMobileStaticNode to Clusterhead",
]

# Speeds of 8 to 20 m/s: all but a few unlucky ones soon show a new position.
MIN_MOVED = 60


def moved_nodes(first, doc, names):
    """How many of `names` are drawn elsewhere in `doc` than in `first`."""
    return sum(e2e.node_position(e2e.folders(first)[n]) != e2e.node_position(e2e.folders(doc)[n])
               for n in names)


def main():
    expected = {"%sMobile[%d]" % (g, i) for g in "ABCD" for i in range(20)}
    expected |= {"%sMobileStaticNode" % g for g in "ABCD"}
    expected |= {"Server%d" % k for k in range(1, 5)}
    group_nodes = [n for n in expected if "Mobile[" in n]
    with e2e.RunningModel(os.path.join(SOURCE, "networks", "demo.ini")) as model:
        first = model.snapshot()
        assert set(e2e.folders(first)) == expected, sorted(set(e2e.folders(first)) ^ expected)
        def enough_moved():
            count = moved_nodes(first, model.snapshot(), group_nodes)
            return count if count >= MIN_MOVED else 0
        moved = e2e.wait_until(enough_moved, "%d group nodes to move" % MIN_MOVED)
        second = model.snapshot()
        assert set(e2e.folders(second)) == expected, sorted(set(e2e.folders(second)) ^ expected)
        for text in RELAY_TEXTS:
            model.wait_for_log(text)
        code = model.stop()
    assert code == 0, (code, model.stderr())
    log = model.stdout()
    assert "GoogleEarthNet::GoogleEarthNet()20" in log, log[:80]
    print("ok: %d folders, %d group nodes moved" % (len(expected), moved))


if __name__ == "__main__":
    main()
