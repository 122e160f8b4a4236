#!/usr/bin/python3
"""kelvane-export: a recorded run for Google Earth, GIS tools and scripts.

  kelvane-export RUN.db [--run ID] (--kml FILE | --geojson FILE | --csv DIR | --ns2 FILE)
                 [--from T] [--to T] [--link-interval S]

  --kml FILE      a time-animated KML document (KMZ when FILE ends in .kmz): one track per
                  node, the links as lines with a time span per --link-interval
  --geojson FILE  one Point feature per position sample
  --csv DIR       nodes.csv, positions.csv and links.csv, each with a header row
  --ns2 FILE      ns-2 mobility (as ns-3's Ns2MobilityHelper reads it): each node's first
                  position as `set X_/Y_/Z_`, then per sample a `setdest` to the next one at
                  the speed that reaches it in time; node i is the run's i-th node by id

The default run is the latest. Exit codes: 0 written, 2 bad usage or input (the message names
the file and what is wrong); nothing is left under the output name unless it is complete.
"""
import argparse
import csv
import datetime
import json
import math
import os
import sqlite3
import sys
import tempfile
import urllib.parse
import zipfile
from xml.sax.saxutils import escape

PROGRAM = "kelvane-export"
REQUIRED_TABLES = ("run", "node", "position", "link")
# The newest schema this reader knows; version 2 added the series and scalar tables, which it
# does not read.
SCHEMA_VERSION = 2
# Google Earth handles about this many placemarks comfortably.
PLACEMARK_COMFORT = 100000
DEFAULT_LINK_INTERVAL = 1.0
METRES_PER_DEGREE = 111111.0
# The camera looks straight down from this many times the playground's larger side.
LOOKAT_RANGE_FACTOR = 1.5
MIN_LOOKAT_RANGE = 100.0
# Colours as KML writes them: alpha, blue, green, red.
OPAQUE = "ff"
LINK_COLOR = "60ffffff"
LINK_WIDTH = 2
KML_NS = "http://www.opengis.net/kml/2.2"
GX_NS = "http://www.google.com/kml/ext/2.2"
KMZ_DOCUMENT = "doc.kml"
NEW_FILE_MODE = 0o644
# Sample times of one run differ by at least the record interval; this tells equal apart.
TIME_EPSILON = 1e-9
# The comment of an ns-2 export that names the playground its coordinates are on.
NS2_PLAYGROUND_MARK = "kelvane-playground"


class UsageError(Exception):
    pass


# --- the database

def open_database(path):
    if not os.path.isfile(path):
        raise UsageError("%s: no such file" % path)
    uri = "file:%s?mode=ro" % urllib.parse.quote(os.path.abspath(path))
    try:
        db = sqlite3.connect(uri, uri=True)
        tables = {r[0] for r in db.execute("SELECT name FROM sqlite_schema WHERE type = 'table'")}
        version = db.execute("PRAGMA user_version").fetchone()[0]
    except sqlite3.DatabaseError as e:
        raise UsageError("%s: not a run database: %s" % (path, e))
    missing = [t for t in REQUIRED_TABLES if t not in tables]
    if missing:
        raise UsageError("%s: not a run database (no table %s)" % (path, ", ".join(missing)))
    if version > SCHEMA_VERSION:
        raise UsageError("%s: schema version %d is newer than this program's %d"
                         % (path, version, SCHEMA_VERSION))
    db.row_factory = sqlite3.Row
    return db


def select_run(db, path, run_id):
    if run_id is None:
        row = db.execute("SELECT * FROM run ORDER BY id DESC LIMIT 1").fetchone()
        if row is None:
            raise UsageError("%s: the database holds no run" % path)
        return row
    row = db.execute("SELECT * FROM run WHERE id = ?", (run_id,)).fetchone()
    if row is None:
        ids = [r[0] for r in db.execute("SELECT id FROM run ORDER BY id")]
        raise UsageError("%s: there is no run %d (runs: %s)"
                         % (path, run_id, ", ".join(map(str, ids)) or "none"))
    return row


def nodes_of(db, run):
    return db.execute("SELECT id, path, grp, kind, color FROM node WHERE run = ? ORDER BY id",
                      (run["id"],)).fetchall()


def last_sample_time(db, run):
    return db.execute("SELECT max(t) FROM position WHERE run = ?", (run["id"],)).fetchone()[0]


def warn_if_unfinished(db, path, run):
    if run["end_reason"] is not None:
        return
    last = last_sample_time(db, run)
    where = "no sample" if last is None else "its last sample at t = %g s" % last
    print("%s: warning: run %d of %s did not end (killed, or still running): exporting what "
          "it holds, up to %s" % (PROGRAM, run["id"], path, where), file=sys.stderr)


def window_clause(window):
    """SQL condition on t for the --from/--to window, and its parameters."""
    start, end = window
    return " AND t >= ? AND t <= ?", (start, end)


def positions(db, run, window, order):
    clause, params = window_clause(window)
    return db.execute("SELECT node, t, x, y, lon, lat FROM position WHERE run = ?" + clause +
                      " ORDER BY " + order, (run["id"], *params))


# --- time

def parse_started_at(run):
    text = run["started_at"]
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc)
    except ValueError:
        try:
            return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc)
        except ValueError:
            raise UsageError("run %d: started_at %r is not an ISO 8601 UTC time"
                             % (run["id"], text))


def iso_at(start, t):
    instant = start + datetime.timedelta(seconds=t)
    return instant.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (instant.microsecond // 1000)


# --- writing to a temporary name

class AtomicFile:
    """A file written under a temporary name beside its target, renamed when complete."""

    def __init__(self, target, binary=False):
        self.target = target
        if os.path.isdir(target):
            raise UsageError("%s: cannot write: it is a folder" % target)
        folder = os.path.dirname(os.path.abspath(target))
        try:
            fd, self.temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                                                  suffix=".tmp", dir=folder)
        except OSError as e:
            raise UsageError("%s: cannot write: %s" % (target, e.strerror))
        self.file = os.fdopen(fd, "wb" if binary else "w", encoding=None if binary else "utf-8",
                              newline=None if binary else "")

    def __enter__(self):
        return self.file

    def __exit__(self, kind, value, traceback):
        self.file.close()
        if kind is not None:
            os.unlink(self.temporary)
            return False
        try:
            os.chmod(self.temporary, NEW_FILE_MODE)
            os.replace(self.temporary, self.target)
        except OSError as e:
            os.unlink(self.temporary)
            raise UsageError("%s: cannot write: %s" % (self.target, e.strerror))
        return False


# --- KML

def kml_color(bgr):
    return OPAQUE + (bgr if len(bgr) == 6 else "ffffff")


def style_of(node):
    if node["kind"] == "mobile" and node["grp"]:
        return "group-" + node["grp"]
    return node["kind"]


def styles(nodes):
    """{style id: colour}: one per group, in the colour of its mobile nodes, and one for the
    static nodes and one for the servers."""
    result = {}
    for node in nodes:
        result.setdefault(style_of(node), node["color"])
    return result


def playground(db, run):
    """(lat0, lon0, width, height) of the run, from its row or else from its samples."""
    if None not in (run["latitude"], run["longitude"], run["width"], run["height"]):
        return run["latitude"], run["longitude"], run["width"], run["height"]
    box = db.execute("SELECT min(lon), max(lon), min(lat), max(lat) FROM position WHERE run = ?",
                     (run["id"],)).fetchone()
    if box[0] is None:
        return 0.0, 0.0, 0.0, 0.0
    lat0 = box[3]
    width = (box[1] - box[0]) * METRES_PER_DEGREE * math.cos(math.radians(lat0))
    return lat0, box[0], width, (box[3] - box[2]) * METRES_PER_DEGREE


def look_at(db, run):
    lat0, lon0, width, height = playground(db, run)
    lat = lat0 - height / 2 / METRES_PER_DEGREE
    lon = lon0 + width / 2 / METRES_PER_DEGREE / math.cos(math.radians(abs(lat)))
    distance = max(MIN_LOOKAT_RANGE, LOOKAT_RANGE_FACTOR * max(width, height))
    return ("<LookAt><longitude>%.7f</longitude><latitude>%.7f</latitude>"
            "<altitude>0</altitude><heading>0</heading><tilt>0</tilt><range>%.1f</range>"
            "</LookAt>\n" % (lon, lat, distance))


def write_kml_head(out, db, run, nodes):
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write('<kml xmlns="%s" xmlns:gx="%s">\n<Document>\n' % (KML_NS, GX_NS))
    out.write("<name>%s</name>\n" % escape("run %d of %s" % (run["id"], run["network"])))
    out.write(look_at(db, run))
    for style, color in styles(nodes).items():
        out.write('<Style id="%s"><IconStyle><color>%s</color></IconStyle>'
                  "<LineStyle><color>%s</color></LineStyle></Style>\n"
                  % (style, kml_color(color), kml_color(color)))
    out.write('<Style id="link"><LineStyle><color>%s</color><width>%d</width></LineStyle>'
              "</Style>\n" % (LINK_COLOR, LINK_WIDTH))


def write_track(out, node, samples, start):
    """One node's placemark: every `when`, then every `gx:coord`, as Google Earth wants."""
    name = node["path"].rsplit(".", 1)[-1]
    out.write('<Placemark><name>%s</name><styleUrl>#%s</styleUrl><gx:Track>\n'
              % (escape(name), style_of(node)))
    for t, _lon, _lat in samples:
        out.write("<when>%s</when>\n" % iso_at(start, t))
    for _t, lon, lat in samples:
        out.write("<gx:coord>%.7f %.7f 0</gx:coord>\n" % (lon, lat))
    out.write("</gx:Track></Placemark>\n")


def write_tracks(out, db, run, nodes, window, start):
    by_id = {n["id"]: n for n in nodes}
    out.write("<Folder><name>nodes</name>\n")
    current, samples = None, []
    for row in positions(db, run, window, "node, t"):
        if row["lon"] is None:
            continue
        if row["node"] != current:
            if samples:
                write_track(out, by_id[current], samples, start)
            current, samples = row["node"], []
        samples.append((row["t"], row["lon"], row["lat"]))
    if samples:
        write_track(out, by_id[current], samples, start)
    out.write("</Folder>\n")


def interval_starts(window, interval):
    start, end = window
    k = 0
    while start + k * interval <= end + TIME_EPSILON:
        yield start + k * interval
        k += 1


def link_placemarks(db, run, window, interval):
    """(begin, end, (lon, lat), (lon, lat)) for each link up during each export interval, drawn
    between the two nodes' positions at the last sample at or before the interval's start."""
    links = db.execute("SELECT a, b, up, down FROM link WHERE run = ? ORDER BY up",
                       (run["id"],)).fetchall()
    rows = positions(db, run, window, "t, node")
    row = next(rows, None)
    where, active, waiting = {}, [], 0
    for begin in interval_starts(window, interval):
        end = min(begin + interval, window[1])
        while row is not None and row["t"] <= begin + TIME_EPSILON:
            if row["lon"] is not None:
                where[row["node"]] = (row["lon"], row["lat"])
            row = next(rows, None)
        while waiting < len(links) and links[waiting]["up"] < max(end, begin) + TIME_EPSILON:
            active.append(links[waiting])
            waiting += 1
        active = [k for k in active if k["down"] is None or k["down"] > begin + TIME_EPSILON]
        for link in active:
            if link["a"] in where and link["b"] in where:
                yield begin, max(end, begin), where[link["a"]], where[link["b"]]


def count_link_placemarks(db, run, window, interval):
    return sum(1 for _ in link_placemarks(db, run, window, interval))


def write_links(out, db, run, window, interval, start):
    out.write("<Folder><name>links</name>\n")
    for begin, end, a, b in link_placemarks(db, run, window, interval):
        out.write("<Placemark><TimeSpan><begin>%s</begin><end>%s</end></TimeSpan>"
                  "<styleUrl>#link</styleUrl><LineString><coordinates>%.7f,%.7f %.7f,%.7f"
                  "</coordinates></LineString></Placemark>\n"
                  % (iso_at(start, begin), iso_at(start, end), a[0], a[1], b[0], b[1]))
    out.write("</Folder>\n")


def warn_if_heavy(count, args):
    if count <= PLACEMARK_COMFORT:
        return
    print("%s: warning: the document holds %d placemarks, more than the about %d that Google "
          "Earth handles comfortably; choose a coarser --link-interval (now %g s) or a window "
          "with --from and --to" % (PROGRAM, count, PLACEMARK_COMFORT, args.link_interval),
          file=sys.stderr)


def write_kml_document(out, db, run, nodes, window, args):
    start = parse_started_at(run)
    write_kml_head(out, db, run, nodes)
    write_tracks(out, db, run, nodes, window, start)
    write_links(out, db, run, window, args.link_interval, start)
    out.write("</Document>\n</kml>\n")


def export_kml(db, run, nodes, window, args):
    warn_if_heavy(len(nodes) + count_link_placemarks(db, run, window, args.link_interval), args)
    if args.kml.lower().endswith(".kmz"):
        with AtomicFile(args.kml, binary=True) as raw:
            with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as kmz:
                with kmz.open(KMZ_DOCUMENT, "w") as member:
                    text = _TextSink(member)
                    write_kml_document(text, db, run, nodes, window, args)
        return
    with AtomicFile(args.kml) as out:
        write_kml_document(out, db, run, nodes, window, args)


class _TextSink:
    """Text written into a binary stream (a KMZ member) as UTF-8."""

    def __init__(self, raw):
        self.raw = raw

    def write(self, text):
        self.raw.write(text.encode("utf-8"))


# --- GeoJSON

def export_geojson(db, run, nodes, window, args):
    start = parse_started_at(run)
    by_id = {n["id"]: n for n in nodes}
    with AtomicFile(args.geojson) as out:
        out.write('{"type": "FeatureCollection", "features": [\n')
        first = True
        for row in positions(db, run, window, "t, node"):
            if row["lon"] is None:
                continue
            node = by_id.get(row["node"])
            feature = {
                "type": "Feature",
                "geometry": {"type": "Point", "coordinates": [row["lon"], row["lat"]]},
                "properties": {"node": row["node"], "path": node["path"] if node else None,
                               "grp": node["grp"] if node else None, "t": row["t"],
                               "time": iso_at(start, row["t"])},
            }
            out.write(("" if first else ",\n") + json.dumps(feature))
            first = False
        out.write("\n]}\n")


# --- CSV

CSV_FILES = (
    ("nodes.csv", ("id", "path", "grp", "kind", "color"),
     "SELECT id, path, grp, kind, color FROM node WHERE run = ? ORDER BY id"),
    ("positions.csv", ("node", "t", "x", "y", "lon", "lat"), None),
    ("links.csv", ("a", "b", "up", "down"),
     "SELECT a, b, up, down FROM link WHERE run = ? ORDER BY up, a, b"),
)


def export_csv(db, run, nodes, window, args):
    try:
        os.makedirs(args.csv, exist_ok=True)
    except OSError as e:
        raise UsageError("%s: cannot create the folder: %s" % (args.csv, e.strerror))
    for name, header, sql in CSV_FILES:
        rows = positions(db, run, window, "t, node") if sql is None \
            else db.execute(sql, (run["id"],))
        with AtomicFile(os.path.join(args.csv, name)) as out:
            writer = csv.writer(out, lineterminator="\n")
            writer.writerow(header)
            for row in rows:
                writer.writerow(["" if v is None else v for v in row])


# --- ns-2 mobility

def ns2_number(value):
    # The shortest text that reads back as the same double, so ns-3 gets our exact positions.
    return repr(float(value))


def first_positions(db, run, window):
    clause, params = window_clause(window)
    # SQLite takes the bare columns of an aggregate query from the row of min(t).
    return db.execute("SELECT node, min(t), x, y FROM position WHERE run = ?" + clause +
                      " GROUP BY node", (run["id"], *params)).fetchall()


def export_ns2(db, run, nodes, window, args):
    index_of = {n["id"]: i for i, n in enumerate(nodes)}
    with AtomicFile(args.ns2) as out:
        out.write("# %s run %d of %s: positions in metres on the playground, y southwards\n"
                  % (PROGRAM, run["id"], os.path.basename(args.database)))
        if all(run[k] is not None for k in ("latitude", "longitude", "width", "height")):
            # Read back by kelvane-earth, so a replay of this file lies where the run did.
            out.write("# %s latitude=%s longitude=%s width=%s height=%s\n"
                      % (NS2_PLAYGROUND_MARK, ns2_number(run["latitude"]),
                         ns2_number(run["longitude"]), ns2_number(run["width"]),
                         ns2_number(run["height"])))
        last = {}
        for node, t, x, y in first_positions(db, run, window):
            i = index_of[node]
            for axis, value in (("X_", x), ("Y_", y), ("Z_", 0.0)):
                out.write("$node_(%d) set %s %s\n" % (i, axis, ns2_number(value)))
            last[node] = (t, x, y)
        for row in positions(db, run, window, "t, node"):
            node, t, x, y = row["node"], row["t"], row["x"], row["y"]
            before = last.get(node)
            last[node] = (t, x, y)
            if before is None or t <= before[0]:
                continue
            distance = math.hypot(x - before[1], y - before[2])
            if distance == 0:
                continue  # standing still needs no line
            out.write('$ns_ at %s "$node_(%d) setdest %s %s %s"\n'
                      % (ns2_number(before[0]), index_of[node], ns2_number(x), ns2_number(y),
                         ns2_number(distance / (t - before[0]))))


# --- the command line

def positive(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number" % text)
    if not value > 0 or math.isinf(value):
        raise argparse.ArgumentTypeError("%r is not a positive number of seconds" % text)
    return value


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number" % text)
    if math.isnan(value):
        raise argparse.ArgumentTypeError("%r is not a number" % text)
    return value


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("database", metavar="RUN.db", help="the run database")
    parser.add_argument("--run", type=int, metavar="ID", help="the run (default: the latest)")
    output = parser.add_mutually_exclusive_group(required=True)
    output.add_argument("--kml", metavar="FILE", help="KML document; KMZ if FILE ends in .kmz")
    output.add_argument("--geojson", metavar="FILE", help="GeoJSON, one Point per sample")
    output.add_argument("--csv", metavar="DIR", help="nodes.csv, positions.csv, links.csv")
    output.add_argument("--ns2", metavar="FILE", help="ns-2 mobility, as ns-3 reads it")
    parser.add_argument("--from", dest="start", type=seconds, default=0.0, metavar="T",
                        help="first simulated second to export (default 0)")
    parser.add_argument("--to", dest="end", type=seconds, default=math.inf, metavar="T",
                        help="last simulated second to export (default: the end)")
    parser.add_argument("--link-interval", type=positive, default=DEFAULT_LINK_INTERVAL,
                        metavar="S", help="seconds of one link placemark in KML (default 1)")
    args = parser.parse_args(argv)
    if args.end < args.start:
        parser.error("--to %g lies before --from %g" % (args.end, args.start))
    return args


def export(args):
    db = open_database(args.database)
    try:
        run = select_run(db, args.database, args.run)
        warn_if_unfinished(db, args.database, run)
        nodes = nodes_of(db, run)
        last = last_sample_time(db, run)
        window = (args.start, min(args.end, last if last is not None else args.start))
        if args.kml:
            export_kml(db, run, nodes, window, args)
        elif args.geojson:
            export_geojson(db, run, nodes, window, args)
        elif args.ns2:
            export_ns2(db, run, nodes, window, args)
        else:
            export_csv(db, run, nodes, window, args)
    except sqlite3.DatabaseError as e:
        raise UsageError("%s: cannot read the run: %s" % (args.database, e))
    finally:
        db.close()


def main(argv):
    args = parse_arguments(argv)
    try:
        export(args)
    except UsageError as e:
        print("%s: %s" % (PROGRAM, e), file=sys.stderr)
        return 2
    except OSError as e:
        print("%s: %s: %s" % (PROGRAM, e.filename or "", e.strerror), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
