#!/usr/bin/env python3
"""kelvane-plot on databases of real batch runs and on a hand-made study: a run's series become
a PNG or SVG of the size asked for, titled with the run; a study's scalar is averaged per point
with its Student-t interval (checked against hand-computed ones, and against the scalars of a
real study that the study runner ran and merged); bad input is refused with exit 2, a message naming what is wrong, and no image
left behind."""
import math
import os
import sqlite3
import struct
import subprocess
import tempfile

PLOT = os.path.join(os.environ["KV_BUILD_DIR"], "kelvane-plot")
STUDY = os.path.join(os.environ["KV_BUILD_DIR"], "kelvane-study")
EXE = os.environ["KV_EXE"]
SMALL_INI = os.path.join(os.environ["KV_SOURCE_DIR"], "networks", "small.ini")
SMALL_TOML = os.path.join(os.environ["KV_SOURCE_DIR"], "networks", "small.toml")
RUN_SECONDS = 10
RUN_TIMEOUT = 120
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# t quantiles at 97.5 % for 1 and 2 degrees of freedom
T_975 = {1: 12.706204736174704, 2: 4.302652729749464}


def make_database(path, runs, series=(), scalars=(), params=()):
    db = sqlite3.connect(path)
    db.executescript("""
        create table run(id integer primary key, network text, config text, seed integer);
        create table series(run integer, name text, t real, value real);
        create table scalar(run integer, module text, name text, value real);
    """)
    if params:
        db.execute("create table param(run integer, name text, value text)")
        db.executemany("insert into param values (?, ?, ?)", params)
    db.executemany("insert into run values (?, 'GoogleEarthNet', ?, ?)", runs)
    db.executemany("insert into series values (?, ?, ?, ?)", series)
    db.executemany("insert into scalar values (?, ?, ?, ?)", scalars)
    db.commit()
    db.close()


def record(db, seed, ini=SMALL_INI):
    """A real batch run of the small network, appended to `db`."""
    result = subprocess.run(
        [EXE, "-f", ini, "-u", "cmdline", "--scheduler-class=cFastScheduler",
         "--cmdline-log=false", "--sim-time-limit=%d" % RUN_SECONDS, "--seed-set=%d" % seed,
         "--record-file=" + db], capture_output=True, text=True, timeout=RUN_TIMEOUT)
    assert result.returncode == 0, result.stderr


def plot(*args):
    return subprocess.run([PLOT, *args], capture_output=True, text=True, timeout=120)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == PNG_SIGNATURE, head[:8]
    return struct.unpack(">II", head[16:24])


def check_run_plots(folder):
    db = os.path.join(folder, "run.db")
    record(db, 1)
    record(db, 2)
    for args, size in [(["--size", "800x500"], (800, 500)),
                       (["--run", "1", "--series", "links", "--size", "640x320"], (640, 320)),
                       ([], (1000, 9 * 220))]:
        out = os.path.join(folder, "series.png")
        result = plot(db, "-o", out, *args)
        assert result.returncode == 0, result.stderr
        assert png_size(out) == size, (args, png_size(out))
        os.unlink(out)
    svg = os.path.join(folder, "series.svg")
    result = plot(db, "-o", svg, "--series", "links,reach_A")
    assert result.returncode == 0, result.stderr
    text = open(svg).read()
    assert "<svg" in text and "seed 2" in text and "simulated time (s)" in text, text[:200]
    return db


STUDY_INI = """\
[General]
network = {network}
scheduler-class = cFastScheduler
sim-time-limit = {limit}
cmdline-log = false

[Study Ranges]
vary.txRange = 60, 120
repeat = 2
**.txRange = {{txRange}}
record-file = runs/{{study}}-{{run}}.db
"""


def check_real_study(folder):
    """A study of four real runs, two ranges by two repetitions, run and merged by the study
    runner: each point is the mean of its two runs' recorded scalar."""
    ini = os.path.join(folder, "study.ini")
    with open(ini, "w") as f:
        f.write(STUDY_INI.format(network=SMALL_TOML, limit=RUN_SECONDS))
    runner = subprocess.run([STUDY, "run", "-f", ini, "-s", "Ranges", "-j", "2"],
                            capture_output=True, text=True, cwd=folder, timeout=RUN_TIMEOUT)
    assert runner.returncode == 0, runner.stderr
    db = os.path.join(folder, "runs", "Ranges.db")
    result = plot(db, "--x", "txRange", "--y", "links.mean", "-o",
                  os.path.join(folder, "real.png"), "--print")
    assert result.returncode == 0, result.stderr
    assert "pools" not in result.stderr, result.stderr
    means = sqlite3.connect(db).execute(
        "SELECT p.value, avg(s.value), count(*) FROM scalar s JOIN param p ON p.run = s.run "
        "AND p.name = 'txRange' WHERE s.name = 'links.mean' GROUP BY p.value").fetchall()
    rows = [line.split(",") for line in result.stdout.splitlines()[1:]]
    assert [(x, int(n)) for _, x, n, *_ in rows] == [("60", 2), ("120", 2)], rows
    for (_, x, _, mean, *_), (px, pmean, _) in zip(rows, sorted(means, key=lambda m: int(m[0]))):
        assert float(x) == float(px) and math.isclose(float(mean), pmean), (rows, means)
    assert float(rows[1][3]) > float(rows[0][3]), "a longer range gives more links"
    series = plot(db, "--run", "3", "--series", "links", "-o", os.path.join(folder, "run3.png"))
    assert series.returncode == 0, series.stderr


def check_study_points(folder):
    db = os.path.join(folder, "study.db")
    # speed 2: sent 10, 12, 14 over three repetitions; speed 4: 20, 30; speed 8: 5 (once);
    # range varies too and is pooled unless it groups
    values = {(2, 0): 10, (2, 1): 12, (2, 2): 14, (4, 0): 20, (4, 1): 30, (8, 0): 5}
    runs, scalars, params = [], [], []
    for run, ((speed, rep), sent) in enumerate(sorted(values.items())):
        runs.append((run, "Speeds", run))
        scalars += [(run, "GoogleEarthNet.Server1", "sent", sent),
                    (run, "GoogleEarthNet.Server2", "sent", 1),
                    (run, "GoogleEarthNet", "links.mean", sent / 2)]
        params += [(run, "speed", str(speed)), (run, "repetition", str(rep)),
                   (run, "range", str(50 + 50 * (rep % 2)))]
    make_database(db, runs, scalars=scalars, params=params)
    out = os.path.join(folder, "study.png")
    result = plot(db, "--x", "speed", "--y", "GoogleEarthNet.Server1:sent", "-o", out,
                  "--size", "900x600", "--print")
    assert result.returncode == 0, result.stderr
    assert png_size(out) == (900, 600)
    assert "pools runs of every value of range" in result.stderr, result.stderr
    rows = [line.split(",") for line in result.stdout.splitlines()[1:]]
    expected = [("2", 3, 12.0, T_975[2] * 2 / math.sqrt(3)),
                ("4", 2, 25.0, T_975[1] * math.sqrt(50) / math.sqrt(2)),
                ("8", 1, 5.0, math.nan)]
    assert len(rows) == len(expected), result.stdout
    for (group, x, n, mean, low, high), (ex, en, emean, half) in zip(rows, expected):
        assert (group, x, int(n)) == ("", ex, en), (group, x, n)
        assert math.isclose(float(mean), emean), (x, mean)
        if math.isnan(half):
            assert math.isnan(float(low)) and math.isnan(float(high)), (low, high)
        else:
            assert math.isclose(float(low), emean - half) and math.isclose(
                float(high), emean + half), (x, low, high, half)
    grouped = plot(db, "--x", "speed", "--y", "links.mean", "--group", "range", "-o", out,
                   "--print")
    assert grouped.returncode == 0 and "pools" not in grouped.stderr, grouped.stderr
    lines = grouped.stdout.splitlines()[1:]
    assert [line.split(",")[:3] for line in lines] == [
        ["50", "2", "2"], ["50", "4", "1"], ["50", "8", "1"], ["100", "2", "1"],
        ["100", "4", "1"]], lines
    return db


def check_refusals(folder, run_db, study_db):
    not_db = os.path.join(folder, "text.db")
    with open(not_db, "w") as f:
        f.write("this is no database\n" * 100)
    out = os.path.join(folder, "refused.png")
    cases = [  # (arguments, a text the message must hold)
        ([os.path.join(folder, "none.db"), "-o", out], "no such file"),
        ([not_db, "-o", out], "not a database"),
        ([run_db, "-o", os.path.join(folder, "x.jpg")], "must end in .png or .svg"),
        ([run_db, "-o", out, "--run", "9"], "no run 9 (runs: 1, 2)"),
        ([run_db, "-o", out, "--series", "links,hops"], "no series hops"),
        ([run_db, "-o", out, "--size", "0x10"], "--size 0x10"),
        ([run_db, "-o", out, "--size", "big"], "WIDTHxHEIGHT"),
        ([run_db, "-o", out, "--x", "speed", "--y", "sent"], "not a study database: no table"),
        ([run_db, "-o", os.path.join(folder, "no", "dir.png")], "no such folder"),
        ([study_db, "-o", out, "--x", "speed"], "--x and --y go together"),
        ([study_db, "-o", out, "--x", "speed", "--y", "sent"], "held by several modules"),
        ([study_db, "-o", out, "--x", "speed", "--y", "hops"], "no scalar hops"),
        ([study_db, "-o", out, "--x", "size", "--y", "links.mean"], "no variable size"),
        ([study_db, "-o", out, "--print"], "--print lists the points"),
        ([study_db, "-o", out], "no series"),
    ]
    for args, text in cases:
        result = plot(*args)
        assert result.returncode == 2, (args, result.returncode, result.stderr)
        assert text in result.stderr, (args, result.stderr)
        assert "Traceback" not in result.stderr, result.stderr
    leftovers = [n for n in os.listdir(folder) if n.startswith(".kelvane-plot") or
                 n in ("refused.png", "x.jpg")]
    assert leftovers == [], leftovers


def main():
    with tempfile.TemporaryDirectory() as folder:
        run_db = check_run_plots(folder)
        study_db = check_study_points(folder)
        check_real_study(folder)
        check_refusals(folder, run_db, study_db)


if __name__ == "__main__":
    main()
    print("ok")
