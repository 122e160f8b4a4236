#!/usr/bin/env python3
"""kelvane-study submit --slurm on a single-node Slurm cluster this test starts: a job array of a
small batch study and a merge job that waits for it; then status, and the study database."""
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from slurm_cluster import SKIP, SlurmCluster, why_not_available  # noqa: E402

BUILD = os.environ["KV_BUILD_DIR"]
STUDY_TOOL = os.path.join(BUILD, "kelvane-study")
SMALL_NETWORK = os.path.join(os.environ["KV_SOURCE_DIR"], "networks", "small.toml")
JOBS_TIMEOUT = 240.0
COMMAND_TIMEOUT = 120

STUDY_INI = """\
[General]
network = {network}
scheduler-class = cFastScheduler
sim-time-limit = 20
record-interval = 1

[Study Six]
vary.range = 60, 120
repeat = 3
**.AMobile[*].txRange = {{range}}
record-file = runs/{{study}}-{{run}}.db
"""


def record_ids(folder, run):
    with sqlite3.connect(os.path.join(folder, "runs", "Six-%d.db" % run)) as connection:
        return [row[0] for row in connection.execute("SELECT id FROM run ORDER BY id")]


class StudyOnSlurm(unittest.TestCase):
    def study(self, cluster, cwd, *args):
        p = subprocess.run([STUDY_TOOL, *args], capture_output=True, text=True, cwd=cwd,
                           env=cluster.env, timeout=COMMAND_TIMEOUT)
        return p.returncode, p.stdout, p.stderr

    def test_an_array_and_its_merge_job_fill_the_study_database(self):
        with SlurmCluster() as cluster, tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)
            ini = os.path.join(tmp, "study.ini")
            with open(ini, "w", encoding="utf-8") as out:
                out.write(STUDY_INI.format(network=SMALL_NETWORK))
            code, out, err = self.study(cluster, tmp, "submit", "--slurm", "-f", ini, "-s", "Six",
                                        "--max-parallel", "3", "--time", "5")
            self.assertEqual(code, 0, err)
            self.assertRegex(out, r"submitted array job (\d+) \(runs 0-5%3\) and merge job (\d+)")
            slurm_dir = os.path.join(tmp, "runs", "Six.slurm")
            with open(os.path.join(slurm_dir, "array.sh"), encoding="utf-8") as script:
                text = script.read()
            self.assertIn("#SBATCH --array=0-5%3", text)
            self.assertIn("#SBATCH --time=5", text)
            self.assertIn('--run "$SLURM_ARRAY_TASK_ID"', text)
            array_script = os.path.join(slurm_dir, "array.sh")
            array_id, merge_id = out.split()[3], out.split()[-1]

            code, out, err = self.study(cluster, tmp, "status", "-f", ini, "-s", "Six")
            self.assertEqual(code, 0, err)
            self.assertIn("array job %s (runs 0-5%%3):" % array_id, out)
            self.assertRegex(out, r"merge job %s: (PENDING|RUNNING|COMPLETED)" % merge_id)
            if "in the queue" in out:  # unless the whole study has already ended
                self.assertRegex(out, r"\n  %s (PENDING|RUNNING)" % merge_id)

            cluster.wait_for_jobs([array_id, merge_id], JOBS_TIMEOUT)
            db = os.path.join(tmp, "runs", "Six.db")
            with sqlite3.connect(db) as connection:
                runs = connection.execute(
                    "SELECT id, end_reason FROM run ORDER BY id").fetchall()
                statuses = connection.execute(
                    "SELECT DISTINCT status FROM study_run").fetchall()
                params = connection.execute(
                    "SELECT count(*) FROM param WHERE name = 'range'").fetchone()[0]
            log = os.path.join(tmp, "runs", "Six.logs", "merge.log")
            self.assertEqual(runs, [(n, "limit") for n in range(6)], open(log).read())
            self.assertEqual(statuses, [("done",)])
            self.assertEqual(params, 6)
            # each new record holds its run under the run's number (so the merge copied it whole)
            self.assertEqual([record_ids(tmp, n) for n in range(6)], [[n] for n in range(6)])

            # a task started again (retried or requeued) keeps the record's earlier run and
            # records as its next one
            task = subprocess.run(["sh", array_script], cwd=tmp, capture_output=True, text=True,
                                  env=dict(cluster.env, SLURM_ARRAY_TASK_ID="4"),
                                  timeout=COMMAND_TIMEOUT)
            self.assertEqual(task.returncode, 0, task.stderr)
            self.assertEqual(record_ids(tmp, 4), [4, 5])

            code, out, err = self.study(cluster, tmp, "status", "-f", ini, "-s", "Six")
            self.assertEqual(code, 0, err)
            self.assertIn("study Six: 6 runs, 6 done, 0 failed", out)
            self.assertIn("6 COMPLETED", out)

            # submitted again: every run is done, nothing goes to the cluster
            code, out, err = self.study(cluster, tmp, "submit", "--slurm", "-f", ini, "-s", "Six")
            self.assertEqual(code, 0, err)
            self.assertNotIn("submitted", out)
            self.assertIn("study Six: 6 of 6 runs done, 0 failed", err)


if __name__ == "__main__":
    reason = why_not_available()
    if reason:
        print("skipped: no Slurm cluster can start here: " + reason)
        sys.exit(SKIP)
    unittest.main()
