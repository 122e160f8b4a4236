#!/usr/bin/env python3
"""Studies on the command line of the real executable: --list-runs prints every run with its
number and values, -s NAME --run N runs one of them, and bad study input exits 2 with a clear
error."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ["KV_SOURCE_DIR"], "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

EXE = os.environ["KV_EXE"]
SMALL_NETWORK = os.path.join(os.environ["KV_SOURCE_DIR"], "networks", "small.toml")
RUN_TIMEOUT = 60
EXIT_BAD_INPUT = 2

STUDY_INI = """\
[General]
network = {network}
scheduler-class = cSocketRTScheduler
sim-time-limit = 0.5

[Study Sweep]
vary.top = 6, 12
vary.range = 50..100 step 50
repeat = 2
**.AMobile[*].speed = uniform(5, {{top}})
**.AMobile[*].txRange = {{range}}
**.trailLength = {{repetition}}

[Study Bad]
**.color = "{{colour}}"
"""


def run(ini, *args):
    p = subprocess.run([EXE, "-f", ini, *args], capture_output=True, text=True,
                       timeout=RUN_TIMEOUT)
    return p.returncode, p.stdout, p.stderr


class StudyRuns(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.ini = os.path.join(self.dir.name, "study.ini")
        with open(self.ini, "w", encoding="utf-8") as out:
            out.write(STUDY_INI.format(network=SMALL_NETWORK))

    def tearDown(self):
        self.dir.cleanup()

    def test_a_bad_study_is_an_error_with_file_and_line_for_every_run(self):
        # The file names the undefined {colour} on line 15, even when another study is chosen.
        code, out, err = run(self.ini, "-s", "Sweep", "--list-runs")
        self.assertEqual(code, EXIT_BAD_INPUT, err)
        self.assertEqual(out, "")
        self.assertIn("study.ini:15: '**.color': undefined {colour}", err)

    def without_bad_study(self):
        with open(self.ini, encoding="utf-8") as source:
            text = source.read()
        with open(self.ini, "w", encoding="utf-8") as out:
            out.write(text[:text.index("[Study Bad]")])

    def test_list_runs_prints_each_run_with_its_number_and_values(self):
        self.without_bad_study()
        code, out, err = run(self.ini, "-s", "Sweep", "--list-runs")
        self.assertEqual(code, 0, err)
        lines = [line.split("\t") for line in out.splitlines()]
        expected = [
            ["0", "top=6", "range=50", "repetition=0"],
            ["1", "top=6", "range=50", "repetition=1"],
            ["2", "top=6", "range=100", "repetition=0"],
            ["3", "top=6", "range=100", "repetition=1"],
            ["4", "top=12", "range=50", "repetition=0"],
            ["5", "top=12", "range=50", "repetition=1"],
            ["6", "top=12", "range=100", "repetition=0"],
            ["7", "top=12", "range=100", "repetition=1"],
        ]
        self.assertEqual([line[:4] for line in lines], expected)
        seeds = [line[4] for line in lines]
        self.assertTrue(all(s.startswith("seed-set=") for s in seeds), seeds)
        self.assertEqual(len(set(seeds)), len(seeds), "every run has a seed of its own")
        # the same listing twice: a run number always names the same run
        self.assertEqual(run(self.ini, "-s", "Sweep", "--list-runs")[1], out)

    def test_a_run_of_the_study_runs_with_its_values(self):
        self.without_bad_study()
        code, out, err = run(self.ini, "-s", "Sweep", "--run", "7", "-u", "cmdline",
                             "--socketrtscheduler-port=%d" % e2e.free_port())
        self.assertEqual(code, 0, err)
        self.assertIn("Sending Data", out)

    def test_bad_study_command_lines_exit_2_and_say_why(self):
        self.without_bad_study()
        cases = [
            (["-s", "Sweep", "--run", "8"], "run 8 out of range: study 'Sweep' has 8 runs (0..7)"),
            (["-s", "Sweep"], "-s Sweep needs --run N or --list-runs"),
            (["--run", "1"], "--run requires -s"),
            (["-s", "Nope", "--list-runs"], "study.ini: no section [Study Nope]"),
            (["-s", "Sweep", "-c", "X", "--run", "0"], "-c and -s together"),
            (["-s", "Sweep", "--run", "-1"], "--run"),
            (["-s", "Sweep", "--run", "1", "--list-runs"], "--run excludes --list-runs"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, out, err = run(self.ini, *args)
                self.assertEqual(code, EXIT_BAD_INPUT, err)
                self.assertIn(message, err)
                self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main()
