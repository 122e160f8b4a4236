#!/usr/bin/env python3
"""The real executable replaying traces with -c Trace --trace-file: the live snapshot draws the
nodes the trace has at that time, where it puts them, and links those in range; a recorded run
replayed in batch with recording on records the same positions again; a faulty trace or an
unknown node id ends the program with exit code 2 and an error naming file, line and node."""
import math
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

DEMO_INI = os.path.join(SOURCE, "networks", "demo.ini")
TRACE_TOML = os.path.join(SOURCE, "networks", "trace.toml")
# The playground of a metric trace (networks/trace.toml).
LAT0, LON0 = 47.3769, 8.5417
METRES_PER_DEGREE = 111111.0
# Float coordinates of the snapshot: about 0.5 m.
DEGREE_TOLERANCE = 1e-5
RUN_TIMEOUT = 120
SMALL_INI = os.path.join(SOURCE, "networks", "small.ini")
BATCH = ["--scheduler-class=cFastScheduler", "--sim-time-limit=20"]
# Both runs compute the same doubles; only the interpolation between samples may round.
ROUND_TRIP_TOLERANCE = 1e-9
POSITIONS_SQL = ("SELECT node.path, position.t, position.x, position.y FROM position JOIN node "
                 "ON node.run = position.run AND node.id = position.node "
                 "ORDER BY position.t, position.node")

# Two nodes that stand 67 m apart (in range), one that moves far away from them, and one that
# only appears after an hour.
STANDING = """$node_(0) set X_ 0.0
$node_(0) set Y_ 0.0
$node_(1) set X_ 60.0
$node_(1) set Y_ 30.0
$node_(2) set X_ 300.0
$node_(2) set Y_ 200.0
$ns_ at 0.0 "$node_(2) setdest 400.0 200.0 1000.0"
$ns_ at 3600.0 "$node_(3) setdest 300.0 100.0 1.0"
"""


def expected_lon_lat(x, y, min_x, max_y):
    px, py = x - min_x, max_y - y
    lon = px / METRES_PER_DEGREE / math.cos(abs(LAT0 / 180 * math.pi)) + LON0
    return lon, LAT0 - py / METRES_PER_DEGREE


class TraceReplay(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_live_snapshot_shows_the_nodes_the_trace_has_now(self):
        trace = self.write("standing.ns2", STANDING)
        with e2e.RunningModel(DEMO_INI, ["-c", "Trace", "--trace-file=" + trace]) as model:
            # Node 2 reaches its end a tenth of a second into the run.
            end_lon = expected_lon_lat(399.0, 0, 0, 200)[0]
            e2e.wait_until(lambda: e2e.node_position(
                e2e.folders(model.snapshot())["node[2]"])[0] > end_lon, "node 2 at its end")
            doc = model.snapshot()
            code = model.stop()
        self.assertEqual(code, 0, model.stderr())
        found = e2e.folders(doc)
        self.assertEqual(sorted(found), ["node[0]", "node[1]", "node[2]"])
        for name, (x, y) in {"node[0]": (0, 0), "node[1]": (60, 30), "node[2]": (400, 200)}.items():
            lon, lat = e2e.node_position(found[name])
            want_lon, want_lat = expected_lon_lat(x, y, 0, 200)
            self.assertAlmostEqual(lon, want_lon, delta=DEGREE_TOLERANCE, msg=name)
            self.assertAlmostEqual(lat, want_lat, delta=DEGREE_TOLERANCE, msg=name)
        self.assertEqual(len(e2e.connectivity_segments(doc)), 1)

    def run_batch(self, args):
        p = subprocess.run([e2e.EXE, "-u", "cmdline", *args, *BATCH], capture_output=True,
                           text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_recorded_run_replays_to_the_same_positions(self):
        original = os.path.join(self.dir.name, "original.db")
        replay = os.path.join(self.dir.name, "replay.db")
        self.run_batch(["-f", SMALL_INI, "--record-file=" + original])
        self.run_batch(["-f", DEMO_INI, "-c", "Trace", "--trace-file=" + original,
                        "--record-file=" + replay])
        with sqlite3.connect(original) as db:
            recorded = db.execute(POSITIONS_SQL).fetchall()
            playground = db.execute("SELECT latitude, longitude, width, height FROM run").fetchone()
        with sqlite3.connect(replay) as db:
            replayed = db.execute(POSITIONS_SQL).fetchall()
            self.assertEqual(db.execute("SELECT latitude, longitude, width, height FROM run")
                             .fetchone(), playground)
        # The replay's node[i] is the original's i-th node in order of first appearance.
        paths = list(dict.fromkeys(path for path, *_ in recorded))
        self.assertEqual(len(paths), 16)
        where = {(path, round(t, 6)): (x, y) for path, t, x, y in recorded}
        self.assertEqual(len(replayed), len(recorded))
        for path, t, x, y in replayed:
            index = int(path[path.index("[") + 1:-1])
            want = where[(paths[index], round(t, 6))]
            self.assertAlmostEqual(x, want[0], delta=ROUND_TRIP_TOLERANCE, msg=(path, t))
            self.assertAlmostEqual(y, want[1], delta=ROUND_TRIP_TOLERANCE, msg=(path, t))

    def run_refused(self, args):
        p = subprocess.run([e2e.EXE, "-u", "cmdline", *args], capture_output=True, text=True,
                           timeout=RUN_TIMEOUT)
        lines = p.stderr.strip().splitlines()
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertEqual(len(lines), 1, p.stderr)
        return lines[0]

    def test_faulty_traces_are_refused_naming_file_line_and_node(self):
        cases = [
            ("bad.ns2", "$node_(0) set X_ 1\nputs hello\n",
             ':2: not an ns-2 mobility line: "puts hello"'),
            ("back.ns2", '$ns_ at 5 "$node_(7) setdest 1 2 3"\n$ns_ at 4 "$node_(7) setdest 1 2 3"\n',
             ":2: node 7: times go backwards: 4 after 5"),
            ("inf.ns2", '$ns_ at 1 "$node_(3) setdest inf 2 3"\n', ":1: node 3: x inf is not finite"),
            ("empty.ns2", "# no samples\n", ": the trace has no samples"),
            ("bad.xml", '<fcd-export>\n<timestep time="0">\n<vehicle id="a" x="1" y="2">\n'
             "</timestep>\n</fcd-export>\n",
             ":4: malformed XML: Opening and ending tag mismatch: vehicle line 3 and timestep"),
            ("nan.xml", '<fcd-export>\n<timestep time="0">\n<vehicle id="car" x="nan" y="2"/>\n'
             "</timestep>\n</fcd-export>\n", ":3: node car: coordinates are not finite: nan, 2"),
        ]
        for name, text, error in cases:
            with self.subTest(name):
                trace = self.write(name, text)
                line = self.run_refused(["-f", DEMO_INI, "-c", "Trace", "--trace-file=" + trace])
                self.assertEqual(line, "Error: " + trace + error)
        empty_db = os.path.join(self.dir.name, "empty.db")
        sqlite3.connect(empty_db).execute("CREATE TABLE other (x)").connection.close()
        self.assertEqual(
            self.run_refused(["-f", DEMO_INI, "-c", "Trace", "--trace-file=" + empty_db]),
            "Error: %s: not a run database (no table 'run')" % empty_db)
        missing = os.path.join(self.dir.name, "missing.xml")
        self.assertEqual(
            self.run_refused(["-f", DEMO_INI, "-c", "Trace", "--trace-file=" + missing]),
            "Error: %s: cannot open: No such file or directory" % missing)

    def test_unknown_node_id_is_refused(self):
        trace = self.write("standing.ns2", STANDING)
        ini = self.write("trace.ini", "[General]\nnetwork = %s\ntrace-file = standing.ns2\n"
                         "scheduler-class = cSocketRTScheduler\n"
                         "socketrtscheduler-port = %d\n"
                         '**.node[1].traceNodeId = "bus-9"\n' % (TRACE_TOML, e2e.free_port()))
        self.assertEqual(self.run_refused(["-f", ini]),
                         "Error: %s: node bus-9: no such node in the trace "
                         "(GoogleEarthNet.node[1])" % trace)


if __name__ == "__main__":
    unittest.main()
