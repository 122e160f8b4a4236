#!/usr/bin/python3
"""Batch speed of the 88-node demo (600 simulated seconds on the fast scheduler, the log
switched off) with recording off and on, beside the same walk on ns-3 (bench/peers/
ns3_batchwalk); peak RSS of recorded runs of 60 and 3600 simulated seconds; the run database's
size per simulated hour. Each speed is the best of a few runs. The ns-3 program times its own
run (from the start of its simulation to the CSV's close); it is also timed from outside, as the
demo's runs are (its start, loading and exit included), on a line of its own.

usage: run_batch.py BUILD_DIR SOURCE_DIR"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

ROUNDS = 3
BATCH_SECONDS = 600
RSS_SHORT, RSS_LONG = 60, 3600
SECONDS_PER_HOUR = 3600.0


# Runs one command and prints its wall time and the largest peak RSS of its processes (the
# simulator, and the recording writer it waits for), in a process of its own so that no
# earlier child counts.
MEASURE = """
import resource, subprocess, sys, time
start = time.monotonic()
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
print(time.monotonic() - start, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, code)
"""


def run(argv):
    """(wall seconds, peak RSS in KiB) of one command."""
    out = subprocess.run([sys.executable, "-c", MEASURE, *argv], capture_output=True,
                         text=True, check=True)
    wall, rss, code = out.stdout.split()
    if code != "0":
        sys.exit("%s failed: %s" % (argv[0], out.stderr))
    return float(wall), int(rss)


def demo(exe, ini, seconds, record_file):
    argv = [exe, "-f", ini, "-u", "cmdline", "--scheduler-class=cFastScheduler",
            "--cmdline-log=false", "--sim-time-limit=%d" % seconds]
    if record_file:
        argv.append("--record-file=" + record_file)
    return run(argv)


def recorded_events(db):
    """Events of the last run, and those of them that were the recorder's own samples."""
    with sqlite3.connect(db) as c:
        run_id, events = c.execute("SELECT id, events FROM run ORDER BY id DESC").fetchone()
        samples = c.execute("SELECT count(DISTINCT t) FROM position WHERE run = ?",
                            (run_id,)).fetchone()[0]
    return events, samples


def main():
    build, source = sys.argv[1:3]
    exe = os.path.join(build, "kelvane-earth")
    ini = os.path.join(source, "networks", "demo.ini")
    with tempfile.TemporaryDirectory() as tmp:
        off, on, peer, peer_whole = [], [], [], []
        for k in range(ROUNDS):
            off.append(demo(exe, ini, BATCH_SECONDS, None)[0])
            db = os.path.join(tmp, "speed-%d.db" % k)
            on.append(demo(exe, ini, BATCH_SECONDS, db)[0])
            start = time.monotonic()
            out = subprocess.run([os.path.join(build, "ns3_batchwalk"),
                                  os.path.join(tmp, "ns3.csv"), str(BATCH_SECONDS)],
                                 capture_output=True, text=True, check=True).stdout
            peer_whole.append(time.monotonic() - start)
            peer.append(float(out.split("wall seconds: ")[1].split()[0]))
            peer_events = int(out.split("events: ")[1].split()[0])
        events_on, samples = recorded_events(db)
        # The recorder adds one event per sample and changes nothing else of the run.
        events_off = events_on - samples
        for label, walls, events in (("recording off", off, events_off),
                                     ("recording on", on, events_on),
                                     ("ns-3", peer, peer_events)):
            best = min(walls)
            print("%s: %.0f simulated s per wall s, %.0f events/s, %.3f s wall"
                  % (label, BATCH_SECONDS / best, events / best, best))
        print("ns-3 whole process: %.3f s wall; recording on / ns-3 so timed: %.2f"
              % (min(peer_whole), min(peer_whole) / min(on)))
        rss = {}
        for seconds in (RSS_SHORT, RSS_LONG):
            db = os.path.join(tmp, "rss-%d.db" % seconds)
            rss[seconds] = demo(exe, ini, seconds, db)[1]
            print("rss at %d simulated s: %d KiB" % (seconds, rss[seconds]))
        size = os.path.getsize(os.path.join(tmp, "rss-%d.db" % RSS_LONG))
        print("database MB per simulated hour: %.1f"
              % (size / 1e6 * SECONDS_PER_HOUR / RSS_LONG))


if __name__ == "__main__":
    main()
