#!/usr/bin/env python3
"""networks/live.kml for desktop viewers: valid KML, and opening it flies to the demo network's
playground: its LookAt is the playground's centre, from far enough to see all of it."""
import math
import os
import subprocess
import tomllib
import xml.etree.ElementTree as ET

SOURCE = os.environ["KV_SOURCE_DIR"]
SCHEMA = os.path.join(SOURCE, "..", "shared", "kml-schema", "kml22gx.xsd")
LIVE = os.path.join(SOURCE, "networks", "live.kml")
NS = {"k": "http://www.opengis.net/kml/2.2"}
METRES_PER_DEGREE = 111111.0
CENTRE_TOLERANCE_M = 1.0


def main():
    if os.path.exists(SCHEMA):
        check = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", SCHEMA, LIVE],
                               capture_output=True, text=True)
        assert check.returncode == 0, check.stderr
    with open(os.path.join(SOURCE, "networks", "demo.toml"), "rb") as f:
        params = tomllib.load(f)["network"]["parameters"]
    lat0, lon0 = params["playgroundLatitude"], params["playgroundLongitude"]
    width, height = params["playgroundWidth"], params["playgroundHeight"]
    look = ET.parse(LIVE).getroot().find("k:NetworkLink/k:LookAt", NS)
    assert look is not None, "no LookAt"
    lat = float(look.find("k:latitude", NS).text)
    lon = float(look.find("k:longitude", NS).text)
    view_range = float(look.find("k:range", NS).text)
    north = (lat0 - lat) * METRES_PER_DEGREE
    east = (lon - lon0) * METRES_PER_DEGREE * math.cos(math.radians(abs(lat)))
    assert abs(north - height / 2) < CENTRE_TOLERANCE_M, north
    assert abs(east - width / 2) < CENTRE_TOLERANCE_M, east
    assert view_range >= math.hypot(width, height), view_range
    print("ok")


if __name__ == "__main__":
    main()
