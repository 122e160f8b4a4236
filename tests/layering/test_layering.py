#!/usr/bin/env python3
"""The layering check on small trees: allowed includes pass; a forbidden one fails with its file
and line, also when it goes around the include roots with a relative path; a source in a folder
the table does not know fails and names the table; a bad table is refused."""
import os
import subprocess
import tempfile
import tomllib
import unittest

CHECK = os.environ["KV_LAYERING_CHECK"]
TABLE = os.path.join(os.path.dirname(CHECK), "layers.toml")
EXIT_FAULTS = 1
EXIT_BAD_TABLE = 2
UNKNOWN_FOLDER = ("reports/Store.cc: the folder reports is in no library of the layering table: "
                  "add it to %s with the libraries it may include" % TABLE)

# (case, {path: text}, exit code, the lines printed)
CASES = [
    ("allowed includes", {
        "model/Node.cc": '#include "model/Node.h"\n#include "sim/cModule.h"\n'
                         '#include "platdep/sockets.h"\n#include <vector>\n#include "MapPage.h"\n',
        "model/Node.h": "#pragma once\n",
        "kernel/gui/TkEnvir.cc": '#include "gui/TkEnvir.h"\n#include "envir/EnvirBase.h"\n'
                                 '#include "sim/cModule.h"\n',
        "src/envir/main.cc": '#include "envir/evMain.h"\n',
     }, 0, []),
    ("a model file includes a window header", {
        "model/Node.cc": '// the node\n#include "sim/cModule.h"\n  #  include "gui/TkEnvir.h"\n',
     }, EXIT_FAULTS, ["model/Node.cc:3: model may not include gui"]),
    ("the core includes the environment and the model", {
        "kernel/sim/cModule.h": '#pragma once\n#include "envir/EnvirBase.h"\n'
                                '#include <model/Node.h>\n',
     }, EXIT_FAULTS, ["kernel/sim/cModule.h:2: sim may not include envir",
                      "kernel/sim/cModule.h:3: sim may not include model"]),
    ("a relative path around the include roots", {
        "model/Node.cc": '#include "../kernel/gui/TkEnvir.h"\n',
        "kernel/gui/TkEnvir.h": "#pragma once\n",
     }, EXIT_FAULTS, ["model/Node.cc:1: model may not include gui"]),
    ("a folder the table does not know", {
        "reports/Store.cc": '#include "sim/cModule.h"\n',
        "reports/Store.h": "#pragma once\n",
     }, EXIT_FAULTS, [UNKNOWN_FOLDER]),
    ("tests and benchmarks are no library", {
        "tests/unit/AllTest.cc": '#include "gui/TkEnvir.h"\n#include "model/Node.h"\n',
        "bench/b/Bench.cc": '#include "envir/EnvirBase.h"\n',
     }, 0, []),
]


def run_check(files, *extra):
    with tempfile.TemporaryDirectory(prefix="kv-layering-") as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        p = subprocess.run([CHECK, "--root", root, *extra], capture_output=True, text=True,
                           timeout=60)
    return p.returncode, p.stdout.splitlines(), p.stderr


class LayeringCheck(unittest.TestCase):
    def test_each_tree_is_judged_by_the_table(self):
        for name, files, expected_code, expected_lines in CASES:
            with self.subTest(name):
                code, lines, err = run_check(files)
                self.assertEqual((code, lines), (expected_code, expected_lines), err)

    def test_the_page_must_show_the_arrows_of_the_table(self):
        page = ("# Layers\n\n| Library | Folder | Included as | May include |\n|---|---|---|---|\n"
                "| sim | `kernel/sim/` | `sim/…` | nothing but the standard library |\n"
                "| model | `model/` | `model/…` | sim |\n| nosuch | `x/` | `x/…` | sim |\n\n"
                "The end.\n")
        code, lines, err = run_check({"docs/page.md": page}, "--table", TABLE,
                                     "--doc", "docs/page.md")
        self.assertEqual(code, EXIT_FAULTS, err)
        self.assertIn("docs/page.md:6: model may include sim here, but %s in %s"
                      % (", ".join(sorted(self.table_arrows()["model"])), TABLE), lines)
        self.assertIn("docs/page.md:7: library nosuch is not in %s" % TABLE, lines)
        self.assertIn("docs/page.md: library envir of %s is missing from the table of allowed "
                      "arrows" % TABLE, lines)
        # The row of sim agrees with the table.
        self.assertEqual([line for line in lines if line.startswith("docs/page.md:5:")], [])

    @staticmethod
    def table_arrows():
        with open(TABLE, "rb") as f:
            return {name: lib["uses"] for name, lib in tomllib.load(f)["libraries"].items()}

    def test_a_table_with_an_arrow_to_no_library_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".toml") as table:
            table.write('[libraries]\nmodel = { folder = "model", prefix = "model", '
                        'uses = ["nosuch"] }\n')
            table.flush()
            code, lines, err = run_check({"model/Node.cc": ""}, "--table", table.name)
        self.assertEqual((code, lines), (EXIT_BAD_TABLE, []))
        self.assertEqual(err, "%s: library 'model' uses 'nosuch', which is not in the table\n"
                         % table.name)


if __name__ == "__main__":
    unittest.main()
