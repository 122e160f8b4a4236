"""The window on the model: nodes where their display strings put them, live movement, relay
bubbles, the log pane, and a clean exit when the window is closed."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import guitest  # noqa: E402

NETWORK = os.path.join(guitest.NETWORKS, "gui_model.ini")
PLAYGROUND = (400.0, 200.0)
# Nodes with speed 0 stay where the network puts them.
FIXED = {"AMobileStaticNode": (50, 50), "BMobileStaticNode": (350, 50),
         "CMobileStaticNode": (50, 150), "DMobileStaticNode": (350, 150),
         "Server1": (10, 10), "Server2": (390, 10), "Server3": (10, 190), "Server4": (390, 190)}
MOVERS = ["AMobile[0]", "AMobile[1]", "BMobile[0]", "CMobile[0]"]
RELAY_TEXT = "Sending Data from Server1 to AMobileStaticNode"
# A canvas position is the model position scaled; allow for rounding to a pixel.
PIXEL_TOLERANCE = 1.5


def canvas_point(state, x, y):
    x0, y0, x1, y1 = state["playground"]
    return (x0 + x * (x1 - x0) / PLAYGROUND[0], y0 + y * (y1 - y0) / PLAYGROUND[1])


class ModelWindowTest(guitest.GuiTestCase):
    def setUp(self):
        super().setUp()
        self.run_ = self.start_window(NETWORK)

    def test_nodes_drawn_where_their_display_strings_say(self):
        state = self.run_.wait_for(lambda s: s["events"] > 0, "events running")
        x0, y0, x1, y1 = state["playground"]
        # The playground keeps its aspect ratio and fits the canvas.
        self.assertAlmostEqual((x1 - x0) / (y1 - y0), PLAYGROUND[0] / PLAYGROUND[1], places=2)
        self.assertTrue(0 <= x0 < x1 <= state["canvas"][0] and 0 <= y0 < y1 <= state["canvas"][1])
        for name, (x, y) in FIXED.items():
            node = guitest.module(state, name)
            self.assertTrue(node["placed"], name)
            self.assertEqual((node["x"], node["y"]), (x, y), name)
            cx, cy = canvas_point(state, x, y)
            self.assertAlmostEqual(node["cx"], cx, delta=PIXEL_TOLERANCE, msg=name)
            self.assertAlmostEqual(node["cy"], cy, delta=PIXEL_TOLERANCE, msg=name)
        # Modules without a position wait in a row below the playground.
        for name in ("kmlServer", "channelController"):
            node = guitest.module(state, name)
            self.assertFalse(node["placed"], name)
            self.assertGreater(node["cy"], y1, name)

    def test_positions_follow_the_model(self):
        first = self.run_.wait_for(lambda s: s["time"] > 0.5, "simulation time past 0.5 s")
        before = {name: (guitest.module(first, name)["cx"], guitest.module(first, name)["cy"])
                  for name in MOVERS}
        later = self.run_.wait_for(lambda s: s["time"] > first["time"] + 1.0, "one more second")
        for name in MOVERS:
            node = guitest.module(later, name)
            self.assertNotEqual((node["cx"], node["cy"]), before[name], name)
            cx, cy = canvas_point(later, node["x"], node["y"])
            self.assertAlmostEqual(node["cx"], cx, delta=PIXEL_TOLERANCE, msg=name)
            self.assertAlmostEqual(node["cy"], cy, delta=PIXEL_TOLERANCE, msg=name)

    def test_relay_send_shows_a_bubble_over_the_node_and_logs(self):
        state = self.run_.wait_for(
            lambda s: any(b["name"] == "Server1" for b in s["bubbles"]), "bubble over Server1")
        bubble = next(b for b in state["bubbles"] if b["name"] == "Server1")
        node = guitest.module(state, "Server1")
        self.assertEqual(bubble["text"], RELAY_TEXT)
        self.assertAlmostEqual(bubble["cx"], node["cx"], delta=PIXEL_TOLERANCE)
        self.assertLess(bubble["cy"], node["cy"])
        # The texts run together in the pane, exactly as the model writes them.
        self.assertIn(RELAY_TEXT + "Sending Data from", state["logTail"])

    def test_closing_the_window_ends_the_run_cleanly(self):
        self.run_.wait_for(lambda s: s["events"] > 0, "events running")
        self.run_.close()
        self.assertEqual(self.run_.wait_exit(), 0)
        self.assertNoGuiErrors(self.run_)


if __name__ == "__main__":
    unittest.main()
