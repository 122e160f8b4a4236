"""The run controls, clicked with a real pointer: pause, step, run, stop and restart."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import guitest  # noqa: E402

NETWORK = os.path.join(guitest.NETWORKS, "gui_model.ini")
TIME_STEP = 0.1
PAUSE_SECONDS = 1.5


def enabled(state):
    return {name for name, rect in state["buttons"].items() if rect[4]}


class ControlsTest(guitest.GuiTestCase):
    def setUp(self):
        super().setUp()
        self.run_ = self.start_window(NETWORK)

    def test_pause_step_and_resume(self):
        run = self.run_
        run.wait_for(lambda s: s["time"] > 0.3, "simulation time past 0.3 s")
        self.assertEqual(enabled(run.state()), {"pause", "stop", "restart"})
        run.click("pause")
        paused = run.wait_for(lambda s: s["state"] == "paused", "paused")
        self.assertEqual(enabled(paused), {"run", "step", "stop", "restart"})
        time.sleep(PAUSE_SECONDS)

        # Nothing ran during the pause: a step is exactly the next event.
        run.click("step")
        stepped = run.wait_for(lambda s: s["events"] == paused["events"] + 1, "one event more")
        self.assertEqual(stepped["state"], "paused")
        self.assertGreaterEqual(stepped["time"], paused["time"])
        self.assertLessEqual(stepped["time"], paused["time"] + TIME_STEP + 1e-9)

        # The paused wall time is skipped, not caught up: from the resume on, simulation time
        # cannot run ahead of the wall clock.
        clicked = time.monotonic()
        run.click("run")
        resumed = run.wait_for(lambda s: s["state"] == "running" and
                               s["time"] > stepped["time"] + 0.3, "running again")
        self.assertLessEqual(resumed["time"] - stepped["time"],
                             time.monotonic() - clicked + TIME_STEP)

        run.click("pause")
        run.wait_for(lambda s: s["state"] == "paused", "paused again")
        run.close()
        self.assertEqual(run.wait_exit(), 0)
        self.assertNoGuiErrors(run)

    def test_stop_then_restart_serves_the_same_port(self):
        run = self.run_
        before = run.wait_for(lambda s: s["time"] > 1.0, "simulation time past 1 s")
        self.assertEqual(guitest.http_status(self.port), 200)
        run.click("stop")
        stopped = run.wait_for(lambda s: s["state"] == "finished", "stopped")
        self.assertEqual(enabled(stopped), {"restart"})
        # The last picture stays.
        self.assertEqual(len(stopped["modules"]), len(before["modules"]))

        run.click("restart")
        fresh = run.wait_for(lambda s: s["state"] == "running" and s["events"] > 0 and
                             s["time"] < before["time"], "a fresh run")
        self.assertLess(fresh["logChars"], before["logChars"] + 1)
        self.assertEqual(guitest.http_status(self.port), 200)
        run.wait_for(lambda s: s["time"] > 0.3, "the fresh run going on")
        self.assertNotIn("Error", run.stderr())

    def test_restart_while_running(self):
        run = self.run_
        before = run.wait_for(lambda s: s["time"] > 1.0, "simulation time past 1 s")
        run.click("restart")
        run.wait_for(lambda s: s["state"] == "running" and s["time"] < before["time"],
                     "a fresh run")
        run.wait_for(lambda s: s["time"] > 0.5, "the fresh run going on")
        self.assertEqual(guitest.http_status(self.port), 200)
        run.close()
        self.assertEqual(run.wait_exit(), 0)
        self.assertNoGuiErrors(run)


if __name__ == "__main__":
    unittest.main()
