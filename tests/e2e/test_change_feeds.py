#!/usr/bin/env python3
"""The change feeds of the real executable over real HTTP: the scene a desktop viewer loads
once, the Update documents it then fetches by following the scene's link with its cookie, and
the JSON feed of the map page; every KML document validates against the schema with Google's
extensions. The plain server type keeps answering 404 for the feeds' paths."""
import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.error

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

SCHEMA = os.path.join(SOURCE, "..", "shared", "kml-schema", "kml22gx.xsd")
KML_TYPE = "application/vnd.google-earth.kml+xml"
UPDATES = 3


def validate(text, name):
    if not os.path.exists(SCHEMA):
        return
    with tempfile.NamedTemporaryFile("wb", suffix=".kml", delete=False) as f:
        f.write(text)
    try:
        result = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", SCHEMA, f.name],
                                capture_output=True, text=True)
        assert result.returncode == 0, "%s does not validate: %s" % (name, result.stderr[-2000:])
    finally:
        os.unlink(f.name)


def path_of(url, port):
    prefix = "http://127.0.0.1:%d" % port
    assert url.startswith(prefix), url
    return url[len(prefix):]


def follow_updates(model):
    status, ctype, scene = model.get("/scene.kml")
    assert status == 200 and ctype == KML_TYPE, (status, ctype)
    validate(scene, "scene.kml")
    href = re.search(rb"<href>([^<]+)</href>", scene).group(1).decode()
    path = path_of(href, model.port)
    since = int(re.search(r"since=(\d+)$", path).group(1))
    for _ in range(UPDATES):
        def advanced():
            body = model.get(path)[2]
            cookie = re.search(rb"<cookie>since=(\d+)</cookie>", body)
            return body if int(cookie.group(1)) > since else None
        update = e2e.wait_until(advanced, "an update with a later sequence number")
        validate(update, "update.kml")
        assert b"<targetHref>http://127.0.0.1:%d/scene.kml</targetHref>" % model.port in update
        assert b"<Change>" in update, "the walking nodes moved"
        cookie = re.search(rb"<cookie>([^<]+)</cookie>", update).group(1).decode()
        since = int(cookie.split("=")[1])
        path += "&" + cookie


def check_json_feed(model):
    status, ctype, body = model.get("/changes.json")
    assert status == 200 and ctype == "application/json", (status, ctype)
    full = json.loads(body)
    assert full["full"] and len(full["nodes"]) == 88 and all("name" in n for n in full["nodes"])
    seq = full["seq"]

    def delta():
        d = json.loads(model.get("/changes.json?since=%d" % seq)[2])
        return d if d["seq"] > seq else None
    later = e2e.wait_until(delta, "a later sequence number")
    assert not later["full"] and later["nodes"], later
    ids = {n["id"] for n in full["nodes"]}
    assert {n["id"] for n in later["nodes"]} <= ids
    try:
        model.get("/changes.json?since=x")
        raise AssertionError("a bad sequence number was answered")
    except urllib.error.HTTPError as e:
        assert e.code == 400, e.code


def check_plain_server_has_no_feeds():
    with e2e.RunningModel(os.path.join(SOURCE, "networks", "small.ini")) as model:
        for path in ("/changes.json", "/scene.kml", "/update.kml?since=1"):
            try:
                model.get(path)
                raise AssertionError("%s was answered by the plain server" % path)
            except urllib.error.HTTPError as e:
                assert e.code == 404, (path, e.code)
        assert model.stop() == 0


def main():
    with open(os.path.join(SOURCE, "networks", "live-delta.kml"), "rb") as f:
        validate(f.read(), "networks/live-delta.kml")
    with e2e.RunningModel(os.path.join(SOURCE, "networks", "demo.ini")) as model:
        follow_updates(model)
        check_json_feed(model)
        assert model.stop() == 0
    check_plain_server_has_no_feeds()
    print("change feeds: OK")


if __name__ == "__main__":
    main()
