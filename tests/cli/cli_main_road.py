#!/usr/bin/env python3
"""Runs the built Tarnwick.CLI over a table of cases and checks exact stdout,
stderr, exit codes and the files written.

Usage: cli_main_road.py <Tarnwick.CLI> <usage.txt> [case-name-substring]

Every case runs in a fresh folder with its own HOME, APPDATA and XDG_CONFIG_HOME
and without any TWK_ variable. A case is a list of runs made one after another in
that folder, so "again" and "--overwrite" follow their first run.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

PROGRAM = os.path.abspath(sys.argv[1])
USAGE = open(sys.argv[2], encoding="utf-8", newline="").read()
ONLY = sys.argv[3] if len(sys.argv) > 3 else ""

NO_GPU = ["--adapter", "99"]


class Run:
    """One run of the program: arguments and what must come out.

    out/err: a str is compared exactly, a compiled regex must match the whole
    text, a callable gets the text and raises on a mismatch, None skips.
    check: a callable given the case folder, run after the exit code matched.
    "{root}" in an argument, an env value or an expected text becomes the case's
    own temporary folder (absolute); the case folder is {root}/work, HOME {root}/home.
    """

    def __init__(self, args, code, out=None, err="", check=None, env=None):
        self.args = args
        self.code = code
        self.out = out
        self.err = err
        self.check = check
        self.env = env or {}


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
    env = {k: v for k, v in os.environ.items() if not k.startswith("TWK_")}
    env["HOME"] = home
    env["APPDATA"] = os.path.join(home, "AppData")
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    # Nothing found on PATH but the basics: no Blender, no FS25 tools.
    env["PATH"] = "/usr/bin:/bin"
    return env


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
            proc = subprocess.run([PROGRAM] + args, cwd=work, env=env, capture_output=True, timeout=300)
            out = proc.stdout.decode("utf-8", "replace")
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
    given, exactly these keys in this order)."""

    def check(text):
        if not text.endswith("\n") or text.count("\n") != 1:
            raise AssertionError(f"not one line: {text!r}")
        doc = json.loads(text)
        if expected_keys is not None and list(doc.keys()) != expected_keys:
            raise AssertionError(f"keys {list(doc.keys())}, expected {expected_keys}")
        for key, value in members.items():
            if doc.get(key) != value:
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
        for i in range(len(line)):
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
case("generate building defaults",
     Run(["generate", "building"] + NO_GPU, 0,
         lines("Generated modern-barn: 162 triangles, 14 parts", "note: " + NO_BACKEND)),
     Run(["generate", "building", "--device", "cpu"] + NO_GPU, 0,
         lines("Generated modern-barn: 162 triangles, 14 parts")),
     Run(["generate", "--preset", "garage", "building", "--device", "cpu"], 0,
         lines("Generated garage: 102 triangles, 9 parts")),
     Run(["generate", "building", "--preset", "crate", "--device", "cpu"], 0,
         lines("Generated crate: 252 triangles, 21 parts")))
case("generate building json",
     Run(["generate", "building", "--json"] + NO_GPU, 0,
         '{"ok":true,"preset":"modern-barn","triangles":162,"vertices":326,"engine":"generic",'
         '"deviceRequested":"auto","deviceUsed":"cpu","note":"' + NO_BACKEND + '","output":""}\n'),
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
     Run(["version"], 0, None, check=texture_below_file),
     Run(["generate", "texture", "--resolution", "16", "--output", "plain/tex"], 1, "",
         re.compile(r"error: cannot create plain/tex: .+\n")))


def main():
    failures = 0
    ran = 0
    for name, runs in CASES.items():
        if ONLY and ONLY not in name:
            continue
        ran += 1
        try:
            run_case(name, runs)
            print(f"ok    {name}")
        except AssertionError as e:
            failures += 1
            print(f"FAIL  {e}")
    print(f"{ran - failures} of {ran} cases passed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
