#!/usr/bin/env python3
"""Many and hostile clients on the model's one port, over raw sockets: a trickling crowd, bare
LF line ends, clients that keep their socket after the reply, a burst of connects, running out
of descriptors, and a model slower than real time. Each case runs the real executable on a
port of its own and checks that a normal client is still served."""
import os
import resource
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["KV_SOURCE_DIR"], "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

INI = os.path.join(e2e.NETWORKS, "kernel_model.ini")
OVERLOADED_INI = os.path.join(e2e.NETWORKS, "model_overloaded.ini")
REQUEST = b"GET /snapshot.kml HTTP/1.0\r\n\r\n"
KML_HEAD = b"HTTP/1.0 200 OK\r\nContent-Type: application/vnd.google-earth.kml+xml\r\n\r\n"
CLIENT_TIMEOUT = 30.0
# A normal client among hostile ones: each of them alone held the port for 1 to 5 s before.
SERVED_WITHIN = 1.0
# The next client after clients that keep their sockets: one alone held it for 1 s before.
AFTER_KEPT_SOCKETS_WITHIN = 0.5
TRICKLERS = 200
TRICKLE_PERIOD = 1.0
KEEPERS = 8
BURST = 20
# The kernel retries a dropped connection attempt after 1 s; a connect below it was not dropped.
NO_RETRY_BELOW = 0.9
DESCRIPTOR_LIMIT = 48
DESCRIPTOR_HOGS = 80
SHORTAGE_LOG = "cSocketRTScheduler: accept() failed: Too many open files"
# The server's pause between accept attempts while short of descriptors, and how many of them
# the shortage is watched for.
ACCEPT_PAUSE = 0.1
SHORTAGE_PAUSES_WATCHED = 4


def connect(port):
    return e2e.connect(port, timeout=CLIENT_TIMEOUT)


read_all = e2e.read_all


def timed_snapshot(port, request=REQUEST):
    """The reply to `request` on a fresh connection, and the seconds it took."""
    start = time.monotonic()
    with connect(port) as s:
        s.sendall(request)
        reply = read_all(s)
    return reply, time.monotonic() - start


class Trickler(threading.Thread):
    """Holds many connections that each send one byte of a header every second."""

    def __init__(self, port, count):
        super().__init__(daemon=True)
        self.sockets = [connect(port) for _ in range(count)]
        self.stop = threading.Event()

    def run(self):
        header = b"GET /snapshot.kml HTTP/1.0\r\nX-Slow: " + b"s" * 4000
        sent = 0
        while not self.stop.wait(TRICKLE_PERIOD):
            for s in self.sockets:
                try:
                    s.send(header[sent:sent + 1])
                except OSError:
                    pass  # closed to make way: that is the point
            sent += 1

    def close(self):
        self.stop.set()
        self.join(CLIENT_TIMEOUT)
        for s in self.sockets:
            s.close()


def case_tricklers(test, model):
    trickler = Trickler(model.port, TRICKLERS)
    trickler.start()
    try:
        # Let every trickler send a byte or two, so that all hold unfinished requests.
        e2e.wait_until(lambda: model.stdout().count("received 1 bytes") >= TRICKLERS // 4,
                       "the tricklers to start")
        reply, seconds = timed_snapshot(model.port)
    finally:
        trickler.close()
    test.assertTrue(reply.startswith(KML_HEAD), reply[:200])
    test.assertLess(seconds, SERVED_WITHIN)


def case_bare_lf(test, model):
    reply, _ = timed_snapshot(model.port, b"GET /snapshot.kml HTTP/1.0\n\n")
    test.assertTrue(reply.startswith(KML_HEAD), reply[:200])


def case_kept_sockets(test, model):
    keepers = []
    try:
        for _ in range(KEEPERS):
            s = connect(model.port)
            s.sendall(REQUEST)
            test.assertTrue(read_all(s).startswith(KML_HEAD))
            keepers.append(s)  # read to the end, never closed
        reply, seconds = timed_snapshot(model.port)
    finally:
        for s in keepers:
            s.close()
    test.assertTrue(reply.startswith(KML_HEAD), reply[:200])
    test.assertLess(seconds, AFTER_KEPT_SOCKETS_WITHIN)


def case_burst(test, model):
    barrier = threading.Barrier(BURST)
    results = [None] * BURST

    def client(i):
        barrier.wait()
        start = time.monotonic()
        with connect(model.port) as s:
            connected = time.monotonic() - start
            s.sendall(REQUEST)
            results[i] = (connected, read_all(s))

    threads = [threading.Thread(target=client, args=(i,)) for i in range(BURST)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(CLIENT_TIMEOUT)
    for i, result in enumerate(results):
        test.assertIsNotNone(result, "client %d got nothing" % i)
        connected, reply = result
        test.assertTrue(reply.startswith(KML_HEAD), "client %d: %r" % (i, reply[:200]))
        test.assertLess(connected, NO_RETRY_BELOW, "client %d's connect was retried" % i)


def case_descriptors_run_out(test, model):
    hogs = []
    try:
        for _ in range(DESCRIPTOR_HOGS):
            hogs.append(connect(model.port))
        model.wait_for_log(SHORTAGE_LOG)
        # Once per shortage, not once per pause: counted while the hogs still hold every
        # descriptor, over several pauses. Once they close, the server accepts the ones still
        # queued while the rest are being closed, which may be a real second shortage.
        time.sleep(SHORTAGE_PAUSES_WATCHED * ACCEPT_PAUSE)
        test.assertEqual(model.stdout().count(SHORTAGE_LOG), 1)
    finally:
        for s in hogs:
            s.close()
    reply, _ = timed_snapshot(model.port)
    test.assertTrue(reply.startswith(KML_HEAD), reply[:200])
    test.assertTrue(model.running())


def case_overloaded_model(test, model):
    for _ in range(3):
        reply, seconds = timed_snapshot(model.port)
        test.assertTrue(reply.startswith(KML_HEAD), reply[:200])
        test.assertLess(seconds, SERVED_WITHIN)


def start_model(ini, extra, limited):
    """The running model; with `limited`, it inherits a low descriptor limit that this process
    sets only for the moment of starting it."""
    if not limited:
        return e2e.RunningModel(ini, extra)
    saved = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, saved[1]))
    try:
        model = e2e.RunningModel(ini, extra, wait=False)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, saved)
    try:
        e2e.wait_for_port(model.port, model.proc)
    except AssertionError:
        model.kill()
        raise
    return model


# (case, configuration, extra command line, descriptor limit, scenario)
CASES = [
    ("200 tricklers and one normal client", INI, ["-c", "Endless"], False, case_tricklers),
    ("a request with bare LF line ends", INI, ["-c", "Endless"], False, case_bare_lf),
    ("8 clients keep their sockets after the reply", INI, ["-c", "Endless"], False,
     case_kept_sockets),
    ("20 connects at once", INI, ["-c", "Endless"], False, case_burst),
    ("descriptors run out", INI, ["-c", "Endless"], True, case_descriptors_run_out),
    ("a model slower than real time", OVERLOADED_INI, [], False, case_overloaded_model),
]


class ManyClientsTest(unittest.TestCase):
    def test_a_normal_client_is_served_among_hostile_ones(self):
        for name, ini, extra, limited, scenario in CASES:
            with self.subTest(name):
                with start_model(ini, extra, limited) as model:
                    scenario(self, model)
                    self.assertTrue(model.running(), model.stderr()[-2000:])


if __name__ == "__main__":
    unittest.main()
