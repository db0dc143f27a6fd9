#!/usr/bin/env python3
"""Runs the built Tarnwick.CLI over a table of cases and checks exact stdout,
stderr, exit codes and the files written.

Usage: cli_main_road.py <Tarnwick.CLI> <usage.txt> [case-name-substring]

Every case runs in a fresh folder with its own HOME, APPDATA and XDG_CONFIG_HOME
and without any TWK_ variable. A case is a list of runs made one after another in
that folder, so "again" and "--overwrite" follow their first run.
"""
import concurrent.futures
import errno
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import twk_wait  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
USAGE = open(sys.argv[2], encoding="utf-8", newline="").read()
ONLY = sys.argv[3] if len(sys.argv) > 3 else ""

NO_GPU = ["--adapter", "99"]
# The GPU runs on lavapipe, Mesa's software Vulkan driver, and only on it.
LAVAPIPE = os.environ.get("TWK_LAVAPIPE_ICD", "")
# A Vulkan layer whose fence waits answer VK_TIMEOUT once the work is done (tests/fakes/).
LATE_FENCE_LAYER = os.environ.get("TWK_LATE_FENCE_LAYER", "")


class Run:
    """One run of the program: arguments and what must come out.

    out/err: a str is compared exactly, a compiled regex must match the whole
    text, a callable gets the text and raises on a mismatch, None skips.
    check: a callable given the case folder, run after the exit code matched.
    "{root}" in an argument, an env value or an expected text becomes the case's
    own temporary folder (absolute); the case folder is {root}/work, HOME {root}/home.
    setup: a callable given the case folder, run before the program starts.
    limit: the largest file the program may write (RLIMIT_FSIZE, SIGXFSZ ignored), in
    bytes or as a callable given the case folder; None for no limit.
    stdout: a path that standard output goes to instead of being captured (out is then
    compared with the empty text); "{root}" allowed.
    program: the program to start in place of the built Tarnwick.CLI ("{root}" allowed),
    for a copy of it elsewhere or a wrapper such as env.
    """

    def __init__(self, args, code, out=None, err="", check=None, env=None, setup=None, limit=None, stdout=None,
                 program=None):
        self.args = args
        self.setup = setup
        self.code = code
        self.out = out
        self.err = err
        self.check = check
        self.env = env or {}
        self.limit = limit
        self.stdout = stdout
        self.program = program


def file_size_limit(limit):
    """A preexec_fn for a child whose files may grow to `limit` bytes at most."""

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return apply


def lines(*items):
    return "".join(item + "\n" for item in items)


def compare(what, expected, actual):
    if expected is None:
        return
    if isinstance(expected, str):
        if expected != actual:
            raise AssertionError(f"{what} differs\n--- expected\n{expected!r}\n--- actual\n{actual!r}")
    elif isinstance(expected, re.Pattern):
        if not expected.fullmatch(actual):
            raise AssertionError(f"{what} does not match {expected.pattern!r}\n--- actual\n{actual!r}")
    else:
        expected(actual)


def with_root(expected, root):
    return expected.replace("{root}", root) if isinstance(expected, str) else expected


def fresh_env(home):
    # Without our TWK_* settings, but with the test run's mark (scripts/test.sh).
    env = {k: v for k, v in os.environ.items() if not k.startswith("TWK_") or k == "TWK_TEST_RUN"}
    env["HOME"] = home
    env["APPDATA"] = os.path.join(home, "AppData")
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    # Nothing found on PATH but the basics: no Blender, no FS25 tools.
    env["PATH"] = "/usr/bin:/bin"
    env["VK_DRIVER_FILES"] = LAVAPIPE
    env.pop("VK_ICD_FILENAMES", None)
    return env


def run_program(argv, **kwargs):
    """subprocess.run, again after ETXTBSY: a program copied by one case can still be held open for
    writing by a child that another case's thread forked at that moment, until that child's exec
    (which on a busy machine can take a while: it is retried up to the hang ceiling)."""
    end = time.monotonic() + twk_wait.hang_ceiling()
    while True:
        try:
            return subprocess.run(argv, **kwargs)
        except OSError as e:
            if e.errno != errno.ETXTBSY or time.monotonic() > end:
                raise
            time.sleep(0.05)


def write_executable(path, text):
    """Writes `text` as an executable file at `path` that this process never holds open for
    writing: a child (`install`) writes it. Cases run on threads, and a child that another case's
    thread forks inherits every file this process has open until its exec; a program that execs
    the file meanwhile (Tarnwick.CLI starting a stand-in for Blender) fails with ETXTBSY."""
    source = path + ".text"
    with open(source, "w", newline="") as f:
        f.write(text)
    install_executable(source, path)
    os.unlink(source)


def install_executable(source, path):
    """Copies the program `source` to `path` through a child, for the reason `write_executable`
    gives: a copy this process wrote itself could be held open by another case's fork while the
    copy is started (by /bin/sh's exec, which does not retry as `run_program` does)."""
    subprocess.run(["install", "-p", "-m", "755", source, path], check=True)


def run_case(name, runs):
    root = tempfile.mkdtemp(prefix="twk_cli_")
    try:
        work = os.path.join(root, "work")
        home = os.path.join(root, "home")
        os.makedirs(work)
        os.makedirs(home)
        for run in runs:
            env = fresh_env(home)
            env.update({k: v.replace("{root}", root) for k, v in run.env.items()})
            args = [a.replace("{root}", root) for a in run.args]
            program = run.program.replace("{root}", root) if run.program else PROGRAM
            if run.setup:
                run.setup(work)
            limit = run.limit(work) if callable(run.limit) else run.limit
            sink = open(run.stdout.replace("{root}", root), "wb") if run.stdout else subprocess.PIPE
            try:
                proc = run_program([program] + args, cwd=work, env=env, stdout=sink, stderr=subprocess.PIPE,
                                   timeout=2.5 * twk_wait.hang_ceiling(), preexec_fn=None if limit is None else file_size_limit(limit))
            finally:
                if run.stdout:
                    sink.close()
            out = (proc.stdout or b"").decode("utf-8", "replace")
            err = proc.stderr.decode("utf-8", "replace")
            where = f"[{name}] Tarnwick.CLI {' '.join(run.args)}"
            try:
                if proc.returncode != run.code:
                    raise AssertionError(f"exit code {proc.returncode}, expected {run.code}\nstdout: {out!r}\nstderr: {err!r}")
                compare("stdout", with_root(run.out, root), out)
                compare("stderr", with_root(run.err, root), err)
                if run.check:
                    run.check(work)
            except AssertionError as e:
                raise AssertionError(f"{where}: {e}") from None
    finally:
        shutil.rmtree(root, ignore_errors=True)


# ---- checks ------------------------------------------------------------------

def json_line(expected_keys=None, **members):
    """stdout is one line holding one JSON object with these members (and, when
    given, exactly these keys in this order); a compiled regex must match a text member whole."""

    def check(text):
        if not text.endswith("\n") or text.count("\n") != 1:
            raise AssertionError(f"not one line: {text!r}")
        doc = json.loads(text)
        if expected_keys is not None and list(doc.keys()) != expected_keys:
            raise AssertionError(f"keys {list(doc.keys())}, expected {expected_keys}")
        for key, value in members.items():
            if isinstance(value, re.Pattern):
                if not isinstance(doc.get(key), str) or not value.fullmatch(doc[key]):
                    raise AssertionError(f"{key} = {doc.get(key)!r} does not match {value.pattern!r}")
            elif doc.get(key) != value:
                raise AssertionError(f"{key} = {doc.get(key)!r}, expected {value!r}")

    return check


def files_exist(*paths):
    def check(work):
        for p in paths:
            if not os.path.isfile(os.path.join(work, p)):
                raise AssertionError(f"missing file {p}; have {sorted(walk(work))}")

    return check


def nothing_at(*paths):
    def check(work):
        for p in paths:
            if os.path.lexists(os.path.join(work, p)):
                raise AssertionError(f"{p} must not exist")

    return check


def walk(folder):
    for base, _, names in os.walk(folder):
        for n in names:
            yield os.path.relpath(os.path.join(base, n), folder)


def all_of(*checks):
    def check(arg):
        for c in checks:
            c(arg)

    return check


def obj_lines(path):
    data = open(path, "rb").read()
    if b"\n" in data.replace(b"\r\n", b""):
        raise AssertionError(f"{path}: a line does not end in CR LF")
    return data.decode("utf-8").split("\r\n")


def obj_counts(path, vertices, faces):
    def check(work):
        ls = obj_lines(os.path.join(work, path))
        v = sum(1 for l in ls if l.startswith("v "))
        f = sum(1 for l in ls if l.startswith("f "))
        if (v, f) != (vertices, faces):
            raise AssertionError(f"{path}: {v} v and {f} f lines, expected {vertices} and {faces}")

    return check


def obj_max(path, axis, value):
    def check(work):
        ls = obj_lines(os.path.join(work, path))
        top = max(float(l.split()[1 + axis]) for l in ls if l.startswith("v "))
        if abs(top - value) > 1e-4:
            raise AssertionError(f"{path}: largest {'xyz'[axis]} is {top}, expected {value}")

    return check


def png_rgba(path, size):
    """Checks a PNG file (signature, chunk CRCs, RGBA8 header, IDAT inflating to
    size rows of 1 + 4 * size bytes) and returns its unfiltered rows."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path}: no PNG signature")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) != crc:
            raise AssertionError(f"{path}: bad CRC in {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if header != (size, size, 8, 6, 0, 0, 0):
        raise AssertionError(f"{path}: header {header}")
    raw = zlib.decompress(idat)
    stride = 1 + 4 * size
    if len(raw) != size * stride:
        raise AssertionError(f"{path}: IDAT inflates to {len(raw)} bytes, expected {size * stride}")
    rows, prev = [], bytearray(4 * size)
    for y in range(size):
        kind, line = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        for i in range(len(line) if kind else 0):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise AssertionError(f"{path}: filter type {kind}")
        rows.append(bytes(line))
        prev = line
    return rows


def textures_ok(folder, preset, size):
    def check(work):
        png_rgba(os.path.join(work, folder, preset + "_albedo.png"), size)
        rows = png_rgba(os.path.join(work, folder, preset + "_normal.png"), size)
        blue = [row[i] for row in rows for i in range(2, len(row), 4)]
        if sum(blue) / len(blue) <= 127:
            raise AssertionError(f"normal map mean blue {sum(blue) / len(blue)}")

    return check


def outside(relative, check):
    """Runs check on a path beside the case folder (for absolute outputs)."""
    return lambda work: check(os.path.join(os.path.dirname(work), relative))


# ---- the cases ---------------------------------------------------------------

CASES = {}


def case(name, *runs):
    assert name not in CASES, name
    CASES[name] = list(runs)


# Entry, usage, help and version.
case("no command", Run([], 2, USAGE))
for word in (["Help"], ["frobnicate"], ["--json"], ["generate"], ["generate", "mesh"], ["validate"],
             ["validate", "texture"], ["generate", "--preset", "x"]):
    case("usage for " + " ".join(word), Run(word, 2, USAGE))
case("help", Run(["help"], 0, USAGE), Run(["--help"], 0, USAGE), Run(["help", "--json"], 0, USAGE))
case("version", Run(["version"], 0, "Tarnwick.CLI 0.4.0\n"), Run(["--version"], 0, "Tarnwick.CLI 0.4.0\n"))


def line_count(n):
    def check(text):
        if text.count("\n") != n or not text.endswith("\n"):
            raise AssertionError(f"{text.count(chr(10))} lines, expected {n}")

    return check


case("usage has 24 lines", Run([], 2, line_count(24)))

# Global GPU options.
case("unknown gpu backend warns",
     Run(["help", "--gpu-backend", "metal"], 0, USAGE,
         "warning: GPU backend 'metal' is not available; using the default\n"))
case("negative vram budget",
     Run(["help", "--vram-budget", "-5"], 2, "", "error: bad --vram-budget\n"),
     Run(["help", "--vram-budget", "-5", "--json"], 2, '{"ok":false,"error":"bad --vram-budget"}\n', ""),
     Run(["version", "--vram-budget", "0"], 0, "Tarnwick.CLI 0.4.0\n"))

# Listings.
GENERATORS = ["building:modern-barn", "building:garage", "building:warehouse", "building:workshop",
              "building:farmhouse", "building:shed", "building:greenhouse", "texture:concrete",
              "texture:asphalt", "texture:wood", "texture:rust", "texture:metal", "texture:dirt",
              "texture:gravel"]
case("list-generators",
     Run(["list-generators"], 0, lines(*GENERATORS)),
     Run(["list-generators", "--json"], 0, json.dumps(GENERATORS, separators=(",", ":")) + "\n"))

# generate building without an output folder.
NO_BACKEND = "No GPU compute backend available in this build; using CPU."
# With no pixels to render, auto always says the job is too small, a GPU backend or not
# (so that generating a building never starts one).
AUTO_SMALL = "auto: chose CPU (job too small to benefit from GPU)"
case("generate building defaults",
     Run(["generate", "building"] + NO_GPU, 0,
         lines("Generated modern-barn: 162 triangles, 14 parts", "note: " + AUTO_SMALL)),
     Run(["generate", "building", "--device", "cpu"] + NO_GPU, 0,
         lines("Generated modern-barn: 162 triangles, 14 parts")),
     Run(["generate", "--preset", "garage", "building", "--device", "cpu"], 0,
         lines("Generated garage: 102 triangles, 9 parts")),
     Run(["generate", "building", "--preset", "crate", "--device", "cpu"], 0,
         lines("Generated crate: 252 triangles, 21 parts")))
case("generate building json",
     Run(["generate", "building", "--json"] + NO_GPU, 0,
         '{"ok":true,"preset":"modern-barn","triangles":162,"vertices":326,"engine":"generic",'
         '"deviceRequested":"auto","deviceUsed":"cpu","note":"' + AUTO_SMALL + '","output":""}\n'),
     Run(["generate", "building", "--device", "gpu", "--json"] + NO_GPU, 0,
         json_line(deviceRequested="gpu", deviceUsed="cpu", note=NO_BACKEND)),
     Run(["generate", "building", "--engine", 'a"b\tc', "--device", "hybrid", "--json"] + NO_GPU, 0,
         json_line(engine='a"b\tc', deviceRequested="hybrid", deviceUsed="cpu")))
case("generate building refusals",
     Run(["generate", "building", "--preset", "barn"], 2, "", "error: unknown building preset: barn\n"),
     Run(["generate", "building", "--preset", "barn", "--json"], 2,
         '{"ok":false,"error":"unknown building preset: barn"}\n', ""),
     Run(["generate", "building", "--device", "GPU"], 2, "", "error: bad --device\n"),
     Run(["generate", "building", "--preset"], 2, "", "error: unknown building preset: 1\n"),
     Run(["generate", "building", "--preset", "a\nb", "--json"], 2,
         json_line(["ok", "error"], ok=False, error="unknown building preset: a\nb"), ""))

# generate texture.
TEXTURE_LINE = re.compile(r"Generated wood 64px in [0-9.e+-]+ ms \(cpu\)\n")
case("generate texture files",
     Run(["generate", "texture", "--preset", "wood", "--resolution", "64", "--device", "cpu", "--output", "tex"],
         0, TEXTURE_LINE, check=all_of(textures_ok("tex", "wood", 64), files_exist("tex/wood_albedo.png"))),
     Run(["generate", "texture", "--preset", "wood", "--resolution", "64", "--device", "cpu", "--json"], 0,
         json_line(["ok", "preset", "resolution", "ms", "deviceRequested", "deviceUsed", "note"], ok=True,
                   preset="wood", resolution=64, deviceRequested="cpu", deviceUsed="cpu", note="")),
     Run(["generate", "texture", "--resolution", "32abc", "--resolution", "16x", "--device", "cpu", "--json"], 0,
         json_line(preset="concrete", resolution=16)),
     Run(["generate", "texture", "--resolution", "16", "--json"] + NO_GPU, 0,
         json_line(deviceRequested="auto", deviceUsed="cpu", note=NO_BACKEND)))
case("generate texture refusals",
     Run(["generate", "texture", "--resolution", "2"], 2, "",
         "error: unknown preset or resolution out of range (4..16384): concrete\n"),
     Run(["generate", "texture", "--preset", "Wood", "--resolution", "16", "--json"], 2,
         '{"ok":false,"error":"unknown preset or resolution out of range (4..16384): Wood"}\n', ""),
     Run(["generate", "texture", "--device", "GPU"], 2, "", "error: bad --device\n"),
     Run(["generate", "texture", "--resolution", "16", "--output", "../x"], 2, "", "error: unsafe output path\n",
         check=nothing_at("../x")),
     Run(["generate", "texture", "--resolution", "16", "--output", "a/../../x"], 2, "",
         "error: unsafe output path\n", check=nothing_at("a", "../x")))


def texture_below_file(work):
    open(os.path.join(work, "plain"), "w").close()


case("generate texture folders",
     Run(["generate", "texture", "--resolution", "16", "--device", "cpu", "--output", "deep/er/tex"], 0, None,
         check=textures_ok("deep/er/tex", "concrete", 16)),
     Run(["generate", "texture", "--resolution", "16", "--device", "cpu", "--output", "{root}/abs/tex"], 0, None,
         check=outside("abs", textures_ok("tex", "concrete", 16))),
     Run(["generate", "texture", "--resolution", "16", "--output", "plain/tex"], 1, "", setup=texture_below_file,
         err=re.compile(r"error: cannot create plain/tex: .+\n")))


# ---- GPU: the dx12 backend on lavapipe, and runs without any backend ---------

case("generate building with dx12",
     Run(["generate", "building"], 0,
         lines("Generated modern-barn: 162 triangles, 14 parts", "note: " + AUTO_SMALL)),
     Run(["generate", "building", "--device", "gpu", "--json"], 0,
         json_line(deviceRequested="gpu", deviceUsed="gpu", note="")),
     Run(["generate", "building", "--device", "hybrid", "--json"], 0,
         json_line(deviceRequested="hybrid", deviceUsed="hybrid", note="")))

CPU_ENTRY = f"CPU ({os.sysconf('SC_NPROCESSORS_ONLN')} threads) [cpu]"
LAVAPIPE_NAME = r"llvmpipe \(LLVM [0-9.]+, [0-9]+ bits\)"
LAVAPIPE_ADAPTER = ("adapter 0: " + LAVAPIPE_NAME +
                    r" \| Unknown \| driver 0\.0\.0\.1 \| VRAM 2048 MB \| shared 0 MB \| DX12 compute yes \| software \| integrated")
ADAPTER_LINE = re.compile(r"adapter [0-9]+: .+ \| .+ \| driver .* \| VRAM [0-9]+ MB \| shared [0-9]+ MB \| "
                          r"DX12 compute (yes|no)( \| software)?( \| integrated)?")


def device_list(active):
    """list-devices --json on lavapipe: the CPU, the dx12 backend (active or
    not registered at all) and the one adapter, its name the same in both."""

    def check(text):
        doc = json.loads(text)
        if text.count("\n") != 1 or doc[0] != CPU_ENTRY:
            raise AssertionError(f"not one line starting with {CPU_ENTRY!r}: {text!r}")
        tail = doc[1:]
        if active:
            if len(tail) != 2 or not re.fullmatch(LAVAPIPE_NAME + r" \[dx12\] \(active\)", tail[0]):
                raise AssertionError(f"no active dx12 entry: {doc}")
            if tail[1] != "adapter 0: " + tail[0][:-len(" [dx12] (active)")] + tail[1][tail[1].index(" | "):]:
                raise AssertionError(f"backend and adapter names differ: {doc}")
            tail = tail[1:]
        if len(tail) != 1 or not re.fullmatch(LAVAPIPE_ADAPTER, tail[0]):
            raise AssertionError(f"adapter entries {tail}")

    return check


def no_gpu_devices(text):
    ls = text.split("\n")
    if ls[0] != CPU_ENTRY or ls[-1] != "" or "[dx12]" in text:
        raise AssertionError(f"device list {text!r}")
    for line in ls[1:-1]:
        if not ADAPTER_LINE.fullmatch(line):
            raise AssertionError(f"adapter line {line!r}")


BACKEND_WARNING = "warning: GPU backend '{}' is not available; using the default\n"
case("list-devices",
     Run(["list-devices", "--json"], 0, device_list(active=True)),
     Run(["list-devices"], 0, lambda t: device_list(True)(json.dumps(t.split("\n")[:-1]) + "\n")),
     Run(["list-devices", "--json", "--gpu-backend", "DX12"], 0, device_list(active=True),
         BACKEND_WARNING.format("DX12")),
     Run(["list-devices", "--json", "--gpu-backend", "dx12"], 0, device_list(active=True)),
     Run(["list-devices", "--json", "--adapter", "7"], 0, device_list(active=False)),
     Run(["list-devices"] + NO_GPU, 0, no_gpu_devices),
     Run(["list-devices", "--json"], 0, json.dumps([CPU_ENTRY]) .replace(", ", ",") + "\n",
         env={"VK_DRIVER_FILES": "/nonexistent.json"}),
     Run(["help", "--gpu-backend", "cuda"], 0, USAGE, BACKEND_WARNING.format("cuda")))


def texture_run(resolution, device, budget=None, folder=None):
    args = ["generate", "texture", "--resolution", str(resolution), "--device", device, "--json"]
    if budget is not None:
        args += ["--vram-budget", str(budget)]
    if folder is not None:
        args += ["--output", folder]
    return args


def budget_note(need, limit):
    return (f"GPU failed (GPU memory budget exceeded: need {need} MB, 0 of {limit} MB already in use); "
            "fell back to CPU.")


def images_close(a, b, tolerance, same_rows=None):
    """Two PNG files of the case folder: every byte within tolerance, and the
    rows in same_rows equal."""

    def check(work):
        size = 1024
        rows_a = png_rgba(os.path.join(work, a), size)
        rows_b = png_rgba(os.path.join(work, b), size)
        worst = max(max(abs(x - y) for x, y in zip(ra, rb)) for ra, rb in zip(rows_a, rows_b) if ra != rb) \
            if rows_a != rows_b else 0
        if worst > tolerance:
            raise AssertionError(f"{a} and {b} differ by {worst}, more than {tolerance}")
        for y in same_rows or ():
            if rows_a[y] != rows_b[y]:
                raise AssertionError(f"row {y} of {a} differs from {b}")

    return check


# lavapipe, the only device here, is a software renderer: auto keeps large jobs on the CPU too
# (tests/core: a hardware backend takes them).
case("generate texture auto picks by size and device",
     Run(texture_run(511, "auto"), 0, json_line(deviceUsed="cpu", note=AUTO_SMALL)),
     Run(texture_run(512, "auto"), 0, json_line(deviceUsed="cpu", note=re.compile(
         r"auto: chose CPU \(the only GPU device, llvmpipe \(LLVM [0-9.]+, [0-9]+ bits\), is a software renderer\)"))),
     Run(texture_run(512, "auto") + NO_GPU, 0, json_line(deviceUsed="cpu", note=NO_BACKEND)))
case("generate texture on the gpu matches the cpu",
     Run(texture_run(1024, "cpu", folder="cpu"), 0, json_line(deviceUsed="cpu")),
     Run(texture_run(1024, "gpu", folder="gpu"), 0, json_line(deviceUsed="gpu", note=""),
         check=all_of(images_close("cpu/concrete_albedo.png", "gpu/concrete_albedo.png", 1),
                      images_close("cpu/concrete_normal.png", "gpu/concrete_normal.png", 2))),
     Run(texture_run(1024, "hybrid", folder="hybrid"), 0, json_line(deviceUsed="hybrid", note=""),
         check=images_close("cpu/concrete_albedo.png", "hybrid/concrete_albedo.png", 1, range(1003, 1024))))
case("generate texture under a vram budget 4096",
     Run(texture_run(4096, "gpu", 32), 0, json_line(deviceUsed="cpu", note=budget_note(64, 32))),
     Run(texture_run(4096, "gpu", 64), 0, json_line(deviceUsed="gpu", note="")))
case("generate texture under a vram budget 8192 in two bands",
     Run(texture_run(8192, "gpu", 128), 0, json_line(deviceUsed="gpu", note="")))
case("generate texture under a vram budget 8192 refused",
     Run(texture_run(8192, "gpu", 127), 0, json_line(deviceUsed="cpu", note=budget_note(128, 127))))


def late_fence_layer(work):
    """Names the late-fence layer to the loader from a manifest beside the case folder."""
    layers = os.path.join(os.path.dirname(work), "layers")
    os.makedirs(layers, exist_ok=True)
    with open(os.path.join(layers, "late_fence.json"), "w", encoding="utf-8") as f:
        json.dump({"file_format_version": "1.1.0",
                   "layer": {"name": "VK_LAYER_TWK_late_fence", "type": "GLOBAL", "library_path": LATE_FENCE_LAYER,
                             "api_version": "1.3.0", "implementation_version": "1",
                             "description": "fence waits that pass their limit"}}, f)


# A wait past its limit gives the device up as hung: the job falls back to the CPU, and the
# program's exit says nothing more (what was given up is kept, the leak check stays quiet).
case("generate texture when the GPU wait passes its limit",
     Run(texture_run(256, "gpu"), 0,
         json_line(deviceUsed="cpu", note="GPU failed (GPU did not finish within 60 s (device hung)); fell back to CPU."),
         setup=late_fence_layer, env={"VK_LAYER_PATH": "{root}/layers", "VK_INSTANCE_LAYERS": "VK_LAYER_TWK_late_fence"}))

MS = r"[0-9.e+-]+ ms"
case("benchmark without a backend",
     Run(["benchmark", "--resolution", "16"] + NO_GPU, 0, re.compile(
         r"Texture \+ normal map @16px \(warm run\)\n"
         rf"  cpu: {MS} \(ran on cpu\)\n"
         rf"  gpu: {MS} \(ran on cpu\)  \[{re.escape(NO_BACKEND)}\]\n"
         rf"  hybrid: {MS} \(ran on cpu\)  \[{re.escape(NO_BACKEND)}\]\n"
         r"  peak GPU memory reserved: 0 MB\n")),
     Run(["benchmark", "--resolution", "2"] + NO_GPU, 0, lines(
         "Texture + normal map @2px (warm run)",
         "  cpu: 0 ms (ran on cpu)  [unknown preset or resolution out of range (4..16384)]",
         "  gpu: 0 ms (ran on cpu)  [unknown preset or resolution out of range (4..16384)]",
         "  hybrid: 0 ms (ran on cpu)  [unknown preset or resolution out of range (4..16384)]",
         "  peak GPU memory reserved: 0 MB")),
     Run(["benchmark", "--resolution", "16", "--json"] + NO_GPU, 0,
         json_line(["ok", "resolution", "results", "gpuPeakBytes"], ok=True, resolution=16, gpuPeakBytes=0)))


def bench_rows(peak=None, **rows):
    """benchmark --json: the rows' requested and used modes in order, each with
    a time, and the peak (exact, or above 0 when peak is None)."""

    def check(text):
        json_line(["ok", "resolution", "results", "gpuPeakBytes"], ok=True)(text)
        doc = json.loads(text)
        got = [(r["requested"], r["used"]) for r in doc["results"]]
        if got != list(rows.items()) or any(list(r) != ["requested", "used", "ms"] for r in doc["results"]):
            raise AssertionError(f"rows {doc['results']}")
        if (peak is None and doc["gpuPeakBytes"] <= 0) or (peak is not None and doc["gpuPeakBytes"] != peak):
            raise AssertionError(f"gpuPeakBytes {doc['gpuPeakBytes']}")

    return check


DX12_ROWS = {"cpu": "cpu", "gpu:dx12": "gpu", "hybrid:dx12": "hybrid"}
case("benchmark with dx12",
     Run(["benchmark", "--resolution", "64", "--json"], 0, bench_rows(**DX12_ROWS)),
     Run(["benchmark", "--resolution", "1024", "--json"], 0, bench_rows(8388608, **DX12_ROWS)),
     Run(["benchmark", "--resolution", "1024", "--vram-budget", "1"], 0, re.compile(
         r"Texture \+ normal map @1024px \(warm run\)\n"
         rf"  cpu: {MS} \(ran on cpu\)\n"
         rf"  gpu:dx12: {MS} \(ran on cpu\)  \[{re.escape(budget_note(4, 1))}\]\n"
         rf"  hybrid:dx12: {MS} \(ran on cpu\)  \[GPU failed \(GPU memory budget exceeded: need [0-9]+ MB, "
         r"0 of 1 MB already in use\); fell back to CPU\.\]\n"
         r"  peak GPU memory reserved: 0 MB\n")))


# ---- Engine export: generate building --output, export, list-engines -------

def write_file(path, text):
    def setup(work):
        full = os.path.join(work, path)
        os.makedirs(os.path.dirname(full) or work, exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    return setup


OBJ_SET = ("{0}.obj", "{0}.mtl", "{0}_collision.obj", "{0}_LOD1.obj", "{0}_LOD2.obj")


def obj_set(folder, name):
    return files_exist(*(folder + "/" + f.format(name) for f in OBJ_SET))


case("generate building output",
     Run(["generate", "building", "--preset", "modern-barn", "--output", "out/mb", "--json"] + NO_GPU, 0,
         '{"ok":true,"preset":"modern-barn","triangles":162,"vertices":326,"engine":"generic",'
         '"deviceRequested":"auto","deviceUsed":"cpu","note":"' + AUTO_SMALL + '","output":"out/mb"}\n', "",
         check=all_of(obj_set("out/mb", "mb"), obj_counts("out/mb/mb.obj", 326, 162))),
     Run(["generate", "building", "--preset", "modern-barn", "--output", "out/mb"] + NO_GPU, 1, "",
         "error: output exists: mb.obj (use overwrite)\n"),
     Run(["generate", "building", "--preset", "modern-barn", "--output", "out/mb", "--overwrite", "--device", "cpu"],
         0, lines("Generated modern-barn: 162 triangles, 14 parts", "Wrote out/mb")),
     Run(["generate", "building", "--preset", "garage", "--output", "out/garages/", "--device", "cpu"], 0,
         lines("Generated garage: 102 triangles, 9 parts", "Wrote out/garages/"),
         check=obj_set("out/garages", "garage")),
     Run(["generate", "building", "--output", "out/b1", "--name", "zzz", "--device", "cpu"], 0, None,
         check=all_of(obj_set("out/b1", "b1"), nothing_at("out/b1/zzz.obj"))),
     Run(["generate", "building", "--preset", "shed", "--width", "20", "--output", "out/s", "--device", "cpu"], 0,
         None, check=all_of(obj_max("out/s/s.obj", 0, 10.5), obj_max("out/s/s.obj", 2, 4.5))),
     Run(["generate", "building", "--output", "--json"], 0, None, check=obj_set("--json", "--json")),
     Run(["generate", "building", "--output", "out/bad", "--device", "x"], 2, "", "error: bad --device\n",
         check=nothing_at("out/bad")),
     Run(["generate", "building", "--output", "out/u", "--engine", "unknown", "--json"], 1,
         '{"ok":false,"error":"unknown engine \'unknown\' (see list-engines)"}\n', ""))

EXPORT_KEYS = ["ok", "engine", "format", "error", "files", "issues"]
case("export refusals",
     Run(["export"], 2, "", "error: export needs --output DIR\n"),
     Run(["export", "--output=o"], 2, "", "error: export needs --output DIR\n", check=nothing_at("o", "--output=o")),
     Run(["export", "--preset", "garage", "--engine", "godot", "--format", "fbx", "--output", "o", "--json"], 1,
         '{"ok":false,"engine":"godot","format":"","error":"Godot 4 does not support format \'fbx\' '
         '(supported: glb, gltf, obj)","files":[],"issues":[]}\n', "", check=nothing_at("o")),
     Run(["export", "--engine", 'a"b\tc', "--output", "o", "--json"], 1,
         json_line(EXPORT_KEYS, ok=False, engine='a"b\tc', format="", files=[], issues=[],
                   error="unknown engine 'a\"b\tc' (see list-engines)"), ""),
     Run(["export", "--preset", "barn", "--output", "o"], 1, "", "error: unknown building preset: barn\n"),
     Run(["export", "--output", "o", "--device", "GPU"], 2, "", "error: bad --device\n"),
     Run(["export", "--output", "o", "--scale", "abc"], 1, "", "error: scale must be between 0 and 1000\n"),
     Run(["export", "--output", "o", "--engine", "unity"], 1, None,
         "error: Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend\n"))

GLTF_LINES = lines("wrote o5/modern-barn.gltf", "wrote o5/modern-barn.bin", "276 triangles, 19 nodes, 7 materials",
                   "glTF valid: 276 triangles, 7 materials, 0 textures")
case("export files",
     Run(["export", "--output", "o5", "--format", "gltf"] + NO_GPU, 0, GLTF_LINES,
         check=files_exist("o5/modern-barn.gltf", "o5/modern-barn.bin")),
     Run(["export", "--output", "o5", "--format", "gltf"] + NO_GPU, 1, "",
         "error: output exists: modern-barn.gltf (use overwrite)\n"),
     Run(["export", "--output", "o5", "--format", "gltf", "--overwrite"] + NO_GPU, 0, GLTF_LINES),
     Run(["export", "--output", "o5", "--format", "gltf", "--overwrite", "--json"] + NO_GPU, 0,
         json_line(EXPORT_KEYS, ok=True, engine="generic", format="gltf", error="",
                   files=["o5/modern-barn.gltf", "o5/modern-barn.bin"],
                   issues=[{"severity": "info", "text": "276 triangles, 19 nodes, 7 materials"},
                           {"severity": "info", "text": "glTF valid: 276 triangles, 7 materials, 0 textures"}])),
     Run(["export", "--preset", "shed", "--scale", "0x1p1", "--format", "obj", "--output", "o7"], 0, None,
         check=all_of(obj_set("o7", "shed"), obj_max("o7/shed.obj", 0, 6.0))))

P_TWKPROJ = '{"format":"twkproj","version":1,"meta":{"name":"My Barn: Two"},"building":{"params":{"preset":"shed"}}}'
case("export projects",
     Run(["export", "p.twkproj", "--output", "o2", "--format", "obj"], 0,
         lines(*("wrote o2/" + f.format("My_Barn__Two") for f in OBJ_SET),
               "276 triangles, 19 nodes, 7 materials"), setup=write_file("p.twkproj", P_TWKPROJ)),
     Run(["export", "other.twkproj", "--project", "p.twkproj", "--output", "o3", "--format", "obj", "--json"], 0,
         json_line(ok=True, format="obj"), check=obj_set("o3", "My_Barn__Two")),
     Run(["export", "p.twkproj", "--output", "o4", "--name", "a b", "--format", "obj", "--json"], 0, None,
         check=all_of(files_exist("o4/a b.obj"), nothing_at("o4/a_b.obj"))),
     Run(["export", "v2.twkproj", "--output", "o9"], 1, "",
         "error: this project was saved by a newer version (format v2); update Tarnwick to open it\n",
         setup=write_file("v2.twkproj", P_TWKPROJ.replace('"version":1', '"version":2'))),
     Run(["export", "missing.twkproj", "--output", "o9", "--json"], 1,
         json_line(["ok", "error"], ok=False), "", check=nothing_at("o9")),
     Run(["export", "tiles/shed.twkproj", "--output", "o6", "--format", "obj"], 0, None,
         setup=write_file("tiles/shed.twkproj", P_TWKPROJ.replace("My Barn: Two", "")),
         check=obj_set("o6", "shed")))

ENGINE_FIRST = "generic - Generic 3D [glb,gltf,obj] default glb | Y-up, right-handed, 1 unit = 1 m"


def engine_list(text):
    line_count(5)(text)
    compare("first line", ENGINE_FIRST, text.split("\n")[0])


case("list-engines",
     Run(["list-engines"], 0, engine_list),
     Run(["list-engines", "--json"], 0, lambda t: engine_list("".join(e + "\n" for e in json.loads(t)))))



def fs25_warnings(text):
    ls = text.split("\n")
    if ls[-1] != "" or not all(l.startswith("warning: ") for l in ls[:-1]) or \
            "warning: FS25 install not found: XML was not validated against the game's schema" not in ls:
        raise AssertionError(f"stderr {text!r}")


def file_holds(path, *texts):
    def check(work):
        data = open(os.path.join(work, path), encoding="utf-8").read()
        for t in texts:
            if t not in data:
                raise AssertionError(f"{path} does not hold {t!r}")

    return check


FS25_FILES = ("f1.obj", "f1.mtl", "f1_collision.obj", "f1_fs25.json", "f1.glb", "placeables/f1/f1.xml",
              "FS25_NEXT_STEPS.txt")
case("generate building for fs25",
     Run(["generate", "building", "--preset", "shed", "--engine", "fs25", "--output", "out/f1"], 0,
         lines("Generated shed: 90 triangles, 8 parts", "note: " + AUTO_SMALL, "Wrote out/f1"), fs25_warnings,
         check=files_exist(*("out/f1/" + f for f in FS25_FILES))),
     Run(["generate", "building", "--preset", "shed", "--engine", "fs25", "--output", "out/f1", "--overwrite",
          "--json"], 0, json_line(ok=True, engine="fs25", output="out/f1"), ""),
     Run(["export", "--preset", "shed", "--engine", "fs25", "--kind", "barn", "--output", "o", "--json"], 1,
         json_line(EXPORT_KEYS, ok=False, error="unknown FS25 kind 'barn' (placeable, trailer)"), "",
         check=nothing_at("o")),
     Run(["export", "--preset", "service-trailer", "--engine", "fs25", "--kind", "trailer", "--title", "Tool Cart",
          "--price", "2500", "--format", "obj", "--output", "o2"], 0, None,
         check=file_holds("o2/vehicles/service-trailer/service-trailer.xml", "Tool Cart", "2500")))

# ---- Generator figures as the command line reports them --------------------

BUILDING_COUNTS = {"modern-barn": (162, 326), "garage": (102, 206), "warehouse": (210, 422), "workshop": (138, 278),
                   "farmhouse": (174, 350), "shed": (90, 182), "greenhouse": (222, 446)}
EQUIPMENT_COUNTS = {"service-trailer": (696, 1632), "fuel-trailer": (1036, 2512), "tool-trailer": (672, 1584),
                    "storage-tank": (404, 968), "container": (504, 1008), "irrigation-pipe": (496, 1192),
                    "workbench": (108, 216), "crate": (252, 504), "barrel": (400, 1000), "table": (84, 168),
                    "chair": (96, 192), "shelf": (84, 168), "fence-section": (276, 552), "lamp-post": (332, 824),
                    "tree": (560, 593), "rock": (1320, 819), "bench": (120, 240)}
GENERATE_KEYS = ["ok", "preset", "triangles", "vertices", "engine", "deviceRequested", "deviceUsed", "note", "output"]


def counts_runs(table, *extra):
    return [Run(["generate", "building", "--preset", name, "--json"] + list(extra), 0,
                json_line(GENERATE_KEYS, ok=True, preset=name, triangles=t, vertices=v, output=""), "")
            for name, (t, v) in table.items()]


case("generate building preset counts",
     Run(["generate", "building", "--preset", "modern-barn", "--json"], 0, re.compile(
         r'\{"ok":true,"preset":"modern-barn","triangles":162,"vertices":326,"engine":"generic",'
         r'"deviceRequested":"auto","deviceUsed":"cpu","note":"[^"]+","output":""\}' + "\n"), ""),
     *counts_runs(BUILDING_COUNTS))
case("generate equipment counts", *counts_runs(EQUIPMENT_COUNTS))
case("generate equipment counts with seed 3", *counts_runs(EQUIPMENT_COUNTS, "--seed", "3"))
case("generate equipment refusals",
     Run(["generate", "building", "--preset", "Crate"], 2, "", "error: unknown building preset: Crate\n"),
     Run(["generate", "building", "--preset", "empty"], 1, "",
         "error: generated mesh invalid: mesh has no vertices\n"),
     Run(["generate", "building", "--preset", "empty", "--json"], 1,
         '{"ok":false,"error":"generated mesh invalid: mesh has no vertices"}\n', ""))


def png_pixels(path, size, *expected):
    """expected: (x, y, (r, g, b, a)) pixels of a size x size PNG of the case folder."""

    def check(work):
        rows = png_rgba(os.path.join(work, path), size)
        for x, y, rgba in expected:
            got = tuple(rows[y][4 * x:4 * x + 4])
            if got != rgba:
                raise AssertionError(f"{path} ({x},{y}) is {got}, expected {rgba}")

    return check


def opaque(path, size):
    def check(work):
        rows = png_rgba(os.path.join(work, path), size)
        if any(row[i] != 255 for row in rows for i in range(3, len(row), 4)):
            raise AssertionError(f"{path} has a pixel that is not opaque")

    return check


def raw_sha256(path, size, digest):
    def check(work):
        got = hashlib.sha256(b"".join(png_rgba(os.path.join(work, path), size))).hexdigest()
        if got != digest:
            raise AssertionError(f"{path}: raw RGBA hashes to {got}, expected {digest}")

    return check


CPU_TEXTURE = json_line(ok=True, deviceRequested="cpu", deviceUsed="cpu", note="")


def texture_pixels(preset, size, seed, albedo, normal=()):
    args = ["generate", "texture", "--preset", preset, "--resolution", str(size), "--device", "cpu",
            "--output", "DIR", "--json"] + (["--seed", str(seed)] if seed != 1 else [])
    return Run(args, 0, CPU_TEXTURE, "", check=all_of(
        png_pixels(f"DIR/{preset}_albedo.png", size, *albedo),
        png_pixels(f"DIR/{preset}_normal.png", size, *normal), opaque(f"DIR/{preset}_normal.png", size)))


case("generate texture exact pixels",
     texture_pixels("concrete", 4, 1, [(0, 0, (148, 148, 144, 255)), (1, 2, (144, 144, 140, 255)),
                                       (3, 3, (152, 152, 147, 255))],
                    [(0, 0, (50, 112, 227, 255)), (3, 3, (146, 173, 245, 255))]),
     texture_pixels("asphalt", 8, 7, [(3, 5, (50, 50, 53, 255))]),
     texture_pixels("metal", 16, 1, [(15, 15, (182, 187, 195, 255))]),
     texture_pixels("wood", 64, 1, [(10, 20, (128, 83, 41, 255)), (63, 63, (102, 63, 31, 255))],
                    [(10, 20, (35, 175, 201, 255))]))
case("generate texture digests at 1024",
     Run(["generate", "texture", "--preset", "concrete", "--resolution", "1024", "--device", "cpu",
          "--output", "DIR", "--json"], 0, CPU_TEXTURE, "", check=all_of(
         raw_sha256("DIR/concrete_albedo.png", 1024, "cb856053e246345a1ff2d430cfa6386dadcdfd7eff17b592caf36002e3172f53"),
         raw_sha256("DIR/concrete_normal.png", 1024, "4bb5046c632c82c5e88205c50fd59e99b1282c30c491d8018055d56d9aeeeb97"))))
RANGE_ERROR = "error: unknown preset or resolution out of range (4..16384): "
NO_DRIVER = {"VK_DRIVER_FILES": "/nonexistent.json"}
case("generate texture range and missing driver",
     Run(["generate", "texture", "--resolution", "3"], 2, "", RANGE_ERROR + "concrete\n"),
     Run(["generate", "texture", "--preset", "Concrete"], 2, "", RANGE_ERROR + "Concrete\n"),
     Run(["generate", "texture", "--resolution", "511", "--device", "auto", "--json"], 0,
         json_line(deviceUsed="cpu", note=NO_BACKEND), "", env=NO_DRIVER),
     Run(["benchmark", "--resolution", "64", "--json"], 0, bench_rows(0, cpu="cpu", gpu="cpu", hybrid="cpu"), "",
         env=NO_DRIVER))


# ---- Engine export figures through export and list-engines -----------------

def holds(predicate, what):
    """A stdout check: predicate(text) must be true."""

    def check(text):
        if not predicate(text):
            raise AssertionError(f"{what}: {text!r}")

    return check


def has_issue(severity, text):
    return holds(lambda t: {"severity": severity, "text": text} in json.loads(t)["issues"],
                 f"no {severity} issue {text!r}")


def glb_doc(path):
    data = open(path, "rb").read()
    length = struct.unpack("<I", data[12:16])[0]
    return json.loads(data[20:20 + length])


def sums_file(work):
    return os.path.join(os.path.dirname(work), "sums.json")


def file_sums(work, paths):
    return {p: hashlib.sha256(open(os.path.join(work, p), "rb").read()).hexdigest() for p in paths}


BARN_OBJ = [f"g/{f.format('barn')}" for f in OBJ_SET]


def remember_sums(work):
    with open(sums_file(work), "w") as f:
        json.dump(file_sums(work, BARN_OBJ), f)


def sums_kept(work):
    with open(sums_file(work)) as f:
        if json.load(f) != file_sums(work, BARN_OBJ):
            raise AssertionError("a refused export changed a file")


def export_json(ok, engine, fmt, error, files, issues):
    return json_line(EXPORT_KEYS, ok=ok, engine=engine, format=fmt, error=error, files=files,
                     issues=[{"severity": s, "text": t} for s, t in issues])


BARN_EXPORT = ["export", "--engine", "generic", "--format", "obj", "--preset", "modern-barn", "--output", "g",
               "--name", "barn", "--json"]
case("export obj and its refusal",
     Run(BARN_EXPORT, 0, export_json(True, "generic", "obj", "", BARN_OBJ,
                                     [("info", "276 triangles, 19 nodes, 7 materials")]), "", check=remember_sums),
     Run(BARN_EXPORT, 1, export_json(False, "generic", "obj", "output exists: barn.obj (use overwrite)", [], []), "",
         check=sums_kept),
     Run(BARN_EXPORT + ["--overwrite"], 0, json_line(ok=True, files=BARN_OBJ), ""))

A64, A65 = "a" * 64, "a" * 65
REFUSALS = [
    (["--engine", "godot", "--format", "fbx"], "Godot 4 does not support format 'fbx' (supported: glb, gltf, obj)"),
    (["--engine", "fs25", "--format", "gltf"], "Farming Simulator 25 does not support format 'gltf' (supported: glb, obj)"),
    (["--name", A65], "invalid asset name"), (["--name", "a..b"], "invalid asset name"),
    (["--name", "a:b"], "invalid asset name"),
    (["--scale", "0"], "scale must be between 0 and 1000"), (["--scale", "1000.5"], "scale must be between 0 and 1000"),
    (["--scale", "nan"], "scale must be between 0 and 1000"),
    (["--texture-resolution", "15"], "texture resolution must be 16..8192"),
    (["--texture-resolution", "8193"], "texture resolution must be 16..8192"),
    (["--preset", "empty"], "nothing to export: the building has no parts")]
case("export request refusals",
     Run(["export", "--engine", "Unity", "--output", "o", "--json"], 1,
         '{"ok":false,"engine":"Unity","format":"","error":"unknown engine \'Unity\' (see list-engines)",'
         '"files":[],"issues":[]}\n', "", check=nothing_at("o")),
     *[Run(["export"] + args + ["--output", "o"], 1, "", f"error: {error}\n", check=nothing_at("o"))
       for args, error in REFUSALS],
     Run(["export", "--name", A64, "--no-lods", "--no-collision", "--output", "o"], 0, None, "",
         check=files_exist(f"o/{A64}.glb")))
case("export garage default glb",
     Run(["export", "--preset", "garage", "--output", "d", "--json"], 0, export_json(
         True, "generic", "glb", "", ["d/garage.glb"],
         [("info", "216 triangles, 14 nodes, 7 materials"), ("info", "glTF valid: 216 triangles, 7 materials, 0 textures")]),
         ""))

BARN_PARTS = ["foundation", "wall_front", "wall_back", "wall_left", "wall_right", "roof", "door", "door_2", "window",
              "window_2", "window_3", "window_4", "window_5", "window_6"]


def names_of(doc, indices):
    return [doc["nodes"][i]["name"] for i in indices]


def unity_scene(lods):
    def check(work):
        doc = glb_doc(os.path.join(work, "u/asset.glb"))
        root = doc["nodes"][0]
        kids = names_of(doc, root.get("children", []))
        if root["name"] != "asset" or doc["scenes"][0]["nodes"] != [0]:
            raise AssertionError(f"root {root['name']}, scene roots {doc['scenes'][0]['nodes']}")
        if lods:
            if kids != ["asset_LOD0", "asset_LOD1", "asset_LOD2", "asset_collision"]:
                raise AssertionError(f"root children {kids}")
            group = doc["nodes"][root["children"][0]]
            if names_of(doc, group.get("children", [])) != BARN_PARTS:
                raise AssertionError(f"asset_LOD0 holds {names_of(doc, group.get('children', []))}")
        else:
            if any("_LOD" in n["name"] for n in doc["nodes"]) or kids != BARN_PARTS + ["asset_collision"]:
                raise AssertionError(f"nodes {[n['name'] for n in doc['nodes']]}, root children {kids}")
        mats = {m["name"]: m for m in doc["materials"]}
        if lods and list(mats) != ["collision", "concrete", "default", "door", "glass", "roofing", "wall"]:
            raise AssertionError(f"materials {list(mats)}")
        glass = mats["glass"]
        if glass.get("alphaMode") != "BLEND" or abs(glass["pbrMetallicRoughness"]["baseColorFactor"][3] - 0.4) > 1e-6:
            raise AssertionError(f"glass {glass}")

    return check


def unreal_scene(work):
    doc = glb_doc(os.path.join(work, "r/asset.glb"))
    if [n["name"] for n in doc["nodes"]] != ["asset", "asset_LOD1", "asset_LOD2", "UCX_asset_00"] or \
            doc["scenes"][0]["nodes"] != [0, 1, 2, 3]:
        raise AssertionError(f"nodes {[n['name'] for n in doc['nodes']]}, roots {doc['scenes'][0]['nodes']}")
    prims = doc["meshes"][doc["nodes"][0]["mesh"]]["primitives"]
    names = [doc["materials"][p["material"]]["name"] for p in prims]
    if names != ["concrete", "wall", "roofing", "door", "glass"]:
        raise AssertionError(f"root mesh materials {names}")


def godot_scene(work):
    doc = glb_doc(os.path.join(work, "gd/asset.glb"))
    if any("_LOD" in n["name"] for n in doc["nodes"]) or \
            "asset-colonly" not in names_of(doc, doc["nodes"][0].get("children", [])):
        raise AssertionError(f"nodes {[n['name'] for n in doc['nodes']]}")


def glb_export(engine, folder, *extra):
    return ["export", "--engine", engine, "--format", "glb", "--preset", "modern-barn", "--name", "asset",
            "--output", folder] + list(extra)


case("export engine node layouts",
     Run(glb_export("unity", "u"), 0, None, "", check=unity_scene(True)),
     Run(glb_export("unity", "u", "--no-lods", "--overwrite"), 0, None, "", check=unity_scene(False)),
     Run(glb_export("unreal", "r"), 0, None, "", check=unreal_scene),
     Run(glb_export("godot", "gd"), 0, None, "", check=godot_scene))

A60 = "a" * 60


def no_files_under(folder):
    def check(work):
        found = sorted(walk(os.path.join(work, folder)))
        if found:
            raise AssertionError(f"files under {folder}: {found}")

    return check


case("export scene check refusal and size warnings",
     Run(["export", "--engine", "unreal", "--preset", "garage", "--name", A60, "--output", "v", "--json"], 1,
         all_of(json_line(ok=False, error="scene validation failed"),
                has_issue("error", f"node name 'UCX_{A60}_00' is empty or contains path characters")), "",
         check=no_files_under("v")),
     Run(["export", "--preset", "modern-barn", "--scale", "1000", "--output", "big"], 0,
         holds(lambda t: "warning: asset is larger than 1 km; check the scale (source unit is metres)\n" in t,
               "no size warning"), ""),
     Run(["export", "--preset", "garage", "--scale", "0.001", "--output", "small"], 0,
         holds(lambda t: "warning: asset is smaller than 5 cm; check the scale (source unit is metres)\n" in t,
               "no size warning"), ""))

TEXTURE_PNGS = [f"textures/{m}_{k}.png" for m in ("concrete", "door", "roofing", "wall") for k in ("albedo", "normal")]


def textured_gltf(work):
    for p in TEXTURE_PNGS:
        png_rgba(os.path.join(work, "t", p), 32)
    doc = json.load(open(os.path.join(work, "t/tx.gltf"), encoding="utf-8"))
    for m in doc["materials"]:
        pbr = m["pbrMetallicRoughness"]
        if m["name"] in ("concrete", "door", "roofing", "wall"):
            if pbr["baseColorFactor"] != [1, 1, 1, 1] or "baseColorTexture" not in pbr or "normalTexture" not in m:
                raise AssertionError(f"material {m}")
        elif m["name"] == "glass" and [round(c, 6) for c in pbr["baseColorFactor"]] != [0.45, 0.65, 0.85, 0.4]:
            raise AssertionError(f"material {m}")


def textures_plain_file(work):
    os.makedirs(os.path.join(work, "tp"))
    open(os.path.join(work, "tp", "textures"), "w").close()


def png_not_listed(text):
    doc = json.loads(text)
    if doc["error"] != "cannot write tp/textures/concrete_albedo.png: Not a directory" or doc["files"]:
        raise AssertionError(text)


TX = ["--textures", "--texture-resolution", "32", "--preset", "garage", "--name", "tx", "--json"]
case("export textures",
     Run(["export", "--format", "gltf", "--output", "t"] + TX, 0, all_of(
         json_line(ok=True, files=["t/tx.gltf", "t/tx.bin"] + ["t/" + p for p in TEXTURE_PNGS]),
         holds(lambda t: json.loads(t)["issues"][-1] == {"severity": "info",
                                                         "text": "glTF valid: 216 triangles, 7 materials, 8 textures"},
               "last issue")), "", check=textured_gltf),
     Run(["export", "--format", "obj", "--output", "to"] + TX, 0,
         json_line(ok=True, files=[f"to/{f.format('tx')}" for f in OBJ_SET] + ["to/" + p for p in TEXTURE_PNGS]), ""),
     Run(["export", "--format", "obj", "--output", "tp"] + TX, 1, all_of(json_line(ok=False), png_not_listed), "",
         setup=textures_plain_file,
         check=lambda work: holds(lambda names: names == ["textures"], "only the file")(
             sorted(walk(os.path.join(work, "tp"))))))


def fnv1a64(text):
    h = 0xcbf29ce484222325
    for b in text.encode("utf-8"):
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


FAKE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "blender.sh"))


def fake_env(mode="write"):
    return {"TWK_BLENDER": FAKE, "TWK_FAKE_BLENDER_MODE": mode, "TMPDIR": "{root}/work/tmp",
            "TWK_FAKE_BLENDER_LOG": "{root}/args.txt", "TWK_FAKE_BLENDER_FOUND": "{root}/found.txt"}


def make_tmp(work):
    os.makedirs(os.path.join(work, "tmp"), exist_ok=True)


def fake_saw(folder, embed):
    """The fake got --in T --out U --embed-textures embed --engine unity, T a GLB in a private folder of mode 700
    under tmp and U the .fbx beside it, the export's folder/barn.fbx holds what the fake wrote, and neither T nor
    its folder is left."""

    def check(work):
        root = os.path.dirname(work)
        logged = open(os.path.join(root, "args.txt"), encoding="utf-8").read().split("\n")[:-1]
        tail = logged[logged.index("--") + 1:]
        if len(tail) != 8 or tail[0] != "--in" or tail[2] != "--out" or \
                tail[4:] != ["--embed-textures", embed, "--engine", "unity"]:
            raise AssertionError(f"fake saw {tail}")
        temp = tail[1]
        tmp = os.path.join(work, "tmp")
        stem = f"twk_fbx_{fnv1a64(folder)}barn"
        if os.path.basename(temp) != stem + ".glb" or \
                os.path.dirname(os.path.dirname(temp)) != tmp or os.path.dirname(temp) == tmp:
            raise AssertionError(f"temporary GLB {temp}")
        if tail[3] != os.path.join(os.path.dirname(temp), stem + ".fbx"):
            raise AssertionError(f"Blender's .fbx {tail[3]} is not beside the temporary GLB")
        found = open(os.path.join(root, "found.txt")).read().split("\n")
        if [found[0], found[2], found[3], found[4]] != ["glTF", "700", "parent-exists", "700"]:
            raise AssertionError(f"input was not a GLB in a mode 700 folder, or Blender's output not beside it: {found}")
        if open(os.path.join(work, folder, "barn.fbx"), "rb").read() != b"fake":
            raise AssertionError("the export's barn.fbx is not what Blender wrote")
        if os.path.lexists(temp) or os.path.lexists(os.path.dirname(temp)) or os.listdir(tmp):
            raise AssertionError(f"left in tmp: {os.listdir(tmp)}")

    return check


def tmp_empty(work):
    if os.listdir(os.path.join(work, "tmp")):
        raise AssertionError(f"left in tmp: {os.listdir(os.path.join(work, 'tmp'))}")


UNITY = ["export", "--engine", "unity", "--preset", "garage", "--name", "barn", "--json", "--output"]
case("export fbx through blender",
     Run(UNITY + ["u"], 0, export_json(True, "unity", "fbx", "", ["u/barn.fbx"],
                                        [("info", "216 triangles, 14 nodes, 7 materials")]), "",
         env=fake_env(), setup=make_tmp, check=fake_saw("u", "0")),
     Run(UNITY + ["u2", "--textures", "--texture-resolution", "16"], 0, json_line(ok=True, format="fbx"), "",
         env=fake_env(), setup=make_tmp, check=fake_saw("u2", "1")),
     Run(UNITY + ["u4"], 1, json_line(ok=False, format="fbx", error="process exited with code 3"), "",
         env=fake_env("exit3"), setup=make_tmp, check=tmp_empty),
     Run(UNITY + ["u3"], 1, all_of(
         json_line(ok=False, format="fbx", error="exported file failed validation", files=["u3/barn.fbx"]),
         has_issue("error", "output file missing or empty: u3/barn.fbx")), "", env=fake_env("empty"), setup=make_tmp, check=tmp_empty),
     Run(["export", "--engine", "unity", "--output", "nb", "--json"], 1, json_line(
         ok=False, format="fbx",
         error="Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend"), ""))
case("list-engines exact",
     Run(["list-engines"], 0, lines(
         ENGINE_FIRST,
         "unity - Unity [glb,gltf,fbx,obj] default fbx | Y-up, left-handed, 1 unit = 1 m",
         "unreal - Unreal Engine [fbx,glb,gltf,obj] default fbx | Z-up, left-handed, 1 unit = 1 cm",
         "godot - Godot 4 [glb,gltf,obj] default glb | Y-up, right-handed, 1 unit = 1 m",
         "fs25 - Farming Simulator 25 [glb,obj] default glb | Y-up, left-handed, 1 unit = 1 m"), ""))


def attempt(name, runs):
    try:
        run_case(name, runs)
        return f"ok    {name}", True
    except AssertionError as e:
        return f"FAIL  {e}", False


def main():
    if not LAVAPIPE:
        print("FAIL  TWK_LAVAPIPE_ICD does not name the lavapipe driver file")
        return 1
    if not LATE_FENCE_LAYER:
        print("FAIL  TWK_LATE_FENCE_LAYER does not name the late-fence Vulkan layer")
        return 1
    chosen = [(name, runs) for name, runs in CASES.items() if not ONLY or ONLY in name]
    # Cases are independent, so they run side by side; reports keep table order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        outcomes = list(pool.map(lambda c: attempt(*c), chosen))
    failures = 0
    for text, ok in outcomes:
        print(text)
        failures += 0 if ok else 1
    print(f"{len(chosen) - failures} of {len(chosen)} cases passed")
    return 1 if failures or not chosen else 0


if __name__ == "__main__":
    sys.exit(main())
