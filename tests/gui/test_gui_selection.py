"""Which user interface runs: `-u`, `user-interface` in the configuration, and the default
(the window when a display is available, else the command line)."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import guitest  # noqa: E402

# Fails at 0.5 s of simulation time at once: the command line ends with exit code 1, the window
# shows the error and waits for the user.
ERROR = os.path.join(guitest.NETWORKS, "gui_error.ini")
ERROR_LINE = "Error in module (GuiTestNode) Net.failing: test failure at 0.5 s"


class SelectionTest(guitest.GuiTestCase):
    def assertWindowRuns(self, run):
        run.wait_open()
        run.wait_for(lambda s: s["state"] == "finished", "window with the ended run")
        run.close()
        self.assertEqual(run.wait_exit(), 1)

    def assertCommandLineRuns(self, run):
        self.assertEqual(run.wait_exit(), 1)
        self.assertIn(ERROR_LINE, run.stderr())
        self.assertFalse(os.path.exists(run.dump))

    def test_default_is_the_window_when_a_display_is_available(self):
        self.assertWindowRuns(self.start(["-f", ERROR], exe=guitest.TEST_EXE))

    def test_default_is_the_command_line_without_a_display(self):
        self.assertCommandLineRuns(self.start(["-f", ERROR], exe=guitest.TEST_EXE,
                                              env={"DISPLAY": ""}))

    def test_default_is_the_command_line_when_the_display_does_not_answer(self):
        # A DISPLAY left over from another session names no running X server.
        self.assertCommandLineRuns(self.start(["-f", ERROR], exe=guitest.TEST_EXE,
                                              env={"DISPLAY": ":4093"}))

    def test_option_u_chooses(self):
        self.assertCommandLineRuns(self.start(["-u", "cmdline", "-f", ERROR],
                                              exe=guitest.TEST_EXE))
        self.assertWindowRuns(self.start(["-u", "gui", "-f", ERROR], exe=guitest.TEST_EXE))

    def test_configuration_option_chooses(self):
        with tempfile.TemporaryDirectory() as folder:
            ini = os.path.join(folder, "gui.ini")
            with open(ini, "w") as f:
                f.write("[General]\nnetwork = %s\nscheduler-class = cFastScheduler\n"
                        "user-interface = gui\n" % os.path.join(guitest.NETWORKS, "gui_error.toml"))
            self.assertWindowRuns(self.start(["-f", ini], exe=guitest.TEST_EXE))

    def test_window_without_a_display_is_a_clear_error(self):
        run = self.start(["-u", "gui", "-f", ERROR], exe=guitest.TEST_EXE, env={"DISPLAY": ""})
        self.assertNotEqual(run.wait_exit(), 0)
        self.assertIn("display", run.stderr())


if __name__ == "__main__":
    unittest.main()
