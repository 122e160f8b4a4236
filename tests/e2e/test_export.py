#!/usr/bin/env python3
"""kelvane-export on real run databases: the KML and KMZ validate against the KML schema with
Google's extensions and every track is one Google Earth can play; ogrinfo reads the GeoJSON
with one feature per sample; the CSV files match the database; a killed run exports with a
warning; bad input is refused with exit code 2 and leaves nothing under the output name."""
import csv
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

EXE = os.environ["KV_EXE"]
EXPORT = os.path.join(os.environ["KV_BUILD_DIR"], "kelvane-export")
SMALL_INI = os.path.join(SOURCE, "networks", "small.ini")
KML_SCHEMA = os.path.join(SOURCE, "..", "shared", "kml-schema", "kml22gx.xsd")
RUN_TIMEOUT = 120
WAIT_TIMEOUT = 60.0
NODES = 16
LIMIT = 3
SAMPLES = 16  # t = 0, 0.2, ..., 3.0
NS = {"k": "http://www.opengis.net/kml/2.2", "gx": "http://www.google.com/kml/ext/2.2"}
EXIT_BAD_INPUT = 2


def export(*args):
    return subprocess.run([EXPORT, *args], capture_output=True, text=True, timeout=RUN_TIMEOUT)


def batch(db, *args):
    subprocess.run([EXE, "-f", SMALL_INI, "-u", "cmdline", "--scheduler-class=cFastScheduler",
                    "--cmdline-log=false", "--sim-time-limit=%d" % LIMIT, "--record-file=" + db,
                    *args], check=True, capture_output=True, timeout=RUN_TIMEOUT)


def killed_run(db):
    """A real-time run killed with SIGKILL once it committed a simulated second."""
    model = e2e.RunningModel(SMALL_INI, ["--record-file=" + db, "--cmdline-log=false"])
    deadline = time.monotonic() + WAIT_TIMEOUT
    try:
        while time.monotonic() < deadline:
            try:
                with sqlite3.connect("file:%s?mode=ro" % db, uri=True) as c:
                    row = c.execute("SELECT sim_time FROM run WHERE id = 1").fetchone()
                if row and row[0] >= 1.0:
                    return
            except sqlite3.Error:
                pass
            time.sleep(0.05)
        raise AssertionError("the run committed nothing")
    finally:
        writers = e2e.children_of(model.proc.pid)
        model.proc.send_signal(signal.SIGKILL)
        model.proc.wait(timeout=RUN_TIMEOUT)
        # The writer ends once its input does; then the database holds its last state.
        e2e.wait_until_ended(writers, "the recording writer to end")


def check_tracks(test, doc, started_at):
    """Each node's track: as many `when` as `gx:coord`, every `when` first, times increasing,
    the first at the run's start."""
    tracks = doc.findall(".//k:Placemark/gx:Track", NS)
    test.assertEqual(len(tracks), NODES)
    for track in tracks:
        tags = [child.tag.split("}")[1] for child in track]
        whens = [c.text for c in track if c.tag.endswith("}when")]
        test.assertEqual(len(whens), tags.count("coord"))
        test.assertEqual(tags, ["when"] * len(whens) + ["coord"] * len(whens))
        test.assertEqual(whens, sorted(set(whens)), "times do not increase")
        test.assertEqual(whens[0], started_at)


class Export(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.dir.name, "runs.db")
        batch(cls.db)
        batch(cls.db, "--seed-set=2")
        with sqlite3.connect(cls.db) as c:
            cls.started = dict(c.execute("SELECT id, started_at FROM run"))
        cls.killed_db = os.path.join(cls.dir.name, "killed.db")
        killed_run(cls.killed_db)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def output(self, name):
        return os.path.join(self.dir.name, name)

    def validate(self, path):
        result = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", KML_SCHEMA, path],
                                capture_output=True, text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_kml_and_kmz_validate_and_play(self):
        for name in ("run.kml", "run.kmz"):
            with self.subTest(name=name):
                path = self.output(name)
                result = export(self.db, "--run", "1", "--kml", path)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                if name.endswith(".kmz"):
                    with zipfile.ZipFile(path) as kmz:
                        self.assertEqual(kmz.namelist(), ["doc.kml"])
                        path = self.output("from-kmz.kml")
                        with open(path, "wb") as f:
                            f.write(kmz.read("doc.kml"))
                self.validate(path)
                doc = ET.parse(path).getroot()
                check_tracks(self, doc, self.started[1])
                self.assertIsNotNone(doc.find("k:Document/k:LookAt", NS))
                styles = {s.get("id") for s in doc.findall("k:Document/k:Style", NS)}
                self.assertEqual(styles, {"group-A", "group-B", "group-C", "group-D", "static",
                                          "server", "link"})
                spans = doc.findall(".//k:Placemark/k:TimeSpan", NS)
                self.assertTrue(spans, "no link placemarks")

    def test_the_latest_run_is_the_default_and_a_window_cuts_the_tracks(self):
        path = self.output("window.kml")
        self.assertEqual(export(self.db, "--kml", path, "--from", "1", "--to", "2").returncode, 0)
        doc = ET.parse(path).getroot()
        self.assertIn("run 2 of", doc.find("k:Document/k:name", NS).text)
        whens = doc.find(".//gx:Track", NS).findall("k:when", NS)
        self.assertEqual(len(whens), 6)  # t = 1.0, 1.2, ..., 2.0

    def test_geojson_has_one_feature_per_sample_for_ogrinfo(self):
        path = self.output("run.geojson")
        self.assertEqual(export(self.db, "--run", "1", "--geojson", path).returncode, 0)
        info = subprocess.run(["ogrinfo", "-ro", "-so", "-al", path], capture_output=True,
                              text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn("Feature Count: %d" % (NODES * SAMPLES), info.stdout)
        for field in ("node: Integer", "path: String", "grp: String", "t: Real", "time:"):
            self.assertIn(field, info.stdout)
        first = subprocess.run(["ogrinfo", "-ro", "-al", "-fid", "0", path], capture_output=True,
                               text=True, timeout=RUN_TIMEOUT).stdout
        # GDAL shows the time as 2026/12/22 10:28:19.209+00, and a whole second without its
        # milliseconds: 2026/12/22 10:28:19+00.
        shown = self.started[1].replace("-", "/").replace("T", " ").replace("Z", "+00")
        shown = shown.replace(".000+00", "+00")
        self.assertIn("time (DateTime) = " + shown, first)

    def test_csv_files_match_the_database(self):
        folder = self.output("csv")
        self.assertEqual(export(self.db, "--run", "1", "--csv", folder).returncode, 0)
        with sqlite3.connect(self.db) as c:
            expected = {name: c.execute("SELECT count(*) FROM %s WHERE run = 1" % table)
                        .fetchone()[0] for name, table in (("nodes.csv", "node"),
                                                           ("positions.csv", "position"),
                                                           ("links.csv", "link"))}
        # (file, header)
        for name, header in (("nodes.csv", ["id", "path", "grp", "kind", "color"]),
                             ("positions.csv", ["node", "t", "x", "y", "lon", "lat"]),
                             ("links.csv", ["a", "b", "up", "down"])):
            with self.subTest(name=name), open(os.path.join(folder, name)) as f:
                rows = list(csv.reader(f))
                self.assertEqual(rows[0], header)
                self.assertEqual(len(rows) - 1, expected[name])
        self.assertEqual(sorted(os.listdir(folder)), ["links.csv", "nodes.csv", "positions.csv"])

    def test_a_killed_run_exports_with_a_warning(self):
        with sqlite3.connect(self.killed_db) as c:
            last = c.execute("SELECT max(t) FROM position").fetchone()[0]
        path = self.output("killed.kml")
        result = export(self.killed_db, "--kml", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"warning: run 1 of .*killed\.db did not end .*"
                                        r"its last sample at t = %s s" % re.escape("%g" % last))
        self.validate(path)

    def test_too_many_placemarks_are_announced(self):
        path = self.output("dense.kml")
        result = export(self.db, "--run", "1", "--kml", path, "--link-interval", "0.0002")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"warning: the document holds \d+ placemarks, more than "
                                        r"the about 100000 .* --link-interval .* --from and --to")


class BadInput(unittest.TestCase):
    def test_each_bad_input_is_refused_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            db = os.path.join(tmp, "runs.db")
            batch(db)
            text = os.path.join(tmp, "notes.txt")
            with open(text, "w") as f:
                f.write("not a database\n")
            empty = os.path.join(tmp, "empty.db")
            sqlite3.connect(empty).execute("CREATE TABLE other (x)").connection.close()
            out = os.path.join(tmp, "out")
            os.mkdir(out)
            # (case, arguments, pattern of the message)
            cases = [
                ("missing file", [os.path.join(tmp, "none.db"), "--kml", out + "/a.kml"],
                 r"none\.db: no such file"),
                ("not a database", [text, "--kml", out + "/a.kml"],
                 r"notes\.txt: not a run database"),
                ("a database of something else", [empty, "--geojson", out + "/a.geojson"],
                 r"empty\.db: not a run database \(no table run, node, position, link\)"),
                ("unknown run", [db, "--run", "9", "--csv", out + "/csv"],
                 r"runs\.db: there is no run 9 \(runs: 1\)"),
                ("output folder missing", [db, "--kml", os.path.join(tmp, "no", "a.kml")],
                 r"a\.kml: cannot write"),
                ("output is a folder", [db, "--geojson", out], r"out: cannot write: it is a folder"),
                ("no output", [db], r"one of the arguments --kml --geojson --csv --ns2 is required"),
                ("window backwards", [db, "--kml", out + "/a.kml", "--from", "2", "--to", "1"],
                 r"--to 1 lies before --from 2"),
                ("interval not positive", [db, "--kml", out + "/a.kml", "--link-interval", "0"],
                 r"is not a positive number"),
            ]
            for case, args, pattern in cases:
                with self.subTest(case=case):
                    result = export(*args)
                    self.assertEqual(result.returncode, EXIT_BAD_INPUT, result.stderr)
                    self.assertRegex(result.stderr, pattern)
                    self.assertEqual(os.listdir(out), [], "something was left behind")


if __name__ == "__main__":
    unittest.main()
