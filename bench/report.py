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


PROCESS_ROWS = ("generate", "peak memory, gen", "peak memory of that", "batch", "pack-asset", "upload", "OBJ read",
                "GLB read")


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
    pair("JSON read, 200,000 keys against 20,000", "json_keys/large", "json_keys/small", 12, "20,000 keys")
    pair("graph: read, check, run 100,000 add nodes", "graph_chain/large", "graph_chain/small", 12, "10,000 nodes")
    o, r = med.get("graph_warehouse/ours"), med.get("graph_warehouse/ref")
    if o is not None and r is not None:
        rows.append(("graph: warehouse from part nodes, cold run", f"{o * 1e6:.1f} us",
                     f"{r * 1e6:.1f} us (direct calls)", f"{o / r:.2f}x time", "<= 1.15x time", o / r <= 1.15))
        c = med.get("graph_warehouse/copy")
        if c is not None:
            rows.append(("  direct calls + one copy of the meshes (bound)", f"{c * 1e6:.1f} us", "",
                         f"{c / r:.2f}x time", "", None))
    else:
        rows.append(("graph: warehouse from part nodes, cold run", "n/a", "n/a", "n/a", "<= 1.15x time", None))
    if pair("graph: re-run, last of 10,000 nodes changed", "graph_rerun/ours", "graph_rerun/ref", 0.2,
            "cold run") is not None and "graph_rerun/result_copy" in med:
        c = med["graph_rerun/result_copy"]
        rows.append(("  a copy of the cold run's result (bound)", ms(c), "", f"{c / med['graph_rerun/ref']:.2f}x time",
                     "", None))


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


def failed_note(notes, what, r):
    text = (r.stderr or "").strip()
    notes.append("%s: exit %d, %s" % (what, r.returncode, text.splitlines()[0] if text else "no message"))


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
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        base = fake.stdout.readline().strip()
        if not base.startswith("https://"):
            notes.append("the fake services did not start")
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
    ap.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                    help="the source tree (for the fake services)")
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
            if cli_ok:
                batch_rows(rows, a.cli, inputs, pin, runs_each, scratch, notes)
                zip_path = pack_rows(rows, a.cli, inputs, pin, runs_each, scratch, notes)
                if zip_path:
                    upload_rows(rows, a.bench, a.source, zip_path, pin, runs_each, scratch, notes)
    elif a.tiny:
        notes.append("no twk_bench given: the batch, package and upload rows are not run")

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
    return 0


if __name__ == "__main__":
    sys.exit(main())
