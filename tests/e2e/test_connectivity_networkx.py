#!/usr/bin/python3
"""The recorded connectivity series against networkx: a real small batch run records its link
periods and its series; at sampled times networkx rebuilds the graph from the `link` table and
must find the same components, largest component, degrees, isolated nodes and reach of every
group, exactly. The end-of-run scalars are checked against the tables they summarise."""
import json
import math
import os
import subprocess
import sys
import tempfile

try:
    import networkx as nx
except ImportError:  # Debian's modules load only under Debian's interpreter
    if sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    raise

SOURCE = os.environ["KV_SOURCE_DIR"]
EXE = os.environ["KV_EXE"]
SMALL_INI = os.path.join(SOURCE, "networks", "small.ini")
LIMIT = 30
INTERVAL = 0.2  # record-interval
TIME_STEP = 0.1  # of every node of the small network
SAMPLED_EVERY = 7  # check every 7th sample, so times from start to end are covered
RUN_TIMEOUT = 120


def query(db, sql):
    out = subprocess.run(["sqlite3", "-json", db, sql], capture_output=True, text=True,
                         timeout=RUN_TIMEOUT)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout) if out.stdout.strip() else []


def graph_at(nodes, periods, t):
    g = nx.Graph()
    g.add_nodes_from(nodes)
    g.add_edges_from((p["a"], p["b"]) for p in periods
                     if p["up"] <= t and (p["down"] is None or t < p["down"]))
    return g


def expected_series(g, nodes):
    n = g.number_of_nodes()
    components = list(nx.connected_components(g))
    values = {
        "links": g.number_of_edges(),
        "mean_degree": sum(d for _, d in g.degree()) / n,
        "components": len(components),
        "largest_component_share": max(len(c) for c in components) / n,
        "isolated_nodes": nx.number_of_isolates(g),
    }
    for grp in "ABCD":
        members = [i for i, r in nodes.items() if r == (grp, "mobile")]
        hub = [i for i, r in nodes.items() if r == (grp, "static")]
        if not members or not hub:
            values["reach_" + grp] = None
            continue
        joined = nx.node_connected_component(g, hub[0])
        values["reach_" + grp] = sum(m in joined for m in members) / len(members)
    return values


def check_series(db, run):
    nodes = {r["id"]: (r["grp"], r["kind"]) for r in query(
        db, "SELECT id, grp, kind FROM node WHERE run = %d" % run)}
    periods = query(db, "SELECT a, b, up, down FROM link WHERE run = %d" % run)
    rows = query(db, "SELECT name, t, value FROM series WHERE run = %d ORDER BY t" % run)
    by_time = {}
    for r in rows:
        by_time.setdefault(r["t"], {})[r["name"]] = r["value"]
    times = sorted(by_time)
    assert len(times) >= LIMIT / INTERVAL, len(times)
    checked = 0
    for t in times[::SAMPLED_EVERY] + [times[-1]]:
        want = expected_series(graph_at(nodes, periods, t), nodes)
        got = by_time[t]
        assert set(got) == set(want), (t, sorted(got))
        for name, value in want.items():
            if value is None or isinstance(value, int):
                assert got[name] == value, (t, name, got[name], value)
            else:
                assert math.isclose(got[name], value, rel_tol=1e-12), (t, name, got[name], value)
        checked += 1
    assert len({by_time[t]["links"] for t in times}) > 1, "the links never changed"
    return checked, times


def check_scalars(db, run, times):
    scalars = {(r["module"], r["name"]): r["value"] for r in query(
        db, "SELECT module, name, value FROM scalar WHERE run = %d" % run)}
    links = [r["value"] for r in query(
        db, "SELECT value FROM series WHERE run = %d AND name = 'links' ORDER BY t" % run)]
    net = "GoogleEarthNet"
    assert math.isclose(scalars[(net, "links.mean")], sum(links) / len(links))
    assert scalars[(net, "links.min")] == min(links) and scalars[(net, "links.max")] == max(links)
    assert min(links) <= scalars[(net, "links.time_weighted_mean")] <= max(links)
    periods = query(db, "SELECT up, down FROM link WHERE run = %d" % run)
    ended = sorted(p["down"] - p["up"] for p in periods if p["down"] is not None)
    assert scalars[(net, "links_up")] == len(periods)
    assert math.isclose(scalars[(net, "link_duration.mean")], sum(ended) / len(ended))
    middle = len(ended) // 2
    median = ended[middle] if len(ended) % 2 else (ended[middle - 1] + ended[middle]) / 2
    assert math.isclose(scalars[(net, "link_duration.median")], median)
    # Per step a server sends one message and a static node two (its own and its server's);
    # the steps at 0, 0.1, ..., the limit included.
    steps = round(LIMIT / TIME_STEP) + 1
    for k in range(1, 5):
        assert scalars[(net + ".Server%d" % k, "sent")] == steps, scalars
        assert scalars[(net + ".%sMobileStaticNode" % "ABCD"[k - 1], "sent")] == 2 * steps
    assert not any(m.startswith(net + ".AMobile[") for m, _ in scalars), "members send nothing"


def main():
    with tempfile.TemporaryDirectory() as folder:
        db = os.path.join(folder, "run.db")
        result = subprocess.run(
            [EXE, "-f", SMALL_INI, "-u", "cmdline", "--scheduler-class=cFastScheduler",
             "--cmdline-log=false", "--sim-time-limit=%d" % LIMIT, "--record-file=" + db],
            capture_output=True, text=True, timeout=RUN_TIMEOUT)
        assert result.returncode == 0, result.stderr
        run = query(db, "SELECT max(id) AS id FROM run")[0]["id"]
        checked, times = check_series(db, run)
        check_scalars(db, run, times)
        for name in ["links", "components", "reach_A"]:
            assert "series %s: mean " % name in result.stderr, result.stderr
        print("ok: %d sampled times of %d agree with networkx" % (checked, len(times)))


if __name__ == "__main__":
    main()
