#!/usr/bin/env python3
"""Recorded runs: the real executable writes a run database that the sqlite3 shell reads.
Batch runs on the fast scheduler, appending runs, the links against the recorded positions,
determinism between batch runs and against a real-time run served meanwhile, a run killed with
SIGKILL, a run that ends in an error, and bad record options."""
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import tomllib
import unittest

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

EXE = os.environ["KV_EXE"]
SMALL_INI = os.path.join(SOURCE, "networks", "small.ini")
SMALL_TOML = os.path.join(SOURCE, "networks", "small.toml")
MISSING_TARGET_INI = os.path.join(SOURCE, "tests", "networks", "model_missing_target.ini")
RUN_TIMEOUT = 120
WAIT_TIMEOUT = 60.0
INTERVAL = 0.2
SMALL_NODES = 16
RUNS_AT_ONCE = 4
BATCH_ARGS = ["--scheduler-class=cFastScheduler", "--cmdline-log=false"]
NO_PORT_LINE = ("KmlHttpServer: the scheduler is cFastScheduler, not cSocketRTScheduler: "
                "no port is opened and nothing is served\n")
# Positions pass through the shell's decimal text; pairs this close to the range are skipped.
RANGE_TOLERANCE = 1e-6


def query(db, sql):
    """Rows of a query as dicts, through the sqlite3 shell."""
    out = subprocess.run(["sqlite3", "-json", db, sql], capture_output=True, text=True,
                         timeout=RUN_TIMEOUT)
    if out.returncode != 0:
        raise AssertionError("sqlite3 failed: " + out.stderr)
    return json.loads(out.stdout) if out.stdout.strip() else []


def value_once_written(db, sql):
    """The single value of a query, or None while the recorder has not made its tables yet."""
    try:
        rows = query(db, sql)
    except AssertionError:
        return None
    return next(iter(rows[0].values())) if rows else None


def run_exe(ini, *args):
    return subprocess.run([EXE, "-f", ini, "-u", "cmdline", *args], capture_output=True,
                          text=True, timeout=RUN_TIMEOUT)


def batch(db, limit, *args, ini=SMALL_INI):
    result = run_exe(ini, *BATCH_ARGS, "--sim-time-limit=%g" % limit, "--record-file=" + db,
                     *args)
    if result.returncode != 0:
        raise AssertionError("batch run failed: %d %s" % (result.returncode, result.stderr))
    return result


def positions(db, run, until=None):
    where = "" if until is None else " AND t <= %r" % until
    return [tuple(r.values()) for r in query(
        db, "SELECT node, t, x, y, lon, lat FROM position WHERE run = %d%s ORDER BY t, node"
        % (run, where))]


def links(db, run, until=None):
    """(a, b, up, down) of a run; with `until`, the periods as seen up to that time."""
    rows = query(db, "SELECT a, b, up, down FROM link WHERE run = %d ORDER BY a, b, up" % run)
    result = []
    for r in rows:
        down = r["down"]
        if until is not None:
            if r["up"] > until:
                continue
            if down is not None and down > until:
                down = None
        result.append((r["a"], r["b"], r["up"], down))
    return result


def small_range():
    with open(SMALL_TOML, "rb") as f:
        description = tomllib.load(f)
    ranges = {s["parameters"]["txRange"] for s in description["submodule"]
              if s["type"] == "MobileNode"}
    assert len(ranges) == 1, "the link check assumes one common range"
    return ranges.pop()


class BatchRecording(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.dir.name, "folder", "to", "make", "runs.db")

    def tearDown(self):
        self.dir.cleanup()

    def recorded_model(self):
        return e2e.RunningModel(SMALL_INI, ["--record-file=" + self.db, "--cmdline-log=false"])

    def wait_for_the_first_commit(self):
        e2e.wait_until(
            lambda: (value_once_written(self.db, "SELECT sim_time FROM run") or 0) >= 1,
            "a commit at one simulated second", WAIT_TIMEOUT)

    def test_a_batch_run_writes_its_run_nodes_samples_and_links(self):
        result = batch(self.db, 3)
        run_line = run_exe(SMALL_INI, *BATCH_ARGS[:1], "--sim-time-limit=0.1").stdout
        self.assertIn(NO_PORT_LINE, run_line)
        self.assertEqual(result.stdout, "", "the log was switched off")
        [run] = query(self.db, "SELECT * FROM run")
        self.assertEqual((run["id"], run["network"], run["config"], run["seed"],
                          run["end_reason"], run["sim_time"], run["record_interval"]),
                         (1, "small.toml", "", 1, "limit", 3.0, INTERVAL))
        for stamp in ("started_at", "ended_at"):
            self.assertRegex(run[stamp], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertLessEqual(run["started_at"], run["ended_at"])
        self.assertEqual((run["latitude"], run["longitude"], run["width"], run["height"]),
                         (47.3769, 8.5417, 300.0, 200.0))
        self.assertGreater(run["events"], 0)
        self.assertEqual(query(self.db, "PRAGMA journal_mode"), [{"journal_mode": "wal"}])
        self.assertEqual(query(self.db, "PRAGMA user_version"), [{"user_version": 2}])

        nodes = {r["path"]: r for r in query(self.db, "SELECT * FROM node WHERE run = 1")}
        self.assertEqual(len(nodes), SMALL_NODES)
        # (path, grp, kind, colour or None when the node draws its own)
        for path, grp, kind, color in [
                ("GoogleEarthNet.AMobile[0]", "A", "mobile", None),
                ("GoogleEarthNet.DMobile[1]", "D", "mobile", None),
                ("GoogleEarthNet.BMobileStaticNode", "B", "static", "ffffff"),
                ("GoogleEarthNet.Server3", "", "server", "808080")]:
            with self.subTest(path=path):
                self.assertEqual((nodes[path]["grp"], nodes[path]["kind"]), (grp, kind))
                self.assertRegex(nodes[path]["color"], r"^[0-9a-f]{6}$")
                if color:
                    self.assertEqual(nodes[path]["color"], color)

        samples = query(self.db, "SELECT t, count(*) AS n FROM position WHERE run = 1 "
                                 "GROUP BY t ORDER BY t")
        self.assertEqual([round(s["t"] / INTERVAL) for s in samples], list(range(16)))
        self.assertTrue(all(s["n"] == SMALL_NODES for s in samples))
        self.check_links_follow_positions()

    def check_links_follow_positions(self):
        """At every sample the open link periods are exactly the pairs within range, with the
        lower id's range deciding, as the channel controller draws them."""
        tx_range = small_range()
        by_time = {}
        for node, t, x, y, _lon, _lat in positions(self.db, 1):
            by_time.setdefault(t, []).append((node, x, y))
        periods = links(self.db, 1)
        self.assertTrue(periods, "the small network has links")
        self.assertTrue(all(a < b for a, b, _up, _down in periods))
        compared = 0
        for t, nodes in by_time.items():
            open_now = {(a, b) for a, b, up, down in periods
                        if up <= t and (down is None or down > t)}
            for i, (a, xa, ya) in enumerate(nodes):
                for b, xb, yb in nodes[i + 1:]:
                    distance = math.hypot(xa - xb, ya - yb)
                    if abs(distance - tx_range) < RANGE_TOLERANCE:
                        continue
                    self.assertEqual((a, b) in open_now, distance < tx_range, (t, a, b))
                    compared += 1
        self.assertGreater(compared, 0)

    def test_runs_append_and_the_same_seed_gives_the_same_rows(self):
        batch(self.db, 2)
        first = (positions(self.db, 1), links(self.db, 1))
        batch(self.db, 2)
        batch(self.db, 2, "--seed-set=7")
        self.assertEqual([r["id"] for r in query(self.db, "SELECT id FROM run ORDER BY id")],
                         [1, 2, 3])
        self.assertEqual((positions(self.db, 1), links(self.db, 1)), first,
                         "a later run changed an earlier one")
        self.assertEqual((positions(self.db, 2), links(self.db, 2)), first)
        self.assertNotEqual(positions(self.db, 3), first[0])

    def test_a_run_takes_the_id_it_is_given_and_later_runs_the_next_free_one(self):
        batch(self.db, 1, "--record-run-id=5")
        batch(self.db, 1)
        batch(self.db, 1, "--record-run-id=0")
        self.assertEqual([r["id"] for r in query(self.db, "SELECT id FROM run ORDER BY id")],
                         [0, 5, 6])
        self.assertEqual(positions(self.db, 0), positions(self.db, 5))
        self.assertEqual(query(self.db, "SELECT DISTINCT run FROM position ORDER BY run"),
                         [{"run": 0}, {"run": 5}, {"run": 6}])

    def test_runs_recording_into_one_new_file_at_once_all_complete(self):
        # They create the file and its folders at the same moment, then take turns at its
        # write lock.
        limit = 120
        procs = [subprocess.Popen([EXE, "-f", SMALL_INI, "-u", "cmdline", *BATCH_ARGS,
                                   "--sim-time-limit=%d" % limit, "--record-file=" + self.db],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                 for _ in range(RUNS_AT_ONCE)]
        for proc in procs:
            _out, err = proc.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(query(self.db, "PRAGMA integrity_check"), [{"integrity_check": "ok"}])
        runs = query(self.db, "SELECT id, end_reason FROM run ORDER BY id")
        self.assertEqual([(r["id"], r["end_reason"]) for r in runs],
                         [(k, "limit") for k in range(1, RUNS_AT_ONCE + 1)])
        first = positions(self.db, 1)
        self.assertEqual(len(first), SMALL_NODES * (round(limit / INTERVAL) + 1))
        for run in range(2, RUNS_AT_ONCE + 1):
            self.assertEqual(positions(self.db, run), first, "run %d" % run)

    def test_a_real_time_run_served_meanwhile_records_the_batch_run_rows(self):
        model = self.recorded_model()
        try:
            def served_until_two_seconds():
                model.snapshot()
                t = value_once_written(self.db, "SELECT max(t) FROM position")
                return t is not None and t >= 2.0
            e2e.wait_until(served_until_two_seconds, "two recorded seconds", WAIT_TIMEOUT)
        finally:
            code = model.stop()
        self.assertEqual(code, 0, model.stderr())
        [live] = query(self.db, "SELECT end_reason, max_t FROM run, "
                                "(SELECT max(t) AS max_t FROM position WHERE run = 1) "
                                "WHERE id = 1")
        self.assertEqual(live["end_reason"], "stopped")
        covered = live["max_t"]
        batch(self.db, covered + 1)
        self.assertEqual(positions(self.db, 2, covered), positions(self.db, 1))
        self.assertEqual(links(self.db, 2, covered), links(self.db, 1, covered))

    def test_a_killed_run_keeps_every_sample_up_to_its_last_commit(self):
        model = self.recorded_model()
        try:
            def committed_two_seconds():
                t = value_once_written(self.db, "SELECT sim_time FROM run WHERE id = 1")
                return t is not None and t >= 2.0
            e2e.wait_until(committed_two_seconds, "a commit at two simulated seconds",
                           WAIT_TIMEOUT)
        finally:
            writers = e2e.children_of(model.proc.pid)
            checkpointers = [c for w in writers for c in e2e.children_of(w)]
            model.proc.send_signal(signal.SIGKILL)
            model.proc.wait(timeout=RUN_TIMEOUT)
        # The writer keeps what was committed when its input ends, and nothing after it; it
        # ends its checkpoint process, then closes the file complete.
        self.assertEqual(len(checkpointers), 1, "the writer's checkpoint process")
        e2e.wait_until_ended(writers + checkpointers, "the recording writer to end")
        self.assertFalse(os.path.exists(self.db + "-wal"), "the log is folded into the file")
        self.assertEqual(query(self.db, "PRAGMA integrity_check"), [{"integrity_check": "ok"}])
        [run] = query(self.db, "SELECT ended_at, end_reason, sim_time FROM run")
        self.assertEqual((run["ended_at"], run["end_reason"]), (None, None))
        samples = query(self.db, "SELECT t, count(*) AS n FROM position GROUP BY t ORDER BY t")
        steps = [round(s["t"] / INTERVAL) for s in samples]
        self.assertEqual(steps, list(range(len(steps))), "samples are missing")
        self.assertTrue(all(s["n"] == SMALL_NODES for s in samples))
        self.assertGreaterEqual(samples[-1]["t"], run["sim_time"])

    def test_ctrl_c_on_the_terminal_ends_the_run_with_its_recording_complete(self):
        # The terminal's Ctrl-C reaches the whole process group, the writer included.
        port = e2e.free_port()
        proc = subprocess.Popen([EXE, "-f", SMALL_INI, "-u", "cmdline", "--cmdline-log=false",
                                 "--socketrtscheduler-port=%d" % port, "--record-file=" + self.db],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)
        try:
            e2e.wait_for_port(port, proc)
            self.wait_for_the_first_commit()
            os.killpg(proc.pid, signal.SIGINT)
            self.assertEqual(proc.wait(timeout=RUN_TIMEOUT), 0, proc.stderr.read())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
        [run] = query(self.db, "SELECT end_reason, ended_at, sim_time FROM run")
        self.assertEqual(run["end_reason"], "stopped")
        self.assertIsNotNone(run["ended_at"])
        samples = query(self.db, "SELECT t, count(*) AS n FROM position GROUP BY t ORDER BY t")
        self.assertEqual([round(s["t"] / INTERVAL) for s in samples], list(range(len(samples))))
        self.assertTrue(all(s["n"] == SMALL_NODES for s in samples))
        self.assertLess(run["sim_time"] - samples[-1]["t"], INTERVAL + 1e-9)

    def test_a_writer_that_dies_ends_the_run_with_an_error(self):
        with self.recorded_model() as model:
            self.wait_for_the_first_commit()
            [writer] = e2e.children_of(model.pid)
            checkpointers = e2e.children_of(writer)
            os.kill(writer, signal.SIGKILL)
            self.assertEqual(model.wait(), 1)
            self.assertRegex(model.stderr(), r"Error in module \(RunRecorder\) recorder: the "
                                             r"recording writer kelvane-record-writer stopped "
                                             r"\(signal Killed\)")
        self.assertEqual(len(checkpointers), 1, "the writer's checkpoint process")
        # Its checkpoint process sees the writer gone, and as the file's last connection folds
        # the log in.
        e2e.wait_until_ended(checkpointers, "the checkpoint process to end")
        self.assertFalse(os.path.exists(self.db + "-wal"), "the log is folded into the file")
        [run] = query(self.db, "SELECT end_reason, sim_time FROM run")
        self.assertIsNone(run["end_reason"], "nobody was left to write the end")
        self.assertGreaterEqual(run["sim_time"], 1)

    def test_a_stopped_checkpoint_process_does_not_keep_the_run_from_ending(self):
        with self.recorded_model() as model:
            self.wait_for_the_first_commit()
            [writer] = e2e.children_of(model.pid)
            [checkpointer] = e2e.children_of(writer)
            os.kill(checkpointer, signal.SIGSTOP)
            # The writer kills what does not end, and closes the file complete.
            self.assertEqual(model.stop(), 0, model.stderr())
        e2e.wait_until_ended([writer, checkpointer], "the writer and its checkpoint process")
        self.assertFalse(os.path.exists(self.db + "-wal"), "the log is folded into the file")
        [run] = query(self.db, "SELECT end_reason FROM run")
        self.assertEqual(run["end_reason"], "stopped")

    def test_a_run_that_ends_in_an_error_is_marked_so(self):
        result = run_exe(MISSING_TARGET_INI, *BATCH_ARGS, "--record-file=" + self.db)
        self.assertEqual(result.returncode, 1, result.stderr)
        [run] = query(self.db, "SELECT end_reason, ended_at FROM run")
        self.assertEqual(run["end_reason"], "error")
        self.assertIsNotNone(run["ended_at"])


class BadRecordOptions(unittest.TestCase):
    def test_each_bad_record_option_is_an_error_before_the_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            text_file = os.path.join(tmp, "notes.txt")
            with open(text_file, "w") as f:
                f.write("not a database\n")
            newer = os.path.join(tmp, "newer.db")
            subprocess.run(["sqlite3", newer, "PRAGMA user_version = 99"], check=True)
            taken = os.path.join(tmp, "taken.db")
            batch(taken, 1, "--record-run-id=3")
            # (case, extra arguments, exit code, pattern of the error line)
            cases = [
                ("folder that cannot be made", ["--record-file=" + text_file + "/sub/x.db"], 2,
                 r"^Error: --record-file=.*: cannot create the folder '.*notes\.txt/sub'"),
                ("a folder as the file", ["--record-file=" + tmp], 2,
                 r"^Error: --record-file=.*: cannot write '.*': Is a directory"),
                ("not a database", ["--record-file=" + text_file], 2,
                 r"^Error: --record-file=.*: '.*notes\.txt' is not an SQLite database"),
                ("zero interval", ["--record-file=" + os.path.join(tmp, "a.db"),
                                   "--record-interval=0"], 2,
                 r"^Error: --record-interval=0: must be a positive time"),
                ("negative interval", ["--record-file=" + os.path.join(tmp, "a.db"),
                                       "--record-interval=-1"], 2,
                 r"^Error: --record-interval=-1: must be a positive time"),
                ("a newer schema", ["--record-file=" + newer], 1,
                 r"^Error in module \(RunRecorder\) recorder: .*newer\.db: the run database "
                 r"has schema version 99, newer than this program's 2"),
                ("a run id the file holds", ["--record-file=" + taken, "--record-run-id=3"], 1,
                 r"^Error in module \(RunRecorder\) recorder: .*taken\.db already holds a run "
                 r"with the id 3"),
                ("a negative run id", ["--record-file=" + os.path.join(tmp, "a.db"),
                                       "--record-run-id=-1"], 1,
                 r"^Error in module \(RunRecorder\) recorder: record-run-id must be 0 or "
                 r"more, not -1"),
                ("a run id that is no number", ["--record-file=" + os.path.join(tmp, "a.db"),
                                                "--record-run-id=x"], 2,
                 r"^Error: --record-run-id=x: .*is not an integer"),
            ]
            for case, args, code, pattern in cases:
                with self.subTest(case=case):
                    result = run_exe(SMALL_INI, *BATCH_ARGS, "--sim-time-limit=1", *args)
                    self.assertEqual(result.returncode, code, result.stderr)
                    self.assertRegex(result.stderr, pattern)
            with open(text_file) as f:
                self.assertEqual(f.read(), "not a database\n", "the text file was changed")
            self.assertEqual(query(taken, "SELECT id FROM run"), [{"id": 3}])

    def test_a_program_without_its_writer_says_so(self):
        with tempfile.TemporaryDirectory() as tmp:
            lonely = os.path.join(tmp, "kelvane-earth")
            shutil.copy(EXE, lonely)
            result = subprocess.run([lonely, "-f", SMALL_INI, "-u", "cmdline", *BATCH_ARGS,
                                     "--sim-time-limit=1",
                                     "--record-file=" + os.path.join(tmp, "a.db")],
                                    capture_output=True, text=True, timeout=RUN_TIMEOUT)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertRegex(result.stderr, r"^Error in module \(RunRecorder\) recorder: cannot "
                                            r"start the recording writer '.*kelvane-record-writer'"
                                            r": No such file or directory")


if __name__ == "__main__":
    unittest.main()
