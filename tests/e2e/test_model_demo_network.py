#!/usr/bin/env python3
"""The shipped demo configuration on a free port: after a few seconds every node of every group,
the static nodes and the servers have their folders, and the log shows the relay texts."""
import os
import sys
import time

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


def main():
    model = e2e.RunningModel(os.path.join(SOURCE, "networks", "demo.ini"))
    try:
        time.sleep(3)
        first = model.snapshot()
        time.sleep(2)
        second = model.snapshot()
    finally:
        code = model.stop()
    assert code == 0, (code, model.stderr())

    expected = {"%sMobile[%d]" % (g, i) for g in "ABCD" for i in range(20)}
    expected |= {"%sMobileStaticNode" % g for g in "ABCD"}
    expected |= {"Server%d" % k for k in range(1, 5)}
    for doc in (first, second):
        found = e2e.folders(doc)
        assert set(found) == expected, sorted(set(found) ^ expected)
    moved = sum(e2e.node_position(e2e.folders(first)[n]) != e2e.node_position(e2e.folders(second)[n])
                for n in expected if "Mobile[" in n)
    # Speeds of 8 to 20 m/s: all but a few unlucky ones show a new position two seconds later.
    assert moved >= 60, moved

    log = model.stdout()
    assert "GoogleEarthNet::GoogleEarthNet()20" in log, log[:80]
    for text in RELAY_TEXTS:
        assert text in log, text
    print("ok: %d folders, %d group nodes moved" % (len(expected), moved))


if __name__ == "__main__":
    main()
