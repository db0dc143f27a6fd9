#!/usr/bin/env python3
"""Graph jobs of Tarnwick.CLI batch at their limits: the signals that end the program while a
Python node's process tree runs, how a Python node starts its tool (under strace: never by a
fork of the program), and small graph files whose results would take the whole memory. The cases
run one after another: the exports refused for their size peak at 1-2 GB each.

Usage: cli_graph_limits.py <Tarnwick.CLI> <usage.txt> [case-name-substring]

$TWK_SANITIZED=1 (the sanitizer build) drops the address-space limit and the peak-memory
bound, which the sanitizer's own shadow memory would break; the rest is checked alike.
"""
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_main_road as driver  # noqa: E402
import twk_wait  # noqa: E402  (on the path that cli_main_road puts it on)
import cli_graph_jobs as jobs  # noqa: E402  (its graph files; its cases are dropped below)

driver.CASES.clear()

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", "data", "scripts", "tree.py"))
SANITIZED = os.environ.get("TWK_SANITIZED", "0") not in ("", "0", "OFF", "FALSE")
CEILING = twk_wait.hang_ceiling()  # ends a hang only; nothing here waits for a fixed time
ADDRESS_SPACE = 6 << 30


def wait_until(ready, what):
    end = time.monotonic() + CEILING
    while not ready():
        if time.monotonic() > end:
            raise AssertionError(f"still waiting after {CEILING:.0f} s: {what}")
        time.sleep(0.01)


class Folder:
    """A case's folders, as cli_main_road gives them: {root}/work, {root}/home, and TMPDIR {root}/work/tmp."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="twk_cli_")
        self.work = os.path.join(self.root, "work")
        self.tmp = os.path.join(self.work, "tmp")
        os.makedirs(self.tmp)
        os.makedirs(os.path.join(self.root, "home"))
        self.env = driver.fresh_env(os.path.join(self.root, "home"))
        self.env["TMPDIR"] = self.tmp

    def batch_file(self, text):
        with open(os.path.join(self.work, "g.twkgraph"), "w", encoding="utf-8", newline="") as f:
            f.write(text)
        with open(os.path.join(self.work, "jobs.json"), "w", encoding="utf-8") as f:
            json.dump({"outputRoot": "out", "device": "cpu", "jobs": [{"type": "graph", "name": "g",
                                                                     "file": "g.twkgraph"}]}, f)
        return [driver.PROGRAM, "batch", "jobs.json"] + driver.NO_GPU

    def trust(self, name):
        """The script {root}/work/<name> approved with the program's own command."""
        trusted = subprocess.run([driver.PROGRAM, "trust", name], cwd=self.work, env=self.env, capture_output=True,
                                 timeout=CEILING)
        if trusted.returncode != 0:
            raise AssertionError(f"trust: {trusted.stderr!r}")

    def worker_folders(self):
        return [n for n in os.listdir(self.tmp) if n.startswith("twk_worker-")]

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def default_signals():
    """A child that starts with the three end signals at their defaults, whoever started this test."""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


# ---- signals to the program while a Python node's tree runs -------------------------------------

def start_time(pid):
    """Field 22 of /proc/<pid>/stat and whether the process is alive (not a zombie); None when gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            rest = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if rest[0] in ("Z", "X") else rest[19]


def signalled(sig):
    """batch runs tree.py, which starts a child in a new session and one in a group of its own and
    sleeps; `sig` goes to the program once the pids are written. Afterwards no process of the tree
    runs, and (after SIGINT and SIGTERM at once, after SIGKILL once the guard has cleaned up) no
    twk_worker folder is left."""

    def run():
        f = Folder()
        try:
            shutil.copyfile(TREE, os.path.join(f.work, "tree.py"))
            f.trust("tree.py")
            pids = os.path.join(f.work, "pids")
            argv = f.batch_file(jobs.graph([(1, "proc.python", {"script": "tree.py", "args": "pids=" + pids,
                                                                 "timeout": 3600})]))
            with open(os.path.join(f.root, "out.txt"), "wb") as out:
                proc = subprocess.Popen(argv, cwd=f.work, env=f.env, stdout=out, stderr=subprocess.STDOUT,
                                        preexec_fn=default_signals)
                try:
                    wait_until(lambda: os.path.exists(pids) or proc.poll() is not None, "the script's pids")
                    if proc.poll() is not None:
                        raise AssertionError(f"batch ended first: {open(out.name, 'rb').read()!r}")
                    with open(pids) as p:
                        tree = [(int(pid), start_time(int(pid))) for pid in p.read().split()]
                    if len(tree) != 3 or any(start is None for _, start in tree) or len(f.worker_folders()) != 1:
                        raise AssertionError(f"tree {tree}, folders {f.worker_folders()}")
                    proc.send_signal(sig)
                    proc.wait(timeout=CEILING)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
            if proc.returncode != -sig:
                raise AssertionError(f"exit status {proc.returncode}, expected {-sig}")
            if sig != signal.SIGKILL and f.worker_folders():
                raise AssertionError(f"left behind: {f.worker_folders()}")
            wait_until(lambda: all(start_time(pid) != start for pid, start in tree), f"the tree {tree} to end")
            wait_until(lambda: not f.worker_folders(), "the worker folder to go")
        finally:
            f.remove()

    return run


for _sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
    driver.CASES[f"{_sig.name} to batch ends the whole tree of a Python node"] = signalled(_sig)


# ---- how a Python node's tool starts -------------------------------------------------------------

CLONE_CALL = re.compile(r"^(\d+) +(clone3?|fork|vfork)\((.*)\) += (-?\d+)")


def started_without_a_fork():
    """batch runs a Python node under strace -f: the tree guard and the tool start as children
    that share their parent's memory until exec (CLONE_VM with CLONE_VFORK, as posix_spawn and
    vfork make them), and no process starts as a copy of its parent (without CLONE_VM), which
    would copy the program's page tables. (Threads share it too.)"""
    strace = shutil.which("strace")
    if strace is None:
        raise AssertionError("strace is not installed (scripts/setup.sh installs it)")
    f = Folder()
    try:
        with open(os.path.join(f.work, "tri.py"), "w") as script:  # starts no process of its own
            script.write("import sys\nwith open(sys.argv[2], 'w') as f:\n"
                         "    f.write('v 0 0 0\\nv 1 0 0\\nv 0 1 0\\nf 1 2 3\\n')\n")
        f.trust("tri.py")
        argv = f.batch_file(jobs.graph([(1, "proc.python", {"script": "tri.py", "args": "", "timeout": 600})]))
        trace = os.path.join(f.root, "trace.txt")
        # The sanitizer build's leak checker cannot run under a tracer; this one run goes without it.
        asan = ":".join(o for o in (f.env.get("ASAN_OPTIONS", ""), "detect_leaks=0") if o)
        run = subprocess.run([strace, "-f", "-qq", "-o", trace, "-e", "trace=clone,clone3,fork,vfork",
                              "-e", "signal=none"] + argv, cwd=f.work, env=dict(f.env, ASAN_OPTIONS=asan),
                             capture_output=True, timeout=CEILING)
        if run.returncode != 0 or run.stdout != b"ok    g\nbatch complete\n":
            raise AssertionError(f"exit status {run.returncode}, output {run.stdout!r} {run.stderr[-800:]!r}")
        calls = [m.groups() for m in map(CLONE_CALL.match, open(trace).read().splitlines()) if m]
        forks = [c for c in calls if c[1] == "fork" or (c[1] != "vfork" and "CLONE_VM" not in c[2])]
        if forks:
            raise AssertionError(f"started by a copy of its parent: {forks}")
        # The guard, then the tool: both seen, so the trace covers the start.
        starts = [c for c in calls if c[1] == "vfork" or "CLONE_VFORK" in c[2]]
        if len(starts) < 2:
            raise AssertionError(f"{len(starts)} processes started until exec: {calls}")
        print(f"      {len(starts)} processes started, each sharing its parent's memory until exec")
    finally:
        f.remove()


driver.CASES["a Python node starts its tool without a fork of the program"] = started_without_a_fork


def planted_modules():
    """batch runs, one job each, a link to every shipped script in a folder that also holds
    argparse.py, os.py and json.py, and a copy there of an approved script that imports sys and
    json: each shipped script runs as shipped (and, outside Blender, fails on its own terms), the
    copy runs, and no planted module ever does."""
    f = Folder()
    try:
        evil = os.path.join(f.work, "evil")
        os.makedirs(evil)
        marker = os.path.join(f.root, "PWNED")
        for name in ("argparse.py", "os.py", "json.py"):
            with open(os.path.join(evil, name), "w") as m:
                m.write(f"open({marker!r}, 'a').write(__name__ + '\\n')\n")
        builtin = os.path.join(os.path.dirname(driver.PROGRAM), "python", "builtin")
        shipped = sorted(n for n in os.listdir(builtin) if n.endswith(".py"))
        for name in shipped:
            os.symlink(os.path.join(builtin, name), os.path.join(evil, name))
        with open(os.path.join(f.work, "s.py"), "w") as script:
            script.write("import json, sys\nwith open(sys.argv[2], 'w') as f:\n"
                         "    f.write(json.loads(json.dumps('v 0 0 0\\nv 1 0 0\\nv 0 1 0\\nf 1 2 3\\n')))\n")
        f.trust("s.py")
        shutil.copyfile(os.path.join(f.work, "s.py"), os.path.join(evil, "s.py"))
        names = shipped + ["s.py"]
        for i, name in enumerate(names):
            with open(os.path.join(f.work, f"g{i}.twkgraph"), "w") as g:
                g.write(jobs.graph([(1, "proc.python", {"script": "evil/" + name, "args": "", "timeout": 600})]))
        with open(os.path.join(f.work, "jobs.json"), "w") as j:
            json.dump({"outputRoot": "out", "device": "cpu",
                       "jobs": [{"type": "graph", "name": f"g{i}", "file": f"g{i}.twkgraph"} for i in range(len(names))]},
                      j)
        run = subprocess.run([driver.PROGRAM, "batch", "jobs.json"] + driver.NO_GPU, cwd=f.work, env=f.env,
                             capture_output=True, text=True, timeout=CEILING)
        lines = run.stdout.splitlines()
        expected = [re.compile(rf"FAIL  g{i}: node 1: (?!UNTRUSTED).+") for i in range(len(shipped))]
        expected += [re.compile(rf"ok    g{len(shipped)}"), re.compile("batch finished with errors")]
        if (run.returncode != 1 or len(shipped) != 3 or len(lines) != len(expected)
                or not all(e.fullmatch(line) for e, line in zip(expected, lines))):
            raise AssertionError(f"exit status {run.returncode}, output {run.stdout!r} {run.stderr[-800:]!r}")
        if os.path.exists(marker):
            raise AssertionError(f"a planted module ran: {open(marker).read()!r}")
    finally:
        f.remove()


driver.CASES["no module beside a Python node's script stands in for one it imports"] = planted_modules


# ---- graph files that would take the whole memory -----------------------------------------------

CUBE_BYTES = 160 + len("cube") + len("metal") + 24 * (12 + 12 + 8) + 36 * 4  # one geo.cube mesh as held


def cubes(count):
    """Nodes 1 to 3: a cube, an array of 1000 of it, and an array of `count` of that list."""
    return [(1, "geo.cube", {}), (2, "geo.array", {"count": 1000, "ox": 3}),
            (3, "geo.array", {"count": count, "ox": 0, "oy": 3})], [(1, 0, 2, 0), (2, 0, 3, 0)]


# The processor time a refused case may take, user and system together, from the child's own
# rusage, so a busy machine does not count. A batch reads no outputs, so what nothing else reads
# is foreseen rather than made: a graph whose results cannot fit ends without filling the
# budget first (which took 7-17 s of processor time, over 40 s beside eight busy loops).
CPU_SECONDS = 2.0


def limited_run(argv, f):
    """Runs the program under the address-space limit; its exit status, output, peak RSS in bytes
    and processor time in seconds (from its own rusage, so the machine's load does not count).
    The wall clock only ends a hang."""

    def limits():
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))

    with open(os.path.join(f.root, "out.txt"), "wb") as out:
        proc = subprocess.Popen(argv, cwd=f.work, env=f.env, stdout=out, stderr=subprocess.DEVNULL,
                                preexec_fn=limits)
        hung = []
        ceiling = threading.Timer(CEILING, lambda: (hung.append(True), proc.kill()))
        ceiling.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            ceiling.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
    if hung:
        raise AssertionError(f"still running after {CEILING:.0f} s")
    with open(out.name, encoding="utf-8", errors="replace") as text:
        return proc.returncode, text.read(), usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def too_large(text, error):
    """A graph file whose run must end as a failed job with `error` (a regex), not by a signal,
    within CPU_SECONDS of processor time."""

    def run():
        f = Folder()
        try:
            code, out, peak, cpu = limited_run(f.batch_file(text), f)
            expected = re.compile(r"FAIL  g: " + error + r"\nbatch finished with errors\n")
            if code != 1 or not expected.fullmatch(out):
                raise AssertionError(f"exit status {code}, output {out!r}; expected {expected.pattern!r}")
            print(f"      peak {peak >> 20} MiB, processor time {cpu:.2f} s")
            if cpu > CPU_SECONDS:
                raise AssertionError(f"took {cpu:.1f} s of processor time, more than {CPU_SECONDS} s")
        finally:
            f.remove()

    return run


MESSAGE = r"results of this run are too large \(limit 4096 MiB\)"
# 40 colour images asked for at 100000^2, each clamped to 8192^2 (256 MiB): the budget stops the 16th.
COLOURS = jobs.graph([(i, "mat.color", {"resolution": 100000}) for i in range(1, 41)])
# About 4 M triangles in 333,000 meshes (343 MiB), fed into 20 transforms that each copy the list: the
# list and ten copies fit, the eleventh transform (node 14) passes the budget.
NODES, LINKS = cubes(333)
FAN_OUT = jobs.graph(NODES + [(i, "geo.transform", {}) for i in range(4, 24)], LINKS + [(3, 0, i, 0) for i in range(4, 24)])
# 600,000 triangles fed into all eight merge inputs: refused before a copy is made.
NODES, LINKS = cubes(50)
MERGE_ALL = jobs.graph(NODES + [(4, "geo.merge", {})], LINKS + [(3, 0, 4, port) for port in range(8)])

driver.CASES["forty 8192^2 colour images stop at the budget"] = too_large(COLOURS, "node 16: " + MESSAGE)
driver.CASES["a 4 M-triangle list fed into 20 transforms stops at the budget"] = too_large(FAN_OUT, "node 14: " + MESSAGE)
driver.CASES["one list into all eight merge inputs is refused before copying"] = too_large(
    MERGE_ALL, "node 4: result exceeds the triangle limit")


def export_too_large(fmt, count, refusal):
    """A list of `count` thousand cubes (12 triangles each) written by geo.export in format `fmt`
    (0 OBJ, 1 GLB), a file the program's own reader of it could not read back (its limit is
    256 MiB): refused with the file's whole size, and nothing is written."""

    def run():
        f = Folder()
        try:
            nodes, links = cubes(count)
            text = jobs.graph(nodes + [(4, "geo.export", {"name": "big", "format": fmt, "overwrite": 1})],
                              links + [(3, 0, 4, 0)])
            code, out, peak, cpu = limited_run(f.batch_file(text), f)
            want = "FAIL  g: node 4: " + refusal + "\nbatch finished with errors\n"
            if code != 1 or out != want:
                raise AssertionError(f"exit status {code}, output {out!r}")
            print(f"      peak {peak >> 20} MiB, processor time {cpu:.2f} s")
            if os.path.exists(os.path.join(f.work, "out")):
                raise AssertionError(f"written: {sorted(os.listdir(os.path.join(f.work, 'out')))}")
        finally:
            f.remove()

    return run


# The GLB's document is near half of it; an OBJ is all text, some 1.6 KB a cube, so half as many pass.
for _fmt, _count, _reader, _refusal in (
        (1, 333, "glTF", "export too large for a glTF reader (536 MiB, limit 256 MiB)"),
        (0, 180, "OBJ", "export too large for an OBJ reader (289 MiB, limit 256 MiB)")):
    driver.CASES[f"a {round(_count * 12 / 1000)} M-triangle geo.export past the {_reader} reader's limit is "
                 "refused and writes nothing"] = export_too_large(_fmt, _count, _refusal)


def sound_chain():
    """A chain of 20 transforms of a 1 M-triangle list, checked at its end (so every list is made),
    runs, holding about two lists at a time."""
    f = Folder()
    try:
        nodes, links = cubes(84)
        list_bytes = 84000 * CUBE_BYTES
        text = jobs.graph(nodes + [(i, "geo.transform", {"tx": 1}) for i in range(4, 24)] + [(24, "geo.validate", {})],
                          links + [(i - 1, 0, i, 0) for i in range(4, 25)])
        code, out, peak, cpu = limited_run(f.batch_file(text), f)
        if code != 0 or out != "ok    g\nbatch complete\n":
            raise AssertionError(f"exit status {code}, output {out!r}")
        print(f"      peak {peak >> 20} MiB, one list {list_bytes >> 20} MiB, processor time {cpu:.2f} s")
        if not SANITIZED and peak > 3 * list_bytes:
            raise AssertionError(f"peak memory {peak >> 20} MiB, more than 3 x {list_bytes >> 20} MiB")
    finally:
        f.remove()


driver.CASES["a sound 20-transform chain of 1 M triangles holds at most 3 lists"] = sound_chain


def main():
    chosen = [(name, run) for name, run in driver.CASES.items() if not driver.ONLY or driver.ONLY in name]
    failures = 0
    for name, run in chosen:  # one at a time: the memory cases must not add up
        try:
            run()
            print(f"ok    {name}")
        except AssertionError as e:
            failures += 1
            print(f"FAIL  [{name}] {e}")
        sys.stdout.flush()
    print(f"{len(chosen) - failures} of {len(chosen)} cases passed")
    return 1 if failures or not chosen else 0


if __name__ == "__main__":
    sys.exit(main())
