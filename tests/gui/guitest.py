"""Helpers for the window's tests: a private X server, the program under test with its state
dump, real pointer clicks, and the close request a window manager sends."""
import ctypes
import json
import re
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402
from e2e_support import free_port  # noqa: E402,F401  (the window tests take ports from here)

SOURCE_DIR = e2e.SOURCE_DIR
BUILD_DIR = e2e.BUILD_DIR
EXE = e2e.EXE
TEST_EXE = os.environ.get("KV_GUI_TEST_EXE", os.path.join(BUILD_DIR, "tests", "gui", "kv-gui-test"))
NETWORKS = e2e.NETWORKS
ARTEFACTS = os.path.join(BUILD_DIR, "test-artefacts")

# Generous: the machine may have two cores and run other tests at the same time.
STARTUP_TIMEOUT = 30.0
TIMEOUT = 15.0


def http_status(port, path="/"):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as reply:
        return reply.status


class Xvfb:
    """An X server of its own on a free display number (the server picks it)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + STARTUP_TIMEOUT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                self.stop()
                raise RuntimeError("Xvfb did not report its display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, timeout=60)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


def send_close_request(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError("cannot open display " + display)
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = xlib.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(connection)
    xlib.XCloseDisplay(connection)


class GuiRun(e2e.RunningModel):
    """The program under test on a display, with its window's state dump."""

    def __init__(self, display, args, exe=EXE, env=None):
        self.display = display
        self.folder = tempfile.mkdtemp(prefix="kv-gui-")
        self.dump = os.path.join(self.folder, "state.json")
        self.last = None
        changes = {"DISPLAY": display, "KV_GUI_DUMP": self.dump, **(env or {})}
        super().__init__(None, args, exe=exe, ui=None, env=changes, wait=False)
        self.process = self.proc

    def state(self):
        try:
            with open(self.dump, encoding="utf-8") as f:
                self.last = json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            pass
        return self.last

    def wait_for(self, predicate, what, timeout=TIMEOUT):
        def seen():
            state = self.state()
            if state is not None and predicate(state):
                return state
            if not self.running():
                raise AssertionError("the program ended")
            return None
        try:
            return e2e.wait_until(seen, what, timeout)
        except AssertionError as e:
            raise AssertionError(f"{what}: {e}; exit code {self.process.poll()}; last state "
                                 f"{json.dumps(self.last)[:2000]}; stderr {self.stderr()[-2000:]}"
                                 ) from None

    def wait_open(self):
        return self.wait_for(lambda s: s["modules"] and s["canvas"][0] > 1, "window open",
                             STARTUP_TIMEOUT)

    def click(self, button):
        x, y, width, height, enabled = self.state()["buttons"][button]
        if not enabled:
            raise AssertionError(f"button {button} is disabled: {self.last}")
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                        "click", "1"], env=dict(os.environ, DISPLAY=self.display), check=True,
                       timeout=30)

    def click_switch(self, switch):
        """Clicks one of the canvas switches of the tool bar with the pointer."""
        x, y, width, height, _ = self.state()["switches"][switch]
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2),
                        "click", "1"], env=dict(os.environ, DISPLAY=self.display), check=True,
                       timeout=30)

    def window(self):
        """The X window a window manager would manage: the one with the window's title."""
        title = self.state()["title"]

        def found():
            # On a loaded machine the X server may show the title a moment after the dump does.
            search = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(title)}$"],
                                    env=dict(os.environ, DISPLAY=self.display),
                                    capture_output=True, text=True, timeout=30)
            if search.returncode == 0 and search.stdout.split():
                return int(search.stdout.split()[0])
            if not self.running():
                raise AssertionError("the program ended")
            return None
        try:
            return e2e.wait_until(found, f"a window titled {title!r}", TIMEOUT)
        except AssertionError as e:
            raise AssertionError(f"{e}; exit code {self.process.poll()}; "
                                 f"stderr {self.stderr()[-2000:]}") from None

    def close(self):
        send_close_request(self.display, self.window())

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"still running after {timeout} s; stderr {self.stderr()}") \
                from None

    def kill(self):
        super().kill()
        shutil.rmtree(self.folder, ignore_errors=True)


def module(state, name):
    for entry in state["modules"]:
        if entry["name"] == name:
            return entry
    raise AssertionError(f"no module {name} on the canvas: {[m['name'] for m in state['modules']]}")


class GuiTestCase(unittest.TestCase):
    """One X server per test; every run started through start() is ended afterwards."""

    def setUp(self):
        self.xvfb = Xvfb()
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.kill()
        self.xvfb.stop()

    def start(self, args, exe=EXE, env=None):
        run = GuiRun(self.xvfb.display, args, exe, env)
        self.runs.append(run)
        return run

    def start_window(self, network):
        """The window on `network`, on a free port of its own (self.port), once it is open."""
        self.port = free_port()
        run = self.start(["-u", "gui", "-f", network, f"--socketrtscheduler-port={self.port}"])
        run.wait_open()
        return run

    def assertNoGuiErrors(self, run):
        self.assertNotIn("gui:", run.stderr())
