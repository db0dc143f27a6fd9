#!/usr/bin/env python3
"""Checks that every library folder includes only the folders it may use.

The folder table of docs/ARCHITECTURE.md names, for each folder (first column,
`name/` in backticks), the folders it may use (its "May use" column, names in
backticks). A folder of the table may also be a part of another (`Application/Widgets/`);
a file belongs to the longest folder of the table that holds it. Every
#include of a source or header must then name a file of its own folder, of a folder
it may use, or of no folder of the table (a library header). Includes are resolved as
the compiler does, the tree root being an include folder of every library:
"a/b.h" and "../a/b.h" against the including file's folder first, then the root;
<a/b.h> against the root, so <graph/Graph.h> names graph/ and <vector> no folder.
tests/ and bench/ sit outside the layers and are not checked; library code may not
include them. Each include against the table is printed as file:line, and the exit
status is 1.

    scripts/check_layering.py [ROOT]     ROOT: the repository (the default)
"""
import os
import posixpath
import re
import sys

SOURCES = (".h", ".hpp", ".cpp", ".cu", ".cuh", ".inl")
UNCHECKED = ("tests", "bench")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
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


def resolve(root, here, name, quoted, folders):
    """The slash-separated path in the tree that an include names, or None outside it.

    `here` is the including file's folder relative to the root. A file that exists
    wins, searched where the compiler looks; for a name that exists nowhere, the root's
    reading when it names a folder of the table, else the one beside the file."""
    candidates = ([posixpath.normpath(posixpath.join(here, name))] if quoted else []) + [posixpath.normpath(name)]
    inside = [c for c in candidates if c != ".." and not c.startswith("../") and not posixpath.isabs(c)]
    for c in inside:
        if os.path.isfile(os.path.join(root, c)):
            return c
    rooted = posixpath.normpath(name)
    if rooted in inside and owner(rooted, folders):
        return rooted
    return inside[0] if inside else None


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
                beside = posixpath.dirname(rel)
                folder = owner(rel, allowed)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        quoted = m.group(1) is not None
                        included = m.group(1) if quoted else m.group(2)
                        resolved = resolve(root, beside, included, quoted, folders)
                        target = owner(resolved, folders) if resolved else None
                        if target is None or target == folder or target in allowed[folder]:
                            continue
                        uses = ", ".join(sorted(allowed[folder])) or "no other folder"
                        shown = f'"{included}"' if quoted else f"<{included}>"
                        print(f"{rel}:{number}: {folder}/ includes {shown} of {target}/; it may use {uses}")
                        faults += 1
    if faults:
        print(f"{faults} include(s) against the folder table of docs/ARCHITECTURE.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(check(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))
