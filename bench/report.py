#!/usr/bin/env python3
"""Turns the benchmark medians and the outside measurements into the table
that compare.sh prints: one line per figure with ours, reference, ratio and
target. Also times the command-line rows, which are whole processes."""

import argparse
import json
import os
import platform
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

IMAGE_4096 = 4096 * 4096 * 4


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench-json", required=True)
    ap.add_argument("--read-obj", nargs=2, required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--pin", default="")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--obj", required=True)
    a = ap.parse_args()

    med, ctx = medians(a.bench_json)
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

    obj_size = os.path.getsize(a.obj)
    throughput_row(f"OBJ read, 2 M triangles ({obj_size / 1e6:.0f} MB)", "obj_read", obj_size, 5, "tinyobjloader")
    if "glb_read/ours" in med:
        time_row("GLB read, 2 M triangles", "glb_read", 0.5, "tinygltf")
    else:
        rows.append(("GLB read, 2 M triangles", "n/a (GLB reader not built)", "tinygltf", "n/a", "<= 0.5x time", None))
    sha_size = 512 << 20
    throughput_row("SHA-256 of a 512 MiB file", "sha256_file", sha_size, 1, "sha256sum")
    o, r = med.get("sha256_memory/ours"), med.get("sha256_memory/ref")
    if o and r:
        rows.append(("  SHA-256 of 512 MiB in memory", f"{sha_size / o / 1e6:.0f} MB/s",
                     f"{sha_size / r / 1e6:.0f} MB/s (OpenSSL)", f"{r / o:.2f}x throughput", "", None))

    # Command-line rows: whole processes.
    cli_ok = os.access(a.cli, os.X_OK)
    out_dir = tempfile.mkdtemp(dir=a.work)
    gen_building = pin + [a.cli, "generate", "building", "--preset", "warehouse", "--output", out_dir]
    notes = []
    first = subprocess.run(gen_building, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) if cli_ok else None
    if first is not None and first.returncode != 0:
        notes.append("generate building --output: exit %d, %s" % (first.returncode, first.stderr.strip().splitlines()[0]
                                                                if first.stderr.strip() else "no message"))
    if first is not None and first.returncode == 0:
        times = []
        for _ in range(max(21, a.repetitions * 4)):
            t0 = time.perf_counter()
            subprocess.run(gen_building, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            times.append(time.perf_counter() - t0)
        t = statistics.median(times)
        rows.append(("generate building --preset warehouse (process)", ms(t), "20 ms (target)", f"{t / 0.020:.2f}x",
                     "< 20 ms", t < 0.020))
    else:
        rows.append(("generate building --preset warehouse (process)", "n/a (command line not built)", "20 ms (target)",
                     "n/a", "< 20 ms", None))

    tex_dir = tempfile.mkdtemp(dir=a.work)
    gen_texture = ["/usr/bin/time", "-v"] + pin + [a.cli, "generate", "texture", "--preset", "concrete",
                                                   "--resolution", "4096", "--output", tex_dir]
    rss = None
    if cli_ok:
        r = subprocess.run(gen_texture, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        both = all(os.path.isfile(os.path.join(tex_dir, f"concrete_{k}.png")) for k in ("albedo", "normal"))
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
        if r.returncode == 0 and both and m:
            rss = int(m.group(1)) * 1024
        else:
            notes.append("generate texture: exit %d" % r.returncode)
    if rss is not None:
        ratio = rss / IMAGE_4096
        rows.append(("peak memory, generate texture --resolution 4096", mib(rss), mib(IMAGE_4096) + " (one image)",
                     f"{ratio:.2f}x", "<= 3.5x", ratio <= 3.5))
    else:
        rows.append(("peak memory, generate texture --resolution 4096", "n/a (command line not built)",
                     mib(IMAGE_4096) + " (one image)", "n/a", "<= 3.5x", None))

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

    head = ("figure", "ours", "reference", "ratio", "target", "")
    table = [head] + [(n, o, r, q, t, "" if met is None else ("met" if met else "NOT MET")) for n, o, r, q, t, met in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(head))]
    cpu = ctx.get("num_cpus", "?")
    mhz = ctx.get("mhz_per_cpu", "?")
    print(f"machine: {platform.node()}, {cpu} CPUs at {mhz} MHz, {platform.platform()}; pinned: {a.pin or 'no'}")
    print(f"date: {ctx.get('date', time.strftime('%Y-%m-%d %H:%M'))}; load average: "
          f"{' '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))}; medians of {a.repetitions} repetitions")
    for row in table:
        print("  ".join(row[i].ljust(widths[i]) for i in range(len(head))).rstrip())
    if not cli_ok:
        notes.append("no program at " + a.cli)
    for n in notes:
        print("note: " + n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
