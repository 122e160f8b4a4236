#!/usr/bin/env bash
# Runs every benchmark (make bench) and prints one table: each of our figures beside the anchor
# measured in the same run (nginx, ns-3, a string-stream build, linear growth) and their ratio.
# KV_BUILD_DIR selects the build (default: build); the raw outputs stay in a temporary folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${KV_BUILD_DIR:-$root/build}" && pwd)"
out="$(mktemp -d /tmp/kv-bench-XXXXXX)"
chmod 755 "$out"

need() {
    [ -x "$build/$1" ] || { echo "missing $build/$1: build the benchmarks first" >&2; exit 1; }
}
for program in kelvane-earth eventrate bare_eventrate ns3_eventrate rtlateness kmlbench bench_snapshot \
    kv_bench_httpserver bench_stats ns3_batchwalk bench_trace bench_cpu_spin; do
    need "$program"
done
for tool in ab nginx varnishd; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
        { echo "$tool is missing: apt-get install -y apache2-utils nginx varnish" >&2; exit 1; }
done

step() { echo "== $1" >&2; }
# A benchmark that misses one of its own targets exits non-zero; its figures still go in.
measure() {
    local file="$1"; shift
    "$@" >"$out/$file" || echo "(exit code $?)" >>"$out/$file"
}

step "the live demo: viewers straight and through Varnish, ab -c 1 and -c 10 beside nginx (about 90 s)"
measure serving.txt python3 "$root/bench/serving/run_serving.py" --exe "$build/kelvane-earth" \
    --ini "$root/networks/demo.ini"

step "serving alone: 100 fixed providers against nginx"
measure httpserver.txt python3 "$root/bench/httpserver/run_bench.py" \
    --server "$build/kv_bench_httpserver"

step "real-time lateness against ns-3's real-time simulator"
measure rtlateness.txt "$build/rtlateness"

step "event rate, 1,000 self-timer modules, against ns-3's default simulator"
measure eventrate.txt "$build/eventrate" 1000 3
measure ns3_eventrate.txt "$build/ns3_eventrate" 1000 3
measure bare_eventrate.txt "$build/bare_eventrate" 1000 3

step "snapshot build time by network size"
measure snapshot.txt "$build/bench_snapshot"

step "KML builders against string streams"
measure kmlbench.txt "$build/kmlbench"

step "connectivity statistics per sample by network size, and their share of a batch run"
measure stats.txt "$build/bench_stats"
measure stats_share.txt "$root/bench/stats/batch_share.py" "$build" "$root"

step "batch run of the 88-node demo, recording off and on, against the same walk on ns-3"
measure batch.txt python3 "$root/bench/batch/run_batch.py" "$build" "$root"

step "trace parsing per format, 300 vehicles over an hour, and the memory of a trace run"
measure trace.txt "$build/bench_trace" 300 3600
measure trace_memory.txt "$root/bench/trace/memory.py" "$build" "$root"

step "map page refresh rate in headless Chromium, 1 and 3 pages (about 70 s)"
KV_EXE="$build/kelvane-earth" measure mappage.txt node "$root/bench/mappage/measure_pages.mjs" 30

step "map page on 1,000 and 10,000 nodes: the change feed against the full snapshot (about 90 s)"
KV_EXE="$build/kelvane-earth" measure mapchanges.txt node "$root/bench/mappage/measure_changes.mjs" 10

step "a study of 16 batch runs: -j 1 against -j N, the host's ceiling, and as a Slurm job array (about 50 s)"
measure study.txt /usr/bin/python3 "$root/bench/study/run_bench.py" "$build" "$root"

python3 - "$out" <<'EOF'
# Reads the raw outputs and prints the table in Markdown.
import os, platform, re, subprocess, sys
out = sys.argv[1]

def text(name):
    with open(os.path.join(out, name)) as f:
        return f.read()

def number(name, pattern):
    m = re.search(pattern, text(name), re.M)
    if not m:
        sys.exit("%s: no match for %r" % (name, pattern))
    return float(m.group(1))

rows = []

def row(what, ours, anchor, anchor_name, unit, target, met):
    rows.append((what, ours, anchor, anchor_name, unit, ours / anchor if anchor else float("nan"),
                 target, "met" if met else "MISSED"))

# The serving options beside nginx in one run of ab, each aiming at nginx's own rate.
SERVING_OPTIONS = (("in place", "kmlhttpserver-send-snapshot-in-place"),
                   ("reused", "kmlhttpserver-reuse-unchanged-snapshot"))

def ab_rate(run):
    """The rate of one server in the ab run `run` ("-c 1", "-c 10", "-c 10 over 5 clients")."""
    return lambda server: number("serving.txt", r"^ab %s %s: ([\d.]+) requests/s" % (
        re.escape(run), re.escape(server)))

def option_rows(rate_of, nginx_rate):
    for label, option in SERVING_OPTIONS:
        rate = rate_of("live " + label)
        row("the same, " + option, rate, nginx_rate, "nginx, same bytes, 1 worker", "req/s",
            ">= 1", rate >= nginx_rate)

demo = number("serving.txt", r"^ab -c 1 live: ([\d.]+) requests/s")
nginx = number("serving.txt", r"^ab -c 1 nginx: ([\d.]+) requests/s")
kb = number("serving.txt", r"^snapshot bytes: (\d+)") / 1024
row("live /snapshot.kml, 88-node demo (%.0f KB), ab -c 1 -l" % kb, demo, nginx,
    "nginx, same bytes, 1 worker", "req/s", ">= 0.5", demo >= 0.5 * nginx)
option_rows(ab_rate("-c 1"), nginx)
served = number("httpserver.txt", r"^KmlHttpServer:\s+([\d.]+)")
nginx_served = number("httpserver.txt", r"^nginx:\s+([\d.]+)")
row("serving alone, 100 fixed 3 KB fragments, ab -c 1", served, nginx_served,
    "nginx, same bytes, 1 worker", "req/s", ">= 0.8", served >= 0.8 * nginx_served)

def viewers(label):
    m = re.search(r"^%s: clients (\d+), lowest rate ([\d.]+)/s, longest gap (\d+) ms" % label,
                  text("serving.txt"), re.M)
    if not m:
        sys.exit("serving: no line %r" % label)
    return int(m.group(1)), float(m.group(2)), float(m.group(3))

count, low, gap = viewers("direct")
row("%d viewers at 10 Hz straight to the demo: lowest rate" % count, low, 10.0,
    "the 10/s they ask for", "/s", ">= 0.99", low >= 9.9)
row("%d viewers at 10 Hz straight to the demo: longest gap" % count, gap, 150.0,
    "the 150 ms goal", "ms", "< 1", gap < 150)
count, low, gap = viewers("varnish")
row("%d viewers at 10 Hz through Varnish: lowest rate" % count, low, 10.0,
    "the 10/s they ask for", "/s", ">= 0.95", low >= 9.5)
row("%d viewers at 10 Hz through Varnish: longest gap" % count, gap, 200.0,
    "the 200 ms goal", "ms", "< 1", gap < 200)
age = number("serving.txt", r"^varnish: content age max (\d+) ms")
row("content age behind Varnish, max", age, 150.0, "the 150 ms goal", "ms", "< 1", age < 150)
fetches = number("serving.txt", r"^varnish: model requests ([\d.]+)/s")
row("snapshot requests reaching the model behind Varnish", fetches, 12.0, "the 12/s bound",
    "/s", "<= 1", fetches <= 12)
live = number("serving.txt", r"^ab -c 10 live: ([\d.]+) requests/s")
nginx_c10 = number("serving.txt", r"^ab -c 10 nginx: ([\d.]+) requests/s")
row("live /snapshot.kml, 88-node demo, ab -c 10", live, nginx_c10,
    "nginx, same bytes, 1 worker", "req/s", ">= 0.5", live >= 0.5 * nginx_c10)
option_rows(ab_rate("-c 10"), nginx_c10)
# The same 10 connections spread over several ab processes, so that the client is not the
# bottleneck.
clients = int(number("serving.txt", r"^ab -c 10 over (\d+) clients nginx:"))
spread = ab_rate("-c 10 over %d clients" % clients)
row("live /snapshot.kml, ab -c 10 over %d clients" % clients, spread("live"), spread("nginx"),
    "nginx, same bytes, 1 worker", "req/s", ">= 0.5", spread("live") >= 0.5 * spread("nginx"))
option_rows(spread, spread("nginx"))
connect = number("serving.txt", r"^ab -c 10 live: .*connect max (\d+) ms")
row("live /snapshot.kml, ab -c 10: longest connect", connect, 1000.0,
    "a dropped SYN's 1 s retry", "ms", "< 1", connect < 1000)

def lateness(run):
    m = re.search(r"^%s\s+\d+\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)" % re.escape(run),
                  text("rtlateness.txt"), re.M)
    if not m:
        sys.exit("rtlateness: no row %r" % run)
    return [float(v) for v in m.groups()]

ours_idle, ours_load, ns3_rt = (lateness("cSocketRTScheduler idle"),
                                lateness("cSocketRTScheduler load"), lateness("ns-3 real-time idle"))
for i, (label, target, factor) in enumerate([("p50", "<= 0.25", 0.25), ("p99", "<= 1", 1.0),
                                             ("max", "<= 1", 1.0)]):
    row("real-time lateness %s, 100 timers every 10 ms, idle" % label, ours_idle[i], ns3_rt[i],
        "ns-3 real-time simulator", "µs", target,
        ours_idle[i] <= factor * ns3_rt[i])
row("real-time lateness p99, a request every 10 ms", ours_load[1], ns3_rt[1],
    "ns-3 real-time, idle", "µs", "< 2000 µs", ours_load[1] < 2000)
rate = number("eventrate.txt", r"^events per second: (\d+)")
ns3_rate = number("ns3_eventrate.txt", r"^events per second: (\d+)")
row("events/s, fast scheduler, 1,000 self-timer modules", rate, ns3_rate,
    "ns-3 default simulator", "events/s", ">= 2", rate >= 2 * ns3_rate)
bare_rate = number("bare_eventrate.txt", r"^events per second: (\d+)")
row("events/s, fast scheduler, 1,000 self-timer modules", rate, bare_rate,
    "bare std::priority_queue loop", "events/s", ">= 1", rate >= bare_rate)

snap = re.findall(r"^\s*(\d+)\s+([\d.]+)\s+([\d.]+)\s+[\d.]+\s+[\d.]+\s+[\d.]+\s+([\d.]+)",
                  text("snapshot.txt"), re.M)
previous = None
for nodes, cold, warm, kbytes in snap:
    nodes, cold = int(nodes), float(cold)
    if previous:
        # Linear growth from the previous size; the ratio is the time factor per doubling of n.
        linear = previous[1] * nodes / previous[0]
        doublings = __import__("math").log2(nodes / previous[0])
        per_doubling = (cold / previous[1]) ** (1 / doublings)
        rows.append(("snapshot build, %d nodes (%.0f KB), every node moved" % (nodes, float(kbytes)),
                     cold, linear, "linear from %d nodes" % previous[0], "ms", per_doubling,
                     "<= 2.2 per doubling", "met" if per_doubling <= 2.2 else "MISSED"))
    else:
        rows.append(("snapshot build, %d nodes (%.0f KB), every node moved" % (nodes, float(kbytes)),
                     cold, float("nan"), "-", "ms", float("nan"), "-", ""))
    previous = (nodes, cold)
# The build times the snapshot path is to reach, beside the linear growth.
SNAPSHOT_GOALS_MS = {88: 0.2, 10000: 20.0}
for nodes, cold, warm, kbytes in snap:
    goal = SNAPSHOT_GOALS_MS.get(int(nodes))
    if goal:
        row("snapshot build, %s nodes, every node moved" % nodes, float(cold), goal,
            "the goal", "ms", "<= 1", float(cold) <= goal)

STATS_GRID_FROM = 256
stats = re.findall(r"^\s*(\d+)\s+(\d+)\s+[\d.]+\s+([\d.]+)\s+([\d.]+)\s+[\d.]+$",
                   text("stats.txt"), re.M)
previous = None
for nodes, links, metrics, sample in stats:
    nodes, sample = int(nodes), float(sample)
    what = "connectivity statistics per sample, %d nodes (%s links)" % (nodes, links)
    # Below a few hundred nodes the controller scans all pairs, faster than its grid there:
    # linearity is judged from the grid's sizes on.
    if previous and previous[0] < STATS_GRID_FROM:
        per_doubling = (sample / previous[1]) ** (1 / __import__("math").log2(nodes / previous[0]))
        rows.append((what, sample, previous[1] * nodes / previous[0],
                     "linear from %d nodes (all pairs)" % previous[0], "µs", per_doubling, "-", ""))
    elif previous:
        per_doubling = (sample / previous[1]) ** (1 / __import__("math").log2(nodes / previous[0]))
        rows.append((what, sample, previous[1] * nodes / previous[0],
                     "linear from %d nodes" % previous[0], "µs", per_doubling,
                     "<= 2.2 per doubling", "met" if per_doubling <= 2.2 else "MISSED"))
    else:
        rows.append((what, sample, float("nan"), "-", "µs", float("nan"), "-", ""))
    previous = (nodes, sample)

share = number("stats_share.txt", r"^statistics share percent: ([\d.]+)")
rows.append(("connectivity statistics, share of the 88-node demo's recorded 600 s batch run",
             share, float("nan"), "-", "%", float("nan"), "< 10 %",
             "met" if share < 10 else "MISSED"))

TRACE_MEMORY_BOUND_KB = 8192
TRACE_FORMATS = (("fcd", "SUMO FCD", "libxml2's reader alone", 0.3),
                 ("ns2", "ns-2 mobility", "reading the lines alone", 0.05),
                 ("rundb", "run database", "the SQL query alone", 0.5))
for key, name, bare_name, target in TRACE_FORMATS:
    line = re.search(r"^%s \(([\d.]+) MB, \d+ samples\): reader ([\d.]+) samples/s, bare .*? "
                     r"([\d.]+) samples/s, summary [\d.]+ samples/s, replay ([\d.]+) samples/s, "
                     r"replay peak (\d+) kB" % key, text("trace.txt"), re.M)
    if not line:
        sys.exit("trace.txt: no line for %s" % key)
    megabytes, reader, bare, replayed, peak = (float(v) for v in line.groups())
    row("trace parsing, %s of 300 vehicles x 1 h (%.0f MB)" % (name, megabytes), reader, bare,
        bare_name, "samples/s", ">= %g" % target, reader >= target * bare)
    # Bounded whatever the file's size: a timestep or two ahead, plus SQLite's own caches.
    rows.append(("trace replay memory, %s, whole hour" % name, peak, megabytes * 1024,
                 "the file's size", "kB", peak / (megabytes * 1024), "< 8 MB",
                 "met" if peak < TRACE_MEMORY_BOUND_KB else "MISSED"))
walk_peak = number("trace_memory.txt", r"^random-walk run peak kB: (\d+)")
trace_peak = number("trace_memory.txt", r"^trace run peak kB: (\d+)")
row("peak memory, 88-node demo's recording replayed as a trace, 600 s batch", trace_peak,
    walk_peak, "the random-walk run it recorded", "kB", "<= 2", trace_peak <= 2 * walk_peak)

builders = number("kmlbench.txt", r"^builders returning strings\s+(\d+) ns/node")
streams = number("kmlbench.txt", r"^string streams, one per fragment\s+(\d+) ns/node")
row("KML builders, one node's fragments", builders, streams, "string-stream build",
    "ns/node", "<= 0.33", builders * 3 <= streams)

def batch(label):
    m = re.search(r"^%s: (\d+) simulated s per wall s, (\d+) events/s" % label, text("batch.txt"),
                  re.M)
    if not m:
        sys.exit("batch.txt: no line %r" % label)
    return float(m.group(1)), float(m.group(2))

ns3_speed, ns3_events = batch("ns-3")
for label in ("recording off", "recording on"):
    speed, events = batch(label)
    row("batch demo 600 s, %s: simulated s per wall s" % label, speed, ns3_speed,
        "ns-3, same walk, CSV out", "x real time", ">= 2 and >= 2000x" if label.endswith("on")
        else "-", speed >= 2 * ns3_speed and speed >= 2000 if label.endswith("on") else True)
    row("batch demo 600 s, %s: events/s" % label, events, ns3_events, "ns-3, same walk",
        "events/s", "-", True)
rss_short = number("batch.txt", r"^rss at 60 simulated s: (\d+) KiB")
rss_long = number("batch.txt", r"^rss at 3600 simulated s: (\d+) KiB")
row("recorded batch run peak RSS at 3600 simulated s", rss_long / 1024, rss_short / 1024,
    "the same at 60 simulated s", "MiB", "<= 1.1 (flat)", rss_long <= 1.1 * rss_short)
db_size = number("batch.txt", r"^database MB per simulated hour: ([\d.]+)")
rows.append(("run database size per simulated hour, 88-node demo", db_size, float("nan"), "-",
             "MB", float("nan"), "-", ""))

for pages in (1, 3):
    rate = number("mappage.txt", r"^pages %d: rate ([\d.]+)" % pages)
    gap = number("mappage.txt", r"^pages %d: .*longest gap ([\d.]+) ms" % pages)
    row("map page snapshots shown/s, 88-node demo, %d page(s), 30 s" % pages, rate, 10.0,
        "the page's 10/s cadence", "/s", ">= 9.5", rate >= 9.5)
    row("map page longest gap, 88-node demo, %d page(s), 30 s" % pages, gap, 250.0,
        "the 250 ms goal", "ms", "< 1", gap < 250)

def map_feed(nodes, feed):
    m = re.search(r"^map %d %s: ([\d.]+)/s (\d+)/s" % (nodes, feed), text("mapchanges.txt"), re.M)
    if not m:
        sys.exit("mapchanges.txt: no line for %d nodes, %s" % (nodes, feed))
    return float(m.group(1)), float(m.group(2))

for nodes in (1000, 10000):
    changes_rate, changes_bytes = map_feed(nodes, "changes")
    snapshot_rate, snapshot_bytes = map_feed(nodes, "snapshot")
    row("map page refreshes/s, %d nodes, change feed" % nodes, changes_rate, snapshot_rate,
        "the same page on the full snapshot", "/s", ">= 2 /s", changes_rate >= 2)
    row("bytes/s per viewer, %d nodes, change feed" % nodes, changes_bytes, snapshot_bytes,
        "the full snapshot, at its own rate", "B/s", "-", True)

cores = number("study.txt", r"^cores: (\d+)")
jobs = number("study.txt", r"^jobs: (\d+)")
speedup = number("study.txt", r"^speed-up: ([\d.]+)")
row("study of 16 batch runs, speed-up of -j %d over -j 1 (%d cores)" % (jobs, cores), speedup,
    jobs, "N, the ideal", "x", ">= 0.8", speedup >= 0.8 * jobs)
# What the host gives at N at once, printed beside the goal: the same runs started bare, and 16
# CPU-bound loops of about a run's length (no code of ours).
bare_speedup = number("study.txt", r"^bare runs' speed-up, xargs -P 1 over -P \d+: ([\d.]+)")
ceiling = number("study.txt", r"^host ceiling, cpu spin -P 1 over -P \d+: ([\d.]+)")
rows.append(("the same 16 runs started bare by xargs, speed-up of -P %d over -P 1" % jobs,
             bare_speedup, jobs, "N, the ideal", "x", bare_speedup / jobs, "-", ""))
rows.append(("the host's ceiling: 16 CPU-bound loops, speed-up of -P %d over -P 1" % jobs,
             ceiling, jobs, "N, the ideal", "x", ceiling / jobs, "-", ""))
rows.append(("study speed-up against the host's ceiling", speedup, ceiling,
             "16 CPU-bound loops, same N", "x", speedup / ceiling, "-", ""))
parallel = number("study.txt", r"^wall -j %d: ([\d.]+) s" % jobs)
bare = number("study.txt", r"^wall xargs -P %d, no merges: ([\d.]+) s" % jobs)
rows.append(("study of 16 batch runs, wall at -j %d, merged" % jobs, parallel, bare,
             "xargs -P %d, no merges" % jobs, "s", parallel / bare, "-", ""))
if re.search(r"^slurm overhead per run", text("study.txt"), re.M):
    overhead = number("study.txt", r"^slurm overhead per run: ([\d.]+) s")
    rows.append(("Slurm job array %%%d + merge job, overhead per run" % jobs, overhead,
                 parallel / 16, "the local -j N wall per run", "s", overhead / (parallel / 16),
                 "-", ""))

cpu = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read())
print("Machine: %s, nproc %d, %s, load average %s" % (
    cpu.group(1) if cpu else platform.processor(), os.cpu_count(), platform.platform(),
    " ".join("%.2f" % v for v in os.getloadavg())))
print()
print("| benchmark | ours | anchor | anchor is | unit | ratio ours/anchor | target | |")
print("|---|---:|---:|---|---|---:|---|---|")
def fmt(v):
    if v != v:
        return "-"
    for limit, form in ((1, "%.3f"), (10, "%.2f"), (1000, "%.1f")):
        if abs(v) < limit:
            return form % v
    return "%.0f" % v
for what, ours, anchor, name, unit, ratio, target, met in rows:
    print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
        what, fmt(ours), fmt(anchor), name, unit, "-" if ratio != ratio else "%.2f" % ratio,
        target, met))
print()
print("Raw outputs: " + out)
EOF
