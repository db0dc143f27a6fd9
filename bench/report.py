#!/usr/bin/env python3
"""Turns the benchmark medians and the outside measurements into the table
that compare.sh prints: one line per figure with ours, reference, ratio and
target. Also times the command-line rows, which are whole processes."""

import argparse
import atexit
import contextlib
import json
import math
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import twk_wait  # noqa: E402  (the tests' waits: a sign of readiness, the hang ceiling)
# The desktop programs' environment: ours without any TWK_* variable, and no leak check of Mesa's
# GL driver under the sanitizer build.
from desk_aids import environment as desk_environment  # noqa: E402

CHECKS = []  # (what, agreed) of every pair run here, printed before the table


def check(ok, what):
    CHECKS.append((what, ok))
    return ok


def medians(path):
    with open(path) as f:
        doc = json.load(f)
    out = {}
    for b in doc["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        name = b.get("run_name", b["name"]).replace("/real_time", "")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        out[name] = b["real_time"] * scale
    return out, doc.get("context", {})


def max_rss_bytes(time_file):
    with open(time_file) as f:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    return int(m.group(1)) * 1024 if m else None


def ms(seconds):
    return f"{seconds * 1e3:.1f} ms"


def mib(b):
    return f"{b / 2**20:.0f} MiB"


PROCESS_ROWS = ("start-up", "generate", "peak memory, gen", "peak memory of that", "batch", "pack-asset", "upload", "OBJ read",
                "GLB read")


# The rows whose cost should grow as their work does: kind, name, target ratio, the small side.
GROWTH_ROWS = (("json", "JSON read, 200,000 keys against 20,000", 12, "20,000 keys"),
               ("graph", "graph: read, check, run 100,000 add nodes", 11, "10,000 nodes"),
               ("scene", "scene: assemble 100,000 parts", 120, "1,000 parts"))


def middle_time_rows(rows, med):
    """The JSON and graph rows of twk_bench's medians."""
    def pair(name, a_key, b_key, limit, label, kind="time"):
        o, r = med.get(a_key), med.get(b_key)
        if o is None or r is None:
            rows.append((name, "n/a", "n/a", "n/a", f"<= {limit}x {kind}", None))
            return None
        q = o / r
        rows.append((name, ms(o), ms(r) + (f" ({label})" if label else ""), f"{q:.2f}x {kind}",
                     f"<= {limit}x {kind}", q <= limit))
        return q

    o, r = med.get("json_read/ours"), med.get("json_read/ref")
    if o is not None and r is not None:
        rows.append(("JSON read, 50 MB glTF-shaped document", ms(o), ms(r) + " (nlohmann::json)",
                     f"{r / o:.2f}x throughput", ">= 1.0x throughput", r / o >= 1.0))
        rj = med.get("json_read/rapidjson")
        if rj is not None:
            rows.append(("  same, against RapidJSON (full precision)", ms(o), ms(rj) + " (RapidJSON)",
                         f"{o / rj:.2f}x time", "stretch <= 0.5x time", o / rj <= 0.5))
    else:
        rows.append(("JSON read, 50 MB glTF-shaped document", "n/a", "n/a", "n/a", ">= 1.0x throughput", None))
    pair("JSON write, the same document, dump(2)", "json_write/ours", "json_write/ref", 1.0, "nlohmann::json dump(2)")
    keys = {"json": "json_keys", "graph": "graph_chain", "scene": "scene_assemble"}
    for kind, name, limit, label in GROWTH_ROWS:  # in one process; fresh_growth_rows adds the fresh-process form
        pair(name, keys[kind] + "/large", keys[kind] + "/small", limit, label)
    o, r = med.get("graph_warehouse/ours"), med.get("graph_warehouse/ref")
    if o is not None and r is not None:
        rows.append(("graph: warehouse from part nodes, cold run", f"{o * 1e6:.1f} us",
                     f"{r * 1e6:.1f} us (direct calls)", f"{o / r:.2f}x time", "<= 1.5x time (stretch 1.15x)",
                     o / r <= 1.5))
        c = med.get("graph_warehouse/copy")
        if c is not None:
            rows.append(("  direct calls + one copy of the meshes (bound)", f"{c * 1e6:.1f} us", "",
                         f"{c / r:.2f}x time", "", None))
    else:
        rows.append(("graph: warehouse from part nodes, cold run", "n/a", "n/a", "n/a", "<= 1.5x time (stretch 1.15x)",
                     None))
    o, r = med.get("graph_textured_rerun/ours"), med.get("graph_textured_rerun/ref")
    name = "graph: textured warehouse, re-run, last node changed"
    if o is not None and r is not None:
        rows.append((name, f"{o * 1e6:.1f} us", ms(r) + " (cold run)", f"{o / r:.4f}x time", "<= 0.05x time",
                     o / r <= 0.05))
    else:
        rows.append((name, "n/a", "n/a", "n/a", "<= 0.05x time", None))
    # Each add node's work is smaller than its key: a figure without a target.
    o, r = med.get("graph_rerun/ours"), med.get("graph_rerun/ref")
    if o is not None and r is not None:
        rows.append(("  re-run, last of 10,000 add nodes changed", ms(o), ms(r) + " (cold run)", f"{o / r:.2f}x time",
                     "", None))
        c = med.get("graph_rerun/result_copy")
        if c is not None:
            rows.append(("  a copy of that cold run's result (bound)", ms(c), "", f"{c / r:.2f}x time", "", None))


def run_timed(command, cwd=None, env=None):
    """Wall time of one process and its result."""
    t0 = time.perf_counter()
    r = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - t0, r


def peak_rss(command, cwd=None, env=None):
    """Maximum resident set size of one process in bytes, and its result."""
    r = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return (int(m.group(1)) * 1024 if m else None), r


def fresh_read_rows(rows, bench, inputs, pin, reps, notes):
    """OBJ and GLB reads, one twk_bench process per side and repetition, alternating; then
    their floor in the same way: the file read through a small buffer and a first write of
    the meshes' bytes in fresh memory."""
    for kind, path, target, label in (("obj", "model.obj", 5.0, "tinyobjloader"),
                                      ("glb", "model.glb", 0.5, "tinygltf + flattening")):
        path = os.path.join(inputs, path)
        times = {"ours": [], "ref": [], "bound": []}
        triangles = set()
        mesh_bytes = None
        failed = False
        for i in range(reps + 1):
            for side in (("ours", "ref", "bound") if i % 2 == 0 else ("bound", "ref", "ours")):
                extra = [str(mesh_bytes)] if side == "bound" else []
                if side == "bound" and mesh_bytes is None:
                    continue
                r = subprocess.run(pin + [bench, "time-read", kind, side, path] + extra, capture_output=True, text=True)
                m = re.search(r"ms ([0-9.]+)\ntriangles (\d+)\nmesh_bytes (\d+)", r.stdout)
                if r.returncode != 0 or not m:
                    failed_note(notes, f"time-read {kind} {side}", r)
                    failed = True
                    break
                if side != "bound":
                    triangles.add(m.group(2))
                if side == "ours":
                    mesh_bytes = int(m.group(3))
                if i:  # the first round warms the page cache
                    times[side].append(float(m.group(1)) / 1e3)
        count = int(next(iter(triangles))) if len(triangles) == 1 else 0
        count_text = f"{count / 1e6:g} M" if count >= 1000000 else str(count)
        name = f"{kind.upper()} read, {count_text} triangles, fresh processes"
        if failed or not check(len(triangles) == 1, f"{kind.upper()} triangles alike, fresh processes") or \
                len(times["ours"]) != reps or len(times["ref"]) != reps:
            rows.append((name, "n/a", "n/a", "n/a", "", None))
            continue
        o, r = statistics.median(times["ours"]), statistics.median(times["ref"])
        size = os.path.getsize(path)
        if kind == "obj":
            rows.append((name, f"{size / o / 1e6:.0f} MB/s", f"{size / r / 1e6:.0f} MB/s ({label})",
                         f"{r / o:.2f}x throughput", ">= 5x throughput (stretch 10x)", r / o >= target))
        else:
            rows.append((name, ms(o), ms(r) + f" ({label})", f"{o / r:.2f}x time", "<= 0.5x time", o / r <= target))
        if len(times["bound"]) == reps:
            b = statistics.median(times["bound"])
            rows.append((f"  reading the {size / 1e6:.0f} MB + first write of {mesh_bytes / 2**20:.0f} MiB (bound)",
                         ms(b), "", f"{b / o:.2f}x of ours", "", None))


def fresh_growth_rows(rows, bench, inputs, pin, reps, notes):
    """The growth rows again with each run in a fresh process (twk_bench time-growth), small
    and large alternating: each goes below the row of the same work in one process, as the
    figure moves with what the heap already holds."""
    for kind, name, limit, label in GROWTH_ROWS:
        times = {"small": [], "large": []}
        failed = False
        for i in range(reps + 1):
            for size in (("small", "large") if i % 2 == 0 else ("large", "small")):
                r = subprocess.run(pin + [bench, "time-growth", kind, size, inputs], capture_output=True, text=True)
                m = re.search(r"ms ([0-9.]+)", r.stdout)
                if r.returncode != 0 or not m:
                    failed_note(notes, f"time-growth {kind} {size}", r)
                    failed = True
                    break
                if i:  # the first round warms the page cache
                    times[size].append(float(m.group(1)) / 1e3)
            if failed:
                break
        at = next((j + 1 for j, row in enumerate(rows) if row[0] == name), len(rows))
        if failed or not times["large"]:
            rows.insert(at, ("  same, fresh processes", "n/a", "n/a", "n/a", f"<= {limit}x time", None))
            continue
        o, r = statistics.median(times["large"]), statistics.median(times["small"])
        rows.insert(at, ("  same, fresh processes", ms(o), ms(r) + f" ({label})", f"{o / r:.2f}x time",
                         f"<= {limit}x time", o / r <= limit))


def failed_note(notes, what, r):
    # The line that says what went wrong: a sanitizer's ERROR or SUMMARY line and the frames below
    # it, else the first line that says something (a sanitizer report opens with a row of '=',
    # coloured when the sanitizer thinks it writes to a terminal).
    plain = re.sub(r"\x1b\[[0-9;]*m", "", r.stderr or "")
    lines = [line.strip() for line in plain.splitlines() if line.strip().strip("=")]
    first = next((i for i, line in enumerate(lines)
                  if re.search(r"ERROR: |runtime error|SUMMARY: |terminate called|Assertion", line)), 0)
    said = " | ".join(lines[first:first + 4]) if lines else "no message"
    notes.append("%s: exit %d, %s" % (what, r.returncode, said))


def same_trees(a, b):
    """Names of the files that differ between two folders (by bytes), or that one lacks."""
    def files(root):
        out = {}
        for dirpath, _, names in os.walk(root):
            for n in names:
                p = os.path.join(dirpath, n)
                out[os.path.relpath(p, root)] = p
        return out
    fa, fb = files(a), files(b)
    differ = sorted(set(fa) ^ set(fb))
    for k in sorted(set(fa) & set(fb)):
        with open(fa[k], "rb") as x, open(fb[k], "rb") as y:
            if x.read() != y.read():
                differ.append(k)
    return differ


def durable_writes(tree, scratch, reps):
    """Files and median time of writing the files of tree again as every output is written:
    a new file beside the target, fsync, rename, fsync of the folder."""
    files = []
    for dirpath, _, names in os.walk(tree):
        for n in names:
            with open(os.path.join(dirpath, n), "rb") as f:
                files.append((os.path.relpath(dirpath, tree), n, f.read()))
    times = []
    for _ in range(reps):
        root = tempfile.mkdtemp(dir=scratch, prefix="durable")
        t0 = time.perf_counter()
        for folder, name, data in files:
            d = os.path.join(root, folder)
            os.makedirs(d, exist_ok=True)
            temp = os.path.join(d, "." + name + ".tmp")
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, data)
            os.fsync(fd)
            os.close(fd)
            os.rename(temp, os.path.join(d, name))
            dfd = os.open(d, os.O_RDONLY)
            os.fsync(dfd)
            os.close(dfd)
        times.append(time.perf_counter() - t0)
        shutil.rmtree(root, True)
    return len(files), statistics.median(times)


def batch_rows(rows, cli, inputs, pin, reps, scratch, notes):
    """batch of the job file against one generate building process per job."""
    with open(os.path.join(inputs, "jobs.txt")) as f:
        jobs = [line.split() for line in f if line.strip()]
    ours, ref = [], []
    last_ours = last_ref = None
    for i in range(reps):
        for side in (("ours", "ref") if i % 2 == 0 else ("ref", "ours")):
            work = tempfile.mkdtemp(dir=scratch, prefix=side)
            if side == "ours":
                shutil.copy(os.path.join(inputs, "jobs.json"), work)
                t, r = run_timed(pin + [cli, "batch", "jobs.json"], cwd=work)
                if r.returncode != 0:
                    failed_note(notes, "batch", r)
                    return
                ours.append(t)
                if last_ours:
                    shutil.rmtree(last_ours, True)
                last_ours = os.path.join(work, "batch-out")
            else:
                t0 = time.perf_counter()
                for job in jobs:
                    r = subprocess.run(pin + [cli, "generate", "building"] + job[1:] +
                                       ["--no-lods", "--no-collision", "--output", os.path.join("ref", job[0])],
                                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                    if r.returncode != 0:
                        failed_note(notes, "generate building", r)
                        return
                ref.append(time.perf_counter() - t0)
                if last_ref:
                    shutil.rmtree(last_ref, True)
                last_ref = os.path.join(work, "ref")
    differ = same_trees(last_ours, last_ref)
    if not check(not differ, "batch files = generate building's"):
        notes.append("MISMATCH batch against generate building: " + ", ".join(differ[:5]))
        return
    o, r = statistics.median(ours), statistics.median(ref)
    rows.append((f"batch of {len(jobs)} building jobs (process)", ms(o),
                 ms(r) + f" ({len(jobs)} generate building)", f"{r / o:.2f}x faster", ">= 10x faster", r / o >= 10))
    floor = durable_writes(last_ours, scratch, reps)
    rows.append((f"  writing its {floor[0]} files whole and durably (bound)", ms(floor[1]), "",
                 f"{r / floor[1]:.2f}x faster", "", None))

    work = tempfile.mkdtemp(dir=scratch, prefix="rss")
    shutil.copy(os.path.join(inputs, "jobs.json"), work)
    batch_peak, r = peak_rss(pin + [cli, "batch", "jobs.json"], cwd=work)
    singles = []
    for job in jobs[:7]:
        peak, r2 = peak_rss(pin + [cli, "generate", "building"] + job[1:] +
                            ["--no-lods", "--no-collision", "--output", os.path.join(work, "one", job[0])])
        if peak:
            singles.append(peak)
    if batch_peak and singles:
        one = statistics.median(singles)
        rows.append(("  peak memory of that batch", mib(batch_peak), mib(one) + " (one generate building)",
                     f"{batch_peak / one:.2f}x", "<= 1.5x", batch_peak / one <= 1.5))


@contextlib.contextmanager
def pinned_here(pin):
    """This process on the CPUs of a "taskset -c LIST" prefix while the block runs, so that the
    processes it starts run there without a taskset process of their own in the timed span."""
    cpus = None
    if len(pin) == 3 and pin[:2] == ["taskset", "-c"]:
        cpus = set()
        for part in pin[2].split(","):
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
    before = os.sched_getaffinity(0)
    if cpus:
        os.sched_setaffinity(0, cpus)
    try:
        yield
    finally:
        os.sched_setaffinity(0, before)


def spawn_time(command, cwd=None, env=None):
    """Wall time of one fresh process and its result (stdout dropped)."""
    t0 = time.perf_counter()
    r = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - t0, r


def loaded_libraries(command, cwd=None):
    """The shared libraries (sonames as the loader first names them) that one run of `command`
    loads besides the C library and the loader itself, by the dynamic loader's own list."""
    r = subprocess.run(command, cwd=cwd, env=dict(os.environ, LD_DEBUG="files"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    names = []
    for name in re.findall(r"\bfile=(\S+) \[0\];  (?:needed|dynamically loaded) by", r.stderr):
        base = os.path.basename(name)
        if not base.startswith(("libc.so", "ld-linux")) and base not in names:
            names.append(base)
    return names


def startup_rows(rows, cli, bare, reps, scratch, tiny, notes):
    """Tarnwick.CLI version and generate building as fresh processes against the bare C++
    program, interleaved, each with its bound below it: the bare program with the libraries
    the command loads (LD_PRELOAD: the loader does for them what it does for the program's
    own), and the bare program plus the job's cost inside batch."""
    if not os.access(bare, os.X_OK):
        notes.append("no bare program beside Tarnwick.CLI (twk_bare_program): the start-up rows are not run")
        for name, target in (("start-up: Tarnwick.CLI version against a bare program", "<= 2x time"),
                             ("generate building --preset warehouse (process) against a bare program", "<= 3x time")):
            rows.append((name, "n/a", "n/a", "n/a", target, None))
        return
    cli = os.path.abspath(cli)  # batch runs in its jobs' folder
    work = tempfile.mkdtemp(dir=scratch, prefix="startup")
    version_libs = loaded_libraries([cli, "version"])
    building_libs = loaded_libraries([cli, "generate", "building", "--preset", "warehouse", "--output",
                                      os.path.join(work, "probe")])
    with_libs = {}
    for libs in (version_libs, building_libs):
        with_libs[" ".join(libs)] = dict(os.environ, LD_PRELOAD=" ".join(libs)) if libs else None
    count = 5 if tiny else max(41, reps * 8)
    times = {k: [] for k in ("bare", "version", "building", "bound version", "bound building")}
    runs = iter(range(1 << 30))
    for i in range(count + 1):
        order = [("bare", [bare], None), ("version", [cli, "version"], None),
                 ("bound version", [bare], with_libs[" ".join(version_libs)]),
                 ("building", None, None), ("bound building", [bare], with_libs[" ".join(building_libs)])]
        for key, command, env in (order if i % 2 == 0 else order[::-1]):
            if command is None:  # a folder that does not exist yet, as a user's first export into DIR
                command = [cli, "generate", "building", "--preset", "warehouse", "--output",
                           os.path.join(work, f"w{next(runs)}")]
            t, r = spawn_time(command, env=env)
            if r.returncode != 0:
                failed_note(notes, " ".join(os.path.basename(c) for c in command[:3]), r)
                return
            if i:  # the first round warms the page cache
                times[key].append(t)
    med = {k: statistics.median(v) for k, v in times.items()}
    b = med["bare"]
    rows.append(("start-up: Tarnwick.CLI version against a bare program", ms(med["version"]),
                 ms(b) + " (int main(){puts})", f"{med['version'] / b:.2f}x time", "<= 2x time",
                 med["version"] / b <= 2.0))
    rows.append(("  the bare program with what version loads: " + (", ".join(version_libs) or "nothing") + " (bound)",
                 ms(med["bound version"]), "", f"{med['bound version'] / b:.2f}x time", "", None))
    rows.append(("generate building --preset warehouse (process) against a bare program", ms(med["building"]),
                 ms(b) + " (int main(){puts})", f"{med['building'] / b:.2f}x time", "<= 3x time",
                 med["building"] / b <= 3.0))

    # The job's own cost: a batch of the same jobs, less one process's start and end.
    jobs = 5 if tiny else 50
    per_job = []
    for i in range(1 if tiny else reps):
        folder = tempfile.mkdtemp(dir=work, prefix="batch")
        with open(os.path.join(folder, "jobs.json"), "w") as f:
            json.dump({"version": 1, "outputRoot": "out", "jobs": [
                {"type": "building", "name": f"w{j}", "preset": "warehouse"} for j in range(jobs)]}, f)
        t_batch, r = spawn_time([cli, "batch", "jobs.json"], cwd=folder)
        t_start, r2 = spawn_time([cli, "version"])
        if r.returncode != 0 or r2.returncode != 0:
            failed_note(notes, "batch of warehouse jobs", r if r.returncode else r2)
            return
        per_job.append(max(t_batch - t_start, 0.0) / jobs)
    job = statistics.median(per_job)
    bound = med["bound building"] + job
    rows.append((f"  the bare program with what it loads + the job inside batch, {job * 1e3:.2f} ms (bound)",
                 ms(bound), "", f"{bound / b:.2f}x time", "", None))


def texture_time_rows(rows, cli, size, reps, scratch, notes):
    """generate texture, auto against --device cpu, fresh processes interleaved. auto reads the
    device list (the first probe of the GPU backend) before it chooses; the bound is cpu plus
    that probe, which a 64 px texture shows alone (auto less cpu at 64 px, where both draw on
    the CPU)."""
    work = tempfile.mkdtemp(dir=scratch, prefix="texture")
    runs = iter(range(1 << 30))
    times = {("auto", size): [], ("cpu", size): [], ("auto", 64): [], ("cpu", 64): []}
    for i in range(reps + 1):
        keys = list(times)
        for device, resolution in (keys if i % 2 == 0 else keys[::-1]):
            t, r = spawn_time([cli, "generate", "texture", "--resolution", str(resolution), "--device", device,
                               "--output", os.path.join(work, f"t{next(runs)}")])
            if r.returncode != 0:
                failed_note(notes, f"generate texture --device {device}", r)
                return
            if i:  # the first round warms the page cache
                times[(device, resolution)].append(t)
    med = {k: statistics.median(v) for k, v in times.items()}
    auto, cpu = med[("auto", size)], med[("cpu", size)]
    rows.append((f"generate texture --resolution {size}, auto against --device cpu", ms(auto), ms(cpu) + " (--device cpu)",
                 f"{auto / cpu:.2f}x time", "<= 1.0x time", auto <= cpu))
    probe = max(med[("auto", 64)] - med[("cpu", 64)], 0.0)
    rows.append((f"  --device cpu + the device probe auto makes first, {probe * 1e3:.1f} ms (bound)", ms(cpu + probe), "",
                 f"{(cpu + probe) / cpu:.2f}x time", "", None))


def zip_entries(path):
    import zipfile
    with zipfile.ZipFile(path) as z:
        return {i.filename: (i.CRC, z.read(i)) for i in z.infolist() if not i.filename.endswith("/")}


def pack_rows(rows, cli, inputs, pin, reps, scratch, notes):
    """pack-asset of the folder against zip -0 -r -q; returns our zip for the upload."""
    folder = os.path.join(inputs, "pack")
    for dirpath, _, names in os.walk(folder):  # page cache warm
        for n in names:
            with open(os.path.join(dirpath, n), "rb") as f:
                while f.read(1 << 20):
                    pass
    ours, ref = [], []
    out = os.path.join(scratch, "pack")
    os.makedirs(out, exist_ok=True)
    ours_zip, ref_zip = os.path.join(out, "ours.zip"), os.path.join(out, "ref.zip")
    for i in range(reps + 1):
        for side in (("ours", "ref") if i % 2 == 0 else ("ref", "ours")):
            target = ours_zip if side == "ours" else ref_zip
            if os.path.exists(target):
                os.unlink(target)
            if side == "ours":
                t, r = run_timed(pin + [cli, "pack-asset", folder, target])
            else:
                t, r = run_timed(pin + ["zip", "-0", "-r", "-q", target, "."], cwd=folder)
            if r.returncode != 0:
                failed_note(notes, "pack-asset" if side == "ours" else "zip", r)
                return None
            if i:
                (ours if side == "ours" else ref).append(t)
    a, b = zip_entries(ours_zip), zip_entries(ref_zip)
    if not check(a == b, "zip entries, data and CRCs = zip -0's"):
        notes.append("MISMATCH pack-asset against zip: entries, CRCs or data differ")
        return None
    total = sum(len(v[1]) for v in a.values())
    o, r = statistics.median(ours), statistics.median(ref)
    rows.append((f"pack-asset, {len(a)} files, {total / 2**20:.1f} MiB", ms(o), ms(r) + " (zip -0 -r -q)",
                 f"{o / r:.2f}x time", "<= 1.0x time", o / r <= 1.0))
    start, _ = peak_rss(pin + [cli, "version"])
    peak, r = peak_rss(pin + [cli, "pack-asset", folder, os.path.join(out, "rss.zip")])
    if start and peak:
        above = peak - start
        rows.append(("  peak memory of that pack-asset", mib(peak), mib(start) + " (the process at start)",
                     f"+{above / 2**20:.1f} MiB", "<= +16 MiB", above <= 16 * 2**20))
    return ours_zip


def upload_rows(rows, bench, source, zip_path, pin, reps, scratch, notes):
    """Our upload against curl sending the same body, both to the loopback fake over TLS."""
    import ssl
    import urllib.request
    home = tempfile.mkdtemp(dir=scratch, prefix="account")
    certs = os.path.join(home, "certs")
    os.makedirs(certs)
    log = os.path.join(home, "fake.log")
    fake = subprocess.Popen([sys.executable, os.path.join(source, "tests", "fakes", "twk_fake_services.py"),
                             "--cert-dir", certs, "--log", log, "--lifetime", "3600"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        try:
            base = twk_wait.first_line(fake, "the fake services").strip()
        except RuntimeError as e:
            notes.append(f"the fake services did not start: {e}")
            return
        if not base.startswith("https://"):
            notes.append(f"the fake services did not start: they printed {base!r}")
            return
        cert = os.path.join(certs, "cert.pem")
        env = dict(os.environ, APPDATA=os.path.join(home, "appdata"), XDG_DATA_HOME=os.path.join(home, "data"),
                   SSL_CERT_FILE=cert)
        context = ssl.create_default_context(cafile=cert)
        grant = urllib.request.urlopen(urllib.request.Request(base + "/__grant", data=b"scope=assets%3Awrite",
                                                              method="POST"), context=context)
        access = json.loads(grant.read())["access_token"]
        r = subprocess.run([bench, "upload-session", base], env=env, capture_output=True, text=True)
        body = os.path.join(home, "body.bin")
        r2 = subprocess.run([bench, "upload-body", zip_path, body], capture_output=True, text=True)
        if r.returncode != 0 or r2.returncode != 0:
            failed_note(notes, "twk_bench upload-session / upload-body", r if r.returncode else r2)
            return
        boundary = r2.stdout.strip()
        curl = ["curl", "-sS", "--fail", "-o", "/dev/null", "--cacert", cert, "-H", "Authorization: Bearer " + access,
                "-H", "Accept: application/json", "-H", "Content-Type: multipart/form-data; boundary=" + boundary,
                "-H", "Expect:", "--data-binary", "@" + body, base + "/api/v1/assets"]
        ours, ref = [], []
        for i in range(reps + 1):
            for side in (("ours", "ref") if i % 2 == 0 else ("ref", "ours")):
                if side == "ours":
                    t, r = run_timed(pin + [bench, "upload", zip_path, base], env=env)
                else:
                    t, r = run_timed(pin + curl)
                if r.returncode != 0:
                    failed_note(notes, "upload" if side == "ours" else "curl", r)
                    return
                if i:
                    (ours if side == "ours" else ref).append(t)
        peak, r = peak_rss(pin + [bench, "upload", zip_path, base], env=env)
        with open(log) as f:
            seen = [json.loads(line) for line in f if line.strip()]
        uploads = [x for x in seen if x.get("kind") == "request" and x.get("path") == "/api/v1/assets"]
        digests = {x["body_sha256"] for x in uploads}
        if not check(len(uploads) == 2 * (reps + 1) + 1 and len(digests) == 1 and
                     all(x["status"] == 201 for x in uploads), "bodies the fake received = curl's"):
            notes.append("MISMATCH upload against curl: the fake received different bodies or refused one")
            return
        o, r = statistics.median(ours), statistics.median(ref)
        size = os.path.getsize(zip_path)
        rows.append((f"upload of a {size / 2**20:.1f} MiB package (TLS, loopback fake)", ms(o),
                     ms(r) + " (curl, same body)", f"{o / r:.2f}x time", "<= 1.2x time", o / r <= 1.2))
        if peak:
            rows.append(("  peak memory of that upload", mib(peak), mib(size) + " (the package)",
                         f"{peak / size:.2f}x", "<= 2.5x", peak / size <= 2.5))
    finally:
        fake.terminate()
        fake.wait()


DESK_BROWSER_ROW = "desk: asset browser frame while 2,000 thumbnails load"


def write_bands_png(path, width, height):
    """An RGB PNG of horizontal bands, for pictures that decode like photos do."""
    import zlib
    raw = b"".join(b"\x00" + bytes((y % 256, (y * 7) % 256, 160)) * width for y in range(height))

    def chunk(kind, body):
        return (len(body).to_bytes(4, "big") + kind + body +
                (zlib.crc32(kind + body) & 0xffffffff).to_bytes(4, "big"))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", width.to_bytes(4, "big") + height.to_bytes(4, "big") +
                                               bytes((8, 2, 0, 0, 0))) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def desk_browser_row(rows, host, source, scratch, tiny, notes):
    """The longest frame of the asset browser in the panel host under Xvfb, over the
    600 frames (60 with --tiny) after the scan of 2,000 pictures of 512 x 512 (20 with --tiny) while
    a script wheels the grid to its end, from the frame log of a run without dumps (the
    aids record every frame of a run with them); a run with dumps checks the scan and
    counts the thumbnails shown at the end. False when a run failed."""
    ref, target = "16 ms (target, Mesa llvmpipe)", "< 16 ms"
    if not host or not os.access(host, os.X_OK):
        rows.append((DESK_BROWSER_ROW, "n/a (panel host not built)", ref, "n/a", target, None))
        return True
    if shutil.which("Xvfb") is None:
        rows.append((DESK_BROWSER_ROW, "n/a (Xvfb not installed)", ref, "n/a", target, None))
        return True
    count = 20 if tiny else 2000
    work = tempfile.mkdtemp(dir=scratch, prefix="desk")
    folder = os.path.join(work, "pictures")
    os.makedirs(folder)
    first = os.path.join(folder, "t0000.png")
    write_bands_png(first, 512, 512)
    for i in range(1, count):
        shutil.copyfile(first, os.path.join(folder, "t%04d.png" % i))
    for sub in ("home/.config", "tmp", "shots"):
        os.makedirs(os.path.join(work, sub))
    # Frame 59 holds until the scan of 2,000 files is taken (checked in frame 60's dump);
    # from then on one wheel notch a frame down the grid. The frames with dumps,
    # which write a PNG, are outside the 600 measured.
    scanned, frames = 60, 60 if tiny else 600
    last = scanned + frames + 1
    script = os.path.join(work, "input.txt")
    with open(script, "w") as f:
        f.write("1 move 840 500\n" + "".join("%d wheel -1\n" % n for n in range(scanned + 1, last)))
    log = os.path.join(work, "frames.txt")
    base = {"HOME": os.path.join(work, "home"), "XDG_CONFIG_HOME": os.path.join(work, "home", ".config"),
            "TMPDIR": os.path.join(work, "tmp"), "TWK_FIXED_DT": "1", "TWK_INPUT": script,
            "TWK_EXIT_AFTER_FRAME": str(last)}
    command = [os.path.join(source, "tests", "tools", "with_xvfb.sh"), host, "asset-browser", "--call",
               "0:scan:" + folder, "--call", "%d:wait-scan" % (scanned - 1)]
    made = 0
    for extra in ({"TWK_SHOT_DIR": os.path.join(work, "shots"), "TWK_SHOT_FRAMES": "%d,%d" % (scanned, last)},
                  {"TWK_FRAME_LOG": log}):
        r = subprocess.run(command, env=desk_environment(dict(base, **extra)), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=900)
        if r.returncode != 0:
            failed_note(notes, "the panel host", r)
            rows.append((DESK_BROWSER_ROW, "n/a (run failed)", ref, "n/a", target, None))
            return False
        made = sum(1 for line in r.stdout.splitlines() if line.startswith("hook:makeTexture"))

    def state(n):
        with open(os.path.join(work, "shots", "frame_%d.json" % n)) as f:
            return json.load(f)["state"]["asset-browser"]

    if state(scanned)["status"] != "%d files" % count:
        notes.append("asset browser: the scan was not taken by frame %d" % scanned)
        rows.append((DESK_BROWSER_ROW, "n/a (scan not done)", ref, "n/a", target, None))
        return False
    end = state(last)["items"]
    if not end[-1]["rect"]:
        notes.append("asset browser: the grid did not reach its end in %d frames" % frames)
    ready = sum(1 for i in end if i["thumbState"] == 2)
    with open(log) as f:
        times = [float(p[1]) for p in (line.split() for line in f) if scanned < int(p[0]) < last]
    if len(times) != frames:
        notes.append("asset browser: the frame log holds %d of the %d frames" % (len(times), frames))
        rows.append((DESK_BROWSER_ROW, "n/a (frame log incomplete)", ref, "n/a", target, None))
        return False
    worst = max(times)
    rows.append((DESK_BROWSER_ROW + ("" if count == 2000 else " (%d files)" % count), f"{worst:.1f} ms",
                 ref, f"{worst / 16.0:.2f}x", target, worst < 16.0))
    rows.append(("  thumbnails ready at the end (made in the measured run), median frame",
                 "%d (%d) of %d" % (ready, made, count), "", f"{statistics.median(times):.1f} ms", "", None))
    return True
def desk_home(scratch):
    """A fresh user for the desktop program: its folders and a settings.json that opens on the
    Viewport without the update check; the environment without any TWK_* variable."""
    root = tempfile.mkdtemp(dir=scratch, prefix="desk")
    dirs = {k: os.path.join(root, k) for k in ("home", "appdata", "config")}
    for d in dirs.values():
        os.makedirs(d)
    os.makedirs(os.path.join(dirs["appdata"], "Tarnwick"))
    with open(os.path.join(dirs["appdata"], "Tarnwick", "settings.json"), "w") as f:
        json.dump({"checkUpdates": False, "showStart": False, "showWelcome": False}, f)
    env = desk_environment(dict(HOME=dirs["home"], APPDATA=dirs["appdata"], XDG_CONFIG_HOME=dirs["config"]))
    # A run that changed the scene is asked at its exit frame whether to save it: the stand-in
    # zenity answers No, so every run ends (without zenity the question counts as Cancel).
    env["TWK_ZENITY"] = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "fakes",
                                     "zenity.sh")
    return root, env


def desk_answered_run(command, scratch, extra, script, answers, what, notes, timeout=600):
    """One run of the desktop program (`command`) as a fresh user (desk_home) with the native
    dialogs, which the stand-in zenity answers from `answers` ("RC [STDOUT]" lines; once they are
    used up a question answers No), the input `script` and the console on stderr; relative paths
    in `extra` (the dumps, the frame log) land in the run's folder. (folder, CompletedProcess)."""
    root, env = desk_home(scratch)
    settings = os.path.join(root, "appdata", "Tarnwick", "settings.json")
    with open(settings) as f:
        doc = json.load(f)
    doc["extensions"] = {"imguifiledialog": False}
    with open(settings, "w") as f:
        json.dump(doc, f)
    queue = os.path.join(root, "zenity_queue.txt")
    with open(queue, "w") as f:
        f.write(answers)
    path = os.path.join(root, "input.txt")
    with open(path, "w") as f:
        f.write(script)
    env = dict(env, TWK_FAKE_ZENITY_QUEUE=queue, TWK_FAKE_ZENITY_LOG=os.path.join(root, "zenity.log"),
               TWK_INPUT=path, TWK_CONSOLE_STDERR="1", **extra)
    r = subprocess.run(command, env=env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                       timeout=timeout)
    if r.returncode != 0:
        failed_note(notes, what, r)
    return root, r


def frame_log(path):
    """[(frame, ms, t)] of the whole lines of a TWK_FRAME_LOG file."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = f.read().split("\n")[:-1]
    return [(int(n), float(m), float(t)) for n, m, t in (line.split() for line in lines)]


def child_named(pid, name):
    """The pid of the child of `pid` whose command is `name`, or None."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return None
    for c in children:
        try:
            with open(f"/proc/{c}/comm") as f:
                if f.read().strip() == name:
                    return c
        except OSError:
            pass
    return None


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def desk_rows(rows, desk, xvfb, reps, scratch, tiny, notes):
    """The desktop program under with_xvfb.sh (Mesa llvmpipe): the time to frame 0, the Viewport's
    frames while the camera orbits (to frame 120 with --tiny), and the CPU of a still window.
    Frame times come from TWK_FRAME_LOG, which records nothing else."""
    names = ("desk: first frame, Tarnwick --preset warehouse", "desk: warehouse viewport frame, orbiting",
             "desk: idle, CPU of a still window over 10 s", "desk: warehouse viewport frame with textures")
    targets = ("<= 1 s", "<= 16 ms", "<= 5 %", "<= 16 ms")

    def missing(why):
        notes.append(why)
        for name, target in zip(names, targets):
            rows.append((name, "n/a", "n/a", "n/a", target, None))

    if not desk or not os.access(desk, os.X_OK):
        return missing("no desktop program given: the desk rows are not run")
    if not shutil.which("Xvfb"):
        return missing("Xvfb not installed: the desk rows are not run")
    args = ["--preset", "warehouse"]

    def run(env, extra, what):
        r = subprocess.run([xvfb, desk] + args, env=dict(env, **extra), stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, timeout=600)
        if r.returncode != 0:
            failed_note(notes, what, r)
        return r.returncode == 0

    # Frame 0: the time from the process's start to the end of its first swap.
    firsts = []
    for i in range(reps):
        root, env = desk_home(scratch)
        log = os.path.join(root, "frames.log")
        if not run(env, {"TWK_FRAME_LOG": log, "TWK_EXIT_AFTER_FRAME": "0"}, "Tarnwick (first frame)"):
            break
        lines = frame_log(log)
        if lines:
            firsts.append(lines[0][2])
    if len(firsts) == reps:
        t = statistics.median(firsts)
        rows.append((names[0], f"{t:.0f} ms", "1000 ms (target)", f"{t / 1000:.2f}x", targets[0], t <= 1000))
    else:
        rows.append((names[0], "n/a (program failed)", "1000 ms (target)", "n/a", targets[0], None))

    # Frames 60-300 (60-120 with --tiny) while a right drag orbits the camera over the Viewport's image,
    # whose place one earlier run with a dump gives: the plain scene, then with
    # --ramp, whose texture maps are made on a task (started at frame 5, after the
    # GPU probes): only the frames after the one that took them count there.
    def taken_frame(cmd, env, log, line):
        """Runs cmd to its end with the console on stderr. Also gives the last frame in the
        frame log when the console line starting with `line` was seen (read late at worst, so
        every later frame comes after it), or None when it never came."""
        err_path = log + ".stderr"
        seen = None
        with open(err_path, "w") as err:
            p = subprocess.Popen(cmd, env=dict(env, TWK_CONSOLE_STDERR="1"), stdout=subprocess.DEVNULL,
                                 stderr=err)
            while seen is None and p.poll() is None:
                with open(err_path) as f:
                    if "\nconsole: " + line in "\n" + f.read():
                        lines = frame_log(log)
                        seen = lines[-1][0] if lines else -1
                if seen is None:
                    time.sleep(0.005)
            p.wait(timeout=600)
        with open(err_path) as f:
            text = f.read()
        if seen is None and "\nconsole: " + line in "\n" + text:
            seen = end  # in the last frames: none of them counts
        return subprocess.CompletedProcess(cmd, p.returncode, None, text), seen

    end = 120 if tiny else 300

    def orbit(name, target, more, made=None):
        root, env = desk_home(scratch)
        shots = os.path.join(root, "shots")
        image = None
        if run(env, {"TWK_SHOT_DIR": shots, "TWK_SHOT_FRAMES": "5", "TWK_EXIT_AFTER_FRAME": "5"},
               "Tarnwick (layout)"):
            with open(os.path.join(shots, "frame_5.json")) as f:
                image = json.load(f)["app"]["image"]
        frames, first = None, 60
        if image:
            x, y, w, h = image
            # Right of and below the scene's gizmo in the middle, where a drag orbits.
            cx, cy = x + 0.8 * w, y + 0.8 * h
            script = [f"50 move {cx:.0f} {cy:.0f}", "51 down 1"]
            for n in range(52, end + 1):
                script.append(f"{n} move {cx + 0.1 * w * math.sin(n / 12):.1f} {cy:.0f}")
            script.append(f"{end + 1} up 1")
            path = os.path.join(root, "orbit.txt")
            with open(path, "w") as f:
                f.write("\n".join(script) + "\n")
            log = os.path.join(root, "frames.log")
            cmd, orbit_env = [xvfb, desk] + args + more, dict(env, TWK_FRAME_LOG=log, TWK_INPUT=path,
                                                               TWK_EXIT_AFTER_FRAME=str(end))
            if made is None:
                r = subprocess.run(cmd, env=orbit_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                   timeout=600)
            else:
                r, seen = taken_frame(cmd, orbit_env, log, made)
                first = max(first, seen + 2) if seen is not None and seen + 2 <= end else None
                if first is None:
                    notes.append("%s: the texture maps were not there before frame %d" % (name, end))
                elif first > 60:
                    notes.append("%s: the texture maps came at frame %d; frames %d-%d measured" %
                                 (name, seen, first, end))
            if r.returncode != 0:
                failed_note(notes, "Tarnwick (orbit%s)" % "".join(" " + m for m in more), r)
                first = 60
            elif first is not None:
                frames = [m for n, m, _ in frame_log(log) if first <= n <= end]
        if frames and len(frames) == end + 1 - first:
            med, top = statistics.median(frames), max(frames)
            rows.append((name, f"{med:.1f} ms (longest {top:.1f})", "16 ms (target)", f"{med / 16:.2f}x",
                         target, med <= 16))
        else:
            why = "n/a (program failed)" if first is not None else "n/a (no texture maps by frame %d)" % end
            rows.append((name, why, "16 ms (target)", "n/a", target, None))

    orbit(names[1], targets[1], [])
    orbit(names[3], targets[3], ["--ramp"], made="concrete 1024px on ")

    # A still window: frame 30 held for 10 s by the aids' `await quiet` once the probes and the
    # other tasks are done, the program sleeping as a still one does meanwhile.
    root, env = desk_home(scratch)
    log = os.path.join(root, "frames.log")
    script = os.path.join(root, "still.txt")
    with open(script, "w") as f:
        f.write("29 await tasks\n30 await quiet 10\n")
    err_path = os.path.join(root, "stderr.txt")
    ratio = None
    with open(err_path, "w") as err:
        p = subprocess.Popen([xvfb, desk] + args, env=dict(env, TWK_FRAME_LOG=log, TWK_INPUT=script,
                                                          TWK_CONSOLE_STDERR="1"),
                             stdout=subprocess.DEVNULL, stderr=err)
        try:
            def held():
                return [line for line in frame_log(log) if line[0] == 30]

            def ended():
                lines = held()
                return len(lines) >= 2 and lines[-1][2] - lines[-1][1] >= lines[0][2] - lines[0][1] + 10000
            pid = None
            if twk_wait.wait_until(lambda: child_named(p.pid, "Tarnwick") is not None) and twk_wait.wait_until(
                    lambda: held() or p.poll() is not None):
                pid = child_named(p.pid, "Tarnwick")
            if pid and held():
                c0, t0 = cpu_seconds(pid), time.monotonic()
                if twk_wait.wait_until(lambda: ended() or p.poll() is not None) and ended():
                    c1, t1 = cpu_seconds(pid), time.monotonic()
                    ratio = (c1 - c0) / (t1 - t0)
            if pid:
                os.kill(pid, signal.SIGTERM)
        finally:
            try:
                p.wait(timeout=twk_wait.hang_ceiling())
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    if ratio is not None and p.returncode == 0:
        rows.append((names[2], f"{100 * ratio:.1f} %", "5 % (target)", f"{ratio / 0.05:.2f}x", targets[2],
                     ratio <= 0.05))
    else:
        notes.append("Tarnwick (idle): did not go idle or did not end cleanly")
        rows.append((names[2], "n/a (program failed)", "5 % (target)", "n/a", targets[2], None))


DESK_SCENE_ROWS = ("desk: open a 10,000-part project", "desk: one edit in a 10,000-part project")


def large_project(path, parts):
    """A project of a floor slab and `parts` - 1 boxes on a grid over it, as a user's large scene file: a
    click anywhere below the horizon of the Viewport picks one of them."""
    side = int(parts ** 0.5) + 1
    specs = [{"name": "floor", "material": "concrete", "kind": "box", "pos": [0, -0.1, 0],
              "size": [2.0 * side + 4, 0.2, 2.0 * side + 4], "overhang": 0.5}]
    specs += [{"name": "box%d" % i, "material": "metal", "kind": "box",
               "pos": [2.0 * (i % side) - side, 0.5, 2.0 * (i // side) - side], "size": [1, 1, 1], "overhang": 0.5}
              for i in range(parts - 1)]
    with open(path, "w") as f:
        json.dump({"format": "twkproj", "version": 1, "meta": {"name": "large"},
                   "building": {"params": {"preset": "empty"}, "specs": specs}}, f)


def scene_runs(desk, xvfb, scratch, project, notes):
    """Runs of Tarnwick that open `project` through File > Open (the stand-in zenity answers the
    dialog): run(extra, script, what) gives the run's folder and its completed process; and the
    Viewport's image [x, y, w, h] from one dump, None when that run failed."""
    def run(extra, script, what):
        return desk_answered_run([xvfb, desk], scratch, extra, script, "0 " + project + "\n", what, notes, 900)

    root, r = run({"TWK_SHOT_DIR": "shots", "TWK_SHOT_FRAMES": "5", "TWK_EXIT_AFTER_FRAME": "5"}, "",
                  "Tarnwick (layout)")
    try:
        with open(os.path.join(root, "shots", "frame_5.json")) as f:
            return run, json.load(f)["app"]["image"]
    except (OSError, ValueError, KeyError, TypeError):
        return run, None


def console_of(r):
    return [line[len("console: "):] for line in r.stderr.splitlines() if line.startswith("console: ")]


def scene_edit_log(run, script, last, project, edited, what, notes):
    """One run of a large project's script with TWK_FRAME_LOG to frame LAST: its frame log, or None
    when the program failed, the project did not open or no console line starts with EDITED."""
    root, r = run({"TWK_FRAME_LOG": "frames.log", "TWK_EXIT_AFTER_FRAME": str(last)}, script, what)
    lines = console_of(r)
    if r.returncode != 0 or ("Opened " + project) not in lines:
        return None
    if not any(line.startswith(edited) for line in lines):
        notes.append("desk: the click at frame 31 selected no part; the edit is not measured")
        return None
    return frame_log(os.path.join(root, "frames.log"))


def desk_scene_rows(rows, desk, xvfb, reps, scratch, notes):
    """Tarnwick opening a 10,000-part project through File > Open (the stand-in zenity answers the
    dialog), then one edit: a click below the horizon selects a part, Delete removes it. The open
    runs from the start of the Ctrl+O frame to the end of the frame that applied the project (the
    last but one held by the script's await); the edit is the Delete frame, which rebuilds, uploads
    and draws the scene. Frame times come from TWK_FRAME_LOG; medians of the runs."""
    targets = ((500.0, "<= 0.5 s"), (50.0, "<= 50 ms"))

    def missing(why):
        notes.append(why)
        for name, (limit, target) in zip(DESK_SCENE_ROWS, targets):
            rows.append((name, why if why.startswith("n/a") else "n/a", "%.0f ms (target)" % limit, "n/a", target,
                         None))

    if not desk or not os.access(desk, os.X_OK):
        return missing("no desktop program given: the scene rows are not run")
    if not shutil.which("Xvfb"):
        return missing("Xvfb not installed: the scene rows are not run")
    project = os.path.join(scratch, "large.twkproj")
    large_project(project, 10000)
    run, image = scene_runs(desk, xvfb, scratch, project, notes)
    if image is None:
        return missing("n/a (program failed)")
    x, y, w, h = image
    script = ("5 key ctrl+o\n6 await tasks\n30 move %.0f %.0f\n31 click 0\n40 key delete\n"
              % (x + 0.5 * w, y + 0.85 * h))
    opens, edits = [], []
    for i in range(reps):
        log = scene_edit_log(run, script, 45, project, "Deleted ", "Tarnwick (large scene)", notes)
        if log is None:
            break
        start = next((t - ms for n, ms, t in log if n == 5), None)
        held = [t for n, ms, t in log if n == 6]
        edit = [ms for n, ms, t in log if n == 40]
        if start is None or len(held) < 2 or not edit:
            break
        opens.append(held[-2] - start)
        edits.append(edit[0])
    for name, (limit, target), got in zip(DESK_SCENE_ROWS, targets, (opens, edits)):
        if len(got) == reps:
            t = statistics.median(got)
            rows.append((name, "%.0f ms" % t, "%.0f ms (target)" % limit, "%.2fx" % (t / limit), target, t <= limit))
        else:
            rows.append((name, "n/a (program failed)", "%.0f ms (target)" % limit, "n/a", target, None))


DESK_LARGE_EDIT_ROW = "desk: one edit in a 100,000-part project"


def desk_large_edit_rows(rows, desk, xvfb, reps, scratch, tiny, notes):
    """Tarnwick opening a 100,000-part project (the reader's most; 10,000 with --tiny) through File >
    Open, then one edit: a click below the horizon selects a part, Ctrl+D duplicates it. The edit is
    the longest of the 30 frames from the Ctrl+D frame on (the rebuild, the buffers' writes and the
    picture's frames); below it the longest frame from the one that applied the project to the click
    (the buffers filled and the first picture drawn). Frame times come from TWK_FRAME_LOG; medians of
    the runs."""
    parts = 10000 if tiny else 100000
    name = DESK_LARGE_EDIT_ROW if not tiny else DESK_LARGE_EDIT_ROW.replace("100,000", "10,000 (--tiny)")
    sub = "  the longest frame from the one that applied the project to the click"
    ref, target = "100 ms (target, Mesa llvmpipe)", "<= 100 ms"

    def missing(why):
        notes.append(why)
        for n in (name, sub):
            rows.append((n, why if why.startswith("n/a") else "n/a", ref, "n/a", target, None))

    if not desk or not os.access(desk, os.X_OK):
        return missing("no desktop program given: the large scene row is not run")
    if not shutil.which("Xvfb"):
        return missing("Xvfb not installed: the large scene row is not run")
    project = os.path.join(scratch, "large%d.twkproj" % parts)
    large_project(project, parts)
    run, image = scene_runs(desk, xvfb, scratch, project, notes)
    if image is None:
        return missing("n/a (program failed)")
    x, y, w, h = image
    edit, last = 40, 70
    script = ("5 key ctrl+o\n6 await tasks\n30 move %.0f %.0f\n31 click 0\n%d key ctrl+d\n"
              % (x + 0.5 * w, y + 0.85 * h, edit))
    edits, opens = [], []
    for i in range(reps):
        log = scene_edit_log(run, script, last, project, "Duplicated ", "Tarnwick (100,000 parts)", notes)
        if log is None:
            break
        held = [ms for n, ms, t in log if n == 6]
        after = [ms for n, ms, t in log if edit <= n < last]
        if len(held) < 2 or len(after) != last - edit:
            break
        # The frame that applied the project, the await's last and the frames up to the click.
        opens.append(max(held[-2:] + [ms for n, ms, t in log if 6 < n < 31]))
        edits.append(max(after))
    for n, got in ((name, edits), (sub, opens)):
        if len(got) == reps:
            t = statistics.median(got)
            rows.append((n, "%.0f ms" % t, ref, "%.2fx" % (t / 100.0), target, t <= 100.0))
        else:
            rows.append((n, "n/a (program failed)", ref, "n/a", target, None))


DESK_MODEL_ROW = "desk: show a 56 MB model from the Asset Browser"


def desk_model_row(rows, desk, xvfb, inputs, scratch, notes):
    """Tarnwick --assets on a folder holding the bench's model.glb (56 MB; the --tiny inputs' model
    with --tiny): a double click on its cell reads it on a task and hands its meshes to the
    Viewport. The longest frame from the double click to 150 frames after the view was taken, from
    TWK_FRAME_LOG of a run without dumps; a run with dumps finds the cell and checks that the
    Viewport shows the model at its end."""
    ref, target = "100 ms (target, Mesa llvmpipe)", "<= 100 ms"
    glb = os.path.join(inputs, "model.glb") if inputs else ""
    size = os.path.getsize(glb) if os.path.isfile(glb) else 0
    name = DESK_MODEL_ROW if size > 50e6 else DESK_MODEL_ROW.replace("56 MB", "%.1f MB" % (size / 1e6))
    if not desk or not os.access(desk, os.X_OK) or not shutil.which("Xvfb") or not size:
        rows.append((name, "n/a (no program, Xvfb or model)", ref, "n/a", target, None))
        return
    root, env = desk_home(scratch)
    folder = os.path.join(root, "models")
    os.makedirs(folder)
    # The folder's scan lists no links: a hard link where it can be, else a copy.
    try:
        os.link(glb, os.path.join(folder, "model.glb"))
    except OSError:
        shutil.copy(glb, os.path.join(folder, "model.glb"))
    scanned, click, viewed = 20, 30, 35
    last = viewed + 150
    awaited = "%d await tasks\n" % scanned
    shots = os.path.join(root, "shots")

    def run(extra, script, what):
        path = os.path.join(root, what + ".txt")
        with open(path, "w") as f:
            f.write(script)
        r = subprocess.run([xvfb, desk, "--assets", folder], env=dict(env, TWK_INPUT=path, TWK_FIXED_DT="1",
                                                                      TWK_CONSOLE_STDERR="1", **extra),
                           cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=900)
        if r.returncode != 0:
            failed_note(notes, "Tarnwick (%s)" % what, r)
        return r

    def dump(n):
        with open(os.path.join(shots, "frame_%d.json" % n)) as f:
            return json.load(f)

    r = run({"TWK_SHOT_DIR": shots, "TWK_SHOT_FRAMES": str(click - 1), "TWK_EXIT_AFTER_FRAME": str(click - 1)},
            awaited, "layout")
    try:
        cell = [i["rect"] for i in dump(click - 1)["state"]["asset-browser"]["items"]
                if i["name"] == "model.glb" and i["rect"]]
    except (OSError, ValueError, KeyError, TypeError):
        cell = []
    if r.returncode != 0 or not cell:
        rows.append((name, "n/a (program failed)", ref, "n/a", target, None))
        return
    x, y, w, h = cell[0]
    script = awaited + "%d move %.1f %.1f\n%d dblclick 0\n%d await tasks\n" % (click - 1, x + w / 2, y + h / 2,
                                                                                click, viewed)
    r = run({"TWK_SHOT_DIR": shots, "TWK_SHOT_FRAMES": str(last), "TWK_EXIT_AFTER_FRAME": str(last)}, script,
            "check")
    try:
        app = dump(last)["app"]
        shown = app["showingGraphResult"] and app["renders"] > 0
    except (OSError, ValueError, KeyError, TypeError):
        shown = False
    if r.returncode != 0 or not shown or not any(l.startswith("Showing model.glb in the viewport")
                                                  for l in console_of(r)):
        notes.append("model row: the model was not shown in the Viewport")
        rows.append((name, "n/a (model not shown)", ref, "n/a", target, None))
        return
    log = os.path.join(root, "frames.log")
    r = run({"TWK_FRAME_LOG": log, "TWK_EXIT_AFTER_FRAME": str(last)}, script, "measured")
    frames = [(n, ms) for n, ms, _ in frame_log(log) if n >= click]
    if r.returncode != 0 or not frames:
        rows.append((name, "n/a (program failed)", ref, "n/a", target, None))
        return
    worst = max(frames, key=lambda f: f[1])
    rows.append((name, "%.1f ms (frame %d of %d..%d)" % (worst[1], worst[0], click, last), ref,
                 "%.2fx" % (worst[1] / 100.0), target, worst[1] <= 100.0))


DESK_STILL_GRAPH_ROW = "desk: still frames with a 60 MB graph loaded"


def write_export_graph(path, count, name_bytes):
    """A graph file of `count` geo.export nodes on a grid 100 wide, each named with `name_bytes`
    letters (10,000 of 6 KB: a 60 MB file, within the reader's 64 MiB and 10,000 nodes)."""
    with open(path, "w") as f:
        f.write("TWKGRAPH 1\n")
        for i in range(1, count + 1):
            f.write("node %d geo.export %d %d\n" % (i, ((i - 1) % 100) * 220, ((i - 1) // 100) * 140))
            f.write("param %d engine 0 \nparam %d folder 0 out\nparam %d format 0 \n" % (i, i, i))
            f.write("param %d name 0 %s\n" % (i, chr(ord("a") + i % 26) * name_bytes))
            f.write("param %d overwrite 0 \nparam %d textures 0 \n" % (i, i))


def desk_still_graph_row(rows, desk, xvfb, scratch, tiny, notes):
    """Tarnwick with the Node Editor in front holding the 60 MB graph (500 nodes with --tiny), loaded
    two ways: typed into the editor's path field and loaded (the pointer's places from a dump of
    the same layout), and inside a project opened with Ctrl+O (the stand-in zenity answers the
    dialog; the tab is brought forward after it). Then 200 frames without input (20 with --tiny),
    from the frame log of runs without dumps (a dump records every item and the whole graph every
    frame): the longest of them, of both runs. The document is never written by such a frame (the
    modified check follows revisions), so none of them costs what the graph's text would."""
    target, limit = "<= 33 ms", 33.0
    count, frames = (500, 20) if tiny else (10000, 200)
    name = DESK_STILL_GRAPH_ROW if not tiny else DESK_STILL_GRAPH_ROW.replace("60 MB", "3 MB")
    ref = "%.0f ms (target, Mesa llvmpipe)" % limit

    def missing(why):
        if not why.startswith("n/a"):
            notes.append(why)
        rows.append((name, why if why.startswith("n/a") else "n/a", ref, "n/a", target, None))
        return False

    if not desk or not os.access(desk, os.X_OK):
        return missing("no desktop program given: the still-graph row is not run")
    if not shutil.which("Xvfb"):
        return missing("Xvfb not installed: the still-graph row is not run")
    work = os.path.abspath(tempfile.mkdtemp(dir=scratch, prefix="deskstill"))
    graph = os.path.join(work, "big.twkgraph")
    write_export_graph(graph, count, 6000)
    with open(graph) as f:
        text = f.read()
    project = os.path.join(work, "big.twkproj")
    with open(project, "w") as f:
        json.dump({"format": "twkproj", "version": 1, "meta": {"name": "big"},
                   "building": {"params": {"preset": "empty"}, "specs": []}, "graph": text}, f)
    del text

    def run(extra, script, what, answers=""):
        return desk_answered_run([xvfb, desk, "--nodes"], work, extra, script, answers, what, notes, 900)

    # Where the Node Editor's path field and Load button lie, from one dump.
    root, r = run({"TWK_SHOT_DIR": "shots", "TWK_SHOT_FRAMES": "8", "TWK_EXIT_AFTER_FRAME": "8"}, "",
                  "Tarnwick (node editor layout)")
    try:
        with open(os.path.join(root, "shots", "frame_8.json")) as f:
            items = json.load(f)["items"]
        field = next(i["rect"] for i in items if i["window"] == "Node Editor" and i["label"] == "##path")
        load = next(i["rect"] for i in items if i["window"] == "Node Editor" and i["label"] == "Load")
    except (OSError, ValueError, KeyError, TypeError, StopIteration):
        return missing("n/a (program failed)")

    def centre(rect):
        return "%.0f %.0f" % (rect[0] + rect[2] / 2, rect[1] + rect[3] / 2)

    ways = (("typed into the Node Editor and loaded",
             "10 move %s\n11 click 0\n14 text %s\n20 move %s\n21 click 0\n23 await tasks\n" %
             (centre(field), graph, centre(load)), 23, "Loaded " + graph, ""),
            ("opened inside a project", "5 key ctrl+o\n6 await tasks\n8 focus Node Editor\n", 6,
             "Opened " + project, "0 " + project + "\n"))
    longest = []
    for what, script, taken, line, answers in ways:
        first = taken + 10  # past the fit to the view, three frames after the load
        last = first + frames - 1
        root, r = run({"TWK_FRAME_LOG": "frames.log", "TWK_EXIT_AFTER_FRAME": str(last + 1)}, script,
                      "Tarnwick (graph %s)" % what, answers)
        lines = [l[len("console: "):] for l in r.stderr.splitlines() if l.startswith("console: ")]
        times = {n: m for n, m, _ in frame_log(os.path.join(root, "frames.log"))}
        still = [times[n] for n in range(first, last + 1) if n in times]
        if r.returncode != 0 or line not in lines or len(still) != frames:
            notes.append("still graph (%s): %s, %d of %d frames logged" %
                         (what, "loaded" if line in lines else "not loaded", len(still), frames))
            return missing("n/a (program failed)")
        longest.append((what, max(still), statistics.median(still)))
    worst = max(w for _, w, _ in longest)
    rows.append((name, "%.1f ms" % worst, ref, "%.2fx" % (worst / limit), target, worst <= limit))
    for what, w, m in longest:
        rows.append(("  " + what + ", longest and median of %d frames" % frames, "", "", "%.1f ms, %.1f ms" % (w, m),
                     "", None))
    return True


DESK_TEXTURE_ROW = "desk: frame while a 4096 texture generates and while an export runs"


def aid_item(doc, path):
    """The rect of the frame JSON's item that an input script's PATH names (WINDOW/LABEL), or None."""
    window, label = path.split("/", 1)
    for item in doc["items"]:
        if window in (item["window"], item["popup"]) and label in (item["label"], item["label"].split("##")[0]):
            return item["rect"]
    return None


def desk_texture_export_row(rows, desk, xvfb, scratch, tiny, notes):
    """Tarnwick --preset warehouse under with_xvfb.sh: "Generate" in the Texture panel at 4096 px
    (256 with --tiny) on the CPU, then "Export" (glb) while the texture job runs; the longest frame
    from the Generate click until both results are logged, from TWK_FRAME_LOG, and below it the
    longest of the frames before that click, which redraw the same window without a task. The
    items' places come from a run whose script finds them by name; the measured run only moves and
    clicks, so it records nothing."""
    ref, target = "16 ms (target, Mesa llvmpipe)", "<= 16 ms"
    size = 256 if tiny else 4096
    name = DESK_TEXTURE_ROW if not tiny else DESK_TEXTURE_ROW.replace("4096", str(size))
    if not desk or not os.access(desk, os.X_OK) or not shutil.which("Xvfb"):
        rows.append((name, "n/a", ref, "n/a", target, None))
        return
    root, env = desk_home(scratch)
    folder = os.path.join(root, "export", "warehouse")
    # (frame, kind, PATH[|ITEM]); a combo clicks PATH on F and ITEM on F+3.
    steps = [(5, "focus", "Texture"), (10, "combo", "Texture/Resolution|%d" % size),
             (20, "combo", "Texture/Processing|CPU"), (30, "click", "Texture/Generate"), (32, "focus", "Export"),
             (36, "click", "Export/Output folder"), (40, "click", "Export/Export")]
    # The run that finds the places exports too: into a folder of its own.
    typed = (37, folder)
    lines = []
    for f, kind, what in steps:
        lines.append("%d %s %s" % (f, {"click": "clickitem"}.get(kind, kind), what))
    lines.append("%d text %s" % (typed[0], os.path.join(root, "export-find", "warehouse")))
    shots = os.path.join(root, "shots")
    wanted = sorted({f - 1 for f, kind, _ in steps if kind != "focus"} |
                    {f + 2 for f, kind, _ in steps if kind == "combo"})
    find = os.path.join(root, "find.txt")
    with open(find, "w") as f:
        f.write("\n".join(lines) + "\n")
    r = subprocess.run([xvfb, desk, "--preset", "warehouse"], env=dict(
        env, TWK_INPUT=find, TWK_FIXED_DT="1", TWK_SHOT_DIR=shots, TWK_SHOT_FRAMES=",".join(map(str, wanted)),
        TWK_EXIT_AFTER_FRAME="41"), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=900)
    if r.returncode != 0:
        failed_note(notes, "Tarnwick (texture and export places)", r)
        rows.append((name, "n/a (program failed)", ref, "n/a", target, None))
        return

    def centre(frame, path):
        with open(os.path.join(shots, "frame_%d.json" % frame)) as f:
            rect = aid_item(json.load(f), path)
        return None if rect is None else (rect[0] + rect[2] / 2, rect[1] + rect[3] / 2)

    script = ["%d text %s" % typed]
    for f, kind, what in steps:
        if kind == "focus":
            script.append("%d focus %s" % (f, what))
            continue
        path, item = what.split("|") if kind == "combo" else (what, None)
        clicks = [(f, centre(f - 1, path))]
        if item:
            clicks.append((f + 3, centre(f + 2, path.split("/")[0] + "/" + item)))
        for n, point in clicks:
            if point is None:
                notes.append("texture and export row: no item for %s at frame %d" % (what, n))
                rows.append((name, "n/a (program failed)", ref, "n/a", target, None))
                return
            script += ["%d move %.1f %.1f" % (n, point[0], point[1]), "%d click 0" % n]
    path = os.path.join(root, "clicks.txt")
    with open(path, "w") as f:
        f.write("\n".join(sorted(script, key=lambda l: int(l.split()[0]))) + "\n")
    log, err_path = os.path.join(root, "frames.log"), os.path.join(root, "stderr.txt")
    done = ("console: concrete %dpx on " % size, "console: Exported glb ")
    with open(err_path, "w") as err:
        p = subprocess.Popen([xvfb, desk, "--preset", "warehouse"], env=dict(
            env, TWK_FRAME_LOG=log, TWK_INPUT=path, TWK_FIXED_DT="1", TWK_CONSOLE_STDERR="1"),
            stdout=subprocess.DEVNULL, stderr=err)
        try:
            def logged():
                with open(err_path) as f:
                    text = f.read()
                return all(d in text for d in done) or "console: Export failed" in text
            finished = twk_wait.wait_until(logged, 5 * twk_wait.hang_ceiling())
            pid = child_named(p.pid, "Tarnwick")
            if pid:
                os.kill(pid, signal.SIGTERM)
            try:
                p.wait(timeout=twk_wait.hang_ceiling())
            except subprocess.TimeoutExpired:
                pid = child_named(p.pid, "Tarnwick")
                if pid:
                    os.kill(pid, signal.SIGKILL)
                p.wait()
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
    with open(err_path) as f:
        text = f.read()
    if not finished or not all(d in text for d in done):
        notes.append("texture and export row: the results were not both logged")
        rows.append((name, "n/a (program failed)", ref, "n/a", target, None))
        return
    logged = frame_log(log)
    frames = [m for n, m, _ in logged if n >= 30]
    before = [m for n, m, _ in logged if 5 <= n < 30]
    if not frames:
        rows.append((name, "n/a (program failed)", ref, "n/a", target, None))
        return
    worst = max(frames)
    rows.append((name, f"{worst:.1f} ms (median {statistics.median(frames):.1f}, {len(frames)} frames)", ref,
                 f"{worst / 16:.2f}x", target, worst <= 16))
    # The bound: the same window's frames before the Generate click, the clicks and combos
    # that redraw it, with no task running.
    if before:
        rows.append(("  the longest frame before the Generate click (no task running)", "%d" % len(before), "",
                     f"{max(before):.1f} ms", "", None))


DESK_NODE_ROW = "desk: node editor frame during a graph run"


def host_user(scratch, prefix):
    """A fresh user for the panel host in a new folder below `scratch`: the folder, and the
    environment (HOME, XDG_CONFIG_HOME and TMPDIR in it, fixed frame steps)."""
    work = os.path.abspath(tempfile.mkdtemp(dir=scratch, prefix=prefix))  # the host runs in it
    for sub in ("home/.config", "tmp"):
        os.makedirs(os.path.join(work, sub))
    return work, desk_environment({"HOME": os.path.join(work, "home"),
                                   "XDG_CONFIG_HOME": os.path.join(work, "home", ".config"),
                                   "TMPDIR": os.path.join(work, "tmp"), "TWK_FIXED_DT": "1"})


def desk_node_row(rows, host, source, scratch, notes):
    """The longest frame of the node editor in the panel host under Xvfb from the
    frame that starts a run of example 1 (the concrete material at 1024 px and its
    normal map) to the frame that takes its result, from the frame log. The host's
    quit-after-run ends it there. False when the run failed."""
    ref, target = "16 ms (target, Mesa llvmpipe)", "<= 16 ms"
    if not host or not os.access(host, os.X_OK):
        rows.append((DESK_NODE_ROW, "n/a (panel host not built)", ref, "n/a", target, None))
        return True
    if shutil.which("Xvfb") is None:
        rows.append((DESK_NODE_ROW, "n/a (Xvfb not installed)", ref, "n/a", target, None))
        return True
    work, env = host_user(scratch, "desknode")
    log = os.path.join(work, "frames.txt")
    env["TWK_FRAME_LOG"] = log
    start = 3
    # The material nodes write into graph_output below the working folder.
    command = [os.path.join(source, "tests", "tools", "with_xvfb.sh"), host, "node-editor", "--call", "2:example:1",
               "--call", "%d:run" % start, "--call", "%d:quit-after-run" % start]
    r = subprocess.run(command, env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=900)
    if r.returncode != 0:
        failed_note(notes, "the panel host", r)
        rows.append((DESK_NODE_ROW, "n/a (run failed)", ref, "n/a", target, None))
        return False
    if "hook:log Graph: Finished (0 node(s) from cache)" not in r.stdout.splitlines():
        notes.append("node editor: the run did not finish as expected: %s" % r.stdout.strip().splitlines()[-1:])
        rows.append((DESK_NODE_ROW, "n/a (run failed)", ref, "n/a", target, None))
        return False
    with open(log) as f:
        frames = [(int(p[0]), float(p[1])) for p in (line.split() for line in f)]
    times = [t for n, t in frames if n >= start]
    if not times or [n for n, _ in frames] != list(range(len(frames))):
        notes.append("node editor: the frame log holds %d frames out of order or none after the start" % len(frames))
        rows.append((DESK_NODE_ROW, "n/a (frame log incomplete)", ref, "n/a", target, None))
        return False
    worst = max(times)
    rows.append((DESK_NODE_ROW, f"{worst:.1f} ms", ref, f"{worst / 16.0:.2f}x", target, worst <= 16.0))
    rows.append(("  frames during the run, median frame", "%d" % len(times), "", f"{statistics.median(times):.1f} ms",
                 "", None))
    return True


DESK_PYTHON_ROW = "desk: frame at a Python node's start, 500 MB scene"


def desk_python_row(rows, host, cli, source, scratch, tiny, notes):
    """The node editor in the panel host under Xvfb, holding a scene of 464,000 cube meshes
    (500 MB; 6 MB with --tiny) from a first run of its graph, runs the graph again: the
    cubes come from the cache and only its Python node runs (a node with side effects is
    never cached). The longest frame from that run's start to the one before the frame that
    takes its result, against the median of 60 still frames between the two runs, from the
    frame log.
    False when a run failed."""
    ref, target = "still frame of that scene", "<= 2x"
    if not host or not os.access(host, os.X_OK) or not os.access(cli, os.X_OK):
        rows.append((DESK_PYTHON_ROW, "n/a (panel host or command line not built)", ref, "n/a", target, None))
        return True
    if shutil.which("Xvfb") is None:
        rows.append((DESK_PYTHON_ROW, "n/a (Xvfb not installed)", ref, "n/a", target, None))
        return True
    work, env = host_user(scratch, "deskpython")
    script = os.path.join(work, "tri.py")
    with open(script, "w") as f:  # a short tool run: the guard and the tool live through some frames
        f.write("import sys, time\ntime.sleep(0.5)\nwith open(sys.argv[2], 'w') as f:\n"
                "    f.write('v 0 0 0\\nv 1 0 0\\nv 0 1 0\\nf 1 2 3\\n')\n")
    r = subprocess.run([cli, "trust", script], env=env, cwd=work, capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        failed_note(notes, "Tarnwick.CLI trust", r)
        rows.append((DESK_PYTHON_ROW, "n/a (run failed)", ref, "n/a", target, None))
        return False
    # A cube mesh holds about 1,080 bytes; two arrays of the same 1,000 cubes, each below the
    # graph's 4 M triangles of a result, hold the scene.
    rows_of_1000 = 3 if tiny else 232
    graph = os.path.join(work, "scene.twkgraph")
    with open(graph, "w") as f:
        f.write("TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 2 geo.array 200 0\nparam 2 count 1000 \nparam 2 ox 3 \n"
                "node 3 geo.array 400 0\nparam 3 count %d \nparam 3 ox 0 \nparam 3 oy 3 \n"
                "node 4 proc.python 0 200\nparam 4 script 0 %s\nparam 4 args 0 \nparam 4 timeout 600 \n"
                "node 5 geo.array 400 200\nparam 5 count %d \nparam 5 ox 0 \nparam 5 oz 3 \n"
                "link 1 0 2 0\nlink 2 0 3 0\nlink 2 0 5 0\n" % (rows_of_1000, script, rows_of_1000))
    log = os.path.join(work, "frames.txt")
    still, again = range(10, 70), 70
    command = [os.path.join(source, "tests", "tools", "with_xvfb.sh"), host, "node-editor", "--call", "2:open:" + graph,
               "--call", "3:await", "--call", "4:run", "--call", "5:await", "--call", "%d:run" % again, "--call", "%d:quit-after-run" % again]
    r = subprocess.run(command, env=dict(env, TWK_FRAME_LOG=log), cwd=work, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=900)
    finished = [line for line in r.stdout.splitlines() if line.startswith("hook:log Graph: Finished")]
    if r.returncode != 0 or finished != ["hook:log Graph: Finished (0 node(s) from cache)",
                                         "hook:log Graph: Finished (4 node(s) from cache)"]:
        failed_note(notes, "the panel host (Python node)", r)
        notes.append("python node: the runs ended with %s" % (finished or r.stdout.strip().splitlines()[-1:]))
        rows.append((DESK_PYTHON_ROW, "n/a (run failed)", ref, "n/a", target, None))
        return False
    # The host ends after the frame that takes the run's result: that frame's work is the
    # result's, not the start's, and is left out.
    frames = frame_log(log)
    quiet = [m for n, m, _ in frames if n in still]
    during = [m for n, m, _ in frames if n >= again][:-1]
    if len(quiet) != len(still) or not during:
        notes.append("python node: the frame log holds %d still frames and %d after the start" % (len(quiet),
                                                                                                 len(during)))
        rows.append((DESK_PYTHON_ROW, "n/a (frame log incomplete)", ref, "n/a", target, None))
        return False
    worst, base = max(during), statistics.median(quiet)
    name = DESK_PYTHON_ROW if not tiny else DESK_PYTHON_ROW.replace("500 MB", "6 MB (--tiny)")
    rows.append((name, f"{worst:.1f} ms ({len(during)} frames)", f"{base:.1f} ms (still frame)", f"{worst / base:.2f}x",
                 target, worst <= 2 * base))
    return True


DESK_GRAPH_ROW = "desk: load a 10,000-node graph"


def write_big_graph(path, count):
    """A graph file of `count` nodes on a grid 100 wide: number.const and number.math in turn,
    each math node fed by the constant before it (count / 2 links)."""
    lines = ["TWKGRAPH 1"]
    for i in range(1, count + 1):
        x, y = ((i - 1) % 100) * 220, ((i - 1) // 100) * 140
        if i % 2:
            lines += ["node %d number.const %d %d" % (i, x, y), "param %d value %d " % (i, i)]
        else:
            lines += ["node %d number.math %d %d" % (i, x, y), "param %d a 0 " % i, "param %d b 1 " % i,
                      "param %d op 0 " % i]
    lines += ["link %d 0 %d 0" % (i - 1, i) for i in range(2, count + 1, 2)]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def desk_graph_load_row(rows, host, source, scratch, tiny, notes):
    """The node editor in the panel host under Xvfb opening a graph file of 10,000 nodes
    (500 with --tiny): the file is read on a task, awaited on the frame after the open (the
    frames drawn meanwhile are held on it), so the load is the time from the start of the
    frame that opens it to the end of the one that shows it fitted to the view (the editor
    fits on the third frame after a load), with the longest frame drawn while it was read;
    the frames after are the next 120 (20 with --tiny), from the frame log of a run without dumps (a dump
    records every item of every frame of its run). A short run with a dump checks that every
    node is shown, and one of the host's own example graph gives the still frames of this
    machine. False when a run failed."""
    ref, target = "1 s, 33 ms (target, Mesa llvmpipe)", "load <= 1 s, frames <= 33 ms"
    count = 500 if tiny else 10000
    name = DESK_GRAPH_ROW if not tiny else DESK_GRAPH_ROW.replace("10,000", str(count))
    if not host or not os.access(host, os.X_OK):
        rows.append((name, "n/a (panel host not built)", ref, "n/a", target, None))
        return True
    if shutil.which("Xvfb") is None:
        rows.append((name, "n/a (Xvfb not installed)", ref, "n/a", target, None))
        return True
    work = os.path.abspath(tempfile.mkdtemp(dir=scratch, prefix="deskgraph"))  # the runs' files, named to the host
    graph = os.path.join(work, "big.twkgraph")
    write_big_graph(graph, count)
    opened, shown, after = 2, 5, 20 if tiny else 120
    last = shown + after
    awaited = os.path.join(work, "await.txt")
    with open(awaited, "w") as f:
        f.write("%d await tasks\n" % (opened + 1))

    def host_run(run, variables, opens):
        folder, env = host_user(work, run)
        env.update(variables)
        command = [os.path.join(source, "tests", "tools", "with_xvfb.sh"), host, "node-editor"]
        if opens:
            command += ["--call", "%d:open:%s" % (opened, graph)]
            env["TWK_INPUT"] = awaited
        r = subprocess.run(command, env=env, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, timeout=900)
        if r.returncode != 0 or "open failed" in r.stderr:
            failed_note(notes, "the panel host (%s)" % run, r)
            rows.append((name, "n/a (run failed)", ref, "n/a", target, None))
            return False
        return True

    def frame_times(run, opens):
        log = os.path.join(work, run + ".txt")
        if not host_run(run, {"TWK_FRAME_LOG": log, "TWK_EXIT_AFTER_FRAME": str(last)}, opens):
            return None
        rows_of = frame_log(log)
        times = {n: m for n, m, _ in rows_of}  # a held frame's last line is the frame itself
        if sorted(times) != list(range(last + 1)):
            notes.append("graph load: the frame log holds %d frames out of order or missing" % len(times))
            rows.append((name, "n/a (frame log incomplete)", ref, "n/a", target, None))
            return None
        return times, rows_of

    if not host_run("check", {"TWK_SHOT_DIR": os.path.join(work, "shots"), "TWK_SHOT_FRAMES": str(shown + 1),
                              "TWK_EXIT_AFTER_FRAME": str(shown + 1)}, True):
        return False
    with open(os.path.join(work, "shots", "frame_%d.json" % (shown + 1))) as f:
        nodes = json.load(f)["state"]["node-editor"]["nodes"]
    if len(nodes) != count or not all(n["rect"] for n in nodes):
        notes.append("graph load: %d nodes shown of %d" % (sum(1 for n in nodes if n["rect"]), count))
        rows.append((name, "n/a (graph not loaded)", ref, "n/a", target, None))
        return False
    loaded = frame_times("load", True)
    still = frame_times("still", False)
    if loaded is None or still is None:
        return False
    (times, log), still = loaded, still[0]
    start = next(t - m for n, m, t in log if n == opened)
    end = max(t for n, _, t in log if n == shown)
    load = end - start
    reading = [m for n, m, _ in log if opened < n <= shown]
    frames = [times[n] for n in range(shown + 1, last)]
    worst = max(frames)
    rows.append((name, f"load {load:.0f} ms, frames {worst:.1f} ms", ref,
                 f"{load / 1000.0:.2f}x, {worst / 33.0:.2f}x", target, load <= 1000.0 and worst <= 33.0))
    rows.append(("  the open's frame, then the longest of the frames to the fitted view", "%d" % len(reading), "",
                 f"{times[opened]:.1f} ms, {max(reading):.1f} ms", "", None))
    rows.append(("  frames after the load, median frame", "%d" % len(frames), "",
                 f"{statistics.median(frames):.1f} ms", "", None))
    quiet = [still[n] for n in range(shown + 1, last)]
    rows.append(("  the host's example graph (11 nodes), median and longest frame", "%d" % len(quiet), "",
                 f"{statistics.median(quiet):.1f} ms, {max(quiet):.1f} ms", "", None))
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench-json")
    ap.add_argument("--read-obj", nargs=2)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--pin", default="")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--bench", help="twk_bench: fresh-process reads, the upload and (with --tiny) the inputs")
    ap.add_argument("--inputs", help="the folder twk_bench make-inputs wrote")
    ap.add_argument("--panel-host", help="twk_panel_host for the desktop rows (default: beside --cli)")
    ap.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                    help="the source tree (for the fake services)")
    ap.add_argument("--desk", help="the desktop program Tarnwick: the desk rows under tests/tools/with_xvfb.sh")
    ap.add_argument("--tiny", action="store_true",
                    help="the command-line rows only, few runs and a small texture; exit 1 when one is n/a")
    a = ap.parse_args()
    if not a.tiny and not (a.bench_json and a.read_obj and a.bench and a.inputs):
        ap.error("--bench-json, --read-obj, --bench and --inputs are needed unless --tiny")

    a.cli = os.path.abspath(a.cli)
    if a.bench:
        a.bench = os.path.abspath(a.bench)
    med, ctx = medians(a.bench_json) if a.bench_json else ({}, {})
    pin = shlex.split(a.pin)
    rows = []  # name, ours, reference, ratio text, target text, met (None = no target)

    def time_row(name, key, target, label=None):
        o, r = med.get(key + "/ours"), med.get(key + "/ref")
        if o is None or r is None:
            rows.append((name, "n/a", "n/a", "n/a", f"<= {target}x time", None))
            return
        ratio = o / r
        rows.append((name, ms(o), ms(r) + (f" ({label})" if label else ""), f"{ratio:.2f}x time",
                     f"<= {target}x time", ratio <= target))

    def throughput_row(name, key, size, target, label):
        o, r = med.get(key + "/ours"), med.get(key + "/ref")
        if o is None or r is None:
            rows.append((name, "n/a", "n/a", "n/a", f">= {target}x throughput", None))
            return
        ratio = r / o
        rows.append((name, f"{size / o / 1e6:.0f} MB/s", f"{size / r / 1e6:.0f} MB/s ({label})",
                     f"{ratio:.2f}x throughput", f">= {target}x throughput", ratio >= target))

    time_row("concrete 4096^2 texture rows (CPU)", "texture_concrete", 0.5, "per-pixel reference")
    time_row("normal map of a 4096^2 image", "normal_map", 0.5, "per-pixel reference")
    time_row("PNG encode 4096^2 RGBA", "png_encode", 1.0, "libpng level 1, filter None")
    if "png_encode/memcpy" in med:
        rows.append(("  memcpy of the PNG's bytes (bound)", ms(med["png_encode/memcpy"]), "", "", "", None))

    # The OBJ and GLB reads run in fresh processes (fresh_read_rows), after the inputs are known.
    read_rows_at = len(rows)
    sha_size = 512 << 20
    throughput_row("SHA-256 of a 512 MiB file", "sha256_file", sha_size, 1, "sha256sum")
    o, r = med.get("sha256_memory/ours"), med.get("sha256_memory/ref")
    if o and r:
        rows.append(("  SHA-256 of 512 MiB in memory", f"{sha_size / o / 1e6:.0f} MB/s",
                     f"{sha_size / r / 1e6:.0f} MB/s (OpenSSL)", f"{r / o:.2f}x throughput", "", None))

    middle_time_rows(rows, med)

    # Command-line rows: whole processes, against the bare C++ program that bench/ builds beside
    # them with the same compiler and flags.
    cli_ok = os.access(a.cli, os.X_OK)
    scratch = tempfile.mkdtemp(dir=a.work)
    atexit.register(shutil.rmtree, scratch, True)
    notes = []
    no_vulkan = dict(os.environ, VK_DRIVER_FILES="/nonexistent.json")

    def failed(what, r):
        text = r.stderr.strip()
        notes.append("%s: exit %d, %s" % (what, r.returncode, text.splitlines()[0] if text else "no message"))

    missing = "n/a (command failed)" if cli_ok else "n/a (command line not built)"
    if cli_ok:
        with pinned_here(pin):
            startup_rows(rows, a.cli, os.path.join(os.path.dirname(a.cli), "twk_bare_program"), a.repetitions,
                         scratch, a.tiny, notes)
    else:
        rows.append(("start-up: Tarnwick.CLI version against a bare program", missing, "n/a", "n/a", "<= 2x time",
                     None))
        rows.append(("generate building --preset warehouse (process) against a bare program", missing, "n/a", "n/a",
                     "<= 3x time", None))

    tex_size = 64 if a.tiny else 4096
    tex_image = tex_size * tex_size * 4

    def texture_rss(extra=(), env=None):
        """Peak resident bytes of generate texture writing both maps, or None when it fails."""
        tex_dir = tempfile.mkdtemp(dir=scratch)
        command = ["/usr/bin/time", "-v"] + pin + [a.cli, "generate", "texture", "--preset", "concrete",
                                                   "--resolution", str(tex_size), "--output", tex_dir] + list(extra)
        r = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        both = all(os.path.isfile(os.path.join(tex_dir, f"concrete_{k}.png")) for k in ("albedo", "normal"))
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
        if r.returncode == 0 and both and m:
            return int(m.group(1)) * 1024
        failed("generate texture", r)
        return None

    texture_name = f"peak memory, generate texture --resolution {tex_size}"
    rss = texture_rss() if cli_ok else None
    if rss is not None:
        rows.append((texture_name, mib(rss), mib(tex_image) + " (one image)", f"{rss / tex_image:.2f}x", "<= 3.5x",
                     rss / tex_image <= 3.5))
        cpu_rss = texture_rss(["--device", "cpu"], no_vulkan)
        if cpu_rss is not None:
            rows.append(("  same, --device cpu and no Vulkan driver", mib(cpu_rss), "", f"{cpu_rss / tex_image:.2f}x",
                         "", None))
    else:
        rows.append((texture_name, missing, mib(tex_image) + " (one image)", "n/a", "<= 3.5x", None))
    if cli_ok:
        with pinned_here(pin):
            texture_time_rows(rows, a.cli, tex_size, 1 if a.tiny else a.repetitions, scratch, notes)

    obj_rss, mesh_bytes = None, None
    if a.read_obj:
        obj_rss = max_rss_bytes(a.read_obj[1])
        with open(a.read_obj[0]) as f:
            m = re.search(r"mesh_bytes (\d+)", f.read())
        mesh_bytes = int(m.group(1)) if m else None
    if obj_rss and mesh_bytes:
        ratio = obj_rss / mesh_bytes
        rows.append(("peak memory, reading the OBJ", mib(obj_rss), mib(mesh_bytes) + " (meshes returned)",
                     f"{ratio:.2f}x", "<= 2x", ratio <= 2.0))
    else:
        rows.append(("peak memory, reading the OBJ", "n/a", "n/a", "n/a", "<= 2x", None))

    if a.bench and os.access(a.bench, os.X_OK):
        inputs = a.inputs
        if a.tiny:
            inputs = os.path.join(scratch, "inputs")
            r = subprocess.run(pin + [a.bench, "make-inputs", inputs, "--tiny"], capture_output=True, text=True)
            if r.returncode != 0:
                failed("twk_bench make-inputs", r)
                inputs = None
        if inputs:
            runs_each = 1 if a.tiny else a.repetitions
            read_rows = []
            fresh_read_rows(read_rows, a.bench, inputs, pin, runs_each, notes)
            rows[read_rows_at:read_rows_at] = read_rows
            fresh_growth_rows(rows, a.bench, inputs, pin, runs_each, notes)
            if cli_ok:
                batch_rows(rows, a.cli, inputs, pin, runs_each, scratch, notes)
                zip_path = pack_rows(rows, a.cli, inputs, pin, runs_each, scratch, notes)
                if zip_path:
                    upload_rows(rows, a.bench, a.source, zip_path, pin, runs_each, scratch, notes)
    elif a.tiny:
        notes.append("no twk_bench given: the batch, package and upload rows are not run")

    host = os.path.abspath(a.panel_host) if a.panel_host else os.path.join(os.path.dirname(a.cli), "twk_panel_host")
    desk_ok = desk_browser_row(rows, host, os.path.abspath(a.source), scratch, a.tiny, notes)
    desk_ok = desk_node_row(rows, host, os.path.abspath(a.source), scratch, notes) and desk_ok
    desk_ok = desk_python_row(rows, host, a.cli, os.path.abspath(a.source), scratch, a.tiny, notes) and desk_ok
    desk_ok = desk_graph_load_row(rows, host, os.path.abspath(a.source), scratch, a.tiny, notes) and desk_ok
    desk_rows(rows, os.path.abspath(a.desk) if a.desk else None,
              os.path.join(os.path.abspath(a.source), "tests", "tools", "with_xvfb.sh"),
              1 if a.tiny else a.repetitions, scratch, a.tiny, notes)
    desk_scene_rows(rows, os.path.abspath(a.desk) if a.desk else None,
                    os.path.join(os.path.abspath(a.source), "tests", "tools", "with_xvfb.sh"),
                    1 if a.tiny else a.repetitions, scratch, notes)
    desk_large_edit_rows(rows, os.path.abspath(a.desk) if a.desk else None,
                         os.path.join(os.path.abspath(a.source), "tests", "tools", "with_xvfb.sh"),
                         1 if a.tiny else a.repetitions, scratch, a.tiny, notes)
    desk_model_row(rows, os.path.abspath(a.desk) if a.desk else None,
                   os.path.join(os.path.abspath(a.source), "tests", "tools", "with_xvfb.sh"),
                   inputs if a.bench and os.access(a.bench, os.X_OK) else None, scratch, notes)
    desk_texture_export_row(rows, os.path.abspath(a.desk) if a.desk else None,
                            os.path.join(os.path.abspath(a.source), "tests", "tools", "with_xvfb.sh"), scratch,
                            a.tiny, notes)
    desk_still_graph_row(rows, os.path.abspath(a.desk) if a.desk else None,
                         os.path.join(os.path.abspath(a.source), "tests", "tools", "with_xvfb.sh"), scratch, a.tiny,
                         notes)

    head = ("figure", "ours", "reference", "ratio", "target", "")
    table = [head] + [(n, o, r, q, t, "" if met is None else ("met" if met else "NOT MET")) for n, o, r, q, t, met in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(head))]
    cpu = ctx.get("num_cpus", "?")
    mhz = ctx.get("mhz_per_cpu", "?")
    for what, ok in CHECKS:
        print(f"check {what:<44} {'ok' if ok else 'MISMATCH'}")
    print(f"machine: {platform.node()}, {cpu} CPUs at {mhz} MHz, {platform.platform()}; pinned: {a.pin or 'no'}")
    print(f"date: {ctx.get('date', time.strftime('%Y-%m-%d %H:%M'))}; load average: "
          f"{' '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))}; medians of {a.repetitions} repetitions")
    for row in table:
        print("  ".join(row[i].ljust(widths[i]) for i in range(len(head))).rstrip())
    if not cli_ok:
        notes.append("no program at " + a.cli)
    for n in notes:
        print("note: " + n)
    if a.tiny:
        # Only the command-line rows are measured here; each must have a figure and
        # every agreement check must have passed.
        measured = [r for r in rows if r[0].strip().startswith(PROCESS_ROWS)]
        if any(r[1].startswith("n/a") for r in measured) or any(n.startswith("MISMATCH") for n in notes):
            return 1
        whole = ("batch", "pack-asset", "upload", "OBJ read", "GLB read")
        if a.bench and len([r for r in measured if r[0].strip().startswith(whole)]) < len(whole):
            return 1
        if not desk_ok:
            return 1
        if any(r[0].startswith("desk:") and r[1].startswith("n/a (program failed)") for r in rows):
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
