"""The demo network in the window: every node drawn, bubbles shown, a screenshot kept as a test
artefact (test-artefacts/gui-demo.png in the build folder), and a clean exit."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import guitest  # noqa: E402

DEMO = os.path.join(guitest.SOURCE_DIR, "networks", "demo.ini")
DEMO_NODES = 88
SCREENSHOT = os.path.join(guitest.ARTEFACTS, "gui-demo.png")


class DemoTest(guitest.GuiTestCase):
    def test_demo_runs_in_the_window(self):
        port = guitest.free_port()
        run = self.start(["-u", "gui", "-f", DEMO, f"--socketrtscheduler-port={port}"])
        run.wait_open()
        state = run.wait_for(lambda s: s["time"] > 3.0 and len(s["bubbles"]) >= 4,
                             "demo running with bubbles")
        placed = [m for m in state["modules"] if m["placed"]]
        self.assertEqual(len(placed), DEMO_NODES)
        x0, y0, x1, y1 = state["playground"]
        for node in placed:
            self.assertTrue(x0 - 1 <= node["cx"] <= x1 + 1 and y0 - 1 <= node["cy"] <= y1 + 1,
                            node)
        self.assertEqual(guitest.http_status(port, "/snapshot.kml"), 200)
        self.xvfb.screenshot(SCREENSHOT)
        self.assertGreater(os.path.getsize(SCREENSHOT), 0)
        run.close()
        self.assertEqual(run.wait_exit(), 0)
        self.assertNoGuiErrors(run)


if __name__ == "__main__":
    unittest.main()
