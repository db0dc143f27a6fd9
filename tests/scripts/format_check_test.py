#!/usr/bin/env python3
"""`scripts/format.sh --check` passes on the tree, and on a scratch repository holding a
few of its files fails for one misformatted line, naming that file and no other, in a
tracked file and in a new one; a layout that is put back passes again."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
FILES = ["core/TextUtil.h", "core/TextUtil.cpp", "platform/Vulkan.h", "tests/support/Wait.h"]


def check(repo):
    return subprocess.run(["bash", os.path.join(repo, "scripts", "format.sh"), "--check"], cwd=repo,
                          capture_output=True, text=True)


def git(repo, *args):
    subprocess.run(["git", "-c", "init.defaultBranch=main", *args], cwd=repo, check=True, capture_output=True)


def main():
    failures = []
    whole = check(ROOT)
    if whole.returncode != 0:
        failures.append("the tree itself fails:\n" + whole.stdout + whole.stderr)
    with tempfile.TemporaryDirectory(prefix="twk_format_") as repo:
        for name in ["scripts/format.sh", ".clang-format"] + FILES:
            os.makedirs(os.path.dirname(os.path.join(repo, name)) or repo, exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), os.path.join(repo, name))
        git(repo, "init", "-q")
        git(repo, "add", "-A")
        if check(repo).returncode != 0:
            failures.append("the scratch copy fails before anything is changed")

        target = os.path.join(repo, "core", "TextUtil.cpp")
        with open(target) as f:
            original = f.read()
        # One line with spaces the layout does not have.
        at = original.index("#include")
        with open(target, "w") as f:
            f.write(original[:at] + "static int  twkMisformatted( int a ) { return a; }\n" + original[at:])
        result = check(repo)
        named = [line.split(":")[0] for line in result.stdout.splitlines()]
        if result.returncode != 1 or named != ["core/TextUtil.cpp"]:
            failures.append(f"one misformatted line: expected exit 1 naming core/TextUtil.cpp only, got "
                            f"{result.returncode}: {result.stdout}{result.stderr}")
        with open(target, "w") as f:
            f.write(original)

        added = os.path.join(repo, "core", "Added.cpp")
        with open(added, "w") as f:
            f.write("int twkAdded() {return 1;}\n")
        result = check(repo)
        if result.returncode != 1 or "core/Added.cpp:" not in result.stdout or "TextUtil" in result.stdout:
            failures.append(f"a new misformatted file: expected exit 1 naming core/Added.cpp, got "
                            f"{result.returncode}: {result.stdout}{result.stderr}")
        os.remove(added)

        result = check(repo)
        if result.returncode != 0:
            failures.append(f"the layout put back still fails: {result.stdout}{result.stderr}")
    for f in failures:
        print("FAIL:", f)
    print(f"{5 - len(failures)} of 5 checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
