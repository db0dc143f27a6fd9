#!/usr/bin/env python3
"""The file tools of Tarnwick.CLI (convert, inspect, fs25) on the driver of
cli_main_road.py: the same runner, environment and checks, other cases.

Usage: cli_file_tools.py <Tarnwick.CLI> <usage.txt> [case-name-substring]

Fixtures come from tests/data/cli. The fake Blender, tests/fakes/blender.sh, records
its arguments in $TWK_FAKE_BLENDER_LOG and writes --out (and --out.shapes for the
.i3d script), or fails as $TWK_FAKE_BLENDER_MODE asks.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import cli_main_road as driver  # noqa: E402
import twk_wait  # noqa: E402
from cli_main_road import Run, all_of, case, files_exist, json_line, lines, nothing_at, walk  # noqa: E402

driver.CASES.clear()

DATA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "cli"))
# Our own game-shaped FS25 schemas.
SCHEMAS = os.path.join(DATA, "..", "fs25", "schema")

# The glTF enum numbers by name, from the one header that holds them (kFloat, kArrayBuffer, ...).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "io", "GltfConstants.h")) as header:
    GLTF = {name: int(value) for name, value in re.findall(r"constexpr std::int32_t k(\w+) = (\d+);", header.read())}
FAKE_BLENDER = os.path.normpath(os.path.join(DATA, "..", "..", "fakes", "blender.sh"))
SCRIPTS = re.escape(os.sep) + "python" + re.escape(os.sep) + "builtin" + re.escape(os.sep)


# ---- set-up steps (a run of "version" whose check prepares the case folder) ---

def setup(*steps):
    def check(work):
        for step in steps:
            step(work)

    return Run(["version"], 0, None, check=check)


def put(name, dest=None):
    def step(work):
        target = os.path.join(work, dest or name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(DATA, name), target)

    return step


def write(path, text, root_relative=False):
    def step(work):
        target = os.path.join(os.path.dirname(work) if root_relative else work, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8", newline="") as f:
            f.write(text)

    return step


def mkdir(path, root_relative=False):
    return lambda work: os.makedirs(os.path.join(os.path.dirname(work) if root_relative else work, path),
                                    exist_ok=True)


def remove(path):
    return lambda work: os.remove(os.path.join(work, path))


def install(with_schema=True):
    """A fake FS25 install at {root}/fs25."""

    def step(work):
        base = os.path.join(os.path.dirname(work), "fs25")
        for folder in ("data", "sdk/xmlDoku", "shared/xml/schema"):
            os.makedirs(os.path.join(base, folder), exist_ok=True)
        with open(os.path.join(base, "VERSION"), "w", newline="") as f:
            f.write("1.2.0.0\r\n")
        if with_schema:
            shutil.copyfile(os.path.join(DATA, "i3d-1.6.xsd"), os.path.join(base, "shared/xml/schema/i3d-1.6.xsd"))

    return step


ADDON = "home/AppData/blender/4.2/scripts/addons/io_export_i3d"
MODS = "home/Documents/My Games/FarmingSimulator2025/mods"
INSTALL = {"TWK_FS25_DIR": "{root}/fs25"}


# ---- checks --------------------------------------------------------------------

def same_bytes(path, fixture):
    def check(work):
        with open(os.path.join(work, path), "rb") as a, open(os.path.join(DATA, fixture), "rb") as b:
            if a.read() != b.read():
                raise AssertionError(f"{path} differs from {fixture}")

    return check


def file_text(path, expected):
    def check(work):
        with open(os.path.join(work, path), "rb") as f:
            actual = f.read().decode("utf-8")
        if actual != expected:
            raise AssertionError(f"{path} holds {actual!r}, expected {expected!r}")

    return check


def blender_saw(script, *tail, extra=()):
    """The fake Blender's argument vector, read from {root}/args.txt."""

    def check(work):
        with open(os.path.join(os.path.dirname(work), "args.txt"), encoding="utf-8") as f:
            got = f.read().split("\n")[:-1]
        head = ["--background", "--factory-startup", *extra, "--python-exit-code", "3", "--python"]
        if got[:len(head)] != head or not re.fullmatch(".+" + SCRIPTS + re.escape(script), got[len(head)]) \
                or got[len(head) + 1:] != ["--", *tail]:
            raise AssertionError(f"Blender saw {got}")
        if not os.path.isfile(got[len(head)]):
            raise AssertionError(f"script {got[len(head)]} does not exist")

    return check


# ---- fs25 tools ------------------------------------------------------------------

TOOL_LABELS = ["FS25 install", "XSD schemas", "SDK docs", "GIANTS Editor", "Blender I3D exporter", "Blender",
               "Mods folder"]
case("fs25 tools on an empty home",
     Run(["fs25"], 0, lines(*(f"  {label}: not found" for label in TOOL_LABELS))),
     Run(["fs25", "tools"], 0, lines(*(f"  {label}: not found" for label in TOOL_LABELS))),
     Run(["fs25", "tools", "--json"], 0,
         '{"gameDir":"","gameVersion":"","schemaDir":"","sdkDir":"","giantsEditor":"","blenderExporter":"",'
         '"blender":"","modsDir":""}\n'))
FOUND = dict(INSTALL, TWK_GIANTS_EDITOR="{root}/GE.exe", TWK_BLENDER=FAKE_BLENDER)
case("fs25 tools with everything installed",
     setup(install(), write("GE.exe", "", True), mkdir(ADDON, True), mkdir(MODS, True)),
     Run(["fs25", "tools"], 0, lines(
         "  FS25 install: {root}/fs25 (version 1.2.0.0)",
         "  XSD schemas: {root}/fs25/shared/xml/schema",
         "  SDK docs: {root}/fs25/sdk",
         "  GIANTS Editor: {root}/GE.exe",
         "  Blender I3D exporter: {root}/" + ADDON,
         "  Blender: " + FAKE_BLENDER,
         "  Mods folder: {root}/" + MODS), env=FOUND),
     Run(["fs25", "--json"], 0, json_line(
         ["gameDir", "gameVersion", "schemaDir", "sdkDir", "giantsEditor", "blenderExporter", "blender", "modsDir"],
         gameVersion="1.2.0.0", blender=FAKE_BLENDER), env=FOUND))

# ---- fs25 usage --------------------------------------------------------------------

SUBCOMMANDS = "fs25 subcommands: tools | check <xml> | check-i3d <i3d> | stage"
STAGE_USAGE = "fs25 stage needs --from EXPORT_DIR --mod MOD_DIR --name NAME [--kind placeable|trailer] [--overwrite]"
case("fs25 usage errors",
     Run(["fs25", "tool"], 2, "", f"error: {SUBCOMMANDS}\n"),
     Run(["fs25", "Tools", "--json"], 2, json.dumps({"ok": False, "error": SUBCOMMANDS}, separators=(",", ":")) + "\n",
         ""),
     Run(["fs25", "check"], 2, "", "error: fs25 check needs <placeable-or-vehicle.xml> [--mod-root DIR]\n"),
     Run(["fs25", "check-i3d"], 2, "", "error: fs25 check-i3d needs <file.i3d>\n"),
     Run(["fs25", "build-i3d", "x.glb"], 2, "",
         "error: fs25 build-i3d needs <input.glb> --out <file.i3d> [--overwrite]\n"),
     Run(["fs25", "build-i3d", "--out", "x.i3d"], 2, "",
         "error: fs25 build-i3d needs <input.glb> --out <file.i3d> [--overwrite]\n"),
     Run(["fs25", "stage"], 2, "", f"error: {STAGE_USAGE}\n"),
     Run(["fs25", "stage", "--from", "e", "--mod", "m", "--name", ""], 2, "", f"error: {STAGE_USAGE}\n"))

# ---- fs25 check-i3d ------------------------------------------------------------------

I3D_NO_INSTALL = lines(
    "  i3D version 1.6",
    "  3 scene nodes, 3 files, 1 referenced files missing",
    "warning: FS25 install not found: i3d was not validated against the schema",
    "warning: referenced file not found: missing.png",
    "ERROR: shapes file 's.i3d.shapes' is missing next to the i3d (re-export from the GIANTS tool)",
    "ERROR: duplicate nodeId 7 (line 11)",
    "FAILED")
I3D_FIXTURE = setup(put("s.i3d"), write("tex/a.dds", "a"), write("tex/B.dds", "b"))
case("fs25 check-i3d without an install",
     I3D_FIXTURE,
     Run(["fs25", "check-i3d", "s.i3d"], 1, I3D_NO_INSTALL),
     Run(["fs25", "check-i3d", "s.i3d", "--json"], 1, json.dumps({
         "ok": False,
         "errors": ["shapes file 's.i3d.shapes' is missing next to the i3d (re-export from the GIANTS tool)",
                    "duplicate nodeId 7 (line 11)"],
         "warnings": ["FS25 install not found: i3d was not validated against the schema",
                      "referenced file not found: missing.png"],
         "info": ["i3D version 1.6", "3 scene nodes, 3 files, 1 referenced files missing"]},
         separators=(",", ":")) + "\n"))
case("fs25 check-i3d with the install",
     I3D_FIXTURE,
     setup(install(), write("s.i3d.shapes", "")),
     Run(["fs25", "check-i3d", "s.i3d"], 1, lines(
         "  i3D version 1.6",
         "  valid against i3d-1.6.xsd",
         "  3 scene nodes, 3 files, 2 referenced files missing",
         "warning: referenced file not found: missing.png",
         "warning: referenced file not found: $data/x.dds",
         "ERROR: duplicate nodeId 7 (line 11)",
         "FAILED"), env=INSTALL),
     # A file of the install is found there, and a folder counts as present.
     setup(write("../fs25/data/x.dds", ""), mkdir("missing.png")),
     Run(["fs25", "check-i3d", "s.i3d"], 1, re.compile(
         r"  i3D version 1\.6\n  valid against i3d-1\.6\.xsd\n  3 scene nodes, 3 files, 0 referenced files missing\n"
         r"ERROR: duplicate nodeId 7 \(line 11\)\nFAILED\n"), env=INSTALL))
case("fs25 check-i3d schema outcomes",
     setup(install(), write("v.i3d", '<?xml version="1.0"?>\n<i3D name="v" version="abc">\n  <Scene/>\n</i3D>\n'),
           write("ok.i3d", '<i3D version="1.6"><Scene><A/><B><C/><D/></B></Scene></i3D>')),
     Run(["fs25", "check-i3d", "v.i3d"], 1,
         re.compile(r"  i3D version abc\n  0 scene nodes, 0 files, 0 referenced files missing\n"
                    r"ERROR: does not match i3d-1\.6\.xsd: line 2: .+\nFAILED\n"), env=INSTALL),
     Run(["fs25", "check-i3d", "ok.i3d"], 0,
         lines("  i3D version 1.6", "  valid against i3d-1.6.xsd",
               "  4 scene nodes, 0 files, 0 referenced files missing", "OK"), env=INSTALL),
     setup(lambda work: os.remove(os.path.join(os.path.dirname(work), "fs25/shared/xml/schema/i3d-1.6.xsd"))),
     Run(["fs25", "check-i3d", "ok.i3d"], 0,
         re.compile(r"  i3D version 1\.6\n  4 scene nodes, 0 files, 0 referenced files missing\n"
                    r"warning: schema validation did not run: .+\nOK\n"), env=INSTALL))
case("fs25 check-i3d unreadable files",
     setup(write("lower.i3d", '<i3d version="1.6"><Scene/></i3d>'), write("bad.i3d", "<i3D><Scene></i3D>"),
           write("noscene.i3d", '<i3D><Files><File fileId="1" filename="$dataS/y.dds"/>'
                                '<File filename="$moddir$/z.png"/></Files></i3D>')),
     Run(["fs25", "check-i3d", "lower.i3d"], 1, lines("ERROR: root element is <i3d>, expected <i3D>", "FAILED")),
     Run(["fs25", "check-i3d", "bad.i3d"], 1,
         lines("ERROR: not well-formed XML: line 1: </i3D> does not match <Scene>", "FAILED")),
     Run(["fs25", "check-i3d", "nope.i3d", "--json"], 1,
         json_line(ok=False, errors=["not well-formed XML: cannot open nope.i3d"], warnings=[], info=[])),
     Run(["fs25", "check-i3d", "noscene.i3d"], 1, lines(
         "  i3D version ?", "  0 scene nodes, 2 files, 0 referenced files missing",
         "warning: FS25 install not found: i3d was not validated against the schema",
         "ERROR: no <Scene> element", "FAILED")))

# ---- fs25 check (the item check) -----------------------------------------------------

NO_INSTALL = "warning: FS25 install not found: XML was not validated against the game's schema"
NO_FILENAME = "warning: no <base><filename> (extension or parent-based item): i3dMapping paths were not verified"
case("fs25 check of a placeable",
     setup(write("p.xml", '<placeable type="simplePlaceable">\n  <i3dMappings>\n'
                          '    <i3dMapping id="a" node="0>0"/>\n    <i3dMapping id="a" node="0>1"/>\n'
                          '  </i3dMappings>\n</placeable>\n'),
           write("q.xml", '<placeable type="simplePlaceable">\n</placeable>\n')),
     Run(["fs25", "check", "p.xml"], 1, lines(
         "  root element <placeable> type=simplePlaceable", NO_INSTALL, NO_FILENAME,
         "ERROR: duplicate i3dMapping id 'a'", "FAILED")),
     Run(["fs25", "check", "q.xml", "--json"], 0, json_line(
         ["ok", "errors", "warnings", "info"], ok=True, errors=[],
         warnings=[NO_INSTALL[len("warning: "):], NO_FILENAME[len("warning: "):]],
         info=["root element <placeable> type=simplePlaceable"])))


def nested(depth):
    return "<a>" * depth + "</a>" * depth


BROKEN_XML = [
    ("mismatch.xml", "<placeable>\n <a>\n</b>\n", "line 3: </b> does not match <a>"),
    ("empty.xml", "", "no root element"),
    ("outside.xml", "hello<a/>", "line 1: text outside the root element"),
    ("unquoted.xml", "<placeable a=1/>", "line 1: attribute 'a' value is not quoted"),
    ("closing.xml", "<a></a", "line 1: malformed closing tag"),
    ("bom.xml", "\ufeff<p>\n<x y='1\n2'/></q>", "line 3: </q> does not match <p>"),
    ("deep.xml", nested(258), "line 1: nesting too deep"),
]
case("fs25 check reports the first XML error",
     setup(*(write(name, text) for name, text, _ in BROKEN_XML), write("deep257.xml", nested(257)),
           write("refs.xml", '<placeable><x linkNode="&#x41;&lt;&#233;&copy;&amp;"/></placeable>')),
     *(Run(["fs25", "check", name], 1, lines(f"ERROR: not well-formed XML: {message}", "FAILED"))
       for name, _, message in BROKEN_XML),
     Run(["fs25", "check", "deep257.xml"], 0, lines(
         "  root element <a>", NO_INSTALL, NO_FILENAME, "OK")),
     Run(["fs25", "check", "refs.xml"], 0, lines(
         "  root element <placeable>", NO_INSTALL, NO_FILENAME,
         "warning: node 'A<é&copy;&' (linkNode, line 1) is not declared in <i3dMappings>", "OK")))


def item_install(schema=None):
    """A fake FS25 install at {root}/fs: data/, VERSION and, unless None, placeable.xsd holding schema
    (a file name under tests/data/fs25/schema or the text itself)."""

    def step(work):
        base = os.path.join(os.path.dirname(work), "fs")
        os.makedirs(os.path.join(base, "data"), exist_ok=True)
        os.makedirs(os.path.join(base, "shared/xml/schema"), exist_ok=True)
        with open(os.path.join(base, "VERSION"), "w", newline="") as f:
            f.write("1.2.0.0")
        target = os.path.join(base, "shared/xml/schema/placeable.xsd")
        if schema is None:
            if os.path.exists(target):
                os.remove(target)
        elif schema.endswith(".xsd"):
            shutil.copyfile(os.path.join(SCHEMAS, schema), target)
        else:
            with open(target, "w") as f:
                f.write(schema)

    return step


ITEM_INSTALL = {"TWK_FS25_DIR": "{root}/fs"}
STORE_DATA = "<placeable>\n<storeData><name>n</name><image>i</image>\n<price>{price}</price>\n</storeData>\n</placeable>\n"


def xmllint_says(store, name, line):
    """A set-up step: what xmllint reports for the given line of the file, against the install's schema."""

    def step(work):
        schema = os.path.join(os.path.dirname(work), "fs/shared/xml/schema/placeable.xsd")
        proc = subprocess.run(["xmllint", "--noout", "--schema", schema, name], cwd=work, capture_output=True,
                              text=True)
        found = re.search(rf"^{re.escape(name)}:{line}: .*?Schemas validity error : (.*)$", proc.stderr, re.M)
        if not found:
            raise AssertionError(f"xmllint gave no line {line} message: {proc.stderr!r}")
        store[name] = found.group(1)

    return step


def schema_error(store, name, line):
    def check(text):
        expected = lines("  root element <placeable>", NO_FILENAME,
                         f"ERROR: does not match placeable.xsd: line {line}: {store[name]}", "FAILED")
        compare_text(expected, text)

    return check


def compare_text(expected, actual):
    if expected != actual:
        raise AssertionError(f"stdout differs\n--- expected\n{expected!r}\n--- actual\n{actual!r}")


XMLLINT = {}
SECRET = "the-secret-is-kept-4711"
PROBE = ('<!DOCTYPE placeable [<!ENTITY y "><!--"><!ENTITY x SYSTEM "file://{root}/secret.txt">]><!---->'
         + STORE_DATA.format(price="&x;"))


def probe_refused(text):
    if SECRET in text:
        raise AssertionError(f"the secret was read: {text!r}")
    prefix = f"  root element <placeable>\n{NO_FILENAME}\nERROR: does not match placeable.xsd: "
    if not text.startswith(prefix) or not text.endswith("\nFAILED\n"):
        raise AssertionError(f"stdout is {text!r}")


def write_probe(work):
    root = os.path.dirname(work)
    with open(os.path.join(root, "secret.txt"), "w") as f:
        f.write(SECRET)
    with open(os.path.join(work, "probe.xml"), "w") as f:
        f.write(PROBE.replace("{root}", root))


NO_SCHEMA = "warning: schema validation did not run: cannot load schema {root}/fs/shared/xml/schema/placeable.xsd"
case("fs25 check against the game's schema",
     setup(item_install("placeable.xsd"), write("ten.xml", STORE_DATA.format(price="ten")),
           write("ok.xml", STORE_DATA.format(price="10")),
           write("far.xml", "<placeable>\n<storeData><name>n</name><image>i</image>" + "\n" * 69998
                 + "<price>ten</price>\n</storeData>\n</placeable>\n"),
           xmllint_says(XMLLINT, "ten.xml", 3), xmllint_says(XMLLINT, "far.xml", 70000), write_probe),
     Run(["fs25", "check", "ten.xml"], 1, schema_error(XMLLINT, "ten.xml", 3), env=ITEM_INSTALL),
     Run(["fs25", "check", "far.xml"], 1, schema_error(XMLLINT, "far.xml", 70000), env=ITEM_INSTALL),
     Run(["fs25", "check", "ok.xml"], 0, lines(
         "  root element <placeable>", "  valid against placeable.xsd (FS25 1.2.0.0)", NO_FILENAME, "OK"),
         env=ITEM_INSTALL),
     Run(["fs25", "check", "probe.xml"], 1, probe_refused, env=ITEM_INSTALL),
     setup(item_install(None)),
     Run(["fs25", "check", "ok.xml"], 0, lines("  root element <placeable>", NO_SCHEMA, NO_FILENAME, "OK"),
         env=ITEM_INSTALL),
     setup(item_install("<foo/>")),
     Run(["fs25", "check", "ok.xml"], 0, lines("  root element <placeable>", NO_SCHEMA, NO_FILENAME, "OK"),
         env=ITEM_INSTALL))

ITEM2_ERRORS = ["duplicate i3dMapping id 'm1'", "i3dMapping without id/node (line 11)",
                "i3dMapping 'm3' path '0>|1' does not exist in item2.i3d",
                "i3dMapping 'm4' path '0>1||2' does not exist in item2.i3d",
                "node 's2' (startNode, line 14) is not declared in <i3dMappings>",
                "node 's1' (startNode, line 13) is not declared in <i3dMappings>"]
GHOST = "node 'ghost' (node, line 14) is not declared in <i3dMappings>"
NOT_VERIFIED = "): create it with the GIANTS tools; i3dMapping paths were not verified"


def report_json(ok, errors, warnings, info):
    """The exact report line; "{root}" in a finding stands for the case's folder."""
    text = json.dumps({"ok": ok, "errors": errors, "warnings": warnings, "info": info}, separators=(",", ":"))
    return re.compile(re.escape(text).replace(re.escape("{root}"), '/[^"]+') + "\n")


def vehicle(filename):
    return "<vehicle><base><filename>" + filename + "</filename></base></vehicle>"


case("fs25 check of mappings, node references and the .i3d",
     setup(put("item2.xml", "c/item2.xml"), put("item2.i3d", "c/item2.i3d"), mkdir("m"),
           write("c/g.xml", vehicle("$data/vehicles/x.i3d")), write("c/bad.xml", vehicle("bad.i3d")),
           write("c/bad.i3d", "<i3D><Scene>"), write("c/ns.xml", vehicle("ns.i3d")),
           write("c/ns.i3d", "<i3D><Files/></i3D>"), item_install("placeable.xsd")),
     Run(["fs25", "check", "c/item2.xml", "--json"], 1, json_line(
         ["ok", "errors", "warnings", "info"], ok=False, errors=ITEM2_ERRORS,
         warnings=[NO_INSTALL[len("warning: "):], GHOST],
         info=["root element <vehicle> type=x", "3 of 5 i3dMappings resolve in item2.i3d"])),
     # Without the .i3d the path checks are not made.
     Run(["fs25", "check", "c/item2.xml", "--mod-root", "m", "--json"], 1, json_line(
         ok=False, errors=ITEM2_ERRORS[:2] + ITEM2_ERRORS[4:],
         warnings=[NO_INSTALL[len("warning: "):], "i3d not found (m/item2.i3d" + NOT_VERIFIED, GHOST],
         info=["root element <vehicle> type=x"])),
     Run(["fs25", "check", "c/g.xml", "--json"], 0, json_line(
         ok=True, warnings=[NO_INSTALL[len("warning: "):], "i3d not found ($data/vehicles/x.i3d" + NOT_VERIFIED])),
     # The install has no vehicle.xsd, so validation says it did not run.
     Run(["fs25", "check", "c/g.xml", "--json"], 0, report_json(
         True, [], ["schema validation did not run: cannot load schema {root}/fs/shared/xml/schema/vehicle.xsd",
                    "i3d not found ({root}/fs/data/vehicles/x.i3d" + NOT_VERIFIED], ["root element <vehicle>"]),
         env=ITEM_INSTALL),
     Run(["fs25", "check", "c/bad.xml"], 1, lines(
         "  root element <vehicle>", NO_INSTALL, "ERROR: cannot read c/bad.i3d: line 1: missing </Scene>", "FAILED")),
     Run(["fs25", "check", "c/ns.xml"], 1, lines(
         "  root element <vehicle>", NO_INSTALL, "ERROR: cannot read c/ns.i3d: no <Scene>", "FAILED")))

# ---- fs25 build-i3d --------------------------------------------------------------------

WITH_BLENDER = {"TWK_BLENDER": FAKE_BLENDER, "TWK_FAKE_BLENDER_LOG": "{root}/args.txt"}
case("fs25 build-i3d",
     setup(write("out.glb", "glb")),
     Run(["fs25", "build-i3d", "out.glb", "--out", "o/b.i3d"], 1, "",
         "error: GIANTS Blender I3D exporter add-on not found (see docs/TOOLS.md)\n", env=WITH_BLENDER),
     setup(mkdir(ADDON, True)),
     Run(["fs25", "build-i3d", "out.glb", "--out", "o/b.i3d"], 0, "wrote o/b.i3d (+ .shapes)\n", env=WITH_BLENDER,
         check=all_of(blender_saw("twk_blender_i3d.py", "--in", "out.glb", "--out", "o/b.i3d"),
                      files_exist("o/b.i3d", "o/b.i3d.shapes"))),
     Run(["fs25", "build-i3d", "out.glb", "--out", "o/b.i3d"], 1, "",
         "error: output exists (use overwrite): o/b.i3d\n", env=WITH_BLENDER),
     setup(remove("o/b.i3d")),
     Run(["fs25", "build-i3d", "out.glb", "--out", "o/b.i3d"], 1, "",
         "error: output exists (use overwrite): o/b.i3d\n", env=WITH_BLENDER),
     Run(["fs25", "build-i3d", "out.glb", "--out", "o/b.i3d", "--overwrite", "--json"], 0, '{"ok":true}\n',
         env=WITH_BLENDER, check=files_exist("o/b.i3d")),
     Run(["fs25", "build-i3d", "out.glb", "--out", "o/b.txt"], 1, "",
         "error: output must be a safe path ending in .i3d\n", env=WITH_BLENDER),
     Run(["fs25", "build-i3d", "nope.glb", "--out", "o/c.i3d"], 1, "", "error: input not found: nope.glb\n",
         env=WITH_BLENDER))

# ---- fs25 stage ----------------------------------------------------------------------------

case("fs25 stage",
     setup(write("exp/placeables/shed/shed.xml", "<placeable/>"), mkdir("mods/M", True)),
     Run(["fs25", "stage", "--from", "exp", "--mod", "{root}/mods/M", "--name", "shed"], 0,
         "staged placeables/shed into {root}/mods/M\n",
         check=lambda work: file_text("../mods/M/placeables/shed/shed.xml", "<placeable/>")(work)),
     Run(["fs25", "stage", "--from", "exp", "--mod", "{root}/mods/M", "--name", "shed"], 1, "",
         "error: would overwrite {root}/mods/M/placeables/shed/shed.xml (confirm overwrite to replace it)\n"),
     Run(["fs25", "stage", "--from", "exp", "--mod", "{root}/mods/M", "--name", "shed", "--overwrite", "--json"], 0,
         '{"ok":true}\n'),
     Run(["fs25", "stage", "--from", "exp", "--mod", "{root}/mods/M", "--name", "shed", "--kind", "trailer"], 1, "",
         "error: nothing staged at exp/vehicles/shed\n"),
     Run(["fs25", "stage", "--from", "exp", "--mod", "{root}/mods/M", "--name", "shed", "--kind", "Trailer",
          "--overwrite"], 0, "staged placeables/shed into {root}/mods/M\n"),
     Run(["fs25", "stage", "--from", "exp", "--mod", "{root}/mods/N", "--name", "shed"], 1, "",
         "error: mod folder does not exist: {root}/mods/N\n"))

# ---- inspect ---------------------------------------------------------------------------

FBX_HINT = ("warning: .fbx is a binary format this tool cannot read directly; convert it to .glb first "
            "(convert in.fbx out.glb) and inspect that")
BOUNDS = '{"min":[0,0,0],"max":[1,1,1],"size":[1,1,1]}'
case("inspect usage and missing files",
     setup(write("x.stl", "solid"), mkdir("dir.glb")),
     Run(["inspect"], 2, "", "error: inspect needs <file>\n"),
     Run(["inspect", "x.stl"], 2, "", "error: inspect supports .glb .gltf .obj .twkproj\n"),
     Run(["inspect", "y.stl"], 1, "", "error: file not found: y.stl\n"),
     Run(["inspect", "y.stl", "--json"], 1, '{"ok":false,"error":"file not found: y.stl"}\n', ""),
     Run(["inspect", "dir.glb"], 1, "", re.compile(r"error: cannot read dir\.glb: .+\n")))
case("inspect fbx and blend",
     setup(write("a.fbx", "Kaydara FBX Binary  \0"), write("b.BLEND", "BLENDER")),
     Run(["inspect", "a.fbx"], 0, lines("  file: a.fbx", "  type: fbx", "  bytes: 21", FBX_HINT, "OK")),
     Run(["inspect", "b.BLEND", "--json"], 0, json_line(
         ["file", "type", "bytes", "ok", "warnings", "errors"], file="b.BLEND", type="blend", bytes=7, ok=True,
         warnings=[".blend is a binary format this tool cannot read directly; convert it to .glb first "
                   "(convert in.fbx out.glb) and inspect that"], errors=[])))
case("inspect projects",
     setup(put("p.twkproj"), put("newer.twkproj"), write("broken.twkproj", "{")),
     Run(["inspect", "p.twkproj"], 0, lines(
         "  file: p.twkproj", "  type: twkproj", "  bytes: 103", "  name: My Barn: Two", "  preset: shed",
         "  parts: 0", "  hasGraph: false", "  created: ", "  modified: ", "OK")),
     Run(["inspect", "p.twkproj", "--json"], 0, json_line(
         ["file", "type", "bytes", "name", "preset", "parts", "hasGraph", "created", "modified", "ok", "warnings",
          "errors"], name="My Barn: Two", parts=0, hasGraph=False)),
     Run(["inspect", "newer.twkproj"], 1, lines(
         "  file: newer.twkproj", "  type: twkproj", "  bytes: 96",
         "ERROR: this project was saved by a newer version (format v2); update Tarnwick to open it", "INVALID")),
     Run(["inspect", "broken.twkproj", "--json"], 1, json_line(
         ["file", "type", "bytes", "ok", "warnings", "errors"], ok=False)))
INSPECT_OBJ_KEYS = ["file", "type", "bytes", "objects", "materials", "vertices", "triangles", "bounds", "ok",
                    "warnings", "errors"]


def many_triangles(work):
    # One face of 4,000,003 corners fans into one triangle more than the limit.
    with open(os.path.join(work, "big.obj"), "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1" + " 2 3" * 2000001 + "\n")


case("inspect obj",
     setup(put("in.obj"), put("three.obj"), put("degenerate.obj"), put("vonly.obj"), many_triangles),
     Run(["inspect", "in.obj"], 0, lines(
         "  file: in.obj", "  type: obj", "  bytes: 106", "  objects: 2", "  materials: 2", "  vertices: 9",
         "  triangles: 3", "  bounds: " + BOUNDS, "OK")),
     Run(["inspect", "in.obj", "--json", "extra"], 0, json_line(INSPECT_OBJ_KEYS, objects=2, materials=2, vertices=9,
                                                                 triangles=3, ok=True, warnings=[], errors=[])),
     Run(["inspect", "three.obj", "--json"], 0, json_line(objects=3, materials=3, vertices=9, triangles=3)),
     Run(["inspect", "degenerate.obj"], 0, re.compile(
         r"(  .+\n)+warning: g: 1 degenerate triangle\(s\)\nOK\n")),
     Run(["inspect", "vonly.obj"], 1, lines(
         "  file: vonly.obj", "  type: obj", "  bytes: 24", "ERROR: no geometry in vonly.obj", "INVALID")),
     Run(["inspect", "big.obj"], 1, re.compile(
         r"  file: big\.obj\n  type: obj\n  bytes: \d+\nERROR: OBJ exceeds the triangle limit\nINVALID\n")))

# ---- convert --------------------------------------------------------------------------

def glb_json(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, version, total, length, kind = struct.unpack("<4sIII4s", data[:20])
    if magic != b"glTF" or version != 2 or total != len(data) or kind != b"JSON":
        raise AssertionError(f"{path}: not a GLB 2 file")
    return json.loads(data[20:20 + length])


def near(a, b):
    return len(a) == len(b) and all(abs(x - y) < 1e-6 for x, y in zip(a, b))


def converted_scene(path):
    def check(work):
        doc = glb_json(os.path.join(work, path))
        if doc["asset"].get("generator") != "Tarnwick convert":
            raise AssertionError(f"generator {doc['asset'].get('generator')!r}")
        nodes = doc["nodes"]
        if [n.get("name") for n in nodes] != ["roof", "wall"] or [n.get("mesh") for n in nodes] != [0, 1] \
                or any("translation" in n for n in nodes) or doc["scenes"][doc.get("scene", 0)]["nodes"] != [0, 1]:
            raise AssertionError(f"nodes {nodes}")
        materials = [(m["name"], m["pbrMetallicRoughness"]) for m in doc["materials"]]
        expected = [("default", [0.7, 0.7, 0.7, 1], 0.9), ("wall", [0.78, 0.7, 0.55, 1], 0.85)]
        if len(materials) != 2 or any(
                name != e[0] or not near(pbr["baseColorFactor"], e[1]) or not near([pbr["roughnessFactor"]], [e[2]])
                or not near([pbr.get("metallicFactor", 1)], [0])
                for (name, pbr), e in zip(materials, expected)):
            raise AssertionError(f"materials {materials}")
        if doc.get("textures") or doc.get("images"):
            raise AssertionError("the scene has textures")

    return check


def obj_has(path, *wanted):
    def check(work):
        got = [l for l in driver.obj_lines(os.path.join(work, path)) if l.startswith(("g ", "usemtl "))]
        if got != list(wanted):
            raise AssertionError(f"{path}: group lines {got}, expected {list(wanted)}")

    return check


class Remember:
    """stdout of a run, kept for a check of a later step of the same run."""

    def __init__(self, pattern):
        self.pattern = re.compile(pattern)
        self.text = ""

    def __call__(self, text):
        if not self.pattern.fullmatch(text):
            raise AssertionError(f"stdout does not match {self.pattern.pattern!r}\n--- actual\n{text!r}")
        self.text = text

    def size_is_file(self, path):
        def check(work):
            size = os.path.getsize(os.path.join(work, path))
            if f"  bytes: {size}\n" not in self.text and f'"bytes":{size},' not in self.text:
                raise AssertionError(f"no byte count {size} in {self.text!r}")

        return check


def counts(**values):
    return "".join(f"  {k}: {v}\n" for k, v in values.items())


GLB_TEXT = Remember(re.escape("  file: out.glb\n  type: glb\n") + r"  bytes: \d+\n" + re.escape(
    counts(nodes=2, meshes=2, primitives=2, materials=2, textures=0, vertices=9, triangles=3)
    + "  bounds: " + BOUNDS + "\nOK\n"))
GLB_JSON = Remember(re.escape('{"file":"out.glb","type":"glb","bytes":') + r"\d+" + re.escape(
    ',"nodes":2,"meshes":2,"primitives":2,"materials":2,"textures":0,"vertices":9,"triangles":3,"bounds":'
    + BOUNDS + ',"ok":true,"warnings":[],"errors":[]}') + "\n")
case("convert obj to glb and back",
     setup(put("in.obj")),
     Run(["convert", "in.obj", "out.glb"], 0, "converted in.obj -> out.glb (native)\n",
         check=converted_scene("out.glb")),
     Run(["inspect", "out.glb"], 0, GLB_TEXT, check=GLB_TEXT.size_is_file("out.glb")),
     Run(["inspect", "out.glb", "--json"], 0, GLB_JSON, check=GLB_JSON.size_is_file("out.glb")),
     Run(["convert", "out.glb", "sub/back.obj"], 0, "converted out.glb -> sub/back.obj (native)\n",
         check=all_of(files_exist("sub/back.obj", "sub/back.mtl"),
                      obj_has("sub/back.obj", "g roof", "usemtl default", "g wall", "usemtl wall"))),
     Run(["inspect", "sub/back.obj"], 0, re.compile(
         re.escape("  file: sub/back.obj\n  type: obj\n") + r"  bytes: \d+\n" + re.escape(
             counts(objects=2, materials=2, vertices=9, triangles=3) + "  bounds: " + BOUNDS + "\nOK\n"))),
     Run(["convert", "sub/back.obj", "top.obj"], 0, "converted sub/back.obj -> top.obj (native)\n",
         check=files_exist("top.obj", "top.mtl")),
     Run(["convert", "in.obj", "out.gltf", "--json"], 0, '{"ok":true,"route":"native","error":"","output":"out.gltf"}\n',
         check=files_exist("out.gltf", "out.bin")),
     Run(["convert", "out.gltf", "again.glb"], 0, "converted out.gltf -> again.glb (native)\n",
         check=converted_scene("again.glb")))
case("convert and inspect glTF without data",
     setup(put("in.obj"), put("empty.gltf"), put("vonly.obj")),
     Run(["convert", "in.obj", "out.gltf"], 0, "converted in.obj -> out.gltf (native)\n"),
     setup(remove("out.bin")),
     Run(["inspect", "out.gltf"], 1, re.compile(
         re.escape("  file: out.gltf\n  type: gltf\n") + r"  bytes: \d+\n" + re.escape(
             counts(nodes=0, meshes=0, primitives=0, materials=0, textures=0, vertices=0, triangles=0)
             + "ERROR: cannot read buffer file out.bin\nINVALID\n"))),
     Run(["inspect", "empty.gltf"], 0, lines(
         "  file: empty.gltf", "  type: gltf", "  bytes: 50", "  nodes: 1", "  meshes: 0", "  primitives: 0",
         "  materials: 0", "  textures: 0", "  vertices: 0", "  triangles: 0", "warning: document has no buffers",
         "warning: document contains no meshes", "OK")),
     Run(["convert", "empty.gltf", "e.glb"], 1, "", "error: input contains no meshes\n", check=nothing_at("e.glb")),
     Run(["convert", "vonly.obj", "v.glb", "--json"], 1,
         '{"ok":false,"route":"native","error":"no geometry in vonly.obj","output":"v.glb"}\n', "",
         check=nothing_at("v.glb")))
case("convert refusals",
     setup(put("in.obj"), put("in.obj", "UP.OBJ"), write("x.stl", "solid"), write("b.glb", "", True)),
     Run(["convert", "in.obj"], 2, "", "error: convert needs <input> <output>\n"),
     Run(["convert", "x.stl", "b.glb"], 1, "", "error: unsupported input format 'stl' (obj, glb, gltf, fbx)\n"),
     Run(["convert", "in.obj", "b.usd"], 1, "",
         "error: unsupported output format 'usd' (obj, glb, gltf, fbx, blend)\n"),
     Run(["convert", "in.obj", "b"], 1, "", "error: unsupported output format '' (obj, glb, gltf, fbx, blend)\n"),
     Run(["convert", "missing.obj", "b.glb"], 1, "", "error: input not found: missing.obj\n"),
     Run(["convert", "in.obj", "../b.glb"], 1, "", "error: unsafe output path\n"),
     Run(["convert", "in.obj", "out.glb"], 0, "converted in.obj -> out.glb (native)\n"),
     Run(["convert", "in.obj", "out.glb"], 1, "", "error: output exists (use overwrite): out.glb\n"),
     Run(["convert", "in.obj", "out.glb", "--json"], 1,
         '{"ok":false,"route":"","error":"output exists (use overwrite): out.glb","output":"out.glb"}\n', ""),
     Run(["convert", "in.obj", "out.glb", "--overwrite", "--json"], 0,
         '{"ok":true,"route":"native","error":"","output":"out.glb"}\n', ""),
     Run(["convert", "in.obj", "in.obj", "--overwrite"], 1, "", "error: input and output are the same file\n"),
     Run(["convert", "in.obj", "./in.obj", "--overwrite"], 1, "", "error: input and output are the same file\n",
         check=same_bytes("in.obj", "in.obj")),
     Run(["convert", "UP.OBJ", "up.GLB"], 0, "converted UP.OBJ -> up.GLB (native)\n", check=files_exist("up.GLB")))


def unchanged(path):
    """A pair of checks: the first remembers the file's bytes, the second compares."""
    kept = {}

    def keep(work):
        kept["bytes"] = open(os.path.join(work, path), "rb").read()

    def compare(work):
        if open(os.path.join(work, path), "rb").read() != kept["bytes"]:
            raise AssertionError(f"{path} was written over")

    return keep, compare


KEEP_BIN, SAME_BIN = unchanged("b.bin")
case("convert never replaces companion or input files",
     setup(put("in.obj"), write("sub2/c.mtl", "mine"), write("sub3/Y.obj", "mine"), write("g.bin", "mine")),
     Run(["convert", "in.obj", "sub2/c.obj"], 1, "", "error: output exists (use overwrite): sub2/c.mtl\n",
         check=all_of(nothing_at("sub2/c.obj"), file_text("sub2/c.mtl", "mine"))),
     Run(["convert", "in.obj", "sub3/Y.OBJ"], 1, "", "error: output exists (use overwrite): sub3/Y.obj\n",
         check=all_of(nothing_at("sub3/Y.mtl"), file_text("sub3/Y.obj", "mine"))),
     Run(["convert", "in.obj", "g.gltf"], 1, "", "error: output exists (use overwrite): g.bin\n",
         check=all_of(nothing_at("g.gltf"), file_text("g.bin", "mine"))),
     Run(["convert", "in.obj", "b.gltf"], 0, "converted in.obj -> b.gltf (native)\n"),
     setup(lambda work: os.rename(os.path.join(work, "b.gltf"), os.path.join(work, "a.gltf")), KEEP_BIN),
     Run(["convert", "a.gltf", "b.gltf", "--overwrite"], 1, "", "error: input and output are the same file\n",
         check=all_of(SAME_BIN, nothing_at("b.gltf"))),
     Run(["convert", "a.gltf", "b.glb"], 0, "converted a.gltf -> b.glb (native)\n", check=converted_scene("b.glb")))

NO_BLENDER = "Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend"
case("convert through Blender",
     setup(put("in.obj"), write("a.fbx", "Kaydara FBX Binary")),
     Run(["convert", "a.fbx", "y.glb", "--json"], 1,
         json.dumps({"ok": False, "route": "blender", "error": NO_BLENDER, "output": "y.glb"},
                    separators=(",", ":")) + "\n", ""),
     Run(["convert", "a.fbx", "y.glb"], 1, "", f"error: {NO_BLENDER}\n"),
     Run(["convert", "a.fbx", "y.glb"], 0, "converted a.fbx -> y.glb (blender)\n", env=WITH_BLENDER,
         check=all_of(files_exist("y.glb"), blender_saw("twk_blender_convert.py", "--in", "a.fbx", "--out", "y.glb",
                                                        extra=["--disable-autoexec"]))),
     Run(["convert", "a.fbx", "y2.glb"], 1, "", "error: cannot import a.fbx\n",
         env=dict(WITH_BLENDER, TWK_FAKE_BLENDER_MODE="error", TWK_FAKE_BLENDER_ERROR="cannot import a.fbx"), check=nothing_at("y2.glb")),
     # The option is only accepted here (not the default figure); 240 s is far beyond any busy machine.
     Run(["convert", "in.obj", "z.blend", "--timeout", "240"], 0, "converted in.obj -> z.blend (blender)\n",
         env=WITH_BLENDER, check=blender_saw("twk_blender_convert.py", "--in", "in.obj", "--out", "z.blend",
                                             extra=["--disable-autoexec"])))

# ---- command-line checks of the readers, writers and the Blender route ------------------

def script(name, body):
    """An executable shell script at {root}/name standing in for Blender."""

    def step(work):
        driver.write_executable(os.path.join(os.path.dirname(work), name), "#!/bin/sh\n" + body)

    return step


def blender(name):
    return {"TWK_BLENDER": "{root}/" + name}


def only_files(*paths):
    def check(work):
        have = sorted(driver.walk(work))
        if have != sorted(paths):
            raise AssertionError(f"files {have}, expected {sorted(paths)}")

    return check


def mark_time(work):
    with open(os.path.join(os.path.dirname(work), "before"), "w") as f:
        f.write(repr(time.time()))


def took_between(stamp_file, low, high):
    """At least low seconds since mark_time ran before the program started, and at most high
    seconds since the stand-in itself started (it writes `date +%s.%N` into stamp_file), so the
    program's own start-up on a busy machine counts for neither bound. `high` need only fall well
    below the stand-in's own end (it sleeps 300 s), so a busy machine cannot reach it. A machine
    too busy to run the stand-in's first line within the time-out leaves no stamp: then only
    the lower bound is there to check."""

    def check(work):
        now = time.time()
        root = os.path.dirname(work)
        with open(os.path.join(root, "before")) as f:
            since_before = now - float(f.read())
        stamp = os.path.join(root, stamp_file)
        since_tool = 0.0
        if os.path.exists(stamp):
            with open(stamp) as f:
                since_tool = now - float(f.read())
        if since_before < low or since_tool > high:
            raise AssertionError(f"took {since_tool:.2f} s after the tool started ({since_before:.2f} s in all), "
                                 f"expected {low}-{high} s")

    return check


def process_gone(pid_file, unless_stopped_first=False):
    """The process is gone or a zombie: a killed process ends when it is next scheduled,
    which on a busy machine takes a while, so this waits up to the hang ceiling. With
    `unless_stopped_first`, a stand-in that a time-out stopped before it wrote the pid (a
    machine too busy to get that far) has started nothing to end."""
    def check(work):
        path = os.path.join(os.path.dirname(work), pid_file)
        if unless_stopped_first and not os.path.exists(path):
            return
        with open(path) as f:
            pid = f.read().strip()
        if unless_stopped_first and not pid:
            return
        if not twk_wait.process_gone(pid):
            raise AssertionError(f"process {pid} is still running (state {twk_wait.process_state(pid)})")

    return check


TOUCH_FBX = write("in.fbx", "")

case("convert reports the Blender run's error, exit code and time-out",
     setup(TOUCH_FBX, script("boom.sh", 'echo "TWK:progress 0.5 converting"\nsleep 300 &\necho $! > "$0.pid"\n'
                                        'echo "TWK:error boom"\nexit 0\n'),
           script("three.sh", "exit 3\n"), script("sleeper.sh", 'date +%s.%N > "$0.start"\nexec sleep 300\n')),
     Run(["convert", "in.fbx", "out.glb"], 1, "", "error: boom\n", env=blender("boom.sh"),
         check=all_of(process_gone("boom.sh.pid"), nothing_at("out.glb"))),
     Run(["convert", "in.fbx", "out.glb"], 1, "", "error: process exited with code 3\n", env=blender("three.sh")),
     setup(mark_time),
     Run(["convert", "in.fbx", "out.glb", "--timeout", "1"], 1, "", "error: timed out\n", env=blender("sleeper.sh"),
         check=took_between("sleeper.sh.start", 5.0, 60.0)))

case("convert through Blender into new folders, and its failures",
     setup(TOUCH_FBX, write("out/y.glb", "old"), script("silent.sh", "exit 0\n"),
           script("sleeper.sh", 'date +%s.%N > "$0.start"\nsleep 300 &\necho $! > "$0.pid"\nsleep 300\n')),
     Run(["convert", "in.fbx", "out/sub/x.glb", "--json"], 0,
         '{"ok":true,"route":"blender","error":"","output":"out/sub/x.glb"}\n', "",
         env={"TWK_BLENDER": FAKE_BLENDER},
         check=file_text("out/sub/x.glb", "fake")),
     Run(["convert", "in.fbx", "out/y.glb", "--overwrite", "--json"], 1,
         '{"ok":false,"route":"blender","error":"Blender finished but wrote no output","output":"out/y.glb"}\n', "",
         env=blender("silent.sh"), check=file_text("out/y.glb", "old")),
     setup(mark_time),
     Run(["convert", "in.fbx", "out/z.glb", "--timeout", "1", "--json"], 1,
         '{"ok":false,"route":"blender","error":"timed out","output":"out/z.glb"}\n', "", env=blender("sleeper.sh"),
         check=all_of(took_between("sleeper.sh.start", 5.0, 60.0),
                      process_gone("sleeper.sh.pid", unless_stopped_first=True),
                      nothing_at("out/z.glb"))),
     Run(["convert", "in.fbx", "out/w.glb", "--json"], 1,
         json.dumps({"ok": False, "route": "blender", "error": NO_BLENDER, "output": "out/w.glb"},
                    separators=(",", ":")) + "\n", ""))

# An OBJ as other tools write it: a number that does not print in six digits, groups that
# switch material, a group that keeps the material of the one before, a quad.
GROUPS_OBJ = ("v 1234567 0.3333333 -0.25\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 1\nvt 0.25 0.5\n"
              "g a\nusemtl red\nf 1/1/1 2/1/1 3/1/1\nusemtl blue\nf 1 3 4\ng b\nf 2 3 4\nf 1 2 3 4\n")


def obj_written(path, mtl, groups, triangles):
    def check(work):
        body = driver.obj_lines(os.path.join(work, path))
        driver.obj_lines(os.path.join(work, mtl))
        if body[:2] != ["# Tarnwick", "mtllib " + os.path.basename(mtl)]:
            raise AssertionError(f"{path} starts {body[:2]}")
        got = [l for l in body if l.startswith(("g ", "usemtl "))]
        if got != groups:
            raise AssertionError(f"{path}: group lines {got}, expected {groups}")
        faces = [l for l in body if l.startswith("f ")]
        numbers = [int(corner.split("/")[0]) for face in faces for corner in face.split()[1:]]
        if len(faces) != triangles or numbers != list(range(1, 3 * triangles + 1)):
            raise AssertionError(f"{path}: faces {faces}")
        if "v 1.23457e+06 0.333333 -0.25" not in body:
            raise AssertionError(f"{path}: no line 'v 1.23457e+06 0.333333 -0.25'")

    return check


case("convert writes OBJ with CR LF, the reader's groups and fixed numbers",
     setup(write("in.obj", GROUPS_OBJ)),
     Run(["convert", "in.obj", "out/a.obj"], 0, "converted in.obj -> out/a.obj (native)\n",
         check=all_of(obj_written("out/a.obj", "out/a.mtl",
                                  ["g a", "usemtl red", "g a", "usemtl blue", "g b", "usemtl blue"], 5),
                      file_text("out/a.mtl", "newmtl blue\r\nKd 0.7 0.7 0.7\r\n\r\nnewmtl red\r\nKd 0.7 0.7 0.7\r\n\r\n"))))
case("convert refuses a backslash climb and reports a folder it cannot create",
     setup(write("in.obj", GROUPS_OBJ), write("plain", "x")),
     Run(["convert", "in.obj", "out\\..\\x.obj"], 1, "", "error: unsafe output path\n",
         check=only_files("in.obj", "plain")),
     Run(["convert", "in.obj", "plain/sub/a.obj"], 1, "", "error: cannot create plain/sub: Not a directory\n",
         check=only_files("in.obj", "plain")),
     Run(["convert", "in.obj", "plain/a.glb"], 1, "", "error: cannot create plain: Not a directory\n",
         check=only_files("in.obj", "plain")))


def inspect_error(message):
    return json_line(["file", "type", "bytes", "ok", "warnings", "errors"], ok=False, warnings=[], errors=[message])


case("inspect of a malformed OBJ gives the reader's message",
     setup(write("index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n# c\nf 1 2 9\n"),
           write("texture.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/2 2/2 3/2\n"),
           write("vonly.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"),
           write("wrap.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 4294967297 2 3\n"), many_triangles),
     Run(["inspect", "--json", "index.obj"], 1, inspect_error("line 5: vertex index out of range")),
     Run(["inspect", "--json", "texture.obj"], 1, inspect_error("line 5: attribute index out of range")),
     Run(["inspect", "--json", "vonly.obj"], 1, inspect_error("no geometry in vonly.obj")),
     Run(["inspect", "--json", "wrap.obj"], 1, inspect_error("line 4: vertex index out of range")),
     Run(["inspect", "--json", "big.obj"], 1, inspect_error("OBJ exceeds the triangle limit")))

# Two groups with materials outside the palette; uvs and normals that survive the uv flip exactly.
PAIR_OBJ = ("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0.25 0.5\nvt 0.75 0.25\nvt 0.5 1\nvn 0 0 1\nvn 1 0 0\n"
            "g front\nusemtl red\nf 1/1/1 2/2/1 3/3/1\ng side\nusemtl blue\nf 1/1/2 3/2/2 4/3/2\nf 4/3/2 3/2/2 2/1/2\n")
PAIR_MESHES = [
    ("front", "red", [(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 0, 1)] * 3, [(0.25, 0.5), (0.75, 0.25), (0.5, 1)]),
    ("side", "blue", [(0, 0, 0), (0, 1, 0), (0, 0, 1), (0, 0, 1), (0, 1, 0), (1, 0, 0)], [(1, 0, 0)] * 6,
     [(0.25, 0.5), (0.75, 0.25), (0.5, 1), (0.5, 1), (0.75, 0.25), (0.25, 0.5)]),
]


def expected_gltf(meshes, uri=None):
    """The document and buffer the converter must write for these meshes (default palette row)."""
    bin_ = bytearray()
    views, accessors, nodes, gltf_meshes, materials = [], [], [], [], []

    def view(data, target):
        while len(bin_) % 4:
            bin_.append(0)
        views.append({"buffer": 0, "byteOffset": len(bin_), "byteLength": len(data), "target": target})
        bin_.extend(data)
        return len(views) - 1

    def accessor(v, kind, count, type_, lo=None, hi=None):
        a = {"bufferView": v, "componentType": kind, "count": count, "type": type_}
        if lo is not None:
            a["min"], a["max"] = lo, hi
        accessors.append(a)
        return len(accessors) - 1

    names = []
    for _, material, *_ in meshes:
        if material not in names:
            names.append(material)
    for name in names:
        materials.append({"name": name, "pbrMetallicRoughness": {
            "baseColorFactor": [0.699999988, 0.699999988, 0.699999988, 1], "metallicFactor": 0,
            "roughnessFactor": 0.899999976}, "doubleSided": True})
    for i, (name, material, positions, normals, uvs) in enumerate(meshes):
        floats = lambda rows: struct.pack(f"<{sum(len(r) for r in rows)}f", *[x for r in rows for x in r])
        p = accessor(view(floats(positions), GLTF["ArrayBuffer"]), GLTF["Float"], len(positions), "VEC3",
                     [min(c[k] for c in positions) for k in range(3)], [max(c[k] for c in positions) for k in range(3)])
        n = accessor(view(floats(normals), GLTF["ArrayBuffer"]), GLTF["Float"], len(normals), "VEC3")
        t = accessor(view(floats([(u, 1 - v) for u, v in uvs]), GLTF["ArrayBuffer"]), GLTF["Float"], len(uvs), "VEC2")
        x = accessor(view(struct.pack(f"<{len(positions)}I", *range(len(positions))), GLTF["ElementArrayBuffer"]),
                     GLTF["UnsignedInt"], len(positions),
                     "SCALAR")
        gltf_meshes.append({"name": name, "primitives": [{"attributes": {"POSITION": p, "NORMAL": n, "TEXCOORD_0": t},
                                                          "indices": x, "mode": GLTF["Triangles"],
                                                          "material": names.index(material)}]})
        nodes.append({"name": name, "mesh": i})
    while len(bin_) % 4:
        bin_.append(0)
    buffer = {"byteLength": len(bin_)}
    if uri:
        buffer["uri"] = uri
    doc = {"asset": {"version": "2.0", "generator": "Tarnwick convert"}, "scene": 0,
           "scenes": [{"name": "scene", "nodes": list(range(len(nodes)))}], "nodes": nodes, "meshes": gltf_meshes,
           "materials": materials, "buffers": [buffer], "bufferViews": views, "accessors": accessors}
    return doc, bytes(bin_)


def same_document(path, text, expected):
    if "0.699999988" not in text:
        raise AssertionError(f"{path}: no 0.699999988 in the JSON")
    got = json.loads(text)
    if json.dumps(got) != json.dumps(expected):
        raise AssertionError(f"{path}: document\n{json.dumps(got)}\nexpected\n{json.dumps(expected)}")
    if any(v["byteOffset"] % 4 for v in got["bufferViews"]):
        raise AssertionError(f"{path}: a byteOffset is not a multiple of 4")


def glb_exactly(path, meshes):
    def check(work):
        data = open(os.path.join(work, path), "rb").read()
        magic, version, total, j, kind = struct.unpack("<4sIII4s", data[:20])
        if magic != b"glTF" or version != 2 or kind != b"JSON" or j % 4:
            raise AssertionError(f"{path}: header {data[:20]!r}")
        text = data[20:20 + j].decode("utf-8")
        b, bin_kind = struct.unpack("<I4s", data[20 + j:28 + j])
        padding = len(text) - len(text.rstrip(" "))
        if bin_kind != b"BIN\0" or total != 28 + j + b or total != len(data) or padding > 3 or "\n" in text:
            raise AssertionError(f"{path}: chunks J={j} B={b} total={total} size={len(data)}")
        doc, bin_ = expected_gltf(meshes)
        same_document(path, text.rstrip(" "), doc)
        if data[28 + j:] != bin_:
            raise AssertionError(f"{path}: BIN chunk differs from the expected positions, normals, uvs and indices")

    return check


def gltf_exactly(path, bin_name, meshes):
    def check(work):
        text = open(os.path.join(work, path), "rb").read().decode("utf-8")
        doc, bin_ = expected_gltf(meshes, bin_name)
        if "\r" in text or text.endswith("\n"):
            raise AssertionError(f"{path}: CR or a final LF")
        same_document(path, text, doc)
        data = open(os.path.join(work, os.path.dirname(path), bin_name), "rb").read()
        if len(data) != doc["buffers"][0]["byteLength"] or data != bin_:
            raise AssertionError(f"{bin_name}: {len(data)} bytes, not the expected buffer")

    return check


def same_obj_body(a, b):
    def check(work):
        first, second = (driver.obj_lines(os.path.join(work, p)) for p in (a, b))
        if first[2:] != second[2:]:
            raise AssertionError(f"{a} and {b} differ after the header")
        if open(os.path.join(work, a[:-3] + "mtl"), "rb").read() != open(os.path.join(work, b[:-3] + "mtl"),
                                                                           "rb").read():
            raise AssertionError("the material libraries differ")

    return check


PAIR_COUNTS = json_line(ok=True, vertices=9, triangles=3, errors=[])
case("convert OBJ to exact glTF and GLB and back",
     setup(write("in.obj", PAIR_OBJ)),
     Run(["convert", "in.obj", "out/a.glb"], 0, "converted in.obj -> out/a.glb (native)\n",
         check=glb_exactly("out/a.glb", PAIR_MESHES)),
     Run(["convert", "in.obj", "out/b.gltf"], 0, "converted in.obj -> out/b.gltf (native)\n",
         check=all_of(gltf_exactly("out/b.gltf", "b.bin", PAIR_MESHES), nothing_at("out/textures"))),
     Run(["inspect", "--json", "in.obj"], 0, all_of(PAIR_COUNTS, json_line(objects=2))),
     Run(["inspect", "--json", "out/a.glb"], 0, all_of(PAIR_COUNTS, json_line(meshes=2, nodes=2, primitives=2))),
     Run(["inspect", "--json", "out/b.gltf"], 0, all_of(PAIR_COUNTS, json_line(meshes=2, nodes=2, primitives=2))),
     Run(["convert", "in.obj", "obj/direct.obj"], 0, "converted in.obj -> obj/direct.obj (native)\n"),
     Run(["convert", "out/a.glb", "obj/back.obj"], 0, "converted out/a.glb -> obj/back.obj (native)\n",
         check=same_obj_body("obj/direct.obj", "obj/back.obj")),
     Run(["convert", "out/b.gltf", "obj/text.obj"], 0, "converted out/b.gltf -> obj/text.obj (native)\n",
         check=same_obj_body("obj/direct.obj", "obj/text.obj")))


def gltf_text(name, doc):
    return write(name, json.dumps(dict({"asset": {"version": "2.0"}}, **doc)))


def chain(n, twice=False):
    nodes = [{"children": [i + 1, i + 1] if twice else [i + 1]} for i in range(n - 1)] + [{}]
    return {"scenes": [{"nodes": [0]}], "scene": 0, "nodes": nodes}


TRIANGLE_MESH = {"meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
                 "accessors": [{"componentType": GLTF["Float"], "count": 3, "type": "VEC3"}]}
case("inspect of crafted glTF files gives the reader's limits",
     setup(gltf_text("deep.gltf", chain(2000)), gltf_text("deeper.gltf", chain(100000)),
           gltf_text("wide.gltf", chain(60, twice=True)),
           gltf_text("huge.gltf", {"nodes": [{"mesh": 0}], "meshes": TRIANGLE_MESH["meshes"],
                                   "accessors": [{"componentType": GLTF["Float"], "count": 1e12, "type": "VEC3"}]}),
           gltf_text("draco.gltf", dict(TRIANGLE_MESH, nodes=[{"mesh": 0}],
                                        extensionsRequired=["KHR_draco_mesh_compression"])),
           gltf_text("transform.gltf", dict(TRIANGLE_MESH, nodes=[{"mesh": 0}],
                                            extensionsRequired=["KHR_texture_transform"]))),
     *(Run(["inspect", "--json", name], 1, json_line(ok=False, errors=[message]))
       for name, message in [("deep.gltf", "node hierarchy is too deep"), ("deeper.gltf", "node hierarchy is too deep"),
                             ("wide.gltf", "node hierarchy is too large"), ("huge.gltf", "accessor 0 is too large"),
                             ("draco.gltf", "document requires unsupported extension 'KHR_draco_mesh_compression'")]),
     Run(["inspect", "--json", "transform.gltf"], 0, json_line(ok=True, meshes=1, vertices=3, triangles=1)))

# The file of the project loader's first check, a saved project, and the loader's refusals.
CHECK_PROJECT = {"format": "twkproj", "version": 1.9, "zeta": 1, "building": {
    "params": {"seed": -1, "doors": 2.9},
    "specs": [{"pos": [0, 0, 0], "size": [1, 2, 3], "kind": "Sphere", "rotation": [1, 2]}]},
    "alpha": {"x": [1]}, "settings": {"texSeed": 4294967296, "foo": 1}}
SAVED_PROJECT = {"format": "twkproj", "version": 1, "meta": {
    "name": "North Barn", "created": "2024-05-01T10:00:00Z", "modified": "2024-05-02T11:30:00Z",
    "app": "Tarnwick 0.1.0"}, "building": {"params": {"preset": "garage"}, "specs": [
    {"name": "wall", "material": "wood", "kind": "box", "pos": [0, 1, 0], "size": [4, 2, 0.2]},
    {"name": "roof", "material": "roofing", "kind": "box", "pos": [0, 2.5, 0], "size": [4, 0.2, 3]}]},
    "graph": "{\"nodes\":[]}", "settings": {}}
SPEC = {"pos": [0, 0, 0], "size": [1, 1, 1]}


def project(name, base=CHECK_PROJECT, **members):
    return write(name, json.dumps(dict(base, **members)))


def only_error(pattern):
    def check(text):
        json_line(ok=False)(text)
        errors = json.loads(text)["errors"]
        if len(errors) != 1 or not re.fullmatch(pattern, errors[0]):
            raise AssertionError(f"errors {errors}, expected one matching {pattern!r}")

    return check


PROJECT_KEYS = ["file", "type", "bytes", "name", "preset", "parts", "hasGraph", "created", "modified", "ok",
                "warnings", "errors"]
case("inspect of projects reads what the project loader reads",
     setup(project("saved.twkproj", SAVED_PROJECT), project("check.twkproj"), project("graph.twkproj", graph="x"),
           project("number.twkproj", graph=5), project("full.twkproj", building={"specs": [SPEC] * 100000}),
           project("v3.twkproj", version=3), project("v1s.twkproj", version="1"),
           project("upper.twkproj", format="TWKPROJ"), project("array.twkproj", building=[]),
           project("over.twkproj", building={"specs": [SPEC] * 100001}),
           project("pos.twkproj", building={"specs": [{"pos": [1, 2], "size": [1, 1, 1]}]}),
           write("broken.twkproj", '{"format":')),
     Run(["inspect", "--json", "saved.twkproj"], 0, json_line(
         PROJECT_KEYS, type="twkproj", name="North Barn", preset="garage", parts=2, hasGraph=True,
         created="2024-05-01T10:00:00Z", modified="2024-05-02T11:30:00Z", ok=True, warnings=[], errors=[])),
     Run(["inspect", "--json", "check.twkproj"], 0, json_line(
         PROJECT_KEYS, name="Untitled", preset="modern-barn", parts=1, hasGraph=False, ok=True)),
     Run(["inspect", "--json", "graph.twkproj"], 0, json_line(hasGraph=True, ok=True)),
     Run(["inspect", "--json", "number.twkproj"], 0, json_line(hasGraph=False, ok=True)),
     Run(["inspect", "--json", "full.twkproj"], 0, json_line(parts=100000, ok=True)),
     *(Run(["inspect", "--json", name], 1, inspect_error(message))
       for name, message in [
           ("v3.twkproj", "this project was saved by a newer version (format v3); update Tarnwick to open it"),
           ("v1s.twkproj", "invalid project version"), ("upper.twkproj", "not a Tarnwick project"),
           ("array.twkproj", "project has no building section"), ("over.twkproj", "too many objects"),
           ("pos.twkproj", "object 'part' has a bad position or size")]),
     Run(["inspect", "--json", "broken.twkproj"], 1, only_error(r"invalid project file: .+")))


# ---- fs25 export (export / generate building --engine fs25) ----------------------------------

PRICE_INT = '<xs:element name="price" type="xs:int"/>'
PRICE_CAPPED = ('<xs:element name="price"><xs:simpleType><xs:restriction base="xs:int">'
                '<xs:maxInclusive value="5000"/></xs:restriction></xs:simpleType></xs:element>')


def game_install(folder="fs", capped=False):
    """A fake FS25 install at {root}/<folder>: data/, VERSION 1.2.0.0, placeable.xsd and vehicle.xsd
    (our own game-shaped schemas; with capped, placeable.xsd allows a price up to 5000 only)."""

    def step(work):
        base = os.path.join(os.path.dirname(work), folder)
        os.makedirs(os.path.join(base, "data"), exist_ok=True)
        os.makedirs(os.path.join(base, "shared/xml/schema"), exist_ok=True)
        with open(os.path.join(base, "VERSION"), "w", newline="") as f:
            f.write("1.2.0.0")
        for xsd in ("placeable.xsd", "vehicle.xsd"):
            text = open(os.path.join(SCHEMAS, xsd), encoding="utf-8").read()
            if capped and xsd == "placeable.xsd":
                text = text.replace(PRICE_INT, PRICE_CAPPED)
            with open(os.path.join(base, "shared/xml/schema", xsd), "w", encoding="utf-8", newline="") as f:
                f.write(text)

    return step


def files_exactly(folder, *names):
    def check(work):
        have = sorted(walk(os.path.join(work, folder)))
        if have != sorted(names):
            raise AssertionError(f"{folder} holds {have}, expected {sorted(names)}")

    return check


def export_json(ok, files, issues, error="", format="glb"):
    """stdout of export --json: the members in order, issues as (severity, text) pairs; a text that is
    a compiled pattern must match."""

    def check(text):
        doc = json.loads(text)
        if list(doc.keys()) != ["ok", "engine", "format", "error", "files", "issues"]:
            raise AssertionError(f"keys {list(doc.keys())}")
        want = {"ok": ok, "engine": "fs25", "format": format, "error": error, "files": files}
        for key, value in want.items():
            if doc[key] != value:
                raise AssertionError(f"{key} = {doc[key]!r}, expected {value!r}")
        got = [(i["severity"], i["text"]) for i in doc["issues"]]
        if len(got) != len(issues) or not all(
                g[0] == w[0] and (w[1].fullmatch(g[1]) if isinstance(w[1], re.Pattern) else g[1] == w[1])
                for g, w in zip(got, issues)):
            raise AssertionError(f"issues {got}, expected {issues}")

    return check


def text_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n") or b"\r" in data:
        raise AssertionError(f"{path}: not LF-ended lines")
    return data.decode("utf-8").split("\n")[:-1]


def xml_lines(path, count, **at):
    """The file has count LF-ended lines; at maps "l<number>" (1-based) to the exact line."""

    def check(work):
        got = text_lines(os.path.join(work, path))
        if len(got) != count:
            raise AssertionError(f"{path} has {len(got)} lines, expected {count}")
        for key, value in at.items():
            value = value.replace("{root}", os.path.dirname(work))
            if got[int(key[1:]) - 1] != value:
                raise AssertionError(f"{path} line {key[1:]} is {got[int(key[1:]) - 1]!r}, expected {value!r}")

    return check


def nodes_by_name(gltf):
    return {n.get("name"): n for n in gltf["nodes"]}


def translation_near(node, want):
    got = node.get("translation", [0, 0, 0])
    return all(abs(a - b) <= 0.001 for a, b in zip(got, want))


def placeable_scene(path, name):
    def check(work):
        gltf = glb_json(os.path.join(work, path))
        nodes = nodes_by_name(gltf)
        root = gltf["nodes"][gltf["scenes"][gltf.get("scene", 0)]["nodes"][0]]
        children = [gltf["nodes"][c]["name"] for c in root.get("children", [])]
        want = ["01_clearAreas", "02_levelAreas", "03_indoorAreas", "04_testAreas", "05_tipOcclusionUpdateAreas",
                f"{name}_LOD0", f"{name}_LOD1", f"{name}_LOD2", f"{name}_collision"]
        if children != want:
            raise AssertionError(f"root children {children}")
        start = nodes["clearAreaStart01"]
        if [gltf["nodes"][c]["name"] for c in start.get("children", [])] != ["clearAreaWidth01", "clearAreaHeight01"]:
            raise AssertionError(f"clearAreaStart01 children {start.get('children')}")
        for node, where in (("clearAreaStart01", (-5, 0, -6)), ("clearAreaWidth01", (10, 0, 0)),
                            ("clearAreaHeight01", (0, 0, 12)), ("levelAreaWidth01", (11, 0, 0)),
                            ("indoorAreaWidth01", (8.4, 0, 0)), ("testAreaEnd01", (10, 5.572, 12)),
                            ("tipOcclusionUpdateAreaEnd01", (10, 5.072, 12))):
            if not translation_near(nodes[node], where):
                raise AssertionError(f"{node} at {nodes[node].get('translation')}, expected {where}")

    return check


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def fs25_number(value):
    text = f"{value:.3f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def trailer_scene(glb, xml, name):
    """Helpers at the attachment parts; size, centre of mass and mass of the XML from the POSITION
    bounds of the part nodes under <name>_LOD0, with 32-bit arithmetic."""

    def check(work):
        gltf = glb_json(os.path.join(work, glb))
        nodes = nodes_by_name(gltf)
        for helper, part in (("01_attacherJoint", "attach_hitch"), ("02_wheelLeft", "attach_wheelLeft"),
                             ("03_wheelRight", "attach_wheelRight")):
            if nodes[helper].get("translation") != nodes[part].get("translation"):
                raise AssertionError(f"{helper} at {nodes[helper].get('translation')}, {part} at "
                                     f"{nodes[part].get('translation')}")
        if not translation_near(nodes["01_attacherJoint"], (0, 0.87, 3.6)) or \
                not translation_near(nodes["02_wheelLeft"], (-1.02, 0.36, -0.54)):
            raise AssertionError("attachment helpers moved")
        lo, hi = [float("inf")] * 3, [float("-inf")] * 3
        for c in nodes[f"{name}_LOD0"]["children"]:
            for prim in gltf["meshes"][gltf["nodes"][c]["mesh"]]["primitives"]:
                acc = gltf["accessors"][prim["attributes"]["POSITION"]]
                lo = [min(a, f32(b)) for a, b in zip(lo, acc["min"])]
                hi = [max(a, f32(b)) for a, b in zip(hi, acc["max"])]
        width, length, height = f32(hi[0] - lo[0]), f32(hi[2] - lo[2]), hi[1]
        mass = f32(f32(f32(length * width) * height) * 20.0)
        got = text_lines(os.path.join(work, xml))
        want = {12: "        <category>trailers</category>",
                17: f"        <filename>vehicles/{name}/{name}.i3d</filename>",
                18: f'        <size width="{fs25_number(width)}" length="{fs25_number(length)}" '
                    f'height="{fs25_number(height)}"/>',
                20: f'            <component centerOfMass="0 {fs25_number(f32(height * f32(0.3)))} 0" '
                    f'solverIterationCount="10" mass="{max(int(mass), 200)}"/>',
                47: '        <i3dMapping id="attacherJoint" node="0>0" />',
                48: '        <i3dMapping id="wheelLeft" node="0>1" />',
                49: '        <i3dMapping id="wheelRight" node="0>2" />'}
        if len(got) != 51:
            raise AssertionError(f"{xml} has {len(got)} lines")
        for number, line in want.items():
            if got[number - 1] != line:
                raise AssertionError(f"{xml} line {number} is {got[number - 1]!r}, expected {line!r}")

    return check


def next_steps(path, **at):
    return xml_lines(path, 26, **at)


def first_vertex(path):
    for line in open(path, encoding="utf-8"):
        if line.startswith("v "):
            return [float(v) for v in line.split()[1:4]]
    raise AssertionError(f"{path} has no vertex")


def same_file_bytes(a, b):
    def check(work):
        if open(os.path.join(work, a), "rb").read() != open(os.path.join(work, b), "rb").read():
            raise AssertionError(f"{a} and {b} differ")

    return check


def vertices_doubled(big, small):
    def check(work):
        x, y = first_vertex(os.path.join(work, big)), first_vertex(os.path.join(work, small))
        if not all(abs(a - 2 * b) < 1e-4 for a, b in zip(x, y)):
            raise AssertionError(f"first vertex {x} is not twice {y}")

    return check


def manifest_mesh(path, mesh):
    def check(work):
        doc = json.loads(open(os.path.join(work, path), "rb").read().decode("utf-8"))
        if doc["mesh"] != mesh:
            raise AssertionError(f"mesh {doc['mesh']!r}")

    return check


G_FILES = ["f/g.glb", "f/placeables/g/g.xml", "f/FS25_NEXT_STEPS.txt"]
GARAGE_MESH = "216 triangles, 32 nodes, 7 materials"
GARAGE_GLTF = "glTF valid: 216 triangles, 7 materials, 0 textures"
NO_GAME = "FS25 install not found: XML was not validated against the game's schema"
G_I3D = "i3d not found (f/placeables/g/g.i3d): create it with the GIANTS tools; i3dMapping paths were not verified"
G_ARGS = ["export", "--engine", "fs25", "--preset", "garage", "--output", "f", "--name", "g", "--title", "A&B",
          "--price", "999", "--json"]
G_ISSUES = [("info", GARAGE_MESH), ("info", "root element <placeable> type=simplePlaceable"), ("warning", NO_GAME),
            ("warning", G_I3D), ("info", GARAGE_GLTF)]
G_XML = dict(l5="        <name>A&amp;B</name>", l6="        <image>placeables/g/store_g.png</image>",
             l7="        <price>999</price>", l8="        <dailyUpkeep>1</dailyUpkeep>")
case("fs25 export of a placeable",
     Run(G_ARGS, 0, export_json(True, G_FILES, G_ISSUES), "",
         check=all_of(files_exactly("f", "g.glb", "placeables/g/g.xml", "FS25_NEXT_STEPS.txt"),
                      same_bytes("f/placeables/g/g.xml", "fs25_g.xml"), placeable_scene("f/g.glb", "g"),
                      next_steps("f/FS25_NEXT_STEPS.txt",
                                 l1="FS25 next steps for 'g' (placeable)",
                                 l15="  4. Run:  Tarnwick.CLI fs25 check <the xml> --mod-root <your mod folder>",
                                 l21="  FS25:                    not found",
                                 l22="  GIANTS Editor:           not found (download from the GIANTS Developer "
                                     "Network)",
                                 l23="  GIANTS Blender exporter: not found"))))


def capped_failure():
    """The export against the capped schema: failed validation, every file listed, and the schema's
    line 8 message exactly as xmllint words it for the written XML (a stdout check and a file check)."""
    seen = {}

    def out(text):
        doc = json.loads(text)
        export_json(False, G_FILES, [
            ("info", GARAGE_MESH), ("info", "root element <placeable> type=simplePlaceable"), ("warning", G_I3D),
            ("error", re.compile(r"FS25 XML: does not match placeable\.xsd: line 8: .+")), ("info", GARAGE_GLTF)],
            error="exported file failed validation")(text)
        seen["text"] = next(i["text"] for i in doc["issues"] if i["severity"] == "error")

    def files(work):
        files_exactly("f", "g.glb", "placeables/g/g.xml", "FS25_NEXT_STEPS.txt")(work)
        schema = os.path.join(os.path.dirname(work), "capped/shared/xml/schema/placeable.xsd")
        proc = subprocess.run(["xmllint", "--noout", "--schema", schema, "f/placeables/g/g.xml"], cwd=work,
                              capture_output=True, text=True)
        found = re.search(r"^f/placeables/g/g\.xml:8: .*?Schemas validity error : (.*)$", proc.stderr, re.M)
        if not found or seen["text"] != "FS25 XML: does not match placeable.xsd: line 8: " + found.group(1):
            raise AssertionError(f"{seen['text']!r} against xmllint's {proc.stderr!r}")

    return out, files


CAPPED_OUT, CAPPED_FILES = capped_failure()
FOUND_TOOLS = {"TWK_FS25_DIR": "{root}/fs", "TWK_GIANTS_EDITOR": "{root}/GE.exe"}
HOME_ADDON = "home/.config/blender/4.2/scripts/addons/io_export_i3d"
case("fs25 export with the install and the tools found",
     setup(game_install(), write("GE.exe", "", True), mkdir(HOME_ADDON, True)),
     Run(G_ARGS, 0, export_json(True, G_FILES, [
         ("info", GARAGE_MESH), ("info", "root element <placeable> type=simplePlaceable"),
         ("info", "valid against placeable.xsd (FS25 1.2.0.0)"), ("warning", G_I3D), ("info", GARAGE_GLTF)]), "",
         env=dict(FOUND_TOOLS, APPDATA=""),
         check=next_steps("f/FS25_NEXT_STEPS.txt", l21="  FS25:                    {root}/fs  (version 1.2.0.0)",
                          l22="  GIANTS Editor:           {root}/GE.exe",
                          l23="  GIANTS Blender exporter: {root}/" + HOME_ADDON)),
     setup(game_install("capped", capped=True)),
     Run(G_ARGS[:-5] + ["--json", "--overwrite"], 1, CAPPED_OUT, "", env={"TWK_FS25_DIR": "{root}/capped"},
         check=CAPPED_FILES))

TR_ARGS = ["export", "--engine", "fs25", "--preset", "service-trailer", "--kind", "trailer", "--name", "tr", "--json"]
TR_LINE8 = "  * vehicles/tr/tr.xml   vehicle template (valid against the game's XSD when the install was found)"
case("fs25 export of a trailer",
     Run(TR_ARGS + ["--output", "t"], 0, json_line(ok=True, engine="fs25", format="glb", error="",
                                                   files=["t/tr.glb", "t/vehicles/tr/tr.xml", "t/FS25_NEXT_STEPS.txt"]),
         "", check=all_of(files_exactly("t", "tr.glb", "vehicles/tr/tr.xml", "FS25_NEXT_STEPS.txt"),
                          trailer_scene("t/tr.glb", "t/vehicles/tr/tr.xml", "tr"),
                          next_steps("t/FS25_NEXT_STEPS.txt", l8=TR_LINE8))),
     Run(TR_ARGS + ["--output", "big", "--scale", "1000"], 0, None, "",
         check=driver.file_holds("big/vehicles/tr/tr.xml", 'mass="2147483647"')),
     Run(["export", "--engine", "fs25", "--preset", "service-trailer", "--kind", "Trailer", "--output", "bad",
          "--name", "tr"], 1, "", "error: unknown FS25 kind 'Trailer' (placeable, trailer)\n", check=nothing_at("bad")))

MANIFEST = ('{\r\n  "target": "fs25",\r\n  "stage": "intermediate",\r\n  "units": "metres",\r\n  "upAxis": "Y",\r\n'
            '  "mesh": "g.obj",\r\n  "collision": "g_collision.obj",\r\n  "lodTriangles": [102, 66, 24],\r\n'
            '  "bounds": {"min": [-4.5, 0, -5.5], "max": [4.5, 5.0718, 5.5]},\r\n'
            '  "next": "Import OBJ into Blender, export with the GIANTS I3D exporter, then author placeable XML."\r\n'
            '}\r\n')
S_ARGS = ["export", "--engine", "fs25", "--format", "obj", "--preset", "garage", "--name", "g", "--json"]
S_FILES = ["g.obj", "g.mtl", "g_collision.obj", "g_fs25.json", "g.glb", "placeables/g/g.xml", "FS25_NEXT_STEPS.txt"]
# The stage writes the collision mesh through the OBJ writer, so its g_collision.mtl lies beside it too,
# though the export's plan does not list it.
S_ON_DISK = S_FILES + ["g_collision.mtl"]
case("fs25 export of the obj stage",
     Run(S_ARGS + ["--output", "s"], 0,
         json_line(ok=True, engine="fs25", format="obj", error="", files=["s/" + f for f in S_FILES]), "",
         check=all_of(files_exactly("s", *S_ON_DISK), file_text("s/g_fs25.json", MANIFEST))),
     Run(S_ARGS + ["--output", "s"], 1, json_line(ok=False, error="output exists: g.obj (use overwrite)"), "",
         check=file_text("s/g_fs25.json", MANIFEST)),
     Run(S_ARGS + ["--output", "s2", "--scale", "2"], 0, None, "",
         check=all_of(file_text("s2/g_fs25.json", MANIFEST), vertices_doubled("s2/g.obj", "s/g.obj"))),
     Run(S_ARGS[:-3] + ["--name", "g\tx", "--json", "--output", "tab"], 2,
         '{"ok":false,"error":"--name must not contain control characters"}\n', "", check=nothing_at("tab")),
     Run(S_ARGS[:-3] + ["--name", "g x", "--json", "--output", "sp"], 0, None, "",
         check=manifest_mesh("sp/g x_fs25.json", "g x.obj")))

# generate building names the export after the output folder (an explicit --name gives way) and
# exports obj for fs25 unless a format is given.
case("generate building --engine fs25 writes the same package",
     Run(["generate", "building", "--preset", "garage", "--engine", "fs25", "--output", "out/g", "--name", "x",
          "--title", "A&B", "--price", "999", "--json"], 0, json_line(ok=True, engine="fs25", output="out/g"), "",
         check=all_of(files_exactly("out/g", *S_ON_DISK), same_bytes("out/g/placeables/g/g.xml", "fs25_g.xml"),
                      file_text("out/g/g_fs25.json", MANIFEST))))

# ---- fs25 tools, build-i3d and stage, as a user on a bare home runs them ------------------------

BARE = {"APPDATA": ""}  # the add-on folder then lies under HOME/.config, as on a plain Linux desktop
KEYS = ["gameDir", "gameVersion", "schemaDir", "sdkDir", "giantsEditor", "blenderExporter", "blender", "modsDir"]
G_STEAM = "{root}/lib3/steamapps/common/Farming Simulator 25"
CHAIN_ADDON = "home/.config/blender/4.2/scripts/addons/io_export_I3D"


def tools_json(**values):
    """The exact --json line of fs25 tools ("{root}" is the case folder, as in every expected text)."""
    return json.dumps({k: values.get(k, "") for k in KEYS}, separators=(",", ":")) + "\n"


def steam_chain(work):
    root = os.path.dirname(work)
    write("home/.local/share/Steam/steamapps/libraryfolders.vdf",
          '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"' + root + '/lib2"\n\t}\n}\n', True)(work)
    write("lib2/steamapps/libraryfolders.vdf",
          '"libraryfolders"\n{\n\t"1"\n\t{\n\t\t"path"\t\t"' + root + '/lib3"\n\t}\n}\n', True)(work)
    game = "lib3/steamapps/common/Farming Simulator 25"
    mkdir(game + "/data", True)(work)
    mkdir(game + "/shared/xml/schema", True)(work)
    write(game + "/VERSION", "1.4.0.0\r\n", True)(work)

CHAIN = dict(BARE, TWK_BLENDER=FAKE_BLENDER)
case("fs25 tools through chained Steam libraries",
     setup(steam_chain),
     Run(["fs25", "tools", "--json"], 0, tools_json(gameDir=G_STEAM, gameVersion="1.4.0.0",
                                                    schemaDir=G_STEAM + "/shared/xml/schema", blender=FAKE_BLENDER),
         "", env=CHAIN),
     setup(mkdir("lib3/steamapps/common/Farming Simulator 25/sdk/xmlDoku", True),
           mkdir("home/Documents/My Games/FarmingSimulator2025/mods", True), mkdir(CHAIN_ADDON, True),
           write("GE.exe", "", True)),
     Run(["fs25", "tools", "--json"], 0, tools_json(
         gameDir=G_STEAM, gameVersion="1.4.0.0", schemaDir=G_STEAM + "/shared/xml/schema", sdkDir=G_STEAM + "/sdk",
         giantsEditor="{root}/GE.exe", blenderExporter="{root}/" + CHAIN_ADDON, blender=FAKE_BLENDER,
         modsDir="{root}/home/Documents/My Games/FarmingSimulator2025/mods"), "",
         env=dict(CHAIN, TWK_GIANTS_EDITOR="{root}/GE.exe")))
case("fs25 tools: add-on depth, named installs, Program Files",
     setup(mkdir("home/.config/blender/a/b/c/d/e/io_export_i3d", True)),
     Run(["fs25", "tools", "--json"], 0, tools_json(), "", env=BARE),
     setup(mkdir("home/.config/blender/a/b/c/d/io_export_i3d", True)),
     Run(["fs25", "tools", "--json"], 0,
         tools_json(blenderExporter="{root}/home/.config/blender/a/b/c/d/io_export_i3d"), "", env=BARE),
     setup(mkdir("nodata/data", True), game_install()),
     Run(["fs25", "tools", "--json"], 0,
         tools_json(blenderExporter="{root}/home/.config/blender/a/b/c/d/io_export_i3d"), "",
         env=dict(BARE, TWK_FS25_DIR="{root}/nodata")),
     Run(["fs25", "tools", "--json"], 0, tools_json(
         gameDir="{root}/fs", gameVersion="1.2.0.0", schemaDir="{root}/fs/shared/xml/schema",
         blenderExporter="{root}/home/.config/blender/a/b/c/d/io_export_i3d"), "",
         env=dict(BARE, TWK_FS25_DIR="{root}/fs")))
PF = "C:/Program Files (x86)/Farming Simulator 2025"
case("fs25 tools never takes a Program Files folder of the current folder",
     setup(mkdir(PF + "/data"), mkdir(PF + "/shared/xml/schema")),
     Run(["fs25", "tools", "--json"], 0, tools_json(), "", env=BARE),
     setup(mkdir("home/.wine/drive_c/Program Files (x86)/Farming Simulator 2025/data", True),
           mkdir("home/.wine/drive_c/Program Files (x86)/Farming Simulator 2025/shared/xml/schema", True)),
     Run(["fs25", "tools", "--json"], 0, tools_json(
         gameDir="{root}/home/.wine/drive_c/Program Files (x86)/Farming Simulator 2025",
         schemaDir="{root}/home/.wine/drive_c/Program Files (x86)/Farming Simulator 2025/shared/xml/schema"), "",
         env=BARE))


def blender_and_child_gone(work):
    """Both pids the fake wrote are gone; a fake that the 5 s time-out stopped before it wrote
    them (a machine too busy to get that far) has started nothing to end."""
    path = os.path.join(os.path.dirname(work), "child.txt")
    if not os.path.exists(path):
        return
    with open(path) as f:
        pids = [int(p) for p in f.read().split()]
    if not all(twk_wait.process_gone(p) for p in pids):
        raise AssertionError(f"processes {pids} still run")


def took(low, high):
    start = {}

    def begin(work):
        import time
        start["t"] = time.monotonic()

    def end(work):
        import time
        spent = time.monotonic() - start["t"]
        if not low <= spent <= high:
            raise AssertionError(f"took {spent:.1f} s")

    return begin, end


I3D_ADDON = dict(BARE, TWK_BLENDER=FAKE_BLENDER, TWK_FAKE_BLENDER_LOG="{root}/args.txt")
T_BEGIN, T_END = took(4.5, 60)  # the 5 s time-out, far below the fake's own 300 s
BUILD = ["fs25", "build-i3d", "{root}/in.glb", "--out"]
case("fs25 build-i3d with the fake exporter's outcomes",
     setup(write("in.glb", "glb", True)),
     Run(BUILD + ["{root}/o/x.i3d"], 1, "", "error: GIANTS Blender I3D exporter add-on not found (see docs/TOOLS.md)\n",
         env=BARE),
     setup(mkdir(CHAIN_ADDON, True)),
     Run(BUILD + ["{root}/o/x.i3d"], 1, "", "error: Blender not found (install it or set TWK_BLENDER)\n", env=BARE),
     Run(BUILD + ["{root}/o/x.i3d"], 0, "wrote {root}/o/x.i3d (+ .shapes)\n", "", env=I3D_ADDON,
         check=lambda work: blender_saw("twk_blender_i3d.py", "--in", os.path.dirname(work) + "/in.glb", "--out",
                                         os.path.dirname(work) + "/o/x.i3d")(work)),
     Run(BUILD + ["{root}/o/x.i3d"], 1, "", "error: output exists (use overwrite): {root}/o/x.i3d\n", env=I3D_ADDON),
     setup(lambda work: os.remove(os.path.join(os.path.dirname(work), "o/x.i3d"))),
     Run(BUILD + ["{root}/o/x.i3d"], 1, "", "error: output exists (use overwrite): {root}/o/x.i3d\n", env=I3D_ADDON),
     Run(BUILD + ["{root}/o/x.i3d", "--overwrite"], 0, "wrote {root}/o/x.i3d (+ .shapes)\n", "", env=I3D_ADDON),
     Run(BUILD + ["{root}/o/x.obj"], 1, "", "error: output must be a safe path ending in .i3d\n", env=I3D_ADDON),
     Run(BUILD + ["{root}/o/../x.i3d"], 1, "", "error: output must be a safe path ending in .i3d\n", env=I3D_ADDON),
     Run(BUILD + ["{root}/o/Y.I3D"], 0, "wrote {root}/o/Y.I3D (+ .shapes)\n", "", env=I3D_ADDON),
     Run(["fs25", "build-i3d", "{root}/nope.glb", "--out", "{root}/o/z.i3d"], 1, "",
         "error: input not found: {root}/nope.glb\n", env=I3D_ADDON),
     Run(BUILD + ["{root}/o/s.i3d"], 1, "", "error: exporter finished but wrote no .i3d\n",
         env=dict(I3D_ADDON, TWK_FAKE_BLENDER_MODE="nothing")),
     Run(BUILD + ["{root}/o/s.i3d"], 1, "", "error: process exited with code 3\n",
         env=dict(I3D_ADDON, TWK_FAKE_BLENDER_MODE="exit3")),
     Run(BUILD + ["{root}/o/s.i3d"], 1, "", "error: boom\n", env=dict(I3D_ADDON, TWK_FAKE_BLENDER_MODE="error")),
     Run(BUILD + ["{root}/o/s.i3d", "--timeout", "1"], 1, "", "error: timed out\n", setup=T_BEGIN,
         env=dict(I3D_ADDON, TWK_FAKE_BLENDER_MODE="hang", TWK_FAKE_BLENDER_PIDS="{root}/child.txt"),
         check=all_of(T_END, blender_and_child_gone)))

STAGE = ["fs25", "stage", "--from", "{root}/exp", "--mod", "{root}/mod", "--name", "g"]


def change_sources(work):
    write("exp/placeables/g/g.xml", "<placeable>2</placeable>", True)(work)
    write("exp/placeables/g/sub/a.txt", "a2", True)(work)
    shutil.rmtree(os.path.join(os.path.dirname(work), "mod"))
    write("mod/placeables/g/sub/a.txt", "mine", True)(work)
    write("mod/placeables/g/extra.txt", "extra", True)(work)


def root_file(path, text):
    return lambda work: file_text(os.path.join("..", path), text)(work)


case("fs25 stage into a mod folder",
     setup(write("exp/placeables/g/g.xml", "<placeable/>", True), write("exp/placeables/g/sub/a.txt", "a", True),
           mkdir("mod", True), mkdir("empty", True), write("file", "", True), mkdir("exp/vehicles/g", True),
           write("exp/vehicles/g/g.xml", "<vehicle/>", True)),
     Run(STAGE, 0, "staged placeables/g into {root}/mod\n", "",
         check=all_of(root_file("mod/placeables/g/g.xml", "<placeable/>"), root_file("mod/placeables/g/sub/a.txt", "a"))),
     setup(change_sources),
     Run(STAGE, 1, "", "error: would overwrite {root}/mod/placeables/g/sub/a.txt (confirm overwrite to replace it)\n",
         check=all_of(lambda work: nothing_at("../mod/placeables/g/g.xml")(work),
                      root_file("mod/placeables/g/sub/a.txt", "mine"))),
     Run(STAGE + ["--overwrite"], 0, "staged placeables/g into {root}/mod\n", "",
         check=all_of(root_file("mod/placeables/g/g.xml", "<placeable>2</placeable>"),
                      root_file("mod/placeables/g/sub/a.txt", "a2"), root_file("mod/placeables/g/extra.txt", "extra"))),
     Run(STAGE[:-1] + ["../x"], 2, "", "error: invalid name\n"),
     Run(STAGE[:-1] + ["a..b"], 1, "", "error: unsafe relative folder\n"),
     Run(["fs25", "stage", "--from", "{root}/exp", "--mod", "{root}/mod/../mod", "--name", "g"], 1, "",
         "error: unsafe mod folder\n"),
     Run(["fs25", "stage", "--from", "{root}/exp", "--mod", "{root}/missing", "--name", "g"], 1, "",
         "error: mod folder does not exist: {root}/missing\n"),
     Run(["fs25", "stage", "--from", "{root}/exp", "--mod", "{root}/file", "--name", "g"], 1, "",
         "error: mod folder does not exist: {root}/file\n"),
     Run(["fs25", "stage", "--from", "{root}/empty", "--mod", "{root}/mod", "--name", "g"], 1, "",
         "error: nothing staged at {root}/empty/placeables/g\n"),
     Run(STAGE + ["--kind", "trailer"], 0, "staged vehicles/g into {root}/mod\n", "",
         check=root_file("mod/vehicles/g/g.xml", "<vehicle/>")))

if __name__ == "__main__":
    sys.exit(driver.main())
