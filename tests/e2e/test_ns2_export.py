#!/usr/bin/env python3
"""kelvane-export --ns2 against ns-3 itself: ns-3's Ns2MobilityHelper (tests/peers/ns2_positions)
moves the nodes of a recorded run by our export, and at every sampled time each node is where
the run database has it, within a millimetre; replaying the export as a trace records the same
positions again."""
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

BUILD = os.environ["KV_BUILD_DIR"]
EXPORT = os.path.join(BUILD, "kelvane-export")
NS3_PEER = os.path.join(BUILD, "ns2_positions")
SMALL_INI = os.path.join(SOURCE, "networks", "small.ini")
DEMO_INI = os.path.join(SOURCE, "networks", "demo.ini")
BATCH = ["--scheduler-class=cFastScheduler", "--sim-time-limit=6", "--cmdline-log=false"]
NODES = 16
MILLIMETRE = 0.001
RUN_TIMEOUT = 120
POSITIONS_SQL = ("SELECT node.path, position.t, position.x, position.y FROM position JOIN node "
                 "ON node.run = position.run AND node.id = position.node "
                 "ORDER BY position.t, node.id")


def run(*args):
    p = subprocess.run(list(args), capture_output=True, text=True, timeout=RUN_TIMEOUT)
    assert p.returncode == 0, (args, p.stderr)
    return p.stdout


def positions(db):
    with sqlite3.connect(db) as c:
        return c.execute(POSITIONS_SQL).fetchall()


@unittest.skipUnless(os.path.exists(NS3_PEER), "ns-3 (libns3-dev) is not installed")
class Ns2Export(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "run.db")
        cls.ns2 = os.path.join(cls.dir.name, "run.ns2")
        run(e2e.EXE, "-u", "cmdline", "-f", SMALL_INI, "--record-file=" + cls.db, *BATCH)
        run(EXPORT, cls.db, "--ns2", cls.ns2)
        cls.recorded = positions(cls.db)
        cls.paths = list(dict.fromkeys(path for path, *_ in cls.recorded))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def expect_matches(self, found, what):
        """found: {(node index, t): (x, y)} against the recording."""
        for path, t, x, y in self.recorded:
            key = (self.paths.index(path), round(t, 6))
            self.assertIn(key, found, what)
            fx, fy = found[key]
            self.assertAlmostEqual(fx, x, delta=MILLIMETRE, msg=(what, path, t))
            self.assertAlmostEqual(fy, y, delta=MILLIMETRE, msg=(what, path, t))

    def test_ns3_moves_the_nodes_where_the_run_had_them(self):
        times = sorted({t for _, t, _, _ in self.recorded})
        out = run(NS3_PEER, self.ns2, str(NODES), *("%.17g" % t for t in times))
        found = {}
        for line in out.splitlines():
            t, node, *position = line.split()
            self.assertNotEqual(position, ["none"], line)
            found[(int(node), round(float(t), 6))] = tuple(map(float, position))
        self.assertEqual(len(self.paths), NODES)
        self.expect_matches(found, "ns-3")

    def test_the_export_replays_as_a_trace(self):
        again = os.path.join(self.dir.name, "again.db")
        run(e2e.EXE, "-u", "cmdline", "-f", DEMO_INI, "-c", "Trace", "--trace-file=" + self.ns2,
            "--record-file=" + again, *BATCH)
        found = {}
        for path, t, x, y in positions(again):
            found[(int(path[path.index("[") + 1:-1]), round(t, 6))] = (x, y)
        self.expect_matches(found, "replay")


if __name__ == "__main__":
    unittest.main()
