"""The window under load and after errors: events back to back with bubbles and log text at
every event, a model error shown in the window, a network that cannot be set up, signals."""
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import guitest  # noqa: E402

LOAD = os.path.join(guitest.NETWORKS, "gui_load.ini")
ERROR = os.path.join(guitest.NETWORKS, "gui_error.ini")
MAX_BUBBLES = 16
LOG_CAP = 100000
LOG_CHUNK = "0123456789"
ERROR_LINE = "Error in module (GuiTestNode) Net.failing: test failure at 0.5 s"


class LoadTest(guitest.GuiTestCase):
    def test_window_stays_responsive_and_bounded_under_load(self):
        run = self.start(["-u", "gui", "-f", LOAD], exe=guitest.TEST_EXE)
        run.wait_open()
        busy = run.wait_for(lambda s: s["logChars"] >= LOG_CAP and s["events"] > 100000,
                            "log pane full")
        self.assertLessEqual(len(busy["bubbles"]), MAX_BUBBLES)
        self.assertEqual(busy["logChars"], LOG_CAP)
        # The pane holds the model's text and nothing else: the tail spans more than one of the
        # pane's own line breaks, which are left out.
        tail = busy["logTail"]
        self.assertGreater(len(tail), 1000)
        self.assertEqual(tail, (LOG_CHUNK * (len(tail) // len(LOG_CHUNK) + 1))[-len(tail):])
        # The scheduler never waits here, so only the between-events turn keeps the window alive.
        run.click("pause")
        paused = run.wait_for(lambda s: s["state"] == "paused", "paused under load")
        run.click("step")
        run.wait_for(lambda s: s["events"] == paused["events"] + 1, "one event more")
        run.process.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait_exit(), 0)
        self.assertNoGuiErrors(run)

    def test_sigint_ends_a_running_window(self):
        run = self.start(["-u", "gui", "-f", LOAD], exe=guitest.TEST_EXE)
        run.wait_open()
        run.wait_for(lambda s: s["events"] > 1000, "running")
        run.process.send_signal(signal.SIGINT)
        self.assertEqual(run.wait_exit(), 0)


class ErrorTest(guitest.GuiTestCase):
    def test_model_error_is_shown_and_a_restart_runs_again(self):
        run = self.start(["-u", "gui", "-f", ERROR], exe=guitest.TEST_EXE)
        run.wait_open()
        failed = run.wait_for(lambda s: s["state"] == "finished", "run ended by the error")
        self.assertEqual(failed["logTail"], ERROR_LINE + "\n")
        self.assertEqual({n for n, rect in failed["buttons"].items() if rect[4]}, {"restart"})
        run.click("restart")
        run.wait_for(lambda s: run.stderr().count(ERROR_LINE) == 2, "the fresh run failing too")
        again = run.wait_for(lambda s: s["state"] == "finished", "ended again")
        self.assertEqual(again["logTail"], ERROR_LINE + "\n")
        run.close()
        # The window was closed after a run that ended in an error.
        self.assertEqual(run.wait_exit(), 1)

    def test_network_that_cannot_be_set_up_ends_the_program(self):
        run = self.start(["-u", "gui", "-f", ERROR, "--network=missing.toml"],
                         exe=guitest.TEST_EXE)
        self.assertEqual(run.wait_exit(), 2)
        self.assertIn("missing.toml", run.stderr())


if __name__ == "__main__":
    unittest.main()
