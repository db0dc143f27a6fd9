#!/usr/bin/env python3
"""The asset browser in the panel host under the desktop test aids: thumbnails
start at most three at a time, every previewable file of the folder gets its
texture, and a double-click on a model's cell hands its meshes on. Run under
tests/tools/with_xvfb.sh:

    desk_asset_browser.py HOST"""
import os
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from desk_aids import check, finish, load_json, shots  # noqa: E402
import desk_aids  # noqa: E402

HOST = os.path.abspath(sys.argv[1])

CUBE = ("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
        "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
        "f 4 8 7\nf 4 7 3\nf 1 5 8\nf 1 8 4\nf 2 3 7\nf 2 7 6\n")


def write_png(path, width, height):
    """An RGB PNG of horizontal bands."""
    rows = b"".join(b"\x00" + bytes((y % 256, 90, 160)) * width for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def make_folder(d):
    os.makedirs(d)
    for i in range(10):
        write_png(os.path.join(d, "p%d.png" % i), 64, 48)
    write_png(os.path.join(d, "photo.png"), 4000, 3000)
    for name, size in (("a.dae", 1023), ("b.dae", 1024), ("c.dae", 1048576)):
        with open(os.path.join(d, name), "wb") as f:
            f.write(b"d" * size)
    with open(os.path.join(d, "x.fbx"), "wb") as f:
        f.write(b"Kaydara FBX Binary  \0")
    with open(os.path.join(d, "cube.obj"), "w") as f:
        f.write(CUBE)


def home_env(tmp):
    home = os.path.join(tmp, "home")
    for sub in ("home/.config", "tmp"):
        os.makedirs(os.path.join(tmp, sub), exist_ok=True)
    return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "TMPDIR": os.path.join(tmp, "tmp")}


def browser(doc):
    return doc["state"]["asset-browser"]


def main(tmp):
    d = os.path.join(tmp, "D")
    make_folder(d)
    env = home_env(tmp)
    env.update(shots(tmp, list(range(1, 31)) + [400], 400))
    # The scan is taken on frame 1 and the loading thumbnails before each of frames 396-400
    # (each of those frames starts the next ones, at most 3): the frames do not depend on
    # the machine's speed.
    waits = ["--call", "1:wait-scan"] + sum((["--call", "%d:wait-thumbs" % n] for n in range(396, 401)), [])
    rc, out, err = desk_aids.run(HOST, ["asset-browser", "--call", "0:scan:" + d] + waits, env, "", cwd=tmp)
    check(rc == 0, "the host exits 0 (%d: %s)" % (rc, err))
    folder = env["TWK_SHOT_DIR"]

    first = None
    for n in range(1, 31):
        state = browser(load_json(folder, n))
        loading = [i["name"] for i in state["items"] if i["thumbState"] == 1]
        check(len(loading) <= 3, "frame %d: at most 3 thumbnails load (%s)" % (n, loading))
        if first is None and state["items"]:
            first = (n, loading)
    check(first is not None and first[0] == 1, "the scan was taken on frame 1 (%s)" % (first,))
    if first:
        check(len(first[1]) == 3, "frame %d, the first with items, starts exactly 3: %s" % first)

    last = browser(load_json(folder, 400))
    check(last["status"] == "16 files", "status %r" % last["status"])
    previewable = ["p%d.png" % i for i in range(10)] + ["photo.png", "cube.obj"]
    states = {i["name"]: i["thumbState"] for i in last["items"]}
    check(all(states.get(n) == 2 for n in previewable), "frame 400: the 12 previewable items are ready: %s" % states)
    check(states.get("x.fbx") == 4 and all(states.get(n) == 3 for n in ("a.dae", "b.dae", "c.dae")),
          "x.fbx waits for Blender, the .dae files have none: %s" % states)
    made = [line for line in out.splitlines() if line.startswith("hook:makeTexture")]
    check(made == ["hook:makeTexture 160x160"] * 12, "12 thumbnails of 160x160 were made: %s" % made)

    # A second run: a double-click on cube.obj's cell, where frame 400 drew it.
    cube = [i for i in last["items"] if i["name"] == "cube.obj"]
    if not check(cube and cube[0]["rect"], "cube.obj's cell was drawn in frame 400"):
        return
    x, y, w, h = cube[0]["rect"]
    env = home_env(tmp)
    env.update({"TWK_FIXED_DT": "1", "TWK_EXIT_AFTER_FRAME": "160"})
    script = "100 move %.1f %.1f\n101 dblclick 0\n" % (x + w / 2, y + h / 2)
    waits = ["--call", "1:wait-scan", "--call", "130:wait-view"]  # the view that the double-click started
    rc, out, err = desk_aids.run(HOST, ["asset-browser", "--call", "0:scan:" + d] + waits, env, script, cwd=tmp)
    check(rc == 0, "the second run exits 0 (%d: %s)" % (rc, err))
    check("hook:showMeshes 1 meshes cube.obj" in out.splitlines(), "the double-click shows the cube: %r" % out)


with tempfile.TemporaryDirectory() as scratch:
    main(scratch)
sys.exit(finish())
