#!/usr/bin/env python3
"""Soak: the demo network in real time for a long while, under ApacheBench snapshot load and
misbehaving clients; checks that it stays alive, answers every well-formed request with a
complete KML document, keeps model time in step with the wall clock and the scheduler's event
lateness within its target, and does not grow."""
import argparse
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

REQUEST = b"GET /snapshot.kml HTTP/1.0\r\n\r\n"
KML_HEAD = b"HTTP/1.0 200 OK\r\nContent-Type: application/vnd.google-earth.kml+xml\r\n\r\n"
KML_TAIL = b"</Document>\n</kml>\n"
START_TIMEOUT = 60.0
CLIENT_TIMEOUT = 60.0
AB_CONCURRENCY = 10
# ab runs in rounds, so that one connection the kernel gives up on is counted and the load
# goes on; each round stops at its time limit, the count only has to be out of reach.
AB_ROUND_SECONDS = 30
AB_MAX_REQUESTS = 100000000
# A text that Server1 of the demo logs once per movement step of 0.2 s of model time.
STEP_TEXT = b"Sending Data from Server1 "
STEP_SECONDS = 0.2
# Model time may trail the wall clock by the log's flush period and one step; beyond this
# bound the model has fallen behind.
MAX_MODEL_LAG = 1.0
# The scheduler's own report at the end of the run, and its target under request load.
LATENESS_REPORT = re.compile(
    rb"cSocketRTScheduler: lateness p50 (\d+) us, p99 (\d+) us, max (\d+) us over (\d+) events\n")
MAX_LATENESS_P99_US = 2000
# Enough of the log's end to hold the report.
LOG_END_BYTES = 1 << 16
RSS_REFERENCE_SECONDS = 60.0
RSS_TOLERANCE = 0.10
CHECK_PERIOD = 0.5
GARBAGE_BYTES = 10 * 1024
# One misbehaving client every few seconds: a half header or an unread reply holds the one
# connection for the scheduler's timeouts (5 s by default), and the well-behaved clients wait.
MISCHIEF_PERIOD = 3.0
HOLD_SECONDS = 8.0


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


class Model:
    """The demo on its own port; its live log is read as it comes and timed."""

    def __init__(self, exe, ini, port):
        self.port = port
        self.proc = subprocess.Popen(
            [exe, "-f", ini, "-u", "cmdline", "--socketrtscheduler-port=%d" % port,
             "--socketrtscheduler-lateness-report=true"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.steps = 0
        self.tail = b""
        self.log_end = b""
        # (wall-clock moment, model time the log had shown by then)
        self.progress = []
        self.reader = threading.Thread(target=self._read_log, daemon=True)
        self.reader.start()
        self._wait_for_port()

    def _read_log(self):
        while chunk := self.proc.stdout.read1(1 << 16):
            now = time.monotonic()
            text = self.tail + chunk
            self.log_end = (self.log_end + chunk)[-LOG_END_BYTES:]
            self.steps += text.count(STEP_TEXT)
            # Keep a partial text for the next chunk, without counting a whole one twice.
            cut = max(len(text) - len(STEP_TEXT) + 1, text.rfind(STEP_TEXT) + len(STEP_TEXT))
            self.tail = text[cut:]
            if self.steps:
                self.progress.append((now, (self.steps - 1) * STEP_SECONDS))

    def _wait_for_port(self):
        try:
            e2e.wait_for_port(self.port, self.proc, START_TIMEOUT)
        except AssertionError as e:
            sys.exit("the model did not open its port: %s" % e)

    def lateness(self):
        """p50, p99, max (µs) and count from the scheduler's report, once the log has ended."""
        self.reader.join(START_TIMEOUT)
        m = LATENESS_REPORT.search(self.log_end)
        return tuple(int(v) for v in m.groups()) if m else None

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def lags(self):
        """How far model time trailed the wall clock at each log chunk, against the best."""
        offsets = [wall - model for wall, model in self.progress]
        best = min(offsets) if offsets else 0.0
        return [o - best for o in offsets]


def connect(port, receive_buffer=None):
    return e2e.connect(port, receive_buffer, CLIENT_TIMEOUT)


read_all = e2e.read_all

def snapshot_fault(reply):
    if not reply.startswith(KML_HEAD):
        return "bad head %r" % reply[:100]
    if not reply.endswith(KML_TAIL):
        return "incomplete (%d bytes)" % len(reply)
    try:
        ET.fromstring(reply[len(KML_HEAD):])
    except ET.ParseError as e:
        return "not well-formed: %s" % e
    return None


class Checker(threading.Thread):
    """A well-behaved client that fetches a snapshot now and then and checks all of it."""

    def __init__(self, port, until):
        super().__init__(daemon=True)
        self.port, self.until = port, until
        self.good, self.faults, self.seconds = 0, [], []

    def run(self):
        while time.monotonic() < self.until:
            start = time.monotonic()
            try:
                with connect(self.port) as s:
                    s.sendall(REQUEST)
                    fault = snapshot_fault(read_all(s))
            except OSError as e:
                fault = repr(e)
            self.seconds.append(time.monotonic() - start)
            if fault:
                self.faults.append(fault)
            else:
                self.good += 1
            time.sleep(CHECK_PERIOD)


def silent(port):
    with connect(port):
        time.sleep(HOLD_SECONDS)


def half_header(port):
    with connect(port) as s:
        s.sendall(b"GET /snapshot.kml HT")
        time.sleep(HOLD_SECONDS)


def garbage(port):
    with connect(port) as s:
        s.sendall(random.randbytes(GARBAGE_BYTES))
        try:
            read_all(s)
        except OSError:
            pass  # the server may reset a connection whose input it discards


def hang_up(port):
    with connect(port) as s:
        s.sendall(REQUEST)


def never_read(port):
    with connect(port, receive_buffer=4096) as s:
        s.sendall(REQUEST)
        time.sleep(HOLD_SECONDS)


MISCHIEF = [silent, half_header, garbage, hang_up, never_read]


class Mischief(threading.Thread):
    """Misbehaving clients in turn, each in a thread of its own, until the end of the soak."""

    def __init__(self, port, until):
        super().__init__(daemon=True)
        self.port, self.until = port, until
        self.counts = {f.__name__: 0 for f in MISCHIEF}
        self.threads = []

    def run(self):
        i = 0
        while time.monotonic() < self.until - HOLD_SECONDS:
            kind = MISCHIEF[i % len(MISCHIEF)]
            t = threading.Thread(target=self._one, args=(kind,), daemon=True)
            t.start()
            self.threads.append(t)
            i += 1
            time.sleep(MISCHIEF_PERIOD)

    def _one(self, kind):
        try:
            kind(self.port)
            self.counts[kind.__name__] += 1
        except OSError:
            self.counts[kind.__name__] += 1  # refused or reset: what such a client gets


def listen_overflows():
    """The machine's count of connections dropped because a listen queue was full."""
    with open("/proc/net/netstat") as f:
        lines = f.read().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            fields = dict(zip(names.split()[1:], values.split()[1:]))
            return int(fields.get("ListenOverflows", 0))
    return 0


class AbLoad(threading.Thread):
    """ApacheBench with 10 concurrent clients on /snapshot.kml, in rounds until the end."""

    def __init__(self, port, until):
        super().__init__(daemon=True)
        self.port, self.until = port, until
        self.complete = self.failed = self.non2xx = self.rounds = 0
        self.seconds = 0.0
        self.errors = []

    def run(self):
        while (left := self.until - time.monotonic()) >= 1:
            start = time.monotonic()
            p = subprocess.run(
                ["ab", "-l", "-q", "-c", str(AB_CONCURRENCY), "-t",
                 str(int(min(AB_ROUND_SECONDS, left))), "-n", str(AB_MAX_REQUESTS),
                 "-s", str(int(CLIENT_TIMEOUT)), "http://127.0.0.1:%d/snapshot.kml" % self.port],
                capture_output=True, text=True)
            self.seconds += time.monotonic() - start
            self.rounds += 1
            text = p.stdout + p.stderr
            if p.returncode != 0:
                self.errors.append(" ".join(text.strip().splitlines()[-2:]))
                self.failed += 1
                continue
            self.complete += int(self._number(text, "Complete requests"))
            self.failed += int(self._number(text, "Failed requests"))
            self.non2xx += int(self._number(text, "Non-2xx responses"))

    @staticmethod
    def _number(text, label):
        m = re.search(label + r":\s+([\d.]+)", text)
        return float(m.group(1)) if m else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--ini", required=True)
    parser.add_argument("--seconds", type=float, default=600.0)
    args = parser.parse_args()

    port = e2e.free_port()
    model = Model(args.exe, args.ini, port)
    start = time.monotonic()
    until = start + args.seconds
    reference_at = min(RSS_REFERENCE_SECONDS, args.seconds / 5)
    overflows_before = listen_overflows()
    ab, checker, mischief = AbLoad(port, until), Checker(port, until), Mischief(port, until)
    for t in (ab, checker, mischief):
        t.start()

    rss_reference = None
    while time.monotonic() < until and model.proc.poll() is None:
        time.sleep(1.0)
        if rss_reference is None and time.monotonic() - start >= reference_at:
            rss_reference = model.rss_kb()
    ab.join(AB_ROUND_SECONDS + 2 * CLIENT_TIMEOUT)
    checker.join(2 * CLIENT_TIMEOUT)
    for t in mischief.threads:
        t.join(2 * CLIENT_TIMEOUT)

    alive = model.proc.poll() is None
    rss_end = model.rss_kb() if alive else 0
    lags = model.lags()
    if alive:
        model.proc.send_signal(signal.SIGINT)
    code = model.proc.wait(timeout=60)
    overflows = listen_overflows() - overflows_before
    lateness = model.lateness()
    growth = (rss_end - rss_reference) / rss_reference if rss_reference else float("nan")

    print("soak: %.0f s of the demo network on port %d" % (args.seconds, port))
    print("  process alive at the end:      %s (exit code after SIGINT %d)" % (alive, code))
    print("  ab -l -c %d /snapshot.kml:     %d complete, %d failed, %d non-2xx, %.1f requests/s"
          " in %d rounds" % (AB_CONCURRENCY, ab.complete, ab.failed, ab.non2xx,
                             ab.complete / ab.seconds if ab.seconds else 0, ab.rounds))
    for error in ab.errors[:5]:
        print("  ab round ended early: " + error)
    print("  connections dropped by full listen queues on this machine meanwhile: %d" % overflows)
    print("  checked snapshots (complete, well-formed KML): %d good, %d faulty; "
          "fetch time p50 %.1f ms, max %.1f ms"
          % (checker.good, len(checker.faults), 1000 * percentile(checker.seconds, 0.5),
             1000 * max(checker.seconds, default=0)))
    print("  misbehaving clients:           " +
          ", ".join("%s %d" % kv for kv in mischief.counts.items()))
    print("  model time behind the wall clock (log-timed, includes the 0.2 s log flush):"
          " p50 %.0f ms, p99 %.0f ms, max %.0f ms (bound %.0f ms)"
          % (1000 * percentile(lags, 0.5), 1000 * percentile(lags, 0.99),
             1000 * max(lags, default=0), 1000 * MAX_MODEL_LAG))
    if lateness:
        print("  event lateness (the scheduler's report): p50 %d us, p99 %d us (bound %d us),"
              " max %d us over %d events" % (lateness[0], lateness[1], MAX_LATENESS_P99_US,
                                               lateness[2], lateness[3]))
    else:
        print("  event lateness: no report from the scheduler")
    print("  resident memory: %s kB after %.0f s, %d kB at the end (%+.1f %%, bound %.0f %%)"
          % (rss_reference, reference_at, rss_end, 100 * growth, 100 * RSS_TOLERANCE))
    for fault in checker.faults[:5]:
        print("  fault: " + fault)

    failures = []
    if not alive:
        failures.append("the process died: " + model.proc.stderr.read().decode()[-2000:])
    if ab.complete == 0 or ab.failed or ab.non2xx:
        failures.append("ab saw failed requests")
    if checker.faults or checker.good == 0:
        failures.append("snapshots faulty or missing")
    if not lags or max(lags) > MAX_MODEL_LAG:
        failures.append("model time fell behind the wall clock")
    if not lateness or lateness[3] == 0 or lateness[1] >= MAX_LATENESS_P99_US:
        failures.append("event lateness p99 missing or beyond the scheduler's target")
    if not rss_reference or abs(growth) > RSS_TOLERANCE:
        failures.append("resident memory changed by more than the bound")
    for f in failures:
        print("FAIL: " + f)
    print("soak: " + ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
