#!/usr/bin/env python3
"""A client that asks for a snapshot larger than the sockets hold and then never reads, or reads
a few bytes a second, does not stop the model: model time keeps advancing, the stalled reply is
dropped after the send timeout, and another client keeps getting complete snapshots."""
import os
import signal
import socket
import sys
import threading
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.environ["KV_SOURCE_DIR"], "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

INI = os.path.join(e2e.NETWORKS, "reliability_large.ini")
START_TIMEOUT = 120.0
CLIENT_TIMEOUT = 60.0
# A text that Server1 logs once per movement step of 0.2 s of model time.
STEP_TEXT = b"Sending Data from Server1 "
STEP_SECONDS = 0.2
# The snapshot must be larger than what the two sockets of a stalled connection take.
MIN_SNAPSHOT_BYTES = 4 * 1024 * 1024
# How long the slow clients hold their connection; above the configured send timeout (2 s).
HOLD_SECONDS = 3.0
# Model time must advance by at least this share of the wall time a slow client holds the
# connection; a model blocked in a send would not advance at all. Low for a loaded sanitizer
# build on two cores.
MIN_PROGRESS_SHARE = 0.2
SMALL_RECEIVE_BUFFER = 4096
TRICKLE_BYTES = 16
TRICKLE_PERIOD = 0.25
REQUEST = b"GET /snapshot.kml HTTP/1.0\r\n\r\n"
KML_HEAD = b"HTTP/1.0 200 OK\r\nContent-Type: application/vnd.google-earth.kml+xml\r\n\r\n"


class Model(e2e.RunningModel):
    """The executable on its own port; its live log is read as it comes."""

    def __init__(self):
        super().__init__(INI, timeout=START_TIMEOUT)

    def model_time(self):
        """Model time as the live log shows it, in steps of 0.2 s."""
        return max(self.stdout_bytes().count(STEP_TEXT) - 1, 0) * STEP_SECONDS

    def log_text(self):
        return self.stdout()

    def connect(self, receive_buffer=None):
        s = socket.socket()
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.settimeout(CLIENT_TIMEOUT)
        s.connect(("127.0.0.1", self.port))
        return s

    def raw_snapshot(self):
        with self.connect() as s:
            s.sendall(REQUEST)
            data = bytearray()
            while chunk := s.recv(1 << 20):
                data += chunk
        return bytes(data)

    def stop(self):
        return super().stop(signal.SIGTERM)


def snapshot_fault(reply):
    """What is wrong with a snapshot reply, or None."""
    if not reply.startswith(KML_HEAD):
        return "bad head: %r" % reply[:200]
    if not reply.endswith(b"</Document>\n</kml>\n"):
        return "incomplete, %d bytes, ends %r" % (len(reply), reply[-100:])
    try:
        ET.fromstring(reply[len(KML_HEAD):])
    except ET.ParseError as e:
        return "not well-formed: %s" % e
    return None


class Fetcher(threading.Thread):
    """Another client that keeps asking for snapshots, one after the other, until stopped, and
    checks each reply."""

    def __init__(self, model):
        super().__init__(daemon=True)
        self.model = model
        self.replies = 0
        self.errors = []
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                fault = snapshot_fault(self.model.raw_snapshot())
            except OSError as e:
                fault = repr(e)
            if fault:
                self.errors.append(fault)
                return
            self.replies += 1


class SlowReaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = Model()
        cls.full_size = len(cls.model.raw_snapshot())

    @classmethod
    def tearDownClass(cls):
        cls.model.stop()

    def hold(self, read):
        """A client requests a snapshot and handles its connection with `read` for a while,
        while another client asks for snapshots. Returns (model time advanced, bytes read)."""
        self.assertGreater(self.full_size, MIN_SNAPSHOT_BYTES)
        slow = self.model.connect(SMALL_RECEIVE_BUFFER)
        slow.sendall(REQUEST)
        fetcher = Fetcher(self.model)
        fetcher.start()
        start_model, start_wall = self.model.model_time(), time.monotonic()
        received = 0
        while time.monotonic() - start_wall < HOLD_SECONDS:
            received += read(slow)
        advanced = self.model.model_time() - start_model
        wall = time.monotonic() - start_wall
        slow.close()
        # The fetcher was served once the stalled reply was dropped; it keeps being served.
        e2e.wait_until(lambda: fetcher.replies >= 2 or fetcher.errors, "two more snapshots",
                       CLIENT_TIMEOUT)
        fetcher.done.set()
        fetcher.join(CLIENT_TIMEOUT)
        self.assertEqual(fetcher.errors, [])
        self.assertGreaterEqual(fetcher.replies, 2)
        self.assertGreaterEqual(advanced, MIN_PROGRESS_SHARE * wall,
                                "model time advanced %.1f s in %.1f s" % (advanced, wall))
        # The reply did not fit into the sockets: the client that did not read lost the rest.
        self.assertLess(received, self.full_size)
        self.assertIn("cSocketRTScheduler: send timeout", self.model.log_text())
        self.assertIsNone(self.model.proc.poll())

    def test_a_client_that_never_reads(self):
        def never(_s):
            time.sleep(0.1)
            return 0
        self.hold(never)

    def test_a_client_that_reads_a_few_bytes_a_second(self):
        def trickle(s):
            time.sleep(TRICKLE_PERIOD)
            try:
                return len(s.recv(TRICKLE_BYTES))
            except OSError:
                return 0
        self.hold(trickle)


if __name__ == "__main__":
    unittest.main()
