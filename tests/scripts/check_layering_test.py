#!/usr/bin/env python3
"""The layering check passes on the tree, and on a scratch copy of it fails for each
include against the folder table, in the quoted, angle and ".." forms, naming the file
and line; allowed includes pass."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check_layering.py")
LIBRARIES = ["platform", "core", "io", "export", "graph", "online", "cli", "Editor", "Application"]

# (file added to the copy, its include, whether the check must fail); an include
# without its own <> or "" is written in quotes.
CASES = [
    ("core/Added.cpp", "io/ObjReader.h", True),
    ("core/compute/Added.h", "io/GltfReader.h", True),
    ("platform/Added.cpp", "core/Mesh.h", True),
    ("io/Added.cpp", "export/EngineExport.h", True),
    ("io/Added.cpp", "tests/support/Files.h", True),
    ("export/Added.cpp", "graph/Graph.h", True),
    ("graph/Added.cpp", "online/HttpClient.h", True),
    ("cli/Added.cpp", "Editor/FileDialogService.h", True),
    ("Editor/Added.cpp", "Application/Shell.h", True),
    ("Application/Widgets/Added.cpp", "Editor/FileDialogService.h", True),
    ("io/Added.cpp", "core/Mesh.h", False),
    ("core/Added.cpp", "core/compute/ComputeBackend.h", False),
    ("Editor/Added.cpp", "Application/Widgets/ImGuiCompat.h", False),
    ("Application/Added.cpp", "Editor/FileDialogService.h", False),
    ("core/Added.cpp", "Added.h", False),  # a file beside it
    ("io/Added.cpp", "<export/EngineExport.h>", True),
    ("graph/Added.cpp", '"../online/HttpClient.h"', True),
    ("Application/Widgets/Added.cpp", '"../../Editor/FileDialogService.h"', True),
    ("core/Added.cpp", '"../io/../graph/Graph.h"', True),
    ("io/Added.cpp", "<core/Mesh.h>", False),
    ("io/Added.cpp", '"../core/Mesh.h"', False),
    ("core/compute/Added.cpp", '"../Mesh.h"', False),
    ("platform/Added.cpp", "<vector>", False),
    ("platform/Added.cpp", "<curl/curl.h>", False),
]

# Upward includes planted at the end of an existing file, each alone and then all together.
PLANTED_FILE = "platform/Random.cpp"
PLANTED = ['"core/Mesh.h"', "<graph/Graph.h>", '"../online/HttpClient.h"']


def spelled(include):
    return include if include[0] in "<\"" else '"' + include + '"'


def plant(scratch, includes):
    """Appends the includes to the copy's PLANTED_FILE; returns their line numbers and the old text."""
    path = os.path.join(scratch, PLANTED_FILE)
    with open(path) as f:
        original = f.read()
    text = original if original.endswith("\n") else original + "\n"
    first = text.count("\n") + 1
    with open(path, "w") as f:
        f.write(text + "".join("#include " + i + "\n" for i in includes))
    return list(range(first, first + len(includes))), original


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


def main():
    failures = []
    whole = run(ROOT)
    if whole.returncode != 0:
        failures.append("the tree itself fails:\n" + whole.stdout + whole.stderr)
    with tempfile.TemporaryDirectory(prefix="twk_layering_") as scratch:
        os.makedirs(os.path.join(scratch, "docs"))
        shutil.copy(os.path.join(ROOT, "docs", "ARCHITECTURE.md"), os.path.join(scratch, "docs"))
        for folder in LIBRARIES:
            if os.path.isdir(os.path.join(ROOT, folder)):
                shutil.copytree(os.path.join(ROOT, folder), os.path.join(scratch, folder))
        if run(scratch).returncode != 0:
            failures.append("the scratch copy fails before anything is added")
        for path, include, must_fail in CASES:
            target = os.path.join(scratch, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w") as f:
                f.write("// added by the layering test\n\n#include " + spelled(include) + "\n")
            result = run(scratch)
            os.remove(target)
            where = path + ":3:"
            if must_fail and (result.returncode != 1 or where not in result.stdout):
                failures.append(f"{path} including {include}: expected a failure naming {where}, got "
                                f"{result.returncode}: {result.stdout}{result.stderr}")
            if not must_fail and result.returncode != 0:
                failures.append(f"{path} including {include}: expected to pass, got {result.stdout}")
        for group in [[i] for i in PLANTED] + [PLANTED]:
            numbers, original = plant(scratch, group)
            result = run(scratch)
            with open(os.path.join(scratch, PLANTED_FILE), "w") as f:
                f.write(original)
            named = [f"{PLANTED_FILE}:{n}:" for n in numbers]
            flagged = [line for line in result.stdout.splitlines() if line.startswith(PLANTED_FILE + ":")]
            if result.returncode != 1 or len(flagged) != len(group) or not all(w in result.stdout for w in named):
                failures.append(f"{PLANTED_FILE} with {' '.join(group)}: expected failures naming {named}, got "
                                f"{result.returncode}: {result.stdout}{result.stderr}")
        # Without the table there is nothing to check against: that is an error, not a pass.
        os.remove(os.path.join(scratch, "docs", "ARCHITECTURE.md"))
        with open(os.path.join(scratch, "docs", "ARCHITECTURE.md"), "w") as f:
            f.write("# No table here\n")
        if run(scratch).returncode != 2:
            failures.append("a missing folder table does not stop the check")
    for f in failures:
        print("FAIL:", f)
    total = len(CASES) + len(PLANTED) + 4
    print(f"{total - len(failures)} of {total} checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
