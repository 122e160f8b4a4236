#!/usr/bin/python3
"""Peak memory of a trace run against the random-walk run it replays: the 88-node demo for 600
simulated seconds in batch (-c Batch) is recorded once; then the same run without recording, and
its recording replayed as a trace (-c Trace) for the same 600 s, each in a process of its own
whose peak resident memory wait4() reports. Usage: memory.py BUILD_DIR SOURCE_DIR"""
import os
import subprocess
import sys
import tempfile

LIMIT = "--sim-time-limit=600"
FAST = "--scheduler-class=cFastScheduler"


def peak_kilobytes(args):
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s: exit code %d" % (" ".join(args), os.waitstatus_to_exitcode(status)))
    return usage.ru_maxrss


def main(build, source):
    exe = os.path.join(build, "kelvane-earth")
    ini = os.path.join(source, "networks", "demo.ini")
    common = [exe, "-f", ini, "-u", "cmdline", "--cmdline-log=false"]
    with tempfile.TemporaryDirectory() as folder:
        db = os.path.join(folder, "demo.db")
        peak_kilobytes(common + ["-c", "Batch", "--record-file=" + db])
        walk = peak_kilobytes(common + [FAST, LIMIT])
        trace = peak_kilobytes(common + ["-c", "Trace", "--trace-file=" + db, FAST, LIMIT])
        size = os.path.getsize(db)
    print("recording: %.1f MB" % (size / 1e6))
    print("random-walk run peak kB: %d" % walk)
    print("trace run peak kB: %d" % trace)


if __name__ == "__main__":
    main(*sys.argv[1:3])
