#!/usr/bin/python3
"""kelvane-plot: images of recorded runs.

  kelvane-plot RUN.db [--run ID] [--series NAME,...] -o FILE.png|.svg
      the connectivity series of one run against simulated time, one panel per series
  kelvane-plot STUDY.db --x VAR --y SCALAR [--group VAR] -o FILE.png|.svg
      a scalar of a study's runs against one of its variables: the mean over the runs that
      share a point, with its 95 % confidence interval (Student t)

Exit codes: 0 written, 2 bad usage or input (the message names the file and what is wrong).
"""
import argparse
import math
import os
import sqlite3
import sys
import tempfile


FORMATS = {".png": "png", ".svg": "svg"}
DPI = 100
DEFAULT_WIDTH = 1000
PANEL_HEIGHT = 220
STUDY_HEIGHT = 600
MAX_PIXELS = 20000
CONFIDENCE = 0.95
# The study variable that numbers the repetitions of a point.
REPETITION = "repetition"
# The unit in which each series is counted; reach_X is a share of group X's mobile nodes.
SERIES_UNITS = {
    "links": "links",
    "mean_degree": "links per node",
    "components": "components",
    "largest_component_share": "share of nodes",
    "isolated_nodes": "nodes",
}


class UsageError(Exception):
    pass


def unit_of(series):
    if series.startswith("reach_"):
        return "share of group %s" % series[len("reach_"):]
    return SERIES_UNITS.get(series, "value")


def parse_size(text):
    try:
        width, height = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise UsageError("--size %s: expected WIDTHxHEIGHT in pixels, for example 1000x600" % text)
    if not (0 < width <= MAX_PIXELS and 0 < height <= MAX_PIXELS):
        raise UsageError("--size %s: each side must be 1 to %d pixels" % (text, MAX_PIXELS))
    return width, height


def open_database(path):
    if not os.path.isfile(path):
        raise UsageError("%s: no such file" % path)
    try:
        db = sqlite3.connect("file:%s?mode=ro" % path.replace("?", "%3f"), uri=True)
        db.execute("select count(*) from sqlite_master").fetchone()
    except sqlite3.DatabaseError as e:
        raise UsageError("%s: not a database (%s)" % (path, e))
    return db


def require_tables(db, path, names):
    have = {r[0] for r in db.execute("select name from sqlite_master where type = 'table'")}
    missing = [n for n in names if n not in have]
    if missing:
        raise UsageError("%s: not a %s database: no table %s" % (
            path, "study" if "param" in names else "run", ", ".join(missing)))


def run_title(db, run_id):
    row = db.execute("select network, config, seed from run where id = ?", (run_id,)).fetchone()
    network, config, seed = row
    return "%s, config %s, seed %s (run %s)" % (network, config or "General", seed, run_id)


def choose_run(db, path, wanted):
    if wanted is None:
        row = db.execute("select max(id) from run").fetchone()
        if row[0] is None:
            raise UsageError("%s: holds no run" % path)
        return row[0]
    if db.execute("select 1 from run where id = ?", (wanted,)).fetchone() is None:
        ids = [str(r[0]) for r in db.execute("select id from run order by id")]
        raise UsageError("%s: no run %s (runs: %s)" % (path, wanted, ", ".join(ids) or "none"))
    return wanted


def plot_series(db, args, size):
    require_tables(db, args.database, ["run", "series"])
    run_id = choose_run(db, args.database, args.run)
    recorded = [r[0] for r in db.execute(
        "select distinct name from series where run = ? order by rowid", (run_id,))]
    names = args.series.split(",") if args.series else recorded
    unknown = [n for n in names if n not in recorded]
    if unknown:
        raise UsageError("%s: run %s has no series %s (it has: %s)" % (
            args.database, run_id, ", ".join(unknown), ", ".join(recorded) or "none"))
    if not names:
        raise UsageError("%s: run %s has no series" % (args.database, run_id))
    width, height = size or (DEFAULT_WIDTH, PANEL_HEIGHT * len(names))
    fig, axes = pyplot().subplots(len(names), 1, sharex=True, squeeze=False,
                             figsize=(width / DPI, height / DPI), dpi=DPI)
    for ax, name in zip(axes[:, 0], names):
        rows = db.execute("select t, value from series where run = ? and name = ? order by t",
                          (run_id, name)).fetchall()
        ax.plot([r[0] for r in rows], [math.nan if r[1] is None else r[1] for r in rows],
                drawstyle="steps-post", linewidth=1)
        ax.set_title(name, fontsize="medium", loc="left")
        ax.set_ylabel(unit_of(name))
        ax.grid(True, alpha=0.3)
    axes[-1, 0].set_xlabel("simulated time (s)")
    fig.suptitle(run_title(db, run_id))
    return fig


def scalar_values(db, path, scalar_ref):
    # Module paths hold no colon; the first one ends the module.
    module, colon, name = scalar_ref.partition(":")
    if not colon:
        module, name = "", scalar_ref
    query = "select run, module, value from scalar where name = ?"
    params = [name]
    if module:
        query += " and module = ?"
        params.append(module)
    rows = db.execute(query, params).fetchall()
    if not rows:
        known = [r[0] for r in db.execute("select distinct name from scalar order by name")]
        raise UsageError("%s: no scalar %s (scalars: %s)" % (path, scalar_ref, ", ".join(known) or "none"))
    modules = sorted({r[1] for r in rows})
    if len(modules) > 1:
        raise UsageError("%s: scalar %s is held by several modules; name one as MODULE:%s (%s)" % (
            path, name, name, ", ".join(modules)))
    return {r[0]: r[2] for r in rows}


def param_values(db, path, var):
    rows = db.execute("select run, value from param where name = ?", (var,)).fetchall()
    if not rows:
        known = [r[0] for r in db.execute("select distinct name from param order by name")]
        raise UsageError("%s: the study has no variable %s (variables: %s)" % (
            path, var, ", ".join(known) or "none"))
    return dict(rows)


def text_of(value):
    """A variable's value as text: a whole number stored as a real reads as a whole number."""
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def sort_key(value):
    try:
        return (0, float(value), "")
    except (TypeError, ValueError):
        return (1, 0.0, str(value))


def pyplot():
    """matplotlib takes most of the start-up time: loaded once the input has been checked."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def mean_and_half_width(values):
    n = len(values)
    mean = sum(values) / n
    if n < 2:
        return mean, math.nan
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))
    from scipy import stats

    return mean, stats.t.ppf((1 + CONFIDENCE) / 2, n - 1) * sd / math.sqrt(n)


def warn_of_pooling(db, args, ys):
    """A point should average repetitions only; say so when it also mixes other variables."""
    shown = {args.x, args.group, REPETITION}
    values = {}
    for run, name, value in db.execute("select run, name, value from param"):
        if run in ys and name not in shown:
            values.setdefault(name, set()).add(value)
    mixed = sorted(name for name, seen in values.items() if len(seen) > 1)
    if mixed:
        print("kelvane-plot: warning: each point pools runs of every value of %s; "
              "use --group or a study that varies less" % ", ".join(mixed), file=sys.stderr)


def plot_study(db, args, size):
    require_tables(db, args.database, ["run", "scalar", "param"])
    ys = scalar_values(db, args.database, args.y)
    xs = param_values(db, args.database, args.x)
    groups = param_values(db, args.database, args.group) if args.group else {}
    points = {}
    for run, y in ys.items():
        if run in xs and y is not None:
            points.setdefault((groups.get(run), xs[run]), []).append(y)
    if not points:
        raise UsageError("%s: no run has both %s and %s" % (args.database, args.x, args.y))
    warn_of_pooling(db, args, ys)
    width, height = size or (DEFAULT_WIDTH, STUDY_HEIGHT)
    fig, ax = pyplot().subplots(figsize=(width / DPI, height / DPI), dpi=DPI)
    numeric = all(sort_key(x)[0] == 0 for _, x in points)
    if args.print_points:
        print("group,x,runs,mean,ci_low,ci_high")
    for group in sorted({g for g, _ in points}, key=sort_key):
        at = sorted((x for g, x in points if g == group), key=sort_key)
        summary = [mean_and_half_width(points[(group, x)]) for x in at]
        if args.print_points:
            for x, (mean, half) in zip(at, summary):
                print("%s,%s,%d,%r,%r,%r" % ("" if group is None else text_of(group), text_of(x),
                                             len(points[(group, x)]), mean, mean - half,
                                             mean + half))
        where = [float(x) for x in at] if numeric else list(range(len(at)))
        label = None if group is None else "%s = %s" % (args.group, text_of(group))
        ax.errorbar(where, [m for m, _ in summary], yerr=[0 if math.isnan(h) else h
                                                         for _, h in summary],
                    marker="o", capsize=4, label=label)
        if not numeric:
            ax.set_xticks(where, [text_of(x) for x in at])
    ax.set_xlabel(args.x)
    ax.set_ylabel("%s (mean, %d %% confidence interval)" % (args.y, round(CONFIDENCE * 100)))
    ax.grid(True, alpha=0.3)
    if args.group:
        ax.legend(title=args.group)
    fig.suptitle("%s against %s" % (args.y, args.x))
    return fig


def save(fig, output):
    """Writes under a temporary name beside the output, then renames: never a half image."""
    folder = os.path.dirname(os.path.abspath(output))
    fd, temporary = tempfile.mkstemp(prefix=".kelvane-plot-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            fig.savefig(f, format=FORMATS[os.path.splitext(output)[1].lower()], dpi=DPI)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="kelvane-plot", description="Plots of a run database or of a study database.")
    parser.add_argument("database", help="a run database, or a study database with --x")
    parser.add_argument("-o", "--output", required=True, help="the image, .png or .svg")
    parser.add_argument("--run", type=int, help="the run to plot (default: the latest)")
    parser.add_argument("--series", help="the series to plot, comma-separated (default: all)")
    parser.add_argument("--x", help="the study variable on the horizontal axis")
    parser.add_argument("--y", help="the scalar to plot, NAME or MODULE:NAME")
    parser.add_argument("--group", help="the study variable that makes one line per value")
    parser.add_argument("--size", help="the image size in pixels, WIDTHxHEIGHT")
    parser.add_argument("--print", dest="print_points", action="store_true",
                        help="with --x: also print each point as CSV on standard output "
                             "(an interval of one run is nan)")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        if os.path.splitext(args.output)[1].lower() not in FORMATS:
            raise UsageError("%s: the image must end in .png or .svg" % args.output)
        if (args.x is None) != (args.y is None):
            raise UsageError("--x and --y go together")
        if args.x is None and args.group:
            raise UsageError("--group needs --x and --y")
        if args.print_points and args.x is None:
            raise UsageError("--print lists the points of --x and --y")
        if args.x is not None and (args.run is not None or args.series):
            raise UsageError("--run and --series plot one run; --x and --y a study")
        if not os.path.isdir(os.path.dirname(os.path.abspath(args.output))):
            raise UsageError("%s: no such folder" % os.path.dirname(args.output))
        size = parse_size(args.size) if args.size else None
        db = open_database(args.database)
        fig = plot_study(db, args, size) if args.x else plot_series(db, args, size)
        save(fig, args.output)
    except UsageError as e:
        print("kelvane-plot: %s" % e, file=sys.stderr)
        return 2
    except (sqlite3.DatabaseError, OSError) as e:
        print("kelvane-plot: %s: %s" % (args.database, e), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
