#!/usr/bin/env python3
"""Node graphs run as batch jobs of Tarnwick.CLI, on the driver of cli_main_road.py: what
the number, geometry, building-part, material, Python and Blender nodes write into the
job folder, and how the reader's and the run's failures come back as the job's error.

Usage: cli_graph_jobs.py <Tarnwick.CLI> <usage.txt> [case-name-substring]

Graph files are written here as the node editor saves them: every parameter of a node
with its default unless the case says otherwise. Every run names --adapter 99.
"""
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_main_road as driver  # noqa: E402
import cli_file_tools as tools  # noqa: E402  (its set-up steps; its cases are dropped below)
from cli_main_road import all_of, case, holds, lines, nothing_at, obj_lines, png_rgba, walk  # noqa: E402

driver.CASES.clear()

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "data"))
FAKE_BLENDER = os.path.normpath(os.path.join(HERE, "..", "fakes", "blender.sh"))
SHIPPED = os.path.join(os.path.dirname(os.path.abspath(driver.PROGRAM)), "python")
NO_GPU = driver.NO_GPU
setup, write, files_exactly = tools.setup, tools.write, tools.files_exactly


def Run(args, code, out=None, err=None, **kw):
    """A run with --adapter 99 right after the command word; progress on standard error is not compared."""
    return driver.Run(list(args[:1]) + NO_GPU + list(args[1:]), code, out, err, **kw)


# ---- graph files ---------------------------------------------------------------------------------

FOLDER = "graph_output"
DEFAULTS = {
    "number.const": {"value": 1},
    "number.math": {"a": 0, "b": 0, "op": 0},
    "geo.cube": {"sx": 2, "sy": 2, "sz": 2},
    "geo.transform": {"tx": 0, "ty": 0, "tz": 0, "sx": 1, "sy": 1, "sz": 1},
    "geo.array": {"count": 3, "ox": 3, "oy": 0, "oz": 0},
    "geo.merge": {},
    "geo.walls": {"width": 10, "length": 16, "height": 4, "thickness": 0.3},
    "geo.roof": {"width": 10, "length": 16, "rise": 2.5, "overhang": 0.5, "y": 4},
    "geo.doors": {"count": 2, "width": 2.5, "height": 3, "span": 10, "z": 8},
    "geo.windows": {"count": 4, "width": 1.6, "height": 1.2, "y": 2.4, "x": -5, "span": 16},
    "geo.stairs": {"steps": 8, "width": 1.2, "rise": 0.18, "run": 0.28},
    "geo.building": {"preset": 0, "width": 30, "length": 50, "height": 12, "seed": 1},
    "geo.validate": {},
    "geo.export": {"folder": FOLDER, "name": "graph_asset", "overwrite": 0, "format": 0, "engine": 0, "textures": 0},
    "mat.noise": {"preset": 0, "resolution": 512, "seed": 1},
    "mat.color": {"r": 0.5, "g": 0.5, "b": 0.5, "resolution": 512},
    "mat.gradient": {"r1": 0.1, "g1": 0.1, "b1": 0.15, "r2": 0.9, "g2": 0.8, "b2": 0.5},
    "mat.map": {"min": 0, "max": 1, "invert": 0},
    "mat.normal": {"strength": 2},
    "mat.output": {"folder": FOLDER, "name": "graph_texture", "overwrite": 0},
    "proc.python": {"script": "", "args": "length=12 posts=7", "a": 0, "b": 0, "timeout": 60},
    "proc.blender": {"folder": FOLDER, "name": "blender_asset", "glb": 1, "overwrite": 0, "timeout": 300},
}


def graph(nodes, links=()):
    """The text of a graph file: nodes as (id, type, {param: value}) with every other parameter at
    its default (text parameters as str), links as (from, port, to, port)."""
    out = ["TWKGRAPH 1"]
    for node_id, kind, values in nodes:
        out.append(f"node {node_id} {kind} 0 0")
        params = dict(DEFAULTS.get(kind, {}), **values)
        for name in sorted(params):
            value = params[name]
            out.append(f"param {node_id} {name} 0 {value}" if isinstance(value, str) else
                       f"param {node_id} {name} {value!r} ")
    out += ["link %d %d %d %d" % link for link in links]
    return "\n".join(out) + "\n"


def chain(*kinds, **params):
    """Nodes 1..n of these kinds linked output 0 to input 0 in a row; params["p<id>"] sets node id's values."""
    nodes = [(i + 1, kind, params.get(f"p{i + 1}", {})) for i, kind in enumerate(kinds)]
    return graph(nodes, [(i, 0, i + 1, 0) for i in range(1, len(kinds))])


def graph_batch(file_name, root, jobs, **top):
    """A set-up step writing one .twkgraph file per job (name, text) and the job file; "{root}" and
    "{work}" in a text become the case's folders."""

    def step(work):
        root_dir = os.path.dirname(work)
        entries = []
        for name, text in jobs:
            if text is not None:
                with open(os.path.join(work, name + ".twkgraph"), "w", encoding="utf-8", newline="") as f:
                    f.write(text.replace("{root}", root_dir).replace("{work}", work))
            entries.append({"type": "graph", "name": name, "file": name + ".twkgraph"})
        with open(os.path.join(work, file_name), "w", encoding="utf-8") as f:
            json.dump(dict(top, outputRoot=root, jobs=entries), f)

    return step


def results(*pairs):
    """The text report: (name, None) for a success, (name, error) for a failure."""
    items = [f"ok    {n}" if e is None else f"FAIL  {n}: {e}" for n, e in pairs]
    ok = all(e is None for _, e in pairs)
    return lines(*items, "batch complete" if ok else "batch finished with errors")


# ---- checks of written models and images ---------------------------------------------------------

def obj_of(path):
    """Groups in order as (name, positions), and the number of faces, of an OBJ written with CR LF."""
    groups, faces = [], 0
    for line in obj_lines(path):
        if line.startswith("g "):
            groups.append((line[2:], []))
        elif line.startswith("v "):
            groups[-1][1].append(tuple(float(x) for x in line.split()[1:4]))
        elif line.startswith("f "):
            faces += 1
    return groups, faces


def span_of(points):
    return [(min(p[a] for p in points), max(p[a] for p in points)) for a in range(3)]


def near_span(got, want, what):
    for axis, ((lo, hi), (wlo, whi)) in enumerate(zip(got, want)):
        if abs(lo - wlo) > 1e-4 or abs(hi - whi) > 1e-4:
            raise AssertionError(f"{what}: {'xyz'[axis]} spans [{lo}, {hi}], expected [{wlo}, {whi}]")


def model(path, names=None, groups=None, vertices=None, faces=None, span=None, group_spans=None):
    """The OBJ at path (in the case folder): group names, counts and spans as given."""

    def check(work):
        got, face_count = obj_of(os.path.join(work, path))
        every = [p for _, points in got for p in points]
        if names is not None and [n for n, _ in got] != names:
            raise AssertionError(f"{path}: groups {[n for n, _ in got]}")
        if groups is not None and len(got) != groups:
            raise AssertionError(f"{path}: {len(got)} groups, expected {groups}")
        if vertices is not None and len(every) != vertices:
            raise AssertionError(f"{path}: {len(every)} v lines, expected {vertices}")
        if faces is not None and face_count != faces:
            raise AssertionError(f"{path}: {face_count} f lines, expected {faces}")
        if span is not None:
            near_span(span_of(every), span, path)
        for name, want in (group_spans or {}).items():
            near_span(span_of(dict(got)[name]), want, f"{path} group {name}")

    return check


def last_groups(path, count, name):
    def check(work):
        got, _ = obj_of(os.path.join(work, path))
        if [n for n, _ in got[-count:]] != [name] * count or (len(got) > count and got[-count - 1][0] == name):
            raise AssertionError(f"{path}: groups {[n for n, _ in got]}")

    return check


def pixels(path, size, expected):
    """The PNG holds size x size RGBA pixels; expected maps (x, y) to a pixel, or None to one pixel everywhere."""

    def check(work):
        rows = png_rgba(os.path.join(work, path), size)
        at = {(x, y): tuple(rows[y][4 * x:4 * x + 4]) for y in range(size) for x in range(size)}
        if isinstance(expected, tuple):
            if set(at.values()) != {expected}:
                raise AssertionError(f"{path}: pixels {sorted(set(at.values()))}, expected only {expected}")
            return
        for where, pixel in expected.items():
            if at[where] != pixel:
                raise AssertionError(f"{path}: pixel {where} is {at[where]}, expected {pixel}")

    return check


# ---- number and geometry nodes ---------------------------------------------------------------------

ARRAY = chain("geo.cube", "geo.array", "geo.export")
MISSING_FIRST = graph([(1, "geo.cube", {}), (2, "geo.export", {})], [(9, 0, 2, 0), (1, 0, 2, 0)])
CUBE_PARAM = "param 1 sx 2 \n"
READER_REFUSALS = [
    ("bom", "\ufeff" + chain("geo.cube"), "not a Tarnwick graph file"),
    ("v2", chain("geo.cube").replace("TWKGRAPH 1", "TWKGRAPH 2"), "graph file is from a newer version"),
    ("loop", graph([(1, "geo.transform", {}), (2, "geo.transform", {})], [(1, 0, 2, 0), (2, 0, 1, 0)]),
     "graph file contains a cycle"),
    ("param-first", "TWKGRAPH 1\n" + CUBE_PARAM + "node 1 geo.cube 0 0\n", "line 2: param for unknown node"),
    ("twice", "TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 1 geo.cube 0 0\n", "line 3: duplicate node id"),
    ("big-id", "TWKGRAPH 1\nnode 2147483647 geo.cube 0 0\n", "line 2: bad node"),
]
RUN_FAILURES = [
    ("count", chain("geo.cube", "geo.array", "geo.export", p2={"count": 1001}), "node 2: count must be 1..1000"),
    ("nope", graph([(1, "nope", {})]), "node 1: unknown node type 'nope'"),
    ("lone", graph([(1, "geo.array", {})]), "node 1: missing input 'geometry'"),
    ("number-in", graph([(1, "number.const", {}), (2, "geo.transform", {})], [(1, 0, 2, 0)]),
     "node 2: input 'geometry' carries no geometry"),
    ("divide", graph([(1, "number.math", {"op": 3, "b": 0})]), "node 1: division by zero"),
    ("fbx", chain("geo.cube", "geo.export", p2={"format": 3}),
     "node 2: Generic 3D does not support format 'fbx' (supported: glb, gltf, obj)"),
    # Faults of this command's own: a file that is not there, and the lowest failed node id.
    ("n", None, "cannot open graph file n.twkgraph"),
    ("u", "TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 3 geo.nope 0 0\n", "node 3: unknown node type 'geo.nope'"),
    ("f", graph([(5, "geo.transform", {}), (2, "geo.array", {})]), "node 2: missing input 'geometry'"),
]
FAILING = [(n, t) for n, t, _ in READER_REFUSALS + RUN_FAILURES]
case("graph jobs of number and geometry nodes",
     setup(graph_batch("arr.json", "out", [("arr", ARRAY), ("missing-first", MISSING_FIRST)], device="cpu"),
           graph_batch("bad.json", "bad", FAILING, device="cpu")),
     Run(["batch", "arr.json"], 0, results(("arr", None), ("missing-first", None)),
         check=all_of(files_exactly("out/arr", "graph_asset.obj", "graph_asset.mtl"),
                      model("out/arr/graph_asset.obj", vertices=72, span=[(-1, 7), (-1, 1), (-1, 1)]),
                      model("out/missing-first/graph_asset.obj", vertices=24))),
     Run(["batch", "arr.json"], 1, results(("arr", "node 3: output exists: graph_asset.obj (use overwrite)"),
                                           ("missing-first", "node 2: output exists: graph_asset.obj (use overwrite)"))),
     Run(["batch", "bad.json"], 1, results(*[(n, e) for n, _, e in READER_REFUSALS + RUN_FAILURES]),
         check=nothing_at("bad", FOLDER)))


# The node editor refuses this file (its export node has id -1, far off the canvas); the command
# line shows nothing and runs every node, as it always has.
with open(os.path.join(DATA, "graphs", "hidden_export.twkgraph"), encoding="utf-8") as _f:
    HIDDEN_EXPORT = _f.read()
case("a graph whose nodes the editor cannot show still runs as a job",
     setup(graph_batch("hidden.json", "out", [("hidden", HIDDEN_EXPORT)], device="cpu")),
     Run(["batch", "hidden.json"], 0, results(("hidden", None)),
         check=all_of(files_exactly("out/hidden", "keep.obj", "keep.mtl"), model("out/hidden/keep.obj", vertices=24))))


# Text of a graph file reaches a terminal only with its control bytes as "?"; JSON keeps them exact.
ESCAPED = graph([(1, "\x1b[31mRED", {})])
case("graph text is shown terminal-safe",
     setup(graph_batch("esc.json", "esc", [("esc", ESCAPED)], device="cpu")),
     Run(["batch", "esc.json"], 1, results(("esc", "node 1: unknown node type '?[31mRED'"))),
     Run(["batch", "esc.json", "--json"], 1, holds(
         lambda text: json.loads(text)["jobs"][0]["error"] == "node 1: unknown node type '\x1b[31mRED'" and
         "\\u001b[31mRED" in text, "the JSON report keeps the escape exact")))


# ---- building-part nodes -----------------------------------------------------------------------

WALLS = [(-5, 5), (0, 4), (-8, 8)]
HALL = graph(
    [(1, "number.const", {"value": 12}), (2, "number.const", {"value": 20}), (3, "geo.walls", {}),
     (4, "geo.roof", {"rise": 3.5}), (5, "geo.doors", {"z": 10, "span": 12}),
     (6, "geo.windows", {"x": -6, "span": 20, "count": 5}), (7, "geo.merge", {}), (8, "geo.merge", {}),
     (9, "geo.merge", {}), (10, "geo.validate", {}), (11, "geo.export", {"name": "hall"})],
    [(1, 0, 3, 0), (2, 0, 3, 1), (1, 0, 4, 0), (2, 0, 4, 1), (3, 0, 7, 0), (4, 0, 7, 1), (7, 0, 8, 0), (5, 0, 8, 1),
     (8, 0, 9, 0), (6, 0, 9, 1), (9, 0, 10, 0), (10, 0, 11, 0)])
PART_JOBS = [
    ("walls", chain("geo.walls", "geo.export")),
    ("thick", chain("geo.walls", "geo.export", p1={"thickness": 9})),
    ("stairs", chain("geo.stairs", "geo.export")),
    ("hall", HALL),
    ("building", chain("geo.building", "geo.export")),
    ("greenhouse", chain("geo.building", "geo.export", p1={"preset": 99})),
]
PART_FAILURES = [
    ("doors", chain("geo.doors", "geo.export", p1={"count": 65}), "node 1: count must be 0..64"),
    ("windows", chain("geo.windows", "geo.export", p1={"count": 129}), "node 1: count must be 0..128"),
    ("steps", chain("geo.stairs", "geo.export", p1={"steps": 0}), "node 1: steps must be 1..200"),
    ("climb", chain("mat.color", "mat.output", p2={"name": "../x"}), "node 2: invalid name"),
    # Cut at the NUL, this name would have replaced an OBJ with a PNG.
    ("nul", chain("mat.color", "mat.output", p2={"name": "graph_asset.obj\0x"}), "node 2: invalid name"),
    ("nul-export", chain("geo.cube", "geo.export", p2={"name": "tex\0evil"}), "node 2: invalid name"),
]
WALL_NAMES = ["wall_front", "wall_back", "wall_left", "wall_right"]
case("graph jobs of building-part nodes",
     setup(graph_batch("parts.json", "out", PART_JOBS, device="cpu"),
           graph_batch("faults.json", "faults", [(n, t) for n, t, _ in PART_FAILURES], device="cpu")),
     Run(["batch", "parts.json"], 0, results(*[(n, None) for n, _ in PART_JOBS]),
         check=all_of(
             model("out/walls/graph_asset.obj", names=WALL_NAMES, vertices=96, faces=48, span=WALLS,
                   group_spans={"wall_left": [(-5, -4.7), (0, 4), (-7.7, 7.7)]}),
             model("out/thick/graph_asset.obj", group_spans={"wall_front": [(-5, 5), (0, 4), (5.5, 8)]}),
             model("out/stairs/graph_asset.obj", vertices=192, span=[(-0.6, 0.6), (0, 1.44), (0, 2.24)]),
             files_exactly("out/hall", "hall.obj", "hall.mtl"),
             model("out/hall/hall.obj", groups=12, vertices=278, faces=138,
                   span=[(-6.5, 6.5), (0, 7.5), (-10.5, 10.5)]),
             model("out/building/graph_asset.obj", groups=14, faces=162),
             model("out/greenhouse/graph_asset.obj", groups=19, faces=222),
             last_groups("out/greenhouse/graph_asset.obj", 12, "window"))),
     Run(["batch", "faults.json"], 1, results(*[(n, e) for n, _, e in PART_FAILURES]),
         check=nothing_at("faults", "x", "../x", FOLDER)))


# ---- material nodes ------------------------------------------------------------------------------

def colour(r, g, b):
    return {"r": r, "g": g, "b": b, "resolution": 4}


TEX = {"name": "tex"}
MATERIAL_JOBS = [
    ("color", chain("mat.color", "mat.output", p1={"r": 0.5, "g": 0.1, "b": 0.15, "resolution": 3}, p2=TEX)),
    ("noise", chain("mat.noise", "mat.output", p1={"resolution": 4}, p2=TEX)),
    ("normal", chain("mat.noise", "mat.normal", "mat.output", p1={"resolution": 4}, p3=TEX)),
    ("black", chain("mat.color", "mat.gradient", "mat.output", p1=colour(0, 0, 0), p3=TEX)),
    ("white", chain("mat.color", "mat.gradient", "mat.output", p1=colour(1, 1, 1), p3=TEX)),
    ("red", chain("mat.color", "mat.map", "mat.output", p1=colour(1, 0, 0), p3=TEX)),
]
case("graph jobs of material nodes",
     setup(graph_batch("mat.json", "out", MATERIAL_JOBS, device="cpu")),
     Run(["batch", "mat.json"], 0, results(*[(n, None) for n, _ in MATERIAL_JOBS]),
         check=all_of(
             files_exactly("out/color", "tex.png"),
             pixels("out/color/tex.png", 4, (128, 26, 38, 255)),
             pixels("out/noise/tex.png", 4, {(0, 0): (148, 148, 144, 255), (1, 2): (144, 144, 140, 255),
                                             (3, 3): (152, 152, 147, 255)}),
             pixels("out/normal/tex.png", 4, {(0, 0): (50, 112, 227, 255), (3, 3): (146, 173, 245, 255)}),
             pixels("out/black/tex.png", 4, (26, 26, 38, 255)),
             pixels("out/white/tex.png", 4, (230, 204, 128, 255)),
             pixels("out/red/tex.png", 4, (76, 76, 76, 255)))),
     Run(["batch", "mat.json"], 1, results(*[(n, "node %d: output exists (enable 'overwrite')" % (
         3 if n in ("normal", "black", "white", "red") else 2)) for n, _ in MATERIAL_JOBS])))


# ---- Python and Blender nodes --------------------------------------------------------------------

def python_job(script, args="rec=rec.json", timeout=60, name="graph_asset"):
    return chain("proc.python", "geo.export", p1={"script": script, "args": args, "timeout": timeout},
                 p2={"name": name})


def copy_fixture(name, dest):
    def step(work):
        os.makedirs(os.path.dirname(os.path.join(work, dest)), exist_ok=True)
        shutil.copyfile(os.path.join(DATA, "scripts", name), os.path.join(work, dest))

    return step


def recorded_in(folder):
    """rec.py ran with its own folder as the working folder."""

    def check(work):
        path = os.path.join(work, folder, "rec.json")
        with open(path, encoding="utf-8") as f:
            rec = json.load(f)
        os.remove(path)
        if os.path.realpath(rec["cwd"]) != os.path.realpath(os.path.join(work, folder)):
            raise AssertionError(f"rec.py ran in {rec['cwd']}")

    return check


def tmp_empty(work):
    left = os.listdir(os.path.join(work, "tmp"))
    if left:
        raise AssertionError(f"left in TMPDIR: {left}")


def append(path, data):
    def step(work):
        with open(os.path.join(work, path), "ab") as f:
            f.write(data)

    return step


TRI = "with open(__import__('sys').argv[2], 'w') as f:\n    f.write('v 0 0 0\\nv 1 0 0\\nv 0 1 0\\nf 1 2 3\\n')\n"
PY_ENV = {"TMPDIR": "{root}/work/tmp"}
ABSOLUTE = "{work}/g/rec.py"
case("graph jobs of the Python node",
     setup(tools.mkdir("tmp"), copy_fixture("rec.py", "g/rec.py"), write("tri.py", TRI),
           graph_batch("abs.json", "out", [("abs", python_job(ABSOLUTE))], device="cpu"),
           graph_batch("rel.json", "out", [("rel", python_job("g/rec.py"))], device="cpu"),
           graph_batch("py.json", "root", [("py", python_job("tri.py", args="", timeout=120, name="tri"))])),
     Run(["batch", "abs.json"], 1, re.compile(r"FAIL  abs: node 1: UNTRUSTED: /.+/work/g/rec\.py\n"
                                              r"batch finished with errors\n"),
         env=PY_ENV, check=nothing_at("out/abs", "g/rec.json")),
     Run(["batch", "py.json"], 1, results(("py", "node 1: UNTRUSTED: tri.py")), env=PY_ENV),
     Run(["trust", "g/rec.py"], 0, "Trusted g/rec.py (sha256 recorded); editing the file revokes trust\n", ""),
     Run(["trust", "tri.py"], 0, None, ""),
     Run(["batch", "abs.json"], 0, results(("abs", None)), env=PY_ENV,
         check=all_of(model("out/abs/graph_asset.obj", vertices=3), recorded_in("g"), tmp_empty)),
     Run(["batch", "rel.json"], 0, results(("rel", None)), env=PY_ENV,
         check=all_of(model("out/rel/graph_asset.obj", vertices=3), recorded_in("g"), tmp_empty)),
     Run(["batch", "py.json"], 0, results(("py", None)), env=PY_ENV, check=model("root/py/tri.obj", vertices=3)),
     Run(["batch", "rel.json"], 1, re.compile(r"FAIL  rel: node 1: UNTRUSTED: g/rec\.py\nbatch finished with errors\n"),
         env=PY_ENV, setup=append("g/rec.py", b"\n"), check=tmp_empty))


def fence_listed(state):
    def check(text):
        if f"python:fence.py [{state}]" not in text.split("\n"):
            raise AssertionError(f"list-plugins: {text!r}")

    return check


case("the shipped generator needs trust once",
     Run(["list-plugins"], 0, fence_listed("needs trust"), ""),
     Run(["trust", os.path.join(SHIPPED, "generators", "fence.py")], 0, None, ""),
     Run(["list-plugins"], 0, fence_listed("trusted"), ""))


def blender_saw(folder):
    """The fake Blender's argv: the job script beside the program, the mesh in a private temporary
    folder, and the .blend and .glb in the job folder."""

    def check(work):
        with open(os.path.join(os.path.dirname(work), "argv.txt"), encoding="utf-8") as f:
            argv = f.read().split("\n")[:-1]
        head = ["--background", "--factory-startup", "--python-exit-code", "3", "--python",
                os.path.join(SHIPPED, "builtin", "twk_blender_job.py"), "--", "--in"]
        tail = ["--blend", folder + "/x.blend", "--glb", folder + "/x.glb"]
        if len(argv) != 13 or argv[:8] != head or argv[9:] != tail or \
                os.path.dirname(os.path.dirname(argv[8])) != os.path.join(work, "tmp") or \
                not argv[8].endswith(".obj"):
            raise AssertionError(f"Blender saw {argv}")

    return check


BLENDER_ENV = {"TWK_BLENDER": FAKE_BLENDER, "TWK_FAKE_BLENDER_LOG": "{root}/argv.txt", "TMPDIR": "{root}/work/tmp"}
case("graph job of the Blender node",
     setup(tools.mkdir("tmp"), graph_batch("bl.json", "out", [("bl", chain("geo.cube", "proc.blender",
                                                                          p2={"name": "x"}))], device="cpu")),
     Run(["batch", "bl.json"], 0, results(("bl", None)), env=BLENDER_ENV,
         check=all_of(blender_saw("out/bl"), files_exactly("out/bl", "x.blend", "x.glb"), tmp_empty)),
     Run(["batch", "bl.json"], 1, results(("bl", "node 2: output exists (enable 'overwrite')")), env=BLENDER_ENV))

if __name__ == "__main__":
    sys.exit(driver.main())
