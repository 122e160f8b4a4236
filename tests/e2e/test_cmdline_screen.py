#!/usr/bin/env python3
"""The command-line interface's screen: on a terminal (tmux) each event's log text is a line
with the simulation time and the module's path, the status line stays on the screen's last
line, and the addresses to watch come first; off a terminal the log is the model's raw stream
unless the lines format is asked for, and a bad format is a usage error."""
import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

INI = os.path.join(SOURCE, "tests", "networks", "browser_map.ini")
RUN_SECONDS = 3
RUN_TIMEOUT = 60
ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "TMUX")}
LOG_LINE = re.compile(r"^\[ *\d+\.\d{3}\] (GoogleEarthNet(\.\S+)?: )?\S.*$")
RELAY_LINE = re.compile(r"^\[ *\d+\.\d{3}\] GoogleEarthNet\.Server1: "
                        r"Sending Data from Server1 to AMobileStaticNode$")
STATUS = re.compile(r"^t=[0-9.]+s  events=\d+  events/s=\d+  wall=[0-9.]+s  running  "
                    r"[0-9.]+/%ds \d+%%  [0-9.]+x real time  left [0-9.]+s$" % RUN_SECONDS)
SUMMARY = re.compile(r"^t=%ds  events=\d+  events/s=\d+  wall=[0-9.]+s  ended: time limit  "
                     r"%d/%ds 100%%  [0-9.]+x real time  left 0\.0s$"
                     % (RUN_SECONDS, RUN_SECONDS, RUN_SECONDS))


def command(port, extra=()):
    return [e2e.EXE, "-f", INI, "-u", "cmdline", "--cmdline-log=true",
            "--socketrtscheduler-port=%d" % port, "--sim-time-limit=%d" % RUN_SECONDS, *extra]


class Tmux:
    """A tmux server of the test's own with one window running `argv`, kept after it ends."""

    def __init__(self, argv):
        self.socket = "kv-screen-%d" % os.getpid()
        shell = " ".join("'%s'" % a for a in argv) + "; echo exit=$?; sleep %d" % RUN_TIMEOUT
        self.tmux("new-session", "-d", "-x", "200", "-y", "24", shell)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], env=ENV,
                              capture_output=True, text=True, check=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p").rstrip("\n").split("\n")

    def history(self):
        return self.tmux("capture-pane", "-p", "-S", "-", "-E", "-").rstrip("\n").split("\n")

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=ENV, capture_output=True)


def shown(lines):
    return [line.rstrip() for line in lines if line.strip()]


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed (apt-get install -y tmux)")
class OnATerminal(unittest.TestCase):
    def test_lines_with_time_and_path_status_last_and_the_addresses(self):
        port = e2e.free_port()
        term = Tmux(command(port))
        try:
            def status_last():
                lines = shown(term.screen())
                return len(lines) > 2 and STATUS.match(lines[-1]) and LOG_LINE.match(lines[-2])
            e2e.wait_until(status_last, "the status line under the log lines", RUN_TIMEOUT)
            e2e.wait_until(lambda: "exit=0" in term.screen(), "the end of the run", RUN_TIMEOUT)
            lines = shown(term.history())
        finally:
            term.close()
        base = "http://localhost:%d" % port
        self.assertEqual(lines[1:4], [
            "Map page:     %s/map.html" % base,
            "KML snapshot: %s/snapshot.kml" % base,
            "Google Earth: open networks/live.kml after changing its port 4242 to %d" % port,
        ], lines[:5])
        log = lines[4:-2]
        self.assertTrue(log and all(LOG_LINE.match(line) for line in log),
                        [line for line in log if not LOG_LINE.match(line)][:3])
        self.assertTrue(any(RELAY_LINE.match(line) for line in log), log[:5])
        self.assertRegex(lines[-2], SUMMARY)
        self.assertEqual(lines[-1], "exit=0")


class OffATerminal(unittest.TestCase):
    def run_piped(self, extra):
        p = subprocess.run(command(e2e.free_port(), extra), env=ENV, capture_output=True,
                           text=True, timeout=RUN_TIMEOUT)
        return p.returncode, p.stdout, p.stderr

    def test_the_log_formats(self):
        raw_start = re.compile(r"GoogleEarthNet::GoogleEarthNet\(\)2Sending Data from")
        lines_start = re.compile(r"\[    0\.000\] GoogleEarthNet::GoogleEarthNet\(\)2\n"
                                 r"\[    0\.000\] GoogleEarthNet\.\w+: Sending Data from")
        for fmt, first, every in [
            ([], raw_start, None),
            (["--cmdline-log-format=raw"], raw_start, None),
            (["--cmdline-log-format=lines"], lines_start, LOG_LINE),
        ]:
            with self.subTest(fmt=fmt):
                code, out, err = self.run_piped(fmt)
                self.assertEqual((code, err), (0, ""))
                self.assertRegex(out[:200], first)
                if every:
                    self.assertTrue(out.endswith("\n"))
                    bad = [line for line in out.splitlines() if not every.match(line)]
                    self.assertEqual(bad, [])
                else:
                    self.assertNotIn("\n[", out)

    def test_a_bad_format_is_a_usage_error(self):
        code, out, err = self.run_piped(["--cmdline-log-format=pretty"])
        self.assertEqual(code, 2, err)
        self.assertEqual(out, "")
        self.assertIn("cmdline-log-format", err)
        self.assertIn("must be raw or lines", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
