#!/usr/bin/env python3
"""The shipped Varnish configuration in front of the running model: Varnish is started by the
test from deploy/varnish/kelvane-earth.vcl (only the backend port changed to the model's free
port) on a free port of its own, and 50 clients ask it for the snapshot ten times a second.
Every client is served throughout, and the model sees about one snapshot request per 100 ms."""
import http.client
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["KV_SOURCE_DIR"], "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

VCL = os.path.join(e2e.SOURCE_DIR, "deploy", "varnish", "kelvane-earth.vcl")
INI = os.path.join(e2e.NETWORKS, "kernel_model.ini")
VARNISHD = shutil.which("varnishd") or "/usr/sbin/varnishd"
SHIPPED_BACKEND_PORT = '.port = "4242";'
CLIENTS = 50
PERIOD = 0.1
DURATION = 3.0
KML_TYPE = "application/vnd.google-earth.kml+xml"
MODEL_REQUEST_LOG = "Received: GET /snapshot.kml"
# Lenient bounds for a loaded two-core machine; bench/ measures the real figures.
LONGEST_GAP = 1.0
MODEL_REQUESTS_PER_SECOND = 15
MIN_SHARE_SERVED = 0.8
STOP_TIMEOUT = 30


def viewer(port, results, index, start, stop):
    """Asks for the snapshot every PERIOD on one kept connection; records each reply's time."""
    times = []
    failures = []
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=e2e.WAIT_TIMEOUT)
    tick = start
    while time.monotonic() < stop:
        try:
            conn.request("GET", "/snapshot.kml")
            reply = conn.getresponse()
            body = reply.read()
            if reply.status != 200 or reply.getheader("Content-Type") != KML_TYPE:
                failures.append((reply.status, body[:100]))
            else:
                times.append(time.monotonic())
        except (OSError, http.client.HTTPException) as e:
            failures.append(repr(e))
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=e2e.WAIT_TIMEOUT)
        tick += PERIOD
        time.sleep(max(0.0, tick - time.monotonic()))  # the viewer's own pace
    conn.close()
    results[index] = (times, failures)


@unittest.skipUnless(os.path.exists(VARNISHD), "varnishd is not installed")
class VarnishTest(unittest.TestCase):
    def test_fifty_viewers_through_the_shipped_configuration(self):
        with e2e.RunningModel(INI, ["-c", "Endless"]) as model, \
                tempfile.TemporaryDirectory() as folder:
            with open(VCL) as f:
                shipped = f.read()
            self.assertIn(SHIPPED_BACKEND_PORT, shipped)
            vcl = os.path.join(folder, "kelvane-earth.vcl")
            with open(vcl, "w") as f:
                f.write(shipped.replace(SHIPPED_BACKEND_PORT, '.port = "%d";' % model.port))
            port = e2e.free_port()
            varnish = subprocess.Popen(
                [VARNISHD, "-F", "-j", "none", "-n", os.path.join(folder, "v"),
                 "-a", "127.0.0.1:%d" % port, "-f", vcl, "-s", "malloc,64m"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            try:
                e2e.wait_for_port(port, varnish)
                self.check_viewers(model, port)
            finally:
                varnish.send_signal(signal.SIGTERM)
                try:
                    varnish.wait(STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    varnish.kill()
                    varnish.wait()
                varnish.stdout.close()

    def check_viewers(self, model, port):
        results = [None] * CLIENTS
        start = time.monotonic()
        stop = start + DURATION
        before = model.stdout().count(MODEL_REQUEST_LOG)
        threads = [threading.Thread(target=viewer, args=(port, results, i, start, stop))
                   for i in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(DURATION + e2e.WAIT_TIMEOUT)
        elapsed = time.monotonic() - start
        reached_model = model.stdout().count(MODEL_REQUEST_LOG) - before
        expected = DURATION / PERIOD
        for i, result in enumerate(results):
            self.assertIsNotNone(result, "viewer %d did not finish" % i)
            times, failures = result
            self.assertEqual(failures, [], "viewer %d" % i)
            self.assertGreaterEqual(len(times), MIN_SHARE_SERVED * expected, "viewer %d" % i)
            gaps = [b - a for a, b in zip([start] + times, times + [stop])]
            self.assertLess(max(gaps), LONGEST_GAP, "viewer %d" % i)
        self.assertGreater(reached_model, 0)
        self.assertLessEqual(reached_model, MODEL_REQUESTS_PER_SECOND * elapsed)


if __name__ == "__main__":
    unittest.main()
