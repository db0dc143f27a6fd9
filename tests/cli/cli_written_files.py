#!/usr/bin/env python3
"""How Tarnwick.CLI writes its files, on the driver of cli_main_road.py: every output
whole or not at all (runs under a file-size limit), the names reported, valid UTF-8 in
JSON and XML, and standard output that cannot be written.

Usage: cli_written_files.py <Tarnwick.CLI> <usage.txt> [case-name-substring]
"""
import hashlib
import json
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_main_road as driver  # noqa: E402
import cli_file_tools as tools  # noqa: E402  (its set-up steps; its cases are dropped below)
from cli_main_road import Run, all_of, case, json_line, walk  # noqa: E402

driver.CASES.clear()

DATA = tools.DATA
CPU = ["--device", "cpu"]


# ---- every writer under a file-size limit ----------------------------------------------

def snapshot(folder):
    """{relative path: sha256} of every file below folder."""
    return {p: hashlib.sha256(open(os.path.join(folder, p), "rb").read()).hexdigest() for p in walk(folder)}


def no_temporary_files(work):
    left = [p for p in walk(work) if p.endswith(".tmp")]
    if left:
        raise AssertionError(f"temporary files left: {left}")


def limited_family(name, command, overwrite=True):
    """One writer family: a reference run gives the file sizes; a run limited to one byte
    below the largest file fails naming a file and leaves nothing; a run without the limit
    then succeeds; a limited run over that good output leaves every old file as it was.
    `command` holds "{out}" for the output folder."""
    state = {}

    def args(out, *extra):
        return [a.replace("{out}", out) for a in command] + list(extra)

    def remember_sizes(work):
        sizes = [os.path.getsize(os.path.join(work, "ref", p)) for p in walk(os.path.join(work, "ref"))]
        if not sizes:
            raise AssertionError("the reference run wrote nothing")
        state["limit"] = max(sizes) - 1
        state["names"] = {os.path.basename(p) for p in walk(os.path.join(work, "ref"))}

    def names_a_file(err):
        found = re.search(r"cannot write ([^:]+): File too large\n$", err)
        if not err.startswith("error: ") or not found or os.path.basename(found.group(1)) not in state["names"]:
            raise AssertionError(f"no output file named: {err!r}")

    def nothing_written(work):
        left = list(walk(os.path.join(work, "new"))) if os.path.isdir(os.path.join(work, "new")) else []
        if left:
            raise AssertionError(f"files left after the failed run: {left}")
        no_temporary_files(work)

    def remember_good(work):
        state["good"] = snapshot(os.path.join(work, "new"))

    def good_kept(work):
        if snapshot(os.path.join(work, "new")) != state["good"]:
            raise AssertionError("a failed run changed the earlier output")
        no_temporary_files(work)

    limit = lambda work: state["limit"]  # noqa: E731
    again = ["--overwrite"] if overwrite else []
    case(name + " under a file-size limit",
         Run(args("ref/o"), 0, None, None, check=remember_sizes),
         Run(args("new/o"), 1, None, names_a_file, limit=limit, check=nothing_written),
         Run(args("new/o"), 0, None, "", check=remember_good),
         Run(args("new/o", *again), 1, None, names_a_file, limit=limit, check=good_kept))


THREE = os.path.join(DATA, "three.obj")
limited_family("convert to glb", ["convert", THREE, "{out}/m.glb"])
limited_family("convert to gltf", ["convert", THREE, "{out}/m.gltf"])
limited_family("convert to obj", ["convert", THREE, "{out}/m.obj"])
limited_family("generate texture", ["generate", "texture", "--preset", "wood", "--resolution", "16", "--output",
                                    "{out}"] + CPU, overwrite=False)
limited_family("generate building", ["generate", "building", "--preset", "shed", "--output", "{out}"] + CPU)
for fmt in ("glb", "gltf", "obj"):
    limited_family("export " + fmt, ["export", "--preset", "shed", "--format", fmt, "--name", "s", "--output", "{out}"])
limited_family("export fs25", ["export", "--engine", "fs25", "--preset", "shed", "--name", "s", "--output", "{out}"])


# ---- names reported and names used -------------------------------------------------------

case("convert reports the files it wrote",
     Run(["convert", THREE, "sub/Y.OBJ"], 0, f"converted {THREE} -> sub/Y.obj (native)\n", "",
         check=tools.only_files("sub/Y.obj", "sub/Y.mtl")),
     Run(["convert", THREE, "sub/Y.OBJ", "--overwrite", "--json"], 0,
         json_line(ok=True, route="native", error="", output="sub/Y.obj"), ""),
     Run(["convert", THREE, "Z.Obj", "--json"], 0, json_line(ok=True, output="Z.obj"), ""),
     Run(["convert", THREE, "sub/Y.GLB"], 0, f"converted {THREE} -> sub/Y.GLB (native)\n", ""))

BARN_FILES = ["modern-barn" + s for s in (".obj", ".mtl", "_collision.obj", "_collision.mtl", "_LOD1.obj",
                                            "_LOD1.mtl", "_LOD2.obj", "_LOD2.mtl")]
case("generate building --output . names the files after the preset",
     Run(["generate", "building", "--output", "."] + CPU, 0, None, "", check=tools.only_files(*BARN_FILES)),
     Run(["generate", "building", "--output", "x/.", "--name", "ignored"] + CPU, 0, None, "",
         check=lambda work: tools.only_files(*BARN_FILES, *("x/" + f for f in BARN_FILES))(work)),
     Run(["generate", "building", "--output", "bs\\", "--json"] + CPU, 0, json_line(ok=True, output="bs\\"), "",
         check=lambda work: tools.only_files(*BARN_FILES, *("x/" + f for f in BARN_FILES),
                                             *("bs\\/" + f for f in BARN_FILES))(work)))

FULL = "error: cannot write to standard output: No space left on device\n"
case("standard output that cannot be written",
     Run(["list-generators", "--json"], 1, "", FULL, stdout="/dev/full"),
     Run(["list-generators"], 1, "", FULL, stdout="/dev/full"),
     Run(["generate", "building", "--json"] + CPU, 1, "", FULL, stdout="/dev/full"),
     Run(["convert", THREE, "o.glb"], 1, "", FULL, stdout="/dev/full", check=tools.only_files("o.glb")),
     Run(["version"], 1, "", FULL, stdout="/dev/full"),
     Run(["list-generators", "--json"], 0, None, "", stdout="/dev/null"))


# ---- what goes into the files -------------------------------------------------------------

def obj_indices_in_range(path):
    """The reference check: every face index lies within the lines written so far."""

    def check(work):
        count = {"v": 0, "vt": 0, "vn": 0}
        for line in open(os.path.join(work, path), encoding="utf-8").read().split("\r\n"):
            word, *rest = line.split(" ") if line else [""]
            if word in count:
                count[word] += 1
            elif word == "f":
                for corner in rest:
                    for kind, index in zip(("v", "vt", "vn"), corner.split("/")):
                        if index and not 1 <= int(index) <= count[kind]:
                            raise AssertionError(f"{path}: {kind} index {index} beyond {count[kind]} in {line!r}")

    return check


def strict_glb_json(path):
    def check(work):
        doc = driver.glb_doc(os.path.join(work, path))  # json.loads of bytes: strict UTF-8
        names = [m["name"] for m in doc["materials"]] + [n["name"] for n in doc["nodes"]]
        if names != ["Terraind\ufffdk", "Sch\ufffdn"]:
            raise AssertionError(f"names {names}")

    return check


def unit_normals(path):
    def check(work):
        data = open(os.path.join(work, path), "rb").read()
        doc = driver.glb_doc(os.path.join(work, path))
        accessor = doc["accessors"][doc["meshes"][0]["primitives"][0]["attributes"]["NORMAL"]]
        bin_start = 20 + struct.unpack("<I", data[12:16])[0] + 8
        start = bin_start + doc["bufferViews"][accessor["bufferView"]]["byteOffset"]
        for i in range(accessor["count"]):
            x, y, z = struct.unpack("<3f", data[start + 12 * i:start + 12 * i + 12])
            if abs((x * x + y * y + z * z) ** 0.5 - 1) > 0.0005:
                raise AssertionError(f"normal {i} = {(x, y, z)}")

    return check


case("convert writes only what other tools read",
     Run(["convert", os.path.join(DATA, "mixed.gltf"), "m.obj"], 0, None, "", check=obj_indices_in_range("m.obj")),
     Run(["inspect", "m.obj"], 0, None, ""),
     Run(["convert", os.path.join(DATA, "latin1.obj"), "l.glb"], 0, None, "", check=strict_glb_json("l.glb")),
     Run(["convert", os.path.join(DATA, "zero_normal.obj"), "z.glb"], 0, None, "", check=unit_normals("z.glb")),
     Run(["convert", os.path.join(DATA, "infinite.obj"), "i.glb"], 1, "",
         "error: non-finite vertex position in mesh 'mesh'\n", check=driver.nothing_at("i.glb")),
     Run(["convert", os.path.join(DATA, "infinite.obj"), "i.gltf", "--json"], 1,
         json_line(ok=False, route="native", error="non-finite vertex position in mesh 'mesh'"), "",
         check=driver.nothing_at("i.gltf", "i.bin")))

def xml_names(path, title):
    def check(work):
        text = open(os.path.join(work, path), "rb").read().decode("utf-8")  # strict
        if f"<name>{title}</name>" not in text:
            raise AssertionError(f"{path} does not name {title!r}")

    return check


LATIN1 = b"Sch\xf6n".decode("utf-8", "surrogateescape")  # the raw byte F6 on the command line
FS25 = ["export", "--engine", "fs25", "--preset", "shed", "--output", "f"]
case("text options that are not UTF-8 are refused before anything is written",
     Run(FS25 + ["--title", LATIN1], 2, "", "error: --title is not valid UTF-8\n", check=driver.nothing_at("f")),
     Run(FS25 + ["--brand", LATIN1, "--json"], 2, '{"ok":false,"error":"--brand is not valid UTF-8"}\n', "",
         check=driver.nothing_at("f")),
     Run(["generate", "building", "--output", "g", "--name", LATIN1] + CPU, 2, "",
         "error: --name is not valid UTF-8\n", check=driver.nothing_at("g")),
     Run(FS25 + ["--title", "Sch\u00f6n \U0001f69c"], 0, None, None, check=xml_names("f/placeables/shed/shed.xml",
                                                                                    "Sch\u00f6n \U0001f69c")))


# ---- files written by outside tools --------------------------------------------------------

I3D = dict(tools.BARE, TWK_BLENDER=tools.FAKE_BLENDER)
I3D_BUILD = ["fs25", "build-i3d", "{root}/in.glb", "--out", "{root}/o/x.i3d"]
case("fs25 build-i3d counts only what Blender wrote during the run",
     tools.setup(tools.write("in.glb", "glb", True), tools.mkdir(tools.CHAIN_ADDON, True),
                 tools.write("o/x.i3d", "old i3d", True)),
     Run(I3D_BUILD + ["--overwrite"], 1, "", "error: Blender finished but wrote no output\n",
         env=dict(I3D, TWK_FAKE_BLENDER_MODE="nothing"), check=tools.root_file("o/x.i3d", "old i3d")),
     Run(I3D_BUILD + ["--overwrite"], 0, "wrote {root}/o/x.i3d\n", "", env=dict(I3D, TWK_FAKE_BLENDER_MODE="noshapes")),
     Run(I3D_BUILD + ["--overwrite"], 0, "wrote {root}/o/x.i3d (+ .shapes)\n", "", env=I3D),
     Run(I3D_BUILD + ["--overwrite"], 0, "wrote {root}/o/x.i3d\n", "", env=dict(I3D, TWK_FAKE_BLENDER_MODE="noshapes"),
         check=tools.root_file("o/x.i3d.shapes", "shapes")))

STAGE = ["fs25", "stage", "--from", "{root}/exp", "--mod", "{root}/mod", "--name", "g", "--overwrite"]


def link_in_mod(work):
    root = os.path.dirname(work)
    os.makedirs(os.path.join(root, "mod/placeables/g"), exist_ok=True)
    os.symlink("../../../victim.txt", os.path.join(root, "mod/placeables/g/g.xml"))


def linked_folder(work):
    root = os.path.dirname(work)
    os.makedirs(os.path.join(root, "elsewhere"))
    os.symlink(os.path.join(root, "elsewhere"), os.path.join(root, "mod/placeables/g/sub"))


case("fs25 stage replaces links in the mod folder instead of writing through them",
     tools.setup(tools.write("exp/placeables/g/g.xml", "<placeable/>", True),
                 tools.write("exp/placeables/g/sub/a.txt", "a", True), tools.write("victim.txt", "precious", True),
                 link_in_mod),
     Run(STAGE, 0, "staged placeables/g into {root}/mod\n", "",
         check=all_of(tools.root_file("victim.txt", "precious"), tools.root_file("mod/placeables/g/g.xml",
                                                                                   "<placeable/>"))),
     tools.setup(lambda work: tools.shutil.rmtree(os.path.join(os.path.dirname(work), "mod/placeables/g/sub")),
                 linked_folder),
     Run(STAGE, 1, "",
         "error: {root}/mod/placeables/g/sub is a symbolic link; refusing to stage through it\n",
         check=lambda work: driver.nothing_at("../elsewhere/a.txt")(work)))

if __name__ == "__main__":
    sys.exit(driver.main())
