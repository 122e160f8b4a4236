#!/usr/bin/env python3
"""Bad configuration files, network descriptions and command lines: each ends the program with a
clear one-line error on stderr and a non-zero exit code, without a half-started run."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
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
    ("nan for an option on the command line", GOOD_INI, ["--sim-time-limit=nan"], EXIT_CONFIG,
     r"--sim-time-limit=nan: .*\"nan\" is not a finite number$"),
    ("scheduler connection timeout below 1 ms", GOOD_INI,
     ["--socketrtscheduler-connection-timeout=1e-300"], EXIT_CONFIG,
     r"--socketrtscheduler-connection-timeout=1e-300: socketrtscheduler-connection-timeout "
     r"must be a finite number of seconds of at least 0\.001 \(1 ms\), but is 1e-300$"),
    ("scheduler send timeout of zero", GOOD_INI, ["--socketrtscheduler-send-timeout=0"],
     EXIT_CONFIG, r"--socketrtscheduler-send-timeout=0: socketrtscheduler-send-timeout must be"),
    ("scheduler silent grace negative", GOOD_INI, ["--socketrtscheduler-silent-grace=-0.5"],
     EXIT_CONFIG, r"--socketrtscheduler-silent-grace=-0\.5: socketrtscheduler-silent-grace must"),
]

# The good files with one line changed: (case, (file, its line, the line in its place), exit
# code, pattern the error must match).
GOOD_TOML_SPEED = 'speed = { expr = "uniform(5, 15)" }'
NODE = r"Error in module \(MobileNode\) GoogleEarthNet\.AMobile\[0\]: "
VARIANT_CASES = [
    ("nan for a parameter", ("toml", GOOD_TOML_SPEED, "speed = nan"), EXIT_CONFIG,
     r"variant\.toml:\d+: parameter 'speed' of submodule 'AMobile' must be a finite number, "
     r"but is nan$"),
    ("inf for a parameter", ("toml", "txRange = 120.0", "txRange = inf"), EXIT_CONFIG,
     r"variant\.toml:\d+: parameter 'txRange' of submodule 'AMobile' must be a finite number, "
     r"but is inf$"),
    ("-inf for a network parameter", ("toml", "playgroundLatitude = 47.3769",
                                      "playgroundLatitude = -inf"), EXIT_CONFIG,
     r"variant\.toml:\d+: parameter 'playgroundLatitude' of \[network\] must be a finite number, "
     r"but is -inf$"),
    ("inf for an option in the file", ("ini", "sim-time-limit = 1", "sim-time-limit = inf"),
     EXIT_CONFIG, r"variant\.ini:\d+: .*'sim-time-limit'.*\"inf\" is not a finite number$"),
    ("latitude beyond the pole", ("toml", "playgroundLatitude = 47.3769",
                                  "playgroundLatitude = 91.0"), EXIT_RUN,
     NODE + r"playgroundLatitude of GoogleEarthNet must lie in -90\.\.90, but is 91$"),
    ("longitude beyond the date line", ("toml", "playgroundLongitude = 8.5417",
                                        "playgroundLongitude = -180.5"), EXIT_RUN,
     NODE + r"playgroundLongitude of GoogleEarthNet must lie in -180\.\.180, but is -180\.5$"),
    ("playground without width", ("toml", "playgroundWidth = 300.0", "playgroundWidth = 0.0"),
     EXIT_RUN, NODE + r"playgroundWidth of GoogleEarthNet must be greater than 0, but is 0$"),
    ("playground without height", ("toml", "playgroundHeight = 200.0",
                                   "playgroundHeight = 0.0"), EXIT_RUN,
     NODE + r"playgroundHeight of GoogleEarthNet must be greater than 0, but is 0$"),
    ("negative range", ("toml", "txRange = 120.0", "txRange = -1.0"), EXIT_RUN,
     NODE + r"txRange must be at least 0, but is -1$"),
    ("negative speed", ("toml", GOOD_TOML_SPEED, 'speed = { expr = "-uniform(1, 2)" }'),
     EXIT_RUN, NODE + r"speed must be at least 0, but is -1\.\d+$"),
    ("model of no size", ("toml", "modelScale = 5.0", "modelScale = 0.0"), EXIT_RUN,
     NODE + r"modelScale must be greater than 0, but is 0$"),
]
# What -f names instead of a configuration, given a folder with the good files in it:
# (case, the path, exit code, pattern the error must match).
LIMIT = r"larger than the limit of 16 MiB$"
PATH_CASES = [
    ("a device as the configuration", lambda folder: "/dev/zero", EXIT_CONFIG,
     r"^Error: /dev/zero: cannot read the configuration file: not a regular file$"),
    ("a folder as the configuration", lambda folder: folder, EXIT_CONFIG,
     r"^Error: .*: cannot read the configuration file: not a regular file$"),
    ("a configuration over the size limit", lambda folder: huge(folder, "huge.ini"), EXIT_CONFIG,
     r"huge\.ini: cannot read the configuration file: " + LIMIT),
    ("a network description over the size limit",
     lambda folder: variant_ini(folder, huge(folder, "huge.toml")), EXIT_CONFIG,
     r"huge\.toml: cannot read the network description: " + LIMIT),
    ("a device as the network description", lambda folder: variant_ini(folder, "/dev/zero"),
     EXIT_CONFIG, r"/dev/zero: cannot read the network description: not a regular file$"),
]
# One byte over the limit of what a configuration or network file may hold.
OVER_LIMIT_BYTES = 16 * 1024 * 1024 + 1


def huge(folder, name):
    """A sparse file one byte over the limit: the size counts, not what it holds."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.truncate(OVER_LIMIT_BYTES)
    return path


def variant_ini(folder, network, change=None):
    """bad_good.ini in `folder`, naming `network` and with the (line, new line) `change`."""
    with open(os.path.join(NETWORKS, GOOD_INI)) as f:
        text = f.read().replace("network = bad_good.toml", "network = " + network)
    if change:
        text = replaced(text, *change)
    path = os.path.join(folder, "variant.ini")
    with open(path, "w") as f:
        f.write(text)
    return path


def replaced(text, line, new_line):
    assert line in text, line
    return text.replace(line, new_line, 1)


def write_variant(folder, change):
    """The good configuration and network in `folder`, with one line of one of them changed."""
    which, line, new_line = change
    with open(os.path.join(NETWORKS, "bad_good.toml")) as f:
        toml = f.read()
    with open(os.path.join(folder, "variant.toml"), "w") as f:
        f.write(replaced(toml, line, new_line) if which == "toml" else toml)
    return variant_ini(folder, "variant.toml", (line, new_line) if which == "ini" else None)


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

    def test_each_bad_value_is_refused_with_file_line_or_module(self):
        for name, change, expected_code, pattern in VARIANT_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="kv-bad-") as folder:
                code, out, err = run(write_variant(folder, change), e2e.free_port(), [])
                self.check_refused(code, out, err, expected_code, pattern)

    def test_only_regular_files_within_the_limit_are_read(self):
        for name, path_in, expected_code, pattern in PATH_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="kv-bad-") as folder:
                shutil.copy(os.path.join(NETWORKS, "bad_good.toml"), folder)
                code, out, err = run(path_in(folder), e2e.free_port(), [])
                self.check_refused(code, out, err, expected_code, pattern)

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
