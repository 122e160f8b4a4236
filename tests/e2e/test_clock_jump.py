#!/usr/bin/env python3
"""A step of the wall clock while the model runs, forward and back, neither stalls the run nor
releases a burst of events: the pacing follows the monotonic clock. The wall clock of the
running executable is jumped with libfaketime (Debian), which leaves the monotonic clock alone."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["KV_SOURCE_DIR"], "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

INI = os.path.join(e2e.NETWORKS, "kernel_model.ini")
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
# Server1 logs this once per movement step, every 0.1 s of model time.
STEP_TEXT = "Sending Data from Server1 "
STEP_SECONDS = 0.1
STEPS_MEASURED = 10
# The wall time those steps may take: a burst delivers them at once, a stall never.
FASTEST = STEPS_MEASURED * STEP_SECONDS * 0.5
STALL_TIMEOUT = 20.0
JUMPS = ["+1h", "-1h", "+0"]


@unittest.skipUnless(os.path.exists(FAKETIME_LIBRARY), "libfaketime is not installed")
class ClockJumpTest(unittest.TestCase):
    def test_wall_clock_steps_change_nothing_in_the_pacing(self):
        with tempfile.TemporaryDirectory() as folder:
            rc = os.path.join(folder, "faketime.rc")
            with open(rc, "w") as f:
                f.write("+0\n")
            env = {
                "LD_PRELOAD": FAKETIME_LIBRARY,
                "FAKETIME_TIMESTAMP_FILE": rc,
                "FAKETIME_NO_CACHE": "1",
                "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                # The sanitizer build would refuse a library loaded before its runtime.
                "ASAN_OPTIONS": "verify_asan_link_order=0",
            }
            with e2e.RunningModel(INI, ["-c", "Endless"], env=env) as model:
                with open("/proc/%d/maps" % model.pid) as maps:
                    self.assertIn("libfaketime", maps.read())
                for jump in JUMPS:
                    with self.subTest(jump):
                        with open(rc, "w") as f:
                            f.write(jump + "\n")
                        self.check_steady_steps(model)

    def check_steady_steps(self, model):
        start_steps = model.stdout().count(STEP_TEXT)
        start = time.monotonic()
        e2e.wait_until(lambda: model.stdout().count(STEP_TEXT) >= start_steps + STEPS_MEASURED,
                       "%d movement steps" % STEPS_MEASURED, timeout=STALL_TIMEOUT)
        self.assertGreaterEqual(time.monotonic() - start, FASTEST, "a burst of events")
        self.assertTrue(model.running())


if __name__ == "__main__":
    unittest.main()
