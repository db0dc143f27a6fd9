#!/usr/bin/env python3
"""Checks that every library folder includes only the folders it may use.

The folder table of docs/ARCHITECTURE.md names, for each folder (first column,
`name/` in backticks), the folders it may use (its "May use" column, names in
backticks). A folder of the table may also be a part of another (`Application/Widgets/`);
a file belongs to the longest folder of the table that holds it. Every
#include "..." of a source or header must then name a file of its own folder, of a
folder it may use, or of no folder of the table (a library header). tests/ and
bench/ sit outside the layers and are not checked; library code may not include them.
Each include against the table is printed as file:line, and the exit status is 1.

    scripts/check_layering.py [ROOT]     ROOT: the repository (the default)
"""
import os
import re
import sys

SOURCES = (".h", ".hpp", ".cpp", ".cu", ".cuh", ".inl")
UNCHECKED = ("tests", "bench")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
FOLDER = re.compile(r"^`([A-Za-z0-9_/]+?)/?`")
NAME = re.compile(r"`([A-Za-z0-9_/]+?)/?`")


def read_table(path):
    """{folder: set of folders it may use}, from the rows of the folder table."""
    allowed = {}
    columns = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("|"):
                if allowed:
                    break  # the end of the table
                columns = None
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if columns is None:
                if "Folder" in cells and "May use" in cells:
                    columns = (cells.index("Folder"), cells.index("May use"))
                continue
            if len(cells) <= max(columns):
                continue
            folder = FOLDER.match(cells[columns[0]])
            if folder:
                allowed[folder.group(1)] = set(NAME.findall(cells[columns[1]]))
    return allowed


def owner(path, folders):
    """The longest folder of the table holding `path` (slash-separated), else None."""
    best = None
    for folder in folders:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def check(root):
    table = os.path.join(root, "docs", "ARCHITECTURE.md")
    allowed = read_table(table)
    if not allowed:
        print(f"{table}: no folder table with a 'May use' column", file=sys.stderr)
        return 2
    folders = set(allowed) | set(UNCHECKED)
    faults = 0
    for top in sorted({f.split("/")[0] for f in allowed} - set(UNCHECKED)):
        for here, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(here, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                folder = owner(rel, allowed)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        target = owner(m.group(1), folders)
                        if target is None or target == folder or target in allowed[folder]:
                            continue
                        uses = ", ".join(sorted(allowed[folder])) or "no other folder"
                        print(f'{rel}:{number}: {folder}/ includes "{m.group(1)}" of {target}/; '
                              f"it may use {uses}")
                        faults += 1
    if faults:
        print(f"{faults} include(s) against the folder table of docs/ARCHITECTURE.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(check(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))
