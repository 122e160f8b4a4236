#!/usr/bin/python3
"""The connectivity statistics' share of a recorded batch run: the 88-node demo for 600
simulated seconds (`-c Batch`) recorded into a temporary database gives the run's wall time and
its number of samples; bench_stats gives the cost of one recorded sample beyond the link search
the recorder makes anyway. Usage: batch_share.py BUILD_DIR SOURCE_DIR"""
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

ROUNDS = 3  # the fastest batch run counts: the others are the machine's load


def batch_run(exe, ini, db):
    subprocess.run([exe, "-f", ini, "-c", "Batch", "-u", "cmdline", "--cmdline-log=false",
                    "--record-file=" + db], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with sqlite3.connect(db) as con:
        run = con.execute("SELECT max(id) FROM run").fetchone()[0]
        wall = con.execute("SELECT wall_seconds FROM run WHERE id = ?", (run,)).fetchone()[0]
        samples = con.execute("SELECT count(DISTINCT t) FROM series WHERE run = ?",
                              (run,)).fetchone()[0]
    return wall, samples


def main(build, source):
    with tempfile.TemporaryDirectory() as folder:
        db = os.path.join(folder, "batch.db")
        runs = [batch_run(os.path.join(build, "kelvane-earth"),
                          os.path.join(source, "networks", "demo.ini"), db)
                for _ in range(ROUNDS)]
    wall, samples = min(runs)
    out = subprocess.run([os.path.join(build, "bench_stats")], check=True, capture_output=True,
                         text=True).stdout
    per_sample = float(re.search(r"^recorded sample, \d+ nodes: ([\d.]+) us", out, re.M).group(1))
    spent = samples * per_sample / 1e6
    print("batch run wall seconds: %.3f" % wall)
    print("samples: %d" % samples)
    print("recorded sample us: %.2f" % per_sample)
    print("statistics share percent: %.2f" % (100 * spent / wall))


if __name__ == "__main__":
    main(*sys.argv[1:3])
