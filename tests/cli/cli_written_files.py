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
import shutil
import struct
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_main_road as driver  # noqa: E402
import cli_file_tools as tools  # noqa: E402  (its set-up steps; its cases are dropped below)
from cli_main_road import Run, all_of, case, json_line, walk  # noqa: E402
from twk_wait import hang_ceiling  # noqa: E402  (on the path cli_main_road sets)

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


# ---- names that become file names, and texts that go into XML ------------------------------

# The Khronos glTF validator, where scripts/setup.sh could install it beside the build (npm)
# and node runs it; its checks are skipped otherwise.
GLTF_VALIDATOR = os.path.join(os.path.dirname(os.path.dirname(driver.PROGRAM)), "gltf-validator", "node_modules",
                              "gltf-validator")
GLTF_VALIDATE_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "gltf_validate.js")


def gltf_validator_present():
    return shutil.which("node") is not None and os.path.isfile(os.path.join(GLTF_VALIDATOR, "package.json"))


def reference_readers_accept(folder):
    """Every file below folder that a reference reader exists for is accepted by it: xmllint for
    .xml, the program's own glTF check (inspect), the Khronos glTF validator and assimp for
    .glb/.gltf/.obj (the last two where installed); each .obj's mtllib names a file that was written."""

    def check(work):
        base = os.path.join(work, folder)
        found = sorted(walk(base))
        if not found:
            raise AssertionError(f"nothing written below {folder}")
        for rel in found:
            path = os.path.join(base, rel)
            if any(ord(c) < 0x20 or ord(c) == 0x7F for c in rel):
                raise AssertionError(f"a file name holds a control character: {rel!r}")
            ext = os.path.splitext(rel)[1].lower()
            if ext == ".xml":
                proc = subprocess.run(["xmllint", "--noout", path], capture_output=True, timeout=hang_ceiling())
                if proc.returncode != 0:
                    raise AssertionError(f"xmllint refuses {rel!r}: {proc.stderr!r}")
                # The item's references are relative to the mod's folder; the i3d and the store
                # image are made later with other tools, so their folder is what must exist.
                for ref in re.findall(r"<(?:filename|image)>([^<]*)</", open(path, encoding="utf-8").read()):
                    if not os.path.isdir(os.path.join(base, os.path.dirname(ref))):
                        raise AssertionError(f"{rel!r} names {ref!r}, whose folder was not written")
            if ext == ".gltf":
                doc = json.load(open(path, encoding="utf-8"))
                for entry in doc.get("buffers", []) + doc.get("images", []):
                    uri = entry.get("uri", "")
                    if uri and not uri.startswith("data:") and not os.path.isfile(
                            os.path.join(os.path.dirname(path), urllib.parse.unquote(uri))):
                        raise AssertionError(f"{rel!r}: uri {uri!r} names no file that was written")
            if ext in (".glb", ".gltf"):
                proc = subprocess.run([driver.PROGRAM, "inspect", path], capture_output=True, timeout=hang_ceiling(),
                                      env=driver.fresh_env(os.path.join(os.path.dirname(work), "home")))
                if proc.returncode != 0 or not proc.stdout.endswith(b"\nOK\n"):
                    raise AssertionError(f"inspect refuses {rel!r}: {proc.stdout!r}")
            if ext in (".glb", ".gltf") and gltf_validator_present():
                proc = subprocess.run(["node", GLTF_VALIDATE_JS, GLTF_VALIDATOR, path], capture_output=True,
                                      timeout=hang_ceiling())
                if proc.returncode != 0:
                    raise AssertionError(f"the glTF validator refuses {rel!r}: {proc.stdout[-400:]!r}")
            if ext in (".glb", ".gltf", ".obj") and shutil.which("assimp"):
                proc = subprocess.run(["assimp", "info", path], capture_output=True, timeout=hang_ceiling())
                if proc.returncode != 0:
                    raise AssertionError(f"assimp refuses {rel!r}: {proc.stdout[-400:]!r}")
            if ext == ".obj":
                text = open(path, "rb").read().decode("utf-8")
                for line in text.split("\r\n"):
                    if line.startswith("mtllib ") and not os.path.isfile(os.path.join(os.path.dirname(path),
                                                                                      line[7:])):
                        raise AssertionError(f"{rel!r}: mtllib names {line[7:]!r}, which was not written")

    return check


CONTROL = "error: --{} must not contain control characters\n"
case("control characters in name and folder options are usage errors",
     Run(["export", "--format", "obj", "--name", "a\nv 9 9 9", "--output", "o"], 2, "", CONTROL.format("name"),
         check=driver.nothing_at("o")),
     Run(["export", "--output", "o\tx"], 2, "", CONTROL.format("output"), check=driver.nothing_at("o\tx")),
     Run(["generate", "building", "--output", "g/b\nv 9 9 9"] + CPU, 2, "", CONTROL.format("output"),
         check=driver.nothing_at("g")),
     Run(["generate", "texture", "--resolution", "16", "--output", "t\x7f"] + CPU, 2, "", CONTROL.format("output"),
         check=driver.nothing_at("t\x7f")),
     Run(FS25 + ["--title", "Ti\x01tle"], 2, "", CONTROL.format("title"), check=driver.nothing_at("f")),
     Run(FS25 + ["--brand", "\x01\x02", "--json"], 2,
         '{"ok":false,"error":"--brand must not contain control characters"}\n', "", check=driver.nothing_at("f")),
     Run(FS25 + ["--category", "\x1b[2J"], 2, "", CONTROL.format("category"), check=driver.nothing_at("f")))


def project(path, name):
    doc = {"format": "twkproj", "version": 1, "meta": {"name": name}, "building": {"params": {"preset": "shed"}}}
    return lambda work: open(os.path.join(work, path), "w", encoding="ascii").write(json.dumps(doc))


case("a project named with a line feed exports files that its references name",
     Run(["export", "lf.twkproj", "--output", "o", "--format", "obj"], 0, None, "",
         setup=project("lf.twkproj", "a\nv 9 9 9"),
         check=all_of(driver.files_exist("o/a_v_9_9_9.obj", "o/a_v_9_9_9.mtl"), reference_readers_accept("o"))),
     Run(["export", "lf.twkproj", "--output", "g", "--format", "gltf"], 0, None, "",
         check=all_of(driver.files_exist("g/a_v_9_9_9.gltf", "g/a_v_9_9_9.bin"), reference_readers_accept("g"))))

odd = [Run(FS25 + ["--title", "Ti\ufffetle\uffff", "--brand", "\uffffB\ufffe"], 0, None, None,
           check=all_of(xml_names("f/placeables/shed/shed.xml", "Ti\ufffdtle\ufffd"), reference_readers_accept("f")))]
for i, ch in enumerate(["\u0001", "\u001f", "\u007f", "\ufffe", "\uffff"]):
    odd.append(Run(["export", f"p{i}.twkproj", "--engine", "fs25", "--output", f"p{i}"], 0, None, None,
                   setup=project(f"p{i}.twkproj", f"Ctl{ch}x"), check=reference_readers_accept(f"p{i}")))
for i, ch in enumerate(["\ufffe", "\uffff"]):
    odd.append(Run(["export", f"q{i}.twkproj", "--format", "obj", "--output", f"q{i}"], 0, None, "",
                   setup=project(f"q{i}.twkproj", f"Non{ch}x"),
                   check=all_of(driver.files_exist(f"q{i}/Non_x.obj"), reference_readers_accept(f"q{i}"))))
    odd.append(Run(["export", f"q{i}.twkproj", "--format", "gltf", "--output", f"r{i}"], 0, None, "",
                   check=all_of(driver.files_exist(f"r{i}/Non_x.gltf"), reference_readers_accept(f"r{i}"))))
case("FS25 items of odd titles, brands and project names are XML that xmllint accepts, naming the files written",
     *odd)


def inspect_reads(path, smallest, largest):
    """`path` is a file of smallest..largest bytes that inspect reads (its own glTF check)."""

    def check(work):
        size = os.path.getsize(os.path.join(work, path))
        if not smallest <= size <= largest:
            raise AssertionError(f"{path} is {size} bytes, expected {smallest}..{largest}")
        proc = subprocess.run([driver.PROGRAM, "inspect", os.path.join(work, path)], capture_output=True,
                              timeout=hang_ceiling(), env=driver.fresh_env(os.path.join(os.path.dirname(work), "home")))
        if proc.returncode != 0 or not proc.stdout.endswith(b"\nOK\n"):
            raise AssertionError(f"inspect refuses {path!r}: {proc.stdout!r}")

    return check


def removed(folder):
    """Removes what a run wrote, so that the next run's files are the only ones on the disk."""
    return lambda work: shutil.rmtree(os.path.join(work, folder))


# Eight 4096^2 textures are stored uncompressed (64 MiB each): a GLB of 513 MiB, whose images the
# program's glTF reader checks by their lengths and signatures without loading them, holding the
# JSON and the geometry alone within its 256 MiB; the Khronos validator and assimp read it too. At
# 8192 px (the largest the command line accepts) the GLB is 2 GiB, within the format's 4 GiB; the
# validator's harness reads no file over 2 GiB, so inspect reads that one. The runs take turns, each
# removing what it wrote: they hold up to 2.6 GB and take about 5, 5 and 20 s of CPU.
GIB = 1 << 30
TEXTURED = ["export", "--preset", "modern-barn", "--textures", "--texture-resolution"]
case("textured exports at 4096 and 8192 px are written and read back, by the program and by other readers",
     Run(TEXTURED + ["4096", "--format", "glb", "--output", "o"] + CPU, 0, None, "",
         check=all_of(inspect_reads("o/modern-barn.glb", GIB // 2, GIB), reference_readers_accept("o"), removed("o"))),
     Run(TEXTURED + ["4096", "--engine", "fs25", "--output", "f"] + CPU, 0, None, None,
         check=all_of(inspect_reads("f/modern-barn.glb", GIB // 2, GIB), reference_readers_accept("f"), removed("f"))),
     Run(TEXTURED + ["8192", "--format", "glb", "--output", "e"] + CPU, 0, None, "",
         check=all_of(inspect_reads("e/modern-barn.glb", 2 * GIB, 4 * GIB - 1), removed("e"))))


def export_graph(path, name, fmt):
    """A job file of one graph: a cube into geo.export named `name` (bytes, written as they are) in
    format `fmt` (0 obj, 1 glb, 2 gltf)."""

    def step(work):
        with open(os.path.join(work, path + ".twkgraph"), "wb") as f:
            f.write(b"TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 2 geo.export 200 0\nparam 2 folder 0 x\n"
                    b"param 2 format " + str(fmt).encode() + b" \nparam 2 name 0 " + name + b"\nlink 1 0 2 0\n")
        with open(os.path.join(work, path + ".json"), "w") as f:
            json.dump({"outputRoot": path, "device": "cpu", "jobs": [{"type": "graph", "name": "g",
                                                                     "file": path + ".twkgraph"}]}, f)

    return step


def empty_folder(path):
    def check(work):
        if os.listdir(os.path.join(work, path)):
            raise AssertionError(f"{path} holds {sorted(os.listdir(os.path.join(work, path)))}")

    return check


# One rule for a name that becomes a file name: text that is not UTF-8, U+FFFE and U+FFFF are
# refused ("invalid name", a usage error on the command line), or, in a name made from a
# project's, replaced by "_" in the file and in every reference to it.
NOT_PLAIN = "FAIL  g: node 2: invalid name\nbatch finished with errors\n"
case("names that are not UTF-8 or hold U+FFFE or U+FFFF are refused or replaced alike everywhere",
     *[Run(["batch", f"{fmt}{i}.json"], 1, NOT_PLAIN, None, setup=export_graph(f"{fmt}{i}", name, fmt),
           check=driver.nothing_at(f"{fmt}{i}"))
       for fmt in (0, 1, 2) for i, name in enumerate([b"caf\xe9", b"n\xef\xbf\xbfb"])],
     *[Run(["export", "--name", name, "--output", f"n{i}"] + extra, 2, "", "error: invalid name\n",
           check=driver.nothing_at(f"n{i}"))
       for i, (name, extra) in enumerate([("n\uffffb", ["--engine", "fs25"]), ("n\ufffeb", ["--format", "gltf"]),
                                          ("n\uffffb", ["--format", "obj"])])],
     *[Run(["export", f"l{i}.twkproj", "--output", f"l{i}", "--format", fmt], 0, None, "",
           setup=lambda work, i=i: open(os.path.join(work, f"l{i}.twkproj"), "wb").write(
               b'{"format":"twkproj","version":1,"meta":{"name":"caf\xe9\xc0\xaf"},'
               b'"building":{"params":{"preset":"shed"}}}'),
           check=all_of(driver.files_exist(f"l{i}/caf___.{fmt}"), reference_readers_accept(f"l{i}")))
       for i, fmt in enumerate(["gltf", "obj"])],
     # Staging names the item's folder in the mod by --name: one plain name, or nothing is staged,
     # even where the export holds a folder of that name.
     Run(FS25[:-1] + ["s"], 0, None, None, setup=lambda work: os.makedirs(os.path.join(work, "m"))),
     *[Run(["fs25", "stage", "--from", "s", "--mod", "m", "--name", name], 2, "", "error: invalid name\n",
           setup=lambda work, name=name: shutil.copytree(os.path.join(work, "s", "placeables", "shed"),
                                                         os.path.join(work, "s", "placeables", name)),
           check=empty_folder("m"))
       for name in ["n\uffffb", os.fsdecode(b"caf\xe9"), "a:b", "a\\b"]],
     Run(["fs25", "stage", "--from", "s", "--mod", "m", "--name", "shed"], 0, None, "",
         check=driver.files_exist("m/placeables/shed/shed.xml")))


def xmllint_refuses(path):
    def check(work):
        if subprocess.run(["xmllint", "--noout", os.path.join(work, path)], capture_output=True).returncode == 0:
            raise AssertionError(f"xmllint accepts {path}")

    return check


def item(path, body):
    return lambda work: open(os.path.join(work, path), "wb").write(
        b'<?xml version="1.0" encoding="utf-8"?>\n<placeable type="simplePlaceable">\n' + body + b"\n</placeable>\n")


case("fs25 check fails an item XML holding a character XML forbids",
     Run(["fs25", "check", "c.xml"], 1, "ERROR: not well-formed XML: invalid character in XML at line 4\nFAILED\n",
         "", setup=item("c.xml", b"<storeData>\n<name>a\x01b</name></storeData>"), check=xmllint_refuses("c.xml")),
     Run(["fs25", "check", "r.xml", "--json"], 1,
         json_line(ok=False, errors=["not well-formed XML: invalid character in XML at line 4"]), "",
         setup=item("r.xml", b"<storeData>\n<name>a&#1;b</name></storeData>"), check=xmllint_refuses("r.xml")),
     Run(["fs25", "check", "n.xml"], 1, "ERROR: not well-formed XML: invalid character in XML at line 4\nFAILED\n",
         "", setup=item("n.xml", b"<storeData>\n<name>\xef\xbf\xbe</name></storeData>"),
         check=xmllint_refuses("n.xml")),
     # Text that is not UTF-8 (a stray 0xFF, an overlong NUL, a CESU-8 surrogate, a 5-byte form)
     # and references past U+10FFFF: xmllint refuses each fixture as well.
     *[Run(["fs25", "check", f"u{i}.xml"], 1,
           "ERROR: not well-formed XML: invalid character in XML at line 4\nFAILED\n", "",
           setup=item(f"u{i}.xml", b"<storeData>\n<name>" + bad + b"</name></storeData>"),
           check=xmllint_refuses(f"u{i}.xml"))
       for i, bad in enumerate([b"a\xffb", b"a\xc0\x80b", b"a\xed\xa0\x80b", b"a\xf8\x88\x80\x80\x80b",
                                b"&#99999999999999999999;", b"&#x100000041;"])])


# ---- batch outputs whole ------------------------------------------------------------------

def jobs(path, root, overwrite=False, only=None, seed=1):
    """A job file of a texture, a building and an FS25 stage job; another seed gives other bytes
    (and another building width), so a file replaced shows."""
    listed = [{"type": "texture", "name": "t", "preset": "wood", "resolution": 64},
              {"type": "building", "name": "b", "preset": "shed", "width": 6 + seed},
              {"type": "building", "name": "f", "preset": "shed", "engine": "fs25", "width": 6 + seed}]
    chosen = [dict(j, overwrite=overwrite, seed=seed) for j in listed if only is None or j["name"] in only]
    doc = {"version": 1, "outputRoot": root, "jobs": chosen}
    return lambda work: open(os.path.join(work, path), "w").write(json.dumps(doc))


def batch_results(*expected):
    """stdout is the batch's JSON; each job's (name, ok or error text) in order."""

    def check(text):
        got = [(j["name"], True if j["ok"] else j["error"]) for j in json.loads(text)["jobs"]]
        if got != list(expected):
            raise AssertionError(f"jobs {got}")

    return check


def all_failed(text):
    doc = json.loads(text)
    if doc["ok"] or any(j["ok"] for j in doc["jobs"]):
        raise AssertionError(f"a job passed under the limit: {doc['jobs']}")


batch_state = {}


def batch_limit(work):
    """Half the largest file of the smallest job: every job, whatever its seed, has a file it cannot
    write whole."""
    ref = os.path.join(work, "ref")
    per_job = {}
    for rel in walk(ref):
        job = rel.split(os.sep)[0]
        per_job[job] = max(per_job.get(job, 0), os.path.getsize(os.path.join(ref, rel)))
    return min(per_job.values()) // 2


def nothing_below(folder):
    def check(work):
        left = list(walk(os.path.join(work, folder))) if os.path.isdir(os.path.join(work, folder)) else []
        if left:
            raise AssertionError(f"files left below {folder}: {left}")
        no_temporary_files(work)

    return check


def remember_batch(work):
    batch_state["good"] = snapshot(os.path.join(work, "new"))


def batch_kept(work):
    if snapshot(os.path.join(work, "new")) != batch_state["good"]:
        raise AssertionError("a failed run changed the earlier output")
    no_temporary_files(work)


def normal_read_only(work):
    """The normal map read-only; the albedo and the job folder writable by the user the next run is."""
    root = os.path.dirname(work)
    for folder, mode in ((root, 0o755), (work, 0o755), (os.path.join(work, "new"), 0o755),
                         (os.path.join(work, "new/t"), 0o777)):
        os.chmod(folder, mode)
    os.chmod(os.path.join(work, "new/t/t_albedo.png"), 0o666)
    os.chmod(os.path.join(work, "new/t/t_normal.png"), 0o444)


# Root may write any file: the run that meets the read-only file is made as nobody.
AS_USER = ["--reuid=65534", "--regid=65534", "--clear-groups", driver.PROGRAM] if os.geteuid() == 0 else []
BATCH = ["--json", "--device", "cpu"]
case("batch jobs write their files whole: under a file-size limit and beside a read-only file",
     Run(["batch", "ref.json"] + BATCH, 0, None, "",
         setup=lambda work: [f(work) for f in (jobs("ref.json", "ref"), jobs("new.json", "new"),
                                                jobs("again.json", "new", True, seed=2),
                                                jobs("pair.json", "new", True, only=["t"], seed=3))]),
     Run(["batch", "new.json"] + BATCH, 1, all_failed, "", limit=batch_limit, check=nothing_below("new")),
     Run(["batch", "new.json"] + BATCH, 0, None, "", check=remember_batch),
     Run(["batch", "again.json"] + BATCH, 1, all_failed, "", limit=batch_limit, check=batch_kept),
     Run(AS_USER + ["batch", "pair.json"] + BATCH, 1, batch_results(("t", "cannot write textures")), "",
         setup=normal_read_only, check=batch_kept, program="/usr/bin/setpriv" if AS_USER else None))


# ---- two runs at once -----------------------------------------------------------------------

def race_jobs(seed, width):
    return {"version": 1, "outputRoot": "race", "device": "cpu",
            "jobs": [{"type": "building", "name": f"w{i:03}", "preset": "warehouse", "seed": seed, "width": width}
                     for i in range(150)] +
                    [{"type": "texture", "name": f"t{i:02}", "preset": "wood", "resolution": 16, "seed": seed}
                     for i in range(50)]}


def first_vertex(path):
    for line in open(path, "rb").read().split(b"\r\n"):
        if line.startswith(b"v "):
            return line
    raise AssertionError(f"{path}: no vertex")


def two_runs_at_once(work):
    """Two batch runs without overwrite into one outputRoot, five times: together 200 ok and 200
    "output exists", and every folder holds the files of one run only."""
    home = os.path.join(os.path.dirname(work), "home")
    env = driver.fresh_env(home)
    for name, doc in (("a.json", race_jobs(1, 20)), ("b.json", race_jobs(2, 24))):
        with open(os.path.join(work, name), "w") as f:
            json.dump(doc, f)
    # What each run writes on its own: a texture pair per seed, a first vertex per width.
    with open(os.path.join(work, "ref.json"), "w") as f:
        json.dump({"version": 1, "outputRoot": "ref", "device": "cpu", "jobs": [
            {"type": "texture", "name": "t1", "preset": "wood", "resolution": 16, "seed": 1},
            {"type": "texture", "name": "t2", "preset": "wood", "resolution": 16, "seed": 2},
            {"type": "building", "name": "w20", "preset": "warehouse", "seed": 1, "width": 20},
            {"type": "building", "name": "w24", "preset": "warehouse", "seed": 2, "width": 24}]}, f)
    subprocess.run([driver.PROGRAM, "batch", "ref.json", "--json"], cwd=work, env=env, check=True,
                   capture_output=True, timeout=300)

    def digest(path):
        return hashlib.sha256(open(path, "rb").read()).hexdigest()

    pairs = {tuple(digest(os.path.join(work, f"ref/t{s}/t{s}_{k}.png")) for k in ("albedo", "normal"))
             for s in (1, 2)}
    vertices = {first_vertex(os.path.join(work, f"ref/w{w}/w{w}.obj")) for w in (20, 24)}
    if len(pairs) != 2 or len(vertices) != 2:
        raise AssertionError("the two runs would write the same files")
    for round_ in range(5):
        shutil.rmtree(os.path.join(work, "race"), ignore_errors=True)
        procs = [subprocess.Popen([driver.PROGRAM, "batch", name, "--json"], cwd=work, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE) for name in ("a.json", "b.json")]
        outcomes = {}
        for proc in procs:
            out, err = proc.communicate(timeout=300)
            if proc.returncode not in (0, 1):
                raise AssertionError(f"round {round_}: exit code {proc.returncode}: {err[-400:]!r}")
            for job in json.loads(out)["jobs"]:
                key = "ok" if job["ok"] else job["error"]
                outcomes[key] = outcomes.get(key, 0) + 1
        if outcomes != {"ok": 200, "output exists (set overwrite)": 200}:
            raise AssertionError(f"round {round_}: {outcomes}")
        race = os.path.join(work, "race")
        for i in range(50):
            pair = tuple(digest(os.path.join(race, f"t{i:02}/t{i:02}_{k}.png")) for k in ("albedo", "normal"))
            if pair not in pairs:
                raise AssertionError(f"round {round_}: t{i:02} holds files of both runs")
        for i in range(150):
            folder = os.path.join(race, f"w{i:03}")
            if first_vertex(os.path.join(folder, f"w{i:03}.obj")) not in vertices or \
                    not os.path.isfile(os.path.join(folder, f"w{i:03}.mtl")):
                raise AssertionError(f"round {round_}: w{i:03} is not one run's whole output")
        no_temporary_files(work)


case("two batch runs into one folder never replace each other's files",
     Run(["version"], 0, None, check=two_runs_at_once))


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
