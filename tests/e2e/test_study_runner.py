#!/usr/bin/env python3
"""kelvane-study run: the runs of a small batch study as separate processes, merged into one
study database; resume after the runner is killed, failed runs, another study's database."""
import os
import select
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ["KV_BUILD_DIR"]
STUDY_TOOL = os.path.join(BUILD, "kelvane-study")
MERGE_TOOL = os.path.join(BUILD, "kelvane-study-merge")
SMALL_NETWORK = os.path.join(os.environ["KV_SOURCE_DIR"], "networks", "small.toml")
RUN_TIMEOUT = 300
WAIT_TIMEOUT = 120.0
POLL_SECONDS = 0.05

STUDY_INI = """\
[General]
network = {network}
scheduler-class = cFastScheduler
sim-time-limit = {limit}

[Config Batch]
record-interval = 1

[Study Six]
config = Batch
vary.range = 60, 120
repeat = 3
**.AMobile[*].txRange = {{range}}
record-file = runs/{{study}}-{{run}}.db

[Study Trails]
config = Batch
vary.trail = 5, -1, 7
**.AMobile[*].trailLength = {{trail}}
record-file = runs/{{study}}-{{run}}.db
"""


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid), encoding="ascii") as source:
        return [int(word) for word in source.read().split()]


def command_line(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as source:
        return source.read().split(b"\0")


def query(db, sql, *args):
    with sqlite3.connect(db) as connection:
        return connection.execute(sql, args).fetchall()


class StudyRunner(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.write_ini(limit=20)

    def tearDown(self):
        self.tmp.cleanup()

    def write_ini(self, limit):
        self.ini = os.path.join(self.dir, "study.ini")
        with open(self.ini, "w", encoding="utf-8") as out:
            out.write(STUDY_INI.format(network=SMALL_NETWORK, limit=limit))

    def study(self, *args):
        p = subprocess.run([STUDY_TOOL, *args], capture_output=True, text=True, cwd=self.dir,
                           timeout=RUN_TIMEOUT)
        return p.returncode, p.stdout, p.stderr

    def db(self, name):
        return os.path.join(self.dir, "runs", name + ".db")

    def test_every_run_is_merged_with_its_values(self):
        code, _out, err = self.study("run", "-f", self.ini, "-s", "Six", "-j", "3")
        self.assertEqual(code, 0, err)
        self.assertIn("study Six: 6 of 6 runs done, 0 failed", err)
        self.assertNotIn("\r", err, "no progress bar without a terminal")
        db = self.db("Six")
        self.assertEqual(query(db, "SELECT id, end_reason, sim_time FROM run ORDER BY id"),
                         [(n, "limit", 20.0) for n in range(6)])
        self.assertEqual(len({seed for (seed,) in query(db, "SELECT seed FROM run")}), 6)
        params = query(db, "SELECT run, name, value FROM param ORDER BY run, name")
        expected = []
        for run in range(6):
            expected += [(run, "range", 60 if run < 3 else 120), (run, "repetition", run % 3)]
        self.assertEqual(params, expected)
        # every node sampled every simulated second, from 0 to 20, in every run
        nodes = query(db, "SELECT count(*) FROM node WHERE run = 0")[0][0]
        self.assertGreater(nodes, 0)
        self.assertEqual(query(db, "SELECT run, count(*) FROM position GROUP BY run"),
                         [(run, nodes * 21) for run in range(6)])
        self.assertEqual(query(db, "SELECT DISTINCT status FROM study_run"), [("done",)])
        for run in range(6):
            self.assertTrue(os.path.getsize(
                os.path.join(self.dir, "runs", "Six.logs", "run-%d.log" % run)) > 0)
        # run again: nothing left to do
        code, _out, err = self.study("run", "-f", self.ini, "-s", "Six")
        self.assertEqual(code, 0, err)
        self.assertEqual(query(db, "SELECT count(*) FROM run")[0][0], 6)

    def wait_for(self, db, sql, runner, what):
        """Waits until the query on the study database gives a true value."""
        deadline = time.monotonic() + WAIT_TIMEOUT
        while time.monotonic() < deadline:
            self.assertIsNone(runner.poll(), "the runner ended before it was killed")
            try:
                if query(db, sql)[0][0]:
                    return
            except sqlite3.OperationalError:
                pass  # not created yet, or locked by the merge
            time.sleep(POLL_SECONDS)
        self.fail("%s: not within %.0f s" % (what, WAIT_TIMEOUT))

    def wait_for_merged_runs(self, db, count, runner):
        self.wait_for(db, "SELECT count(*) >= %d FROM study_run" % count, runner,
                      "%d runs merged" % count)

    def assert_every_run_once(self, db, runs, samples):
        """Each run merged once, with all of its rows and nothing of an attempt cut off."""
        self.assertEqual(query(db, "SELECT id, count(*) FROM run GROUP BY id ORDER BY id"),
                         [(n, 1) for n in range(runs)])
        self.assertEqual(query(db, "SELECT count(*) FROM run WHERE end_reason = 'limit'"),
                         [(runs,)])
        nodes = query(db, "SELECT count(*) FROM node WHERE run = 0")[0][0]
        self.assertEqual(query(db, "SELECT run, count(*) FROM position GROUP BY run"),
                         [(n, nodes * samples) for n in range(runs)])
        for table in ("node", "link", "series", "scalar"):
            self.assertEqual(query(db, "SELECT count(*) FROM %s WHERE run NOT IN"
                                       " (SELECT id FROM run)" % table), [(0,)], table)

    def test_a_killed_runner_resumes_and_every_run_is_merged_once(self):
        # One run at a time, each long enough that the kill after the first merge finds the
        # next one recording. The merge process is killed first, so that nothing of the runner
        # ends it in order.
        self.write_ini(limit=2000)
        runner = subprocess.Popen([STUDY_TOOL, "run", "-f", self.ini, "-s", "Six", "-j", "1"],
                                  cwd=self.dir, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        db = self.db("Six")
        try:
            self.wait_for_merged_runs(db, 1, runner)
            self.wait_for(os.path.join(self.dir, "runs", "Six-1.db"),
                          "SELECT count(*) FROM position", runner, "the next run recording")
        finally:
            for pid in children(runner.pid):
                if b"--follow" in command_line(pid):
                    os.kill(pid, signal.SIGKILL)
            runner.send_signal(signal.SIGKILL)
            runner.wait()
        first = dict(query(db, "SELECT run, merged_at FROM study_run"))
        self.assertLess(len(first), 6, "kill came too late to test a resume")
        self.assertEqual(query(db, "SELECT count(*) FROM position WHERE run NOT IN"
                                   " (SELECT run FROM study_run)"), [(0,)])
        code, _out, err = self.study("run", "-f", self.ini, "-s", "Six", "-j", "2")
        self.assertEqual(code, 0, err)
        # the run cut off was run again as its record's next run, and that one was merged
        cut_off = min(set(range(6)) - set(first))
        record = os.path.join(self.dir, "runs", "Six-%d.db" % cut_off)
        self.assertEqual(query(record, "SELECT id, end_reason = 'limit' FROM run ORDER BY id"),
                         [(cut_off, 0), (cut_off + 1, 1)])
        self.assert_every_run_once(db, 6, 2001)
        again = dict(query(db, "SELECT run, merged_at FROM study_run"))
        for run, merged_at in first.items():
            self.assertEqual(again[run], merged_at, "run %d was run again" % run)

    def test_an_interrupted_runner_marks_no_run_failed(self):
        self.write_ini(limit=2000)
        runner = subprocess.Popen([STUDY_TOOL, "run", "-f", self.ini, "-s", "Six", "-j", "2"],
                                  cwd=self.dir, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        db = self.db("Six")
        self.wait_for_merged_runs(db, 1, runner)
        runner.send_signal(signal.SIGINT)
        _out, err = runner.communicate(timeout=WAIT_TIMEOUT)
        self.assertEqual(runner.returncode, 128 + signal.SIGINT, err)
        self.assertEqual(query(db, "SELECT count(*) FROM study_run WHERE status = 'failed'"),
                         [(0,)])
        # nothing of the runs it stopped is in the study database
        self.assertEqual(query(db, "SELECT count(*) FROM position WHERE run NOT IN"
                                   " (SELECT run FROM study_run)"), [(0,)])
        code, _out, err = self.study("run", "-f", self.ini, "-s", "Six")
        self.assertEqual(code, 0, err)
        self.assert_every_run_once(db, 6, 2001)

    def test_a_failed_run_stops_no_other_and_is_retried_only_when_asked(self):
        args = ("run", "-f", self.ini, "-s", "Trails", "-j", "3")
        code, _out, err = self.study(*args)
        self.assertEqual(code, 1, err)
        self.assertIn("run 1 failed (exit code 1)", err)
        self.assertIn("study Trails: 2 of 3 runs done, 1 failed", err)
        db = self.db("Trails")
        self.assertEqual(query(db, "SELECT run, status, exit_code FROM study_run ORDER BY run"),
                         [(0, "done", 0), (1, "failed", 1), (2, "done", 0)])
        log = os.path.join(self.dir, "runs", "Trails.logs", "run-1.log")
        with open(log, encoding="utf-8") as source:
            self.assertIn("-1 is negative", source.read())
        # again: the failed run is not retried, and the exit code still says so
        code, _out, err = self.study(*args)
        self.assertEqual(code, 1, err)
        self.assertIn("runs 1 failed before and were not run again", err)
        code, _out, err = self.study(*args, "--rerun-failed")
        self.assertEqual(code, 1, err)
        self.assertIn("run 1 failed (exit code 1)", err)
        self.assertEqual(query(db, "SELECT id FROM run ORDER BY id"), [(0,), (2,)])

    def test_a_terminal_gets_a_progress_bar(self):
        master, slave = os.openpty()
        runner = subprocess.Popen([STUDY_TOOL, "run", "-f", self.ini, "-s", "Six", "-j", "2"],
                                  cwd=self.dir, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        output = b""
        deadline = time.monotonic() + WAIT_TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            try:
                chunk = os.read(master, 4096) if ready else b"?"
            except OSError:
                break  # the runner closed the terminal
            if not chunk:
                break
            output += chunk if ready else b""
        os.close(master)
        self.assertEqual(runner.wait(timeout=WAIT_TIMEOUT), 0, output)
        text = output.decode("utf-8", "replace")
        self.assertIn("\r", text)
        self.assertRegex(text, r"\[#{30}\] 6/6 done, 0 failed, 0 running")
        self.assertIn("study Six: 6 of 6 runs done, 0 failed", text)

    def test_bad_input_exits_2_and_says_why(self):
        code, _out, err = self.study("run", "-f", self.ini, "-s", "Six", "--runs", "0")
        self.assertEqual(code, 0, err)
        cases = [
            (("run", "-f", self.ini, "-s", "Trails", "--db", self.db("Six")),
             "runs/Six.db holds study 'Six', not 'Trails'"),
            (("run", "-f", self.ini, "-s", "Six", "--runs", "4-9"),
             "--runs: 4-9 out of range: the study has 6 runs (0..5)"),
            (("run", "-f", self.ini, "-s", "Six", "--runs", "x"),
             "--runs: \"x\" is not a run number"),
            (("run", "-f", self.ini, "-s", "Six", "-j", "0"), "must be at least 1"),
            (("run", "-f", self.ini, "-s", "Nope"), "no section [Study Nope]"),
            (("run", "-f", os.path.join(self.dir, "none.ini"), "-s", "Six"),
             "none.ini: no such configuration file"),
        ]
        for args, message in cases:
            with self.subTest(args=args[3:]):
                code, _out, err = self.study(*args)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
        self.assertEqual(query(self.db("Six"), "SELECT id FROM run"), [(0,)])

    def test_the_merge_that_follows_the_runs_refuses_a_bad_line_naming_it(self):
        started = '{"run": 0, "record": "r.db", "log": "l", "started_after": 0}'
        for line, message in [("not json", "standard input:2: not a run"),
                              ('{"run": 0, "record": "r.db", "log": "l", "started_after": -1}',
                               "standard input:2: not a run: \"started_after\" is negative")]:
            with self.subTest(line=line):
                p = subprocess.run([MERGE_TOOL, "--db", os.path.join(self.dir, "s.db"),
                                    "--study", "Six", "--follow"],
                                   input=started + "\n" + line + "\n",
                                   capture_output=True, text=True, timeout=RUN_TIMEOUT)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr)


if __name__ == "__main__":
    unittest.main()
