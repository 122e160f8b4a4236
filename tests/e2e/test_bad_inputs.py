#!/usr/bin/env python3
"""Bad configuration files, network descriptions and command lines: each ends the program with a
clear one-line error on stderr and a non-zero exit code, without a half-started run."""
import os
import re
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["KV_SOURCE_DIR"], "tests", "fixtures", "model"))
import e2e_support as e2e  # noqa: E402

EXE = e2e.EXE
NETWORKS = e2e.NETWORKS
GOOD_INI = "bad_good.ini"
# Generous: the sanitizer build on a loaded two-core machine is slow to start.
RUN_TIMEOUT = 60
# Exit codes: a file or command-line error before the run, an error that ends the run.
EXIT_CONFIG = 2
EXIT_RUN = 1
# What the network's constructor writes while the network is built: no event has run yet.
CONSTRUCTION_LOG = "GoogleEarthNet::GoogleEarthNet()"

# (case, configuration file, extra command line, exit code, pattern the error must match)
FILE_CASES = [
    ("missing parameter", "bad_missing_param.ini", [], EXIT_RUN,
     r"GoogleEarthNet\.AMobile\[0\].*has no parameter 'trailLength'"),
    ("wrong type", "bad_wrong_type.ini", [], EXIT_RUN,
     r"Parameter 'speed' of module 'GoogleEarthNet\.AMobile\[0\]' cannot be read as double"),
    ("negative trail length", "bad_negative_trail.ini", [], EXIT_RUN,
     r"Parameter 'trailLength' .* cannot be read as unsigned int: -1 is negative"),
    ("unknown type", "bad_unknown_type.ini", [], EXIT_CONFIG,
     r"bad_unknown_type\.toml:\d+: .*\"NoSuchController\" not found"),
    ("duplicated module name", "bad_duplicate_name.ini", [], EXIT_CONFIG,
     r"bad_duplicate_name\.toml:\d+: duplicate module name 'kmlServer'"),
    ("vector size not a number", "bad_vector_size.ini", [], EXIT_CONFIG,
     r"bad_vector_size\.toml:\d+: vector size 'noofhostsinA' .* \"two\" is not an integer"),
    ("expression that does not parse", "bad_expression.ini", [], EXIT_CONFIG,
     r"bad_expression\.toml:\d+: parameter 'startX' .* cannot evaluate \"uniform\(0, "
     r"playgroundWidth\": "),
    ("unknown option in the file", "bad_unknown_option.ini", [], EXIT_CONFIG,
     r"bad_unknown_option\.ini:\d+: unknown option 'socketrtscheduler-prot'"),
    ("port not a number in the file", "bad_port.ini", [], EXIT_CONFIG,
     r"bad_port\.ini:\d+: .*'socketrtscheduler-port'.*\"forty-two\" is not an integer"),
    ("unknown option on the command line", GOOD_INI, ["--no-such-option=1"], EXIT_CONFIG,
     r"--no-such-option=1"),
    ("port not a number on the command line", GOOD_INI, ["--socketrtscheduler-port=abc"],
     EXIT_CONFIG, r"--socketrtscheduler-port=abc: .*\"abc\" is not an integer"),
    ("unknown config section", GOOD_INI, ["-c", "NoSuch"], EXIT_CONFIG,
     r"bad_good\.ini: no section \[Config NoSuch\]"),
    ("scheduler connection timeout below 1 ms", GOOD_INI,
     ["--socketrtscheduler-connection-timeout=1e-300"], EXIT_CONFIG,
     r"--socketrtscheduler-connection-timeout=1e-300: socketrtscheduler-connection-timeout "
     r"must be a finite number of seconds, at least 0\.001 \(1 ms\)"),
    ("scheduler send timeout of zero", GOOD_INI, ["--socketrtscheduler-send-timeout=0"],
     EXIT_CONFIG, r"--socketrtscheduler-send-timeout=0: socketrtscheduler-send-timeout must be"),
    ("scheduler silent grace negative", GOOD_INI, ["--socketrtscheduler-silent-grace=-0.5"],
     EXIT_CONFIG, r"--socketrtscheduler-silent-grace=-0\.5: socketrtscheduler-silent-grace must"),
]


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("", port))
            s.listen()
            return True
        except OSError:
            return False


def run(ini, port, extra):
    """The program on its own port, unless the case gives the port itself."""
    own_port = [] if any(a.startswith("--socketrtscheduler-port") for a in extra) else [
        "--socketrtscheduler-port=%d" % port]
    args = [EXE, "-f", os.path.join(NETWORKS, ini), "-u", "cmdline", *own_port, *extra]
    p = subprocess.run(args, capture_output=True, text=True, timeout=RUN_TIMEOUT)
    return p.returncode, p.stdout, p.stderr


class BadInputs(unittest.TestCase):
    def check_refused(self, code, out, err, expected_code, pattern):
        lines = err.strip().splitlines()
        self.assertEqual(code, expected_code, err)
        self.assertEqual(len(lines), 1, "one error line expected:\n" + err)
        self.assertTrue(lines[0].startswith("Error"), lines[0])
        self.assertRegex(lines[0], pattern)
        # No request was served and, before the run, nothing but the network's construction.
        self.assertNotIn("cSocketRTScheduler: connected", out)
        if expected_code == EXIT_CONFIG:
            self.assertEqual(out.replace(CONSTRUCTION_LOG, ""), "", out)

    def test_each_bad_input_is_refused_clearly(self):
        for name, ini, extra, expected_code, pattern in FILE_CASES:
            with self.subTest(name):
                port = e2e.free_port()
                code, out, err = run(ini, port, extra)
                self.check_refused(code, out, err, expected_code, pattern)
                self.assertTrue(port_is_free(port), "something still listens on the port")

    def test_a_port_in_use_is_refused(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            code, out, err = run(GOOD_INI, port, [])
        self.check_refused(code, out, err, EXIT_RUN,
                           r"cSocketRTScheduler: socket bind\(\) failed: port %d: "
                           r"Address already in use" % port)
        self.assertEqual(out.replace(CONSTRUCTION_LOG, ""), "", out)

    def test_the_good_input_they_differ_from_runs(self):
        code, out, err = run(GOOD_INI, e2e.free_port(), [])
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")


if __name__ == "__main__":
    unittest.main()
