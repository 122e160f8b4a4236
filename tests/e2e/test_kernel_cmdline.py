#!/usr/bin/env python3
"""The real executable on the command line: exit codes, --help, errors that point at file and
line, the time limit, and SIGINT/SIGTERM ending a run cleanly."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.environ["KV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402
from e2e_support import free_port  # noqa: E402

EXE = e2e.EXE
NETWORKS = os.path.join(SOURCE, "tests", "networks")
PLAIN_INI = os.path.join(NETWORKS, "kernel_plain.ini")
MODEL_INI = os.path.join(NETWORKS, "kernel_model.ini")
LONELY_INI = os.path.join(NETWORKS, "kernel_lonely_node.ini")
OVERLOADED_INI = os.path.join(NETWORKS, "model_overloaded.ini")
# Generous: the sanitizer build on a loaded two-core machine is slow to start.
RUN_TIMEOUT = 60
# Without a display the command-line interface is the default one.
ENV = {k: v for k, v in os.environ.items() if k != "DISPLAY"}


def run(args, cwd=None):
    p = subprocess.run([EXE] + args, cwd=cwd, env=ENV, capture_output=True, text=True,
                       timeout=RUN_TIMEOUT)
    return p.returncode, p.stdout, p.stderr


class TempFiles:
    """A folder with a configuration and a network description written by the test."""

    def __init__(self, files):
        self.dir = tempfile.mkdtemp(prefix="kv-e2e-")
        for name, text in files.items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)

    def path(self, name):
        return os.path.join(self.dir, name)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


GOOD_INI = "[General]\nnetwork = net.toml\n"
GOOD_TOML = '[network]\nname = "Net"\n'


class CommandLine(unittest.TestCase):
    def test_help_lists_the_command_line_and_every_option(self):
        code, out, err = run(["--help"])
        self.assertEqual(code, 0, err)
        for flag in ("-f FILE", "-c CONFIG", "-u INTERFACE"):
            self.assertIn(flag, out)
        options = {
            "network": "filename", "scheduler-class": "string=cFastScheduler",
            "sim-time-limit": "double=0", "simtime-scale": "int=-12", "seed-set": "int=1",
            "user-interface": "string", "cmdline-log": "bool=true",
            "cmdline-status": "bool=true", "socketrtscheduler-port": "int=4242",
        }
        for name, type_and_default in options.items():
            self.assertRegex(out, r"--%s %s\b" % (re.escape(name), re.escape(type_and_default)))
        self.assertIn("the port number cSocketRTScheduler listens on", out)
        self.assertEqual(err, "")

    def test_bad_command_lines_exit_2_and_name_the_fault(self):
        cases = [
            (["--no-such-option=1"], "--no-such-option=1"),
            (["--seed-set=many", "-f", PLAIN_INI], "--seed-set=many"),
            (["-f"], "-f"),
            (["stray", "-f", PLAIN_INI], "stray"),
            (["-f", PLAIN_INI, "-u", "telepathy"], "unknown user interface 'telepathy'"),
            (["-f", PLAIN_INI, "-c", "Nope"], "no section [Config Nope]"),
            (["-f", "/no/such/file.ini"], "/no/such/file.ini: cannot read the configuration file"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                code, out, err = run(args)
                self.assertEqual(code, 2, err)
                self.assertTrue(err.startswith("Error: "), err)
                self.assertIn(named, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(out, "")


class FileErrors(unittest.TestCase):
    CASES = [
        # (file to break, its text, expected error after "Error: ")
        ("run.ini", GOOD_INI + "sed-set = 2\n", "{ini}:3: unknown option 'sed-set'"),
        ("run.ini", GOOD_INI + "sim-time-limit = soon\n", "{ini}:3: option 'sim-time-limit': "),
        ("run.ini", GOOD_INI + "scheduler-class = cNoScheduler\n",
         '{ini}:3: Class "cNoScheduler" not found'),
        ("run.ini", "[General]\n", "{ini}: no network description"),
        ("net.toml", GOOD_TOML + "[[submodule]]\nname = \"a\"\ntype = \"NoSuchType\"\n",
         '{toml}:3: Class "NoSuchType" not found'),
        ("net.toml", GOOD_TOML + "nmae = 1\n", "{toml}:3: unknown key 'nmae' in [network]"),
        ("net.toml", GOOD_TOML + "[[submodule]]\nname = \"a\"\nsize = \"n\"\n",
         "{toml}:5: vector size 'n' of submodule 'a': 'Net' has no parameter 'n'"),
        ("net.toml", GOOD_TOML + "[network.parameters]\nx = { expr = \"1 +\" }\n",
         "{toml}:4: parameter 'x' of 'Net': cannot evaluate \"1 +\""),
        ("net.toml", GOOD_TOML + "x = = 1\n", "{toml}:3: "),
    ]

    def test_file_errors_exit_2_with_file_and_line(self):
        for broken, text, expected in self.CASES:
            with self.subTest(expected=expected):
                files = TempFiles({"run.ini": GOOD_INI, "net.toml": GOOD_TOML})
                try:
                    with open(files.path(broken), "w") as f:
                        f.write(text)
                    code, out, err = run(["-f", files.path("run.ini")])
                    want = "Error: " + expected.format(ini=files.path("run.ini"),
                                                         toml=files.path("net.toml"))
                    self.assertEqual(code, 2, err)
                    self.assertTrue(err.startswith(want), "%r does not start with %r" % (err, want))
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertEqual(out, "")
                finally:
                    files.cleanup()


class Runs(unittest.TestCase):
    def test_a_network_without_events_ends_at_once_with_exit_0(self):
        code, out, err = run(["-f", PLAIN_INI, "-c", "Named"])
        self.assertEqual((code, out, err), (0, "", ""))

    def test_the_default_configuration_is_networks_demo_ini_of_the_current_folder(self):
        files = TempFiles({})
        try:
            os.mkdir(files.path("networks"))
            for name in ("demo.ini", "net.toml"):
                with open(os.path.join(files.path("networks"), name), "w") as f:
                    f.write(GOOD_INI if name == "demo.ini" else GOOD_TOML + "nmae = 1\n")
            code, _, err = run([], cwd=files.dir)
            # The deliberate fault proves which file was read.
            self.assertEqual(code, 2, err)
            self.assertIn(os.path.join("networks", "net.toml") + ":3: unknown key 'nmae'", err)
        finally:
            files.cleanup()

    def test_a_module_error_names_the_module_and_exits_1(self):
        code, out, err = run(["-f", LONELY_INI])
        self.assertEqual(code, 1, err)
        self.assertRegex(err, r"^Error in module \(MobileNode\) LonelyNet\.node: .+\n$")
        self.assertIn("has no parameter", err)  # the kernel's missing-parameter text

    def test_the_time_limit_ends_the_run_with_exit_0(self):
        start = time.monotonic()
        code, out, err = run(["-f", MODEL_INI, "--socketrtscheduler-port=%d" % free_port()])
        elapsed = time.monotonic() - start
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        # The log stream exactly as the model writes it: its first text, with nothing added.
        self.assertTrue(out.startswith("GoogleEarthNet::GoogleEarthNet()"), out[:80])
        self.assertGreaterEqual(elapsed, 0.9)  # one simulated second in real time

    def test_without_log_nothing_reaches_standard_output(self):
        code, out, err = run(["-f", MODEL_INI, "--socketrtscheduler-port=%d" % free_port(),
                              "--cmdline-log=false", "--sim-time-limit=0.3"])
        self.assertEqual((code, out, err), (0, "", ""))


class StatusLine(unittest.TestCase):
    STATUS = re.compile(r"\r\x1b\[Kt=[0-9.]+s  events=\d+  events/s=\d+  wall=[0-9.]+s")
    BEHIND = re.compile(r"wall=[0-9.]+s  running  behind=[0-9hms.]+")

    def run_on_terminal(self, extra):
        """Standard error on a pseudo-terminal, standard output on a pipe."""
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([EXE, "-f", MODEL_INI, "--socketrtscheduler-port=%d" % free_port(),
                                  "--sim-time-limit=1.5"] + extra,
                                 stdout=subprocess.PIPE, stderr=slave, env=ENV)
            os.close(slave)
            slave = None
            out, _ = p.communicate(timeout=RUN_TIMEOUT)
            screen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal is closed once the program has ended
                    break
                if not chunk:
                    break
                screen += chunk
            return p.returncode, out.decode(), screen.decode()
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)

    def test_a_terminal_gets_a_live_status_line_and_a_summary(self):
        code, out, screen = self.run_on_terminal([])
        self.assertEqual(code, 0, screen)
        self.assertGreaterEqual(len(self.STATUS.findall(screen)), 2, repr(screen))  # live + summary
        self.assertTrue(screen.endswith("\n"), repr(screen))
        self.assertNotIn("events=", out)  # standard output stays the log stream

    def test_a_run_behind_real_time_says_by_how_much(self):
        master, slave = pty.openpty()
        p = subprocess.Popen([EXE, "-f", OVERLOADED_INI, "-u", "cmdline",
                              "--socketrtscheduler-port=%d" % free_port()],
                             stdout=subprocess.DEVNULL, stderr=slave, env=ENV)
        os.close(slave)
        screen = b""
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not self.BEHIND.search(screen.decode(errors="replace")):
                self.assertLess(time.monotonic(), deadline, repr(screen[-500:]))
                if select.select([master], [], [], 1.0)[0]:
                    screen += os.read(master, 4096)
        finally:
            p.kill()
            p.wait()
            os.close(master)

    def test_the_status_line_can_be_switched_off(self):
        code, _, screen = self.run_on_terminal(["--cmdline-status=false"])
        self.assertEqual((code, screen), (0, ""))


class Signals(unittest.TestCase):
    def interrupt_running_model(self, signum):
        with e2e.RunningModel(MODEL_INI, ["-c", "Endless"], ui=None, env={"DISPLAY": None},
                              wait=False) as model:
            # The log reaches standard output while the run goes on.
            e2e.wait_until(lambda: model.stdout() or not model.running(), "a live log",
                           RUN_TIMEOUT)
            self.assertTrue(model.running(), "the run ended by itself")
            code = model.stop(signum, RUN_TIMEOUT)
        return code, model.stderr()

    def test_sigint_ends_the_run_cleanly_with_exit_0(self):
        code, err = self.interrupt_running_model(signal.SIGINT)
        self.assertEqual((code, err), (0, ""))

    def test_sigterm_ends_the_run_cleanly_with_exit_0(self):
        code, err = self.interrupt_running_model(signal.SIGTERM)
        self.assertEqual((code, err), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
