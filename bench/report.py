#!/usr/bin/env python3
"""Turns the benchmark medians and the outside measurements into the table
that compare.sh prints: one line per figure with ours, reference, ratio and
target. Also times the command-line rows, which are whole processes."""

import argparse
import atexit
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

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
    ap.add_argument("--bench-json")
    ap.add_argument("--read-obj", nargs=2)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--pin", default="")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--obj")
    ap.add_argument("--tiny", action="store_true",
                    help="the command-line rows only, few runs and a small texture; exit 1 when one is n/a")
    a = ap.parse_args()
    if not a.tiny and not (a.bench_json and a.read_obj and a.obj):
        ap.error("--bench-json, --read-obj and --obj are needed unless --tiny")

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

    obj_size = os.path.getsize(a.obj) if a.obj else 0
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

    # Command-line rows: whole processes. Each run of generate building gets a
    # folder that does not exist yet, as a user's first export into DIR would:
    # a second run into the same folder is refused ("output exists").
    # Start-up brings up the GPU backend for every command; the sub-rows run
    # the same command with no Vulkan driver to show what that start-up costs.
    cli_ok = os.access(a.cli, os.X_OK)
    scratch = tempfile.mkdtemp(dir=a.work)
    atexit.register(shutil.rmtree, scratch, True)
    out_root = os.path.join(scratch, "buildings")
    runs = iter(range(1 << 30))
    notes = []
    no_vulkan = dict(os.environ, VK_DRIVER_FILES="/nonexistent.json")

    def failed(what, r):
        text = r.stderr.strip()
        notes.append("%s: exit %d, %s" % (what, r.returncode, text.splitlines()[0] if text else "no message"))

    def building_median(env=None):
        """Median wall time of generate building, or None when a run fails."""
        times = []
        for i in range(1 + (3 if a.tiny else max(21, a.repetitions * 4))):
            command = pin + [a.cli, "generate", "building", "--preset", "warehouse", "--output",
                             os.path.join(out_root, f"w{next(runs)}")]
            t0 = time.perf_counter()
            r = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
            if i:  # the first run warms the page cache
                times.append(time.perf_counter() - t0)
            if r.returncode != 0:
                failed("generate building --output", r)
                return None
        return statistics.median(times)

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

    missing = "n/a (command failed)" if cli_ok else "n/a (command line not built)"
    t = building_median() if cli_ok else None
    if t is not None:
        rows.append(("generate building --preset warehouse (process)", ms(t), "20 ms (target)", f"{t / 0.020:.2f}x",
                     "< 20 ms", t < 0.020))
        bare = building_median(no_vulkan)
        if bare is not None:
            rows.append(("  same, no Vulkan driver (GPU start-up skipped)", ms(bare), "", f"{bare / 0.020:.2f}x", "",
                         None))
    else:
        rows.append(("generate building --preset warehouse (process)", missing, "20 ms (target)", "n/a", "< 20 ms",
                     None))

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
    if a.tiny:
        # Only the command-line rows are measured here; each must have a figure.
        return 1 if any(r[1].startswith("n/a") for r in rows if r[0].startswith(("generate", "peak memory, gen"))) else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
