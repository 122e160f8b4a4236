"""The canvas without a playground: the positions' bounding box fills the canvas with its aspect
ratio kept, grows as a module walks out of it, follows a resized window, and modules without a
usable position wait in a row along the bottom."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import guitest  # noqa: E402

NETWORK = os.path.join(guitest.NETWORKS, "gui_layout.ini")
# left (100, 50) and right (300, 150) span the box; the walker ends at (400, 100).
BOX = (100.0, 50.0, 400.0, 150.0)
UNPLACED = ["nowhere", "garbled", "row[0]", "row[1]"]
PIXEL_TOLERANCE = 1.5


class LayoutTest(guitest.GuiTestCase):
    def setUp(self):
        super().setUp()
        self.run_ = self.start(["-u", "gui", "-f", NETWORK], exe=guitest.TEST_EXE)
        self.run_.wait_open()
        self.finished = self.run_.wait_for(lambda s: s["state"] == "finished", "run over")

    def assertFitsBox(self, state):
        x0, y0, x1, y1 = state["playground"]
        width, height = state["canvas"]
        self.assertAlmostEqual((x1 - x0) / (y1 - y0), (BOX[2] - BOX[0]) / (BOX[3] - BOX[1]),
                               places=2)
        self.assertTrue(0 <= x0 < x1 <= width and 0 <= y0 < y1 <= height, state["playground"])
        # The box fills the canvas in one direction, up to the margins.
        self.assertGreater(max((x1 - x0) / width, (y1 - y0) / height), 0.8)
        scale = (x1 - x0) / (BOX[2] - BOX[0])
        for name in ("left", "right", "walker"):
            node = guitest.module(state, name)
            self.assertAlmostEqual(node["cx"], x0 + (node["x"] - BOX[0]) * scale,
                                   delta=PIXEL_TOLERANCE, msg=name)
            self.assertAlmostEqual(node["cy"], y0 + (node["y"] - BOX[1]) * scale,
                                   delta=PIXEL_TOLERANCE, msg=name)

    def assertRowAtBottom(self, state):
        row = [guitest.module(state, name) for name in UNPLACED]
        self.assertTrue(all(not node["placed"] for node in row))
        self.assertEqual(len({node["cy"] for node in row}), 1, row)
        self.assertGreater(row[0]["cy"], state["playground"][3])
        self.assertLess(row[0]["cy"], state["canvas"][1])
        xs = [node["cx"] for node in row]
        self.assertEqual(xs, sorted(set(xs)))

    def test_bounding_box_fills_the_canvas_and_grows_with_the_walker(self):
        walker = guitest.module(self.finished, "walker")
        self.assertEqual((walker["x"], walker["y"]), (400.0, 100.0))
        self.assertAlmostEqual(walker["cx"], self.finished["playground"][2], delta=PIXEL_TOLERANCE)
        self.assertFitsBox(self.finished)
        self.assertRowAtBottom(self.finished)

    def test_resized_window_rescales(self):
        before = self.finished
        subprocess.run(["xdotool", "windowsize", str(self.run_.window()), "640", "480"],
                       env=dict(os.environ, DISPLAY=self.xvfb.display), check=True, timeout=30)
        after = self.run_.wait_for(lambda s: s["canvas"][0] < before["canvas"][0],
                                   "window narrower")
        self.assertFitsBox(after)
        self.assertRowAtBottom(after)
        self.run_.close()
        self.assertEqual(self.run_.wait_exit(), 0)
        self.assertNoGuiErrors(self.run_)


if __name__ == "__main__":
    unittest.main()
