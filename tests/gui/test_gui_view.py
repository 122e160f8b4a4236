"""What the window draws besides the nodes: the links by the channel controller's rule, the
range circles and the trails, in the palette's colours shared with the map page, and the
switches that hide them; a screenshot kept as a test artefact (test-artefacts/gui-links.png in
the build folder)."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import guitest  # noqa: E402

NETWORK = os.path.join(guitest.SOURCE_DIR, "tests", "networks", "browser_map.ini")
PALETTE = os.path.join(guitest.SOURCE_DIR, "palette", "palette.json")
SCREENSHOT = os.path.join(guitest.ARTEFACTS, "gui-links.png")
NODES = 16
SWITCHES = [("links", "links"), ("trails", "trails"), ("ranges", "ranges"), ("labels", "labels")]


def expected_links(modules):
    """Pairs closer than the earlier node's range, in id order, from the positions shown."""
    nodes = sorted((m for m in modules if m["placed"] and m["range"] > 0), key=lambda m: m["id"])
    pairs = []
    for i, a in enumerate(nodes):
        for b in nodes[i + 1:]:
            if a["range"] ** 2 > (a["x"] - b["x"]) ** 2 + (a["y"] - b["y"]) ** 2:
                pairs.append((a["id"], b["id"]))
    return pairs


class ViewTest(guitest.GuiTestCase):
    def test_links_ranges_trails_in_the_palette_colours_and_switches(self):
        with open(PALETTE) as f:
            palette = json.load(f)
        run = self.start_window(NETWORK)
        state = run.wait_for(lambda s: s["time"] > 1.5 and s["links"] and s["drawn"]["trails"],
                             "links and trails drawn")
        placed = [m for m in state["modules"] if m["placed"]]
        self.assertEqual(len(placed), NODES)
        pairs = list(zip(state["links"][0::2], state["links"][1::2]))
        self.assertEqual(pairs, expected_links(state["modules"]))
        self.assertEqual(state["drawn"]["links"], 2 * len(pairs))  # each: casing and line
        self.assertEqual(state["drawn"]["ranges"], sum(1 for m in placed if m["range"] > 0))
        self.assertGreater(state["drawn"]["ranges"], 0)
        by_name = {m["name"]: m for m in placed}
        for group in palette["groups"]:
            self.assertEqual(by_name[group["mobile"] + "[0]"]["fill"], group["colour"])
            self.assertEqual(by_name[group["static"]]["outline"], group["colour"])
            self.assertEqual(by_name[group["static"]]["fill"], palette["static"])
            self.assertEqual(by_name[group["server"]]["fill"], palette["server"])
        self.xvfb.screenshot(SCREENSHOT)
        self.assertGreater(os.path.getsize(SCREENSHOT), 0)

        for switch, what in SWITCHES:
            run.click_switch(switch)
            off = run.wait_for(lambda s: s["drawn"][what] == 0 and not s["switches"][switch][4],
                               f"{what} hidden")
            self.assertGreater(off["drawn"]["labels" if what != "labels" else "links"], 0)
            run.click_switch(switch)
            run.wait_for(lambda s: s["drawn"][what] > 0, f"{what} shown again")
        run.close()
        self.assertEqual(run.wait_exit(), 0)
        self.assertNoGuiErrors(run)


if __name__ == "__main__":
    unittest.main()
