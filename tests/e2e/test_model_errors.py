#!/usr/bin/env python3
"""Model errors through the real executable: each ends the run with exit code 1 and a clear
message on stderr."""
import os
import subprocess
import sys

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

NETWORKS = os.path.join(SOURCE, "tests", "networks")
SMALL = os.path.join(SOURCE, "networks", "small.ini")

CASES = [
    ("missing relay target", os.path.join(NETWORKS, "model_missing_target.ini"), [],
     "GoogleEarthNet.Server1: server not found"),
    ("time step 0", os.path.join(NETWORKS, "model_bad_timestep.ini"), [],
     "GoogleEarthNet.AMobile[1]: timeStep must be greater than 0, but is 0"),
    ("election on no node", SMALL, ["--cluster-head-election-node=GoogleEarthNet.EMobile[0]"],
     'cluster-head-election-node: there is no MobileNode with the path '
     '"GoogleEarthNet.EMobile[0]"'),
]


def main():
    for what, ini, args, message in CASES:
        proc = subprocess.run(
            [e2e.EXE, "-f", ini, "-u", "cmdline",
             "--socketrtscheduler-port=%d" % e2e.free_port(), *args],
            capture_output=True, text=True, timeout=60)
        assert proc.returncode == 1, (what, proc.returncode, proc.stderr)
        assert message in proc.stderr, (what, proc.stderr)
        assert proc.stderr.count("\n") <= 3, (what, proc.stderr)
        print("ok:", what, "->", proc.stderr.strip().splitlines()[-1])


if __name__ == "__main__":
    main()
