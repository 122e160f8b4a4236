#!/usr/bin/python3
"""Checks the include lines of every C++ source against the allowed arrows between libraries
(layers.toml beside this script): prints "FILE:LINE: LIB may not include OTHER" for each
forbidden include, and a line for each source in a folder the table does not know; with --doc,
also each difference between the table and the page that shows it. Exits 1 when it printed
anything, 2 on a bad table or command line."""
import argparse
import os
import re
import sys
import tomllib

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
# Folders never scanned: version control, dependencies, and build trees (they hold a CMakeCache).
SKIPPED_NAMES = {".git", "node_modules"}
# The header of the table of allowed arrows in the page that shows it; "nothing but ..." in its
# last column means no arrow.
DOC_TABLE_HEADER = "| Library | Folder | Included as | May include |"
NO_ARROW = "nothing"
DEFAULT_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.toml")


class Table:
    """The libraries of layers.toml: folder, include prefix and allowed arrows of each."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = tomllib.load(f)
        self.libraries = data.get("libraries", {})
        self.outside = [self._folder(f) for f in data.get("outside", {}).get("folders", [])]
        for name, lib in self.libraries.items():
            for key in ("folder", "prefix", "uses"):
                if key not in lib:
                    raise ValueError("library '%s' has no '%s'" % (name, key))
            for used in lib["uses"]:
                if used not in self.libraries:
                    raise ValueError("library '%s' uses '%s', which is not in the table"
                                     % (name, used))

    @staticmethod
    def _folder(path):
        return path.strip("/") + "/"

    def _longest_match(self, key, path):
        """The library whose `key` (folder or prefix) starts `path` longest, or None."""
        matches = [name for name, lib in self.libraries.items()
                   if path.startswith(self._folder(lib[key]))]
        return max(matches, key=lambda name: len(self.libraries[name][key]), default=None)

    def library_of_path(self, relative):
        """The library whose folder holds `relative` (a path from the root), or None."""
        return self._longest_match("folder", relative)

    def library_of_include(self, spelled):
        """The library whose include prefix starts `spelled`, or None."""
        return self._longest_match("prefix", spelled)

    def is_outside(self, relative):
        return any(relative.startswith(folder) for folder in self.outside)

    def allows(self, library, other):
        return other == library or other in self.libraries[library]["uses"]


def sources(root):
    """Every C++ source below `root`, as paths relative to it, in a stable order."""
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_NAMES and
                               not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


def included_library(table, root, relative, spelled):
    """The library an include line reaches: beside the including file first, as the compiler
    looks for a quoted include, else by the include prefix."""
    beside = os.path.normpath(os.path.join(os.path.dirname(relative), spelled))
    if not beside.startswith("..") and os.path.isfile(os.path.join(root, beside)):
        return table.library_of_path(beside)
    return table.library_of_include(spelled)


def check_file(table, root, relative, library):
    faults = []
    with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            other = included_library(table, root, relative, match.group(1))
            if other is not None and not table.allows(library, other):
                faults.append("%s:%d: %s may not include %s" % (relative, number, library, other))
    return faults


def check(table, table_name, root):
    faults = []
    unknown = set()
    for relative in sources(root):
        if table.is_outside(relative):
            continue
        library = table.library_of_path(relative)
        if library is None:
            folder = os.path.dirname(relative) or "."
            if folder not in unknown:
                unknown.add(folder)
                faults.append("%s: the folder %s is in no library of the layering table: add it "
                              "to %s with the libraries it may include" % (relative, folder,
                                                                          table_name))
            continue
        faults += check_file(table, root, relative, library)
    return faults


def doc_arrows(path):
    """{library: (line, the libraries it may include)} of the arrows table in the page."""
    rows = {}
    in_table = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.strip() == DOC_TABLE_HEADER:
                in_table = True
            elif in_table and not line.startswith("|"):
                break
            elif in_table:
                cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
                if len(cells) < 4 or set(cells[0]) <= set("-"):
                    continue
                uses = set() if cells[3].startswith(NO_ARROW) else {
                    used.strip() for used in cells[3].split(",")}
                rows[cells[0]] = (number, uses)
    return rows


def check_doc(table, table_name, doc_path, doc_name):
    """Each difference between the table and the page's table of allowed arrows."""
    rows = doc_arrows(doc_path)
    if not rows:
        return ["%s: no table of allowed arrows (headed %s)" % (doc_name, DOC_TABLE_HEADER)]
    faults = []
    for name, lib in table.libraries.items():
        if name not in rows:
            faults.append("%s: library %s of %s is missing from the table of allowed arrows"
                          % (doc_name, name, table_name))
        elif rows[name][1] != set(lib["uses"]):
            faults.append("%s:%d: %s may include %s here, but %s in %s"
                          % (doc_name, rows[name][0], name, ", ".join(sorted(rows[name][1])) or
                             NO_ARROW, ", ".join(sorted(lib["uses"])) or NO_ARROW, table_name))
    for name, (number, _uses) in rows.items():
        if name not in table.libraries:
            faults.append("%s:%d: library %s is not in %s" % (doc_name, number, name, table_name))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default=os.getcwd(), help="the source tree (default: here)")
    parser.add_argument("--table", default=DEFAULT_TABLE, help="the table of allowed arrows")
    parser.add_argument("--doc", help="the page that shows the table, relative to the root")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    table_path = os.path.abspath(args.table)
    table_name = os.path.relpath(table_path, root) if table_path.startswith(root + os.sep) \
        else table_path
    try:
        table = Table(table_path)
    except (OSError, tomllib.TOMLDecodeError, ValueError) as e:
        print("%s: %s" % (table_name, e), file=sys.stderr)
        return 2
    faults = check(table, table_name, root)
    if args.doc:
        try:
            faults += check_doc(table, table_name, os.path.join(root, args.doc), args.doc)
        except OSError as e:
            print("%s: %s" % (args.doc, e.strerror), file=sys.stderr)
            return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
