#!/usr/bin/env python3
"""Runs the node editor in the panel host under the desktop test aids and checks
its frame JSON, PNG dumps and hook lines. Run under tests/tools/with_xvfb.sh:

    desk_node_editor.py HOST

Each run gets a fresh temporary folder; the pointer positions of the scripted
runs come from frame_4.json of the plain run, which draws the same frames."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from desk_aids import check, finish, load, load_json, pixels_in, shots  # noqa: E402
import desk_aids  # noqa: E402

HOST = os.path.abspath(sys.argv[1])
HALL_TYPES = ["number.const"] * 2 + ["geo.walls", "geo.roof", "geo.doors", "geo.windows"] + ["geo.merge"] * 3 + \
    ["geo.validate", "geo.export"]
HALL_LINKS = ["1 0 3 0", "2 0 3 1", "1 0 4 0", "2 0 4 1", "3 0 7 0", "4 0 7 1", "7 0 8 0", "5 0 8 1", "8 0 9 0",
              "6 0 9 1", "9 0 10 0", "10 0 11 0"]


def run(tmp, args, env, script=None):
    return desk_aids.run(HOST, ["node-editor"] + args, env, script, tmp)


def editor(doc):
    return doc["state"]["node-editor"]


def links(state):
    return [line[5:] for line in state["graph"].splitlines() if line.startswith("link ")]


def inside(rect, outer):
    x, y, w, h = rect
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def gap(point, rect):
    """Distance from a point to a rect (0 inside)."""
    x, y, w, h = rect
    dx = max(x - point[0], 0, point[0] - (x + w))
    dy = max(y - point[1], 0, point[1] - (y + h))
    return (dx * dx + dy * dy) ** 0.5


def case_start(tmp):
    env = shots(os.path.join(tmp, "start"), [4], 5)
    rc, out, err = run(tmp, [], env)
    check(rc == 0, "node-editor run exits 0 (%d: %s)" % (rc, err))
    doc, (w, h, px) = load(env["TWK_SHOT_DIR"], 4)
    state = editor(doc)
    check([n["type"] for n in state["nodes"]] == HALL_TYPES, "the hall's 11 nodes in order: %s" %
          [n["type"] for n in state["nodes"]])
    check(links(state) == HALL_LINKS, "the hall's 12 links: %s" % links(state))
    check(state["undo"] == 0 and state["redo"] == 0, "nothing to undo")
    canvas = state["canvas"]
    check(all(inside(n["rect"], canvas) for n in state["nodes"]), "every node inside the canvas %s" % canvas)
    check(any(win["name"] == "Node Editor" for win in doc["windows"]), "the window is Node Editor")
    number = pixels_in(px, canvas, (255, 176, 32), 0)
    geometry = pixels_in(px, canvas, (0, 191, 166), 0)
    check(len(number) >= 5 and len(geometry) >= 5, "Number and Geometry pins are drawn (%d, %d pixels)" %
          (len(number), len(geometry)))
    check(out == "", "no hook lines (%r)" % out)
    return state


def free_point(state):
    """A canvas point at least 40 px from every node rect."""
    x, y, w, h = state["canvas"]
    best = None
    for py in range(int(y) + 50, int(y + h) - 50, 10):
        for pxx in range(int(x) + 50, int(x + w) - 50, 10):
            d = min(gap((pxx, py), n["rect"]) for n in state["nodes"])
            if d >= 40 and (best is None or d > best[0]):
                best = (d, pxx, py)
    return best[1], best[2]


def case_add_undo_redo(tmp, start):
    x, y = free_point(start)
    script = ("5 move %d %d\n6 click 1\n10 text cube\n14 clickitem Node Editor/  Cube\n20 key ctrl+z\n"
              "26 key ctrl+y\n" % (x, y))
    env = shots(os.path.join(tmp, "add"), [18, 24, 30], 30)
    rc, out, err = run(tmp, [], env, script)
    check(rc == 0, "the add-node run exits 0 (%d: %s)" % (rc, err))
    counts, undos = [], []
    for f in (18, 24, 30):
        state = editor(load_json(env["TWK_SHOT_DIR"], f))
        counts.append(len(state["nodes"]))
        undos.append(state["undo"])
    check(counts == [12, 11, 12], "12, 11, 12 nodes after add, undo, redo: %s" % counts)
    check(undos == [1, 0, 1], "undo 1, 0, 1: %s" % undos)
    last = editor(load_json(env["TWK_SHOT_DIR"], 30))
    check(last["nodes"][-1]["type"] == "geo.cube", "the new node is a cube")


def case_box_delete(tmp, start):
    rect = {n["id"]: n["rect"] for n in start["nodes"]}
    x5, y5 = rect[5][0] - 10, rect[5][1] - 10
    x6, y6 = rect[6][0] + rect[6][2] + 10, rect[6][1] + rect[6][3] + 10
    lines = ["5 move %.1f %.1f" % (x5, y5), "6 down 0"]
    for i in range(1, 7):
        lines.append("%d move %.1f %.1f" % (6 + i, x5 + (x6 - x5) * i / 6, y5 + (y6 - y5) * i / 6))
    lines.append("13 up 0")
    tx, ty = rect[7][0] + 8, rect[7][1] + 6
    lines += ["20 move %.1f %.1f" % (tx, ty), "21 keydown ctrl", "22 click 0", "24 keyup ctrl", "26 key delete"]
    env = shots(os.path.join(tmp, "box"), [16, 30], 30)
    rc, out, err = run(tmp, [], env, "\n".join(lines) + "\n")
    check(rc == 0, "the box-delete run exits 0 (%d: %s)" % (rc, err))
    boxed = editor(load_json(env["TWK_SHOT_DIR"], 16))
    check(boxed["selection"] == [5, 6], "the box selects 5 and 6: %s" % boxed["selection"])
    state = editor(load_json(env["TWK_SHOT_DIR"], 30))
    ids = [n["id"] for n in state["nodes"]]
    check(len(ids) == 8 and not {5, 6, 7} & set(ids), "8 nodes left, none of 5, 6, 7: %s" % ids)
    check(state["undo"] == 3, "three undo entries: %s" % state["undo"])


def case_actions(tmp):
    path = os.path.join(tmp, "odd.twkgraph")
    with open(path, "w") as f:
        f.write("TWKGRAPH 1\nnode 40000000 geo.cube 0 0\nnode 2 geo.merge 300 0\nlink 40000000 0 2 40\n")
    env = shots(os.path.join(tmp, "actions"), [4, 8, 12, 16], 16)
    calls = ["--call", "1:open:" + path, "--call", "1:await", "--call", "6:select:2", "--call", "9:example:2",
             "--call", "13:new"]
    rc, out, err = run(tmp, calls, env)
    check(rc == 0 and err == "", "the actions run exits 0 (%d: %r)" % (rc, err))
    opened = editor(load_json(env["TWK_SHOT_DIR"], 4))
    check([n["id"] for n in opened["nodes"]] == [40000000, 2] and opened["nodes"][0]["rect"],
          "open: the big id is drawn")
    check(links(opened) == ["40000000 0 2 40"], "open: the port-40 link stays: %s" % links(opened))
    check(opened["status"].startswith("Opened ") and opened["undo"] == 0, "open: status and history")
    check(any(p["id"] == 2560000032 for p in opened["pins"]), "open: its output pin id is 64-bit")
    check(editor(load_json(env["TWK_SHOT_DIR"], 8))["selection"] == [2], "select:2 selects node 2")
    fence = editor(load_json(env["TWK_SHOT_DIR"], 12))
    check([n["type"] for n in fence["nodes"]] == ["proc.python", "geo.validate", "proc.blender"], "example:2")
    empty = editor(load_json(env["TWK_SHOT_DIR"], 16))
    check(empty["nodes"] == [] and empty["undo"] == 1, "new: an empty graph with one undo entry")

    rc, out, err = run(tmp, ["--call", "1:open:" + os.path.join(tmp, "missing"), "--call", "1:await"],
                        {"TWK_EXIT_AFTER_FRAME": "3"})
    check(rc == 0 and err == "open failed: cannot open %s\n" % os.path.join(tmp, "missing"),
          "a missing file is reported (%d %r)" % (rc, err))
    rc, out, err = run(tmp, ["--call", "1:example"], {}, None)
    check(rc == 2, "example without a number is a bad argument")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        start = case_start(tmp)
        case_add_undo_redo(tmp, start)
        case_box_delete(tmp, start)
        case_actions(tmp)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
