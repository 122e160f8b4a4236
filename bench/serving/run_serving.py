#!/usr/bin/env python3
"""Many viewers of the running demo: 10 clients at 10 Hz straight to the model; 50 clients at
10 Hz through Varnish with the shipped configuration; and `ab -c 1` and `ab -c 10` (from one ab,
and spread over five) on the live snapshot, sent from a copy behind its header, in place, and
reused while the model has not changed, beside nginx serving the same bytes. Prints one line per
figure for bench/run-all.sh."""
import argparse
import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "model"))
sys.path.insert(0, os.path.join(ROOT, "bench", "httpserver"))
import e2e_support as e2e  # noqa: E402
from run_bench import NGINX_CONF, fetch  # noqa: E402

VCL = os.path.join(ROOT, "deploy", "varnish", "kelvane-earth.vcl")
SHIPPED_BACKEND_PORT = '.port = "4242";'
# Stamps each fetched object with the moment it arrived at Varnish, so viewers see its age.
FETCH_STAMP = ("sub vcl_backend_response {\n"
               "    set beresp.http.X-Fetched = std.time2real(now, 0.0);\n}\n")
PERIOD = 0.1
# ab -c 1: the best of three rounds of 3000.
SINGLE_REQUESTS, SINGLE_ROUNDS = 3000, 3
# The second model sends its snapshot from the buffer it builds it in.
IN_PLACE = "--kmlhttpserver-send-snapshot-in-place=true"
# The third sends the reply it built last while no model event has run since.
REUSED = "--kmlhttpserver-reuse-unchanged-snapshot=true"
# ab -c 10 once more, its connections spread over five ab processes of two each: a single ab
# reading these replies is itself the bottleneck at about the rate nginx reaches.
SPREAD_RUN, SPREAD_CLIENTS = (10, 20000), 5
# The 50-point trails (0.2 s steps) have grown full by then.
WARM_UP_SECONDS = 11.0
class Viewer(threading.Thread):
    """Asks for /snapshot.kml every PERIOD until `stop`; `keep` keeps one connection."""

    def __init__(self, port, start, stop, keep):
        super().__init__(daemon=True)
        self.port, self.begin, self.stop, self.keep = port, start, stop, keep
        self.times, self.ages, self.failures = [], [], 0

    def run(self):
        conn = None
        tick = self.begin
        time.sleep(max(0.0, tick - time.monotonic()))
        while time.monotonic() < self.stop:
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                conn.request("GET", "/snapshot.kml")
                reply = conn.getresponse()
                reply.read()
                if reply.status == 200:
                    self.times.append(time.monotonic())
                    fetched = reply.getheader("X-Fetched")
                    if fetched:
                        self.ages.append(time.time() - float(fetched))
                else:
                    self.failures += 1
            except (OSError, http.client.HTTPException):
                self.failures += 1
                conn = None
            if not self.keep and conn is not None:
                conn.close()
                conn = None
            tick += PERIOD
            time.sleep(max(0.0, tick - time.monotonic()))  # the viewer's own pace

    def longest_gap(self):
        marks = [self.begin] + self.times + [self.stop]
        return max(b - a for a, b in zip(marks, marks[1:]))


def run_viewers(port, count, seconds, keep):
    start = time.monotonic() + 0.2
    viewers = [Viewer(port, start, start + seconds, keep) for _ in range(count)]
    for v in viewers:
        v.start()
    for v in viewers:
        v.join(seconds + 60)
    return viewers


def report(label, viewers, seconds):
    rates = [len(v.times) / seconds for v in viewers]
    gaps = [v.longest_gap() for v in viewers]
    ages = [a for v in viewers for a in v.ages]
    print("%s: clients %d, lowest rate %.2f/s, longest gap %.0f ms, failures %d" % (
        label, len(viewers), min(rates), 1000 * max(gaps), sum(v.failures for v in viewers)))
    if ages:
        print("%s: content age max %.0f ms" % (label, 1000 * max(ages)))


def varnish_counter(folder, name):
    text = subprocess.run(["varnishstat", "-n", folder, "-1", "-f", name],
                          capture_output=True, text=True, check=True).stdout
    m = re.search(r"^%s\s+(\d+)" % re.escape(name), text, re.M)
    return int(m.group(1)) if m else 0


def through_varnish(model_port, count, seconds, tmp):
    with open(VCL) as f:
        vcl = f.read().replace(SHIPPED_BACKEND_PORT, '.port = "%d";' % model_port)
    # Before the shipped subroutine, whose return would end the stamping one.
    vcl = vcl.replace("vcl 4.1;\n", "vcl 4.1;\nimport std;\n" + FETCH_STAMP, 1)
    path = os.path.join(tmp, "bench.vcl")
    with open(path, "w") as f:
        f.write(vcl)
    folder = os.path.join(tmp, "varnish")
    port = e2e.free_port()
    varnish = subprocess.Popen([shutil.which("varnishd") or "/usr/sbin/varnishd", "-F", "-j",
                                "none", "-n", folder, "-a", "127.0.0.1:%d" % port, "-f", path,
                                "-s", "malloc,64m"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        e2e.wait_for_port(port, varnish)
        before = varnish_counter(folder, "MAIN.backend_req")
        viewers = run_viewers(port, count, seconds, keep=True)
        fetches = varnish_counter(folder, "MAIN.backend_req") - before
        report("varnish", viewers, seconds)
        print("varnish: model requests %.1f/s" % (fetches / seconds))
    finally:
        varnish.send_signal(signal.SIGTERM)
        varnish.wait(timeout=30)


def ab(port, requests, concurrency):
    # -l: the live snapshot's length changes from one request to the next.
    text = subprocess.run(["ab", "-q", "-l", "-n", str(requests), "-c", str(concurrency),
                           "http://127.0.0.1:%d/snapshot.kml" % port],
                          capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests per second:\s+([\d.]+)", text).group(1))
    connect_max = int(re.search(r"^Connect:\s+\d+\s+\d+\s+[\d.]+\s+\d+\s+(\d+)", text,
                                re.M).group(1))
    failed = int(re.search(r"Failed requests:\s+(\d+)", text).group(1))
    return rate, connect_max, failed


def ab_from_clients(port, requests, concurrency, clients):
    """The `concurrency` connections spread over `clients` ab processes running at once: one ab
    takes a processor of its own to read a large reply and so limits the rate it measures. The
    rate counts every request over the time the slowest client took."""
    runs = [subprocess.Popen(["ab", "-q", "-l", "-n", str(requests // clients), "-c",
                              str(concurrency // clients),
                              "http://127.0.0.1:%d/snapshot.kml" % port],
                             stdout=subprocess.PIPE, text=True) for _ in range(clients)]
    texts = [run.communicate()[0] for run in runs]
    if any(run.returncode for run in runs):
        sys.exit("ab failed on port %d" % port)
    seconds = max(float(re.search(r"Time taken for tests:\s+([\d.]+)", t).group(1))
                  for t in texts)
    done = sum(int(re.search(r"Complete requests:\s+(\d+)", t).group(1)) for t in texts)
    failed = sum(int(re.search(r"Failed requests:\s+(\d+)", t).group(1)) for t in texts)
    return done / seconds, failed


def best_rate(port, requests, concurrency, rounds):
    results = [ab(port, requests, concurrency) for _ in range(rounds)]
    return max(r[0] for r in results), max(r[1] for r in results), sum(r[2] for r in results)


def beside_nginx(models, tmp, runs):
    """ab on the live snapshot of each of `models` (name, port) and on nginx serving one such
    snapshot as a static file; `runs` is a list of (concurrency, requests, rounds), the best
    round counts."""
    _, body = fetch(models[0][1], "/snapshot.kml")
    print("snapshot bytes: %d" % len(body))
    www = os.path.join(tmp, "www")
    os.makedirs(www, mode=0o755)
    with open(os.path.join(www, "snapshot.kml"), "wb") as f:
        f.write(body)
    os.chmod(os.path.join(www, "snapshot.kml"), 0o644)
    port = e2e.free_port()
    with open(os.path.join(tmp, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(tmp=tmp, port=port))
    nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", tmp, "-c",
                              os.path.join(tmp, "nginx.conf")], stderr=subprocess.DEVNULL)
    try:
        e2e.wait_for_port(port, nginx)
        if fetch(port, "/snapshot.kml")[1] != body:
            sys.exit("nginx does not serve the same bytes")
        for concurrency, requests, rounds in runs:
            for name, p in models + [("nginx", port)]:
                rate, connect_max, failed = best_rate(p, requests, concurrency, rounds)
                print("ab -c %d %s: %.1f requests/s, connect max %d ms, failed %d" % (
                    concurrency, name, rate, connect_max, failed))
        concurrency, requests = SPREAD_RUN
        for name, p in models + [("nginx", port)]:
            rate, failed = ab_from_clients(p, requests, concurrency, SPREAD_CLIENTS)
            print("ab -c %d over %d clients %s: %.1f requests/s, failed %d" % (
                concurrency, SPREAD_CLIENTS, name, rate, failed))
    finally:
        nginx.send_signal(signal.SIGQUIT)
        nginx.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--ini", required=True)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--requests", type=int, default=20000)
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="kv-serving-")
    os.chmod(tmp, 0o755)
    model = e2e.RunningModel(args.ini, ["--cmdline-log=false"], exe=args.exe)
    in_place = e2e.RunningModel(args.ini, ["--cmdline-log=false", IN_PLACE], exe=args.exe)
    reused = e2e.RunningModel(args.ini, ["--cmdline-log=false", REUSED], exe=args.exe)
    try:
        time.sleep(WARM_UP_SECONDS)
        report("direct", run_viewers(model.port, 10, args.seconds, keep=False), args.seconds)
        through_varnish(model.port, 50, args.seconds, tmp)
        beside_nginx([("live", model.port), ("live in place", in_place.port),
                      ("live reused", reused.port)], tmp,
                     [(1, SINGLE_REQUESTS, SINGLE_ROUNDS), (10, args.requests, 1)])
    finally:
        reused.stop()
        in_place.stop()
        model.stop()


if __name__ == "__main__":
    main()
