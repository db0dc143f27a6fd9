#!/usr/bin/env python3
"""Runs the panel host under the desktop test aids and checks what it prints,
dumps and draws. Run under tests/tools/with_xvfb.sh:

    desk_host.py HOST widgets|ramp|filedialog|script_editor

Each case runs the host in a fresh temporary folder with TWK_* variables and an
input script, then reads the frame JSON and PNG dumps."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from desk_aids import check, finish, load, load_json, near, pixels_in, shots  # noqa: E402
import desk_aids  # noqa: E402

HOST = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]


def run(args, env=None, script=None, cwd=None, display=True):
    return desk_aids.run(HOST, args, env, script, cwd, display)


def case_widgets(tmp):
    env = shots(tmp, [10, 20], 21)
    rc, out, err = run(["widgets"], env, cwd=tmp)
    check(rc == 0, "widgets run exits 0 (%d: %s)" % (rc, err))
    folder = env["TWK_SHOT_DIR"]
    doc10, (w10, h10, px10) = load(folder, 10)
    doc20, (w20, h20, px20) = load(folder, 20)
    check((w10, h10) == (1680, 960) and (w20, h20) == (1680, 960), "1680x960 frames")
    check(doc10["framebuffer"] == [1680, 960], "framebuffer member")
    state = doc10["state"]["widgets"]
    grab = state["sliderGrabActive"]
    for doc, px in ((doc10, px10), (doc20, px20)):
        knob = pixels_in(px, doc["state"]["widgets"]["knob"]["rect"], grab, 8)
        check(len(knob) >= 20, "frame %d: %d knob pixels of the grab colour" % (doc["frame"], len(knob)))
    spin10 = pixels_in(px10, doc10["state"]["widgets"]["spinner"]["rect"], grab, 8)
    spin20 = pixels_in(px20, doc20["state"]["widgets"]["spinner"]["rect"], grab, 8)
    check(spin10 and spin20 and spin10 != spin20, "the spinner turns between frames 10 and 20")
    labels = {(i["window"], i["label"]) for i in doc10["items"]}
    check(("widgets", "##knob") in labels and ("widgets", "##toggle") in labels, "items list ##knob and ##toggle")
    check(doc10["windows"][0]["name"] == "widgets" and "0.50" in doc10["windows"][0]["texts"], "window texts")

    # A scripted click flips the switch, which then slides all the way.
    env = shots(tmp, [40], 40)
    rc, out, err = run(["widgets"], env, "# flip it\n3 clickitem widgets/##toggle\n", cwd=tmp)
    doc, _ = load(env["TWK_SHOT_DIR"], 40)
    toggle = doc["state"]["widgets"]["toggle"]
    check(rc == 0 and toggle["value"] is True and toggle["k"] == 1, "scripted toggle click: %s" % toggle)

    # Bad values end before any window work (no DISPLAY: a window would fail with 1).
    for env, script, message in (
            ({"TWK_SHOT_DIR": tmp, "TWK_SHOT_FRAMES": "x"}, None, "TWK_SHOT_FRAMES: x"),
            ({"TWK_EXIT_AFTER_FRAME": "-3"}, None, "TWK_EXIT_AFTER_FRAME: -3"),
            ({}, "x zoom\n", "TWK_INPUT line 1: x zoom")):
        rc, out, err = run(["widgets"], env, script, cwd=tmp, display=False)
        check(rc == 2 and err.strip() == message, "%r gives exit 2 and %r (got %d %r)" % (message, message, rc, err))
    rc, out, err = run(["widgets"], {"TWK_EXIT_AFTER_FRAME": "50"}, "5 clickitem widgets/nothing\n", cwd=tmp)
    check(rc == 2 and err.strip() == "TWK_INPUT line 1: no item widgets/nothing",
          "missing item gives exit 2 (got %d %r)" % (rc, err))
    rc, out, err = run(["nosuch"], cwd=tmp, display=False)
    check(rc == 2, "unknown panel gives exit 2")

    # The frame log: one line a frame, "N MS T", without the recording of the dumps.
    log = os.path.join(tmp, "frames.txt")
    rc, out, err = run(["widgets"], {"TWK_FRAME_LOG": log, "TWK_EXIT_AFTER_FRAME": "20"}, cwd=tmp)
    with open(log) as f:
        rows = [line.split() for line in f.read().splitlines()]
    check(rc == 0 and [int(r[0]) for r in rows] == list(range(21)) and all(len(r) == 3 for r in rows),
          "frame log has lines 0..20 of three fields (%d: %s)" % (rc, rows[:3]))
    check(all(float(r[1]) > 0 for r in rows), "each frame's time is positive")
    times = [float(r[2]) for r in rows]
    check(all(b > a for a, b in zip(times, times[1:])) and times[0] > 0, "times since the start grow")


def eval_ramp(stops, t):
    t = min(max(t, 0.0), 1.0)
    if t <= stops[0][3]:
        return stops[0][:3]
    for a, b in zip(stops, stops[1:]):
        if t <= b[3]:
            f = (t - a[3]) / (b[3] - a[3]) if b[3] - a[3] > 1e-6 else 1.0
            return [a[i] + (b[i] - a[i]) * f for i in range(3)]
    return stops[-1][:3]


def case_ramp(tmp):
    calls = ["--call", "2:ramp-on", "--call", "2:curve-on", "--call", "2:ramp-preset:sunset",
             "--call", "2:curve-preset:contrast"]
    env = shots(tmp, [4], 4)
    rc, out, err = run(["ramp"] + calls, env, cwd=tmp)
    check(rc == 0, "ramp run exits 0 (%d: %s)" % (rc, err))
    doc, (w, h, px) = load(env["TWK_SHOT_DIR"], 4)
    state = doc["state"]["ramp"]
    sunset = [[0.1, 0.05, 0.25, 0.0], [0.85, 0.25, 0.35, 0.5], [1.0, 0.85, 0.35, 1.0]]
    check(all(near(a, b, 1e-6) for a, b in zip(state["ramp"], sunset)), "the ramp is sunset")
    check(state["curve"] == [[0, 0], [0.25, 0.119999997], [0.75, 0.879999995], [1, 1]] or
          [p[0] for p in state["curve"]] == [0, 0.25, 0.75, 1], "the curve is contrast")
    x, y, bw, bh = state["barRect"]
    good = 0
    for i in range(64):
        cx = x + (i + 0.5) * bw / 64
        expect = [c * 255 for c in eval_ramp(sunset, (i + 0.5) / 64)]
        if near(px(cx, y + bh / 2), expect, 3):
            good += 1
    check(good >= 60, "%d of 64 bar blocks show the sunset ramp" % good)
    check(near(px(x + 0.5 * bw / 64, y + bh / 2), (28, 14, 64), 4), "block 0 ~ (28,14,64): %s" %
          (px(x + 0.5 * bw / 64, y + bh / 2),))
    check(near(px(x + 32.5 * bw / 64, y + bh / 2), (217, 66, 89), 4), "block 32 ~ (217,66,89)")
    cx, cy, cw, ch = state["curveRect"]
    check(cw == ch and 140 <= cw <= 260, "the curve square is 140..260 px")
    check(state["selectedStop"] == -1, "no stop selected at start")

    # A scripted double-click at a quarter of the bar adds a stop there.
    env = shots(tmp, [20], 20)
    sx, sy = x + 0.25 * bw, y + bh / 2
    script = "4 move %.1f %.1f\n5 dblclick 0\n" % (sx, sy)
    rc, out, err = run(["ramp"] + calls, env, script, cwd=tmp)
    doc, _ = load(env["TWK_SHOT_DIR"], 20)
    ramp = doc["state"]["ramp"]["ramp"]
    check(rc == 0 and len(ramp) == 4 and abs(ramp[3][3] - 0.25) < 0.01, "double-click adds a stop: %s" % ramp)
    check("hook:log ramp changed" in out.splitlines(), "the change is reported")


def case_filedialog(tmp):
    folder = os.path.join(tmp, "pick")
    os.makedirs(os.path.join(folder, "sub"))
    save = ["--call", "2:request:1:%s::All files{.*},Python{.py}" % folder]
    typed = ("5 clickitem twk_file_dialog/##name\n7 text tool\n10 combo twk_file_dialog/##filter|Python\n"
             "16 key enter\n")

    rc, out, err = run(["filedialog"] + save, {"TWK_EXIT_AFTER_FRAME": "25"}, typed, cwd=tmp)
    check(rc == 0 and out == "hook:chosen %s/tool.py\n" % folder, "save picks tool.py (%d %r %r)" % (rc, out, err))

    with open(os.path.join(folder, "tool.py"), "w") as f:
        f.write("x = 1\n")
    env = shots(tmp, [19], 30)
    rc, out, err = run(["filedialog"] + save, env, typed, cwd=tmp)
    doc, _ = load(env["TWK_SHOT_DIR"], 19)
    check("Replace file?" in doc["popups"], "the replace question is open: %s" % doc["popups"])
    check(any(w["name"].endswith("###twk_file_dialog") for w in doc["windows"]), "the dialog window is listed")
    check("tool.py already exists. Replace it?" in sum((w["texts"] for w in doc["windows"]), []),
          "the question names the file")
    check(rc == 0 and out == "", "nothing is chosen before the answer (%d %r)" % (rc, out))
    rc, out, err = run(["filedialog"] + save, {"TWK_EXIT_AFTER_FRAME": "30"},
                       typed + "22 clickitem Replace file?/Replace\n", cwd=tmp)
    check(rc == 0 and out == "hook:chosen %s/tool.py\n" % folder, "Replace takes it (%d %r %r)" % (rc, out, err))

    rc, out, err = run(["filedialog", "--call", "2:request:2:%s" % folder], {"TWK_EXIT_AFTER_FRAME": "15"},
                       "6 clickitem twk_file_dialog/OK\n", cwd=tmp)
    check(rc == 0 and out == "hook:chosen %s\n" % folder, "a folder request returns the shown folder (%r)" % out)

    env = shots(tmp, [6, 12], 15)
    rc, out, err = run(["filedialog", "--call", "2:request:0:%s" % folder], env, "8 key escape\n", cwd=tmp)
    before, _ = load(env["TWK_SHOT_DIR"], 6)
    after, _ = load(env["TWK_SHOT_DIR"], 12)
    fd = before["state"]["filedialog"]
    check(fd["open"] and fd["inApp"] and fd["folder"] == folder and fd["filter"] == ".*", "dialog state %s" % fd)
    labels = [i["label"] for i in before["items"] if i["popup"] and i["popup"].endswith("###twk_file_dialog")]
    # An entry's label is its shown name and "##" its place in the list.
    shown = [label.split("##")[0] for label in labels]
    check(labels[:1] == ["Up"] and "sub/" in shown and "tool.py" in shown and "##name" in labels,
          "entries are listed, folders first: %s" % labels)
    check(shown.index("sub/") < shown.index("tool.py"), "folders come first")
    check(rc == 0 and out == "" and not after["state"]["filedialog"]["open"], "Escape cancels silently")

    rc, out, err = run(["filedialog", "--call", "2:native:on", "--call", "3:request:0:%s" % folder],
                       {"TWK_EXIT_AFTER_FRAME": "8"}, "", cwd=tmp)
    check(rc == 0 and out == "", "native mode without a hook is silent")
    rc, out, err = run(["filedialog", "--call", "2:request"], cwd=tmp, display=False)
    check(rc == 2, "a bad --call gives exit 2")


def centre(rect):
    return rect[0] + rect[2] / 2, rect[1] + rect[3] / 2


def case_script_editor(tmp):
    work = os.path.join(tmp, "T")
    os.makedirs(work)
    a = os.path.join(work, "a.py")
    old = b"\xef\xbb\xbfa = 1\r\nb = 2\r\n"
    with open(a, "wb") as f:
        f.write(old)
    home = {"XDG_CONFIG_HOME": os.path.join(tmp, "config")}
    opening = ["script-editor", "--call", "2:open:" + a]

    # Where the editor lies, from a run without input.
    env = dict(shots(tmp, [5], 5), **home)
    rc, out, err = run(opening, env, cwd=tmp)
    check(rc == 0, "script editor run exits 0 (%d: %s)" % (rc, err))
    state = load_json(env["TWK_SHOT_DIR"], 5)["state"]["script-editor"]
    check(state["path"] == a and state["bom"] and state["crlf"] and state["language"] == "Python",
          "the file opened with its mark and CR LF: %s" % state)
    x, y = centre(state["editorRect"])

    # Click into the text, type, save with Ctrl+S.
    env = dict(shots(tmp, [18, 30], 30), **home)
    script = "10 move %.1f %.1f\n11 click 0\n15 text x\n20 key ctrl+s\n" % (x, y)
    rc, out, err = run(opening, env, script, cwd=tmp)
    check(rc == 0, "typing run exits 0 (%d: %s)" % (rc, err))
    names = [[w["name"] for w in load_json(env["TWK_SHOT_DIR"], f)["windows"]] for f in (18, 30)]
    check("Script Editor *###Script Editor" in names[0], "frame 18 is modified: %s" % names[0])
    check("Script Editor###Script Editor" in names[1], "frame 30 is saved: %s" % names[1])
    with open(a, "rb") as f:
        saved = f.read()
    check(saved == old + b"x", "the x is saved after the last line, mark and CR LF kept: %r" % saved)
    check(os.listdir(work) == ["a.py"], "no other file beside it: %s" % os.listdir(work))
    check(out.splitlines() == ["hook:log Script editor: opened " + a, "hook:log Script editor: saved " + a],
          "open and save are logged: %r" % out)

    # Extensions: a click on imguifiledialog's switch, then Save manifest...
    env = shots(tmp, [3], 3)
    rc, out, err = run(["extensions"], env, cwd=tmp)
    rows = load_json(env["TWK_SHOT_DIR"], 3)["state"]["extensions"]["rows"]
    check(rc == 0 and len(rows) == 10 and all(r["on"] for r in rows), "ten rows, all on (%d %s)" % (rc, rows))
    box = [r["rect"] for r in rows if r["id"] == "imguifiledialog"]
    check(len(box) == 1, "imguifiledialog has a row")
    x, y = centre(box[0])
    env = shots(tmp, [8], 30)
    script = "5 move %.1f %.1f\n6 click 0\n20 clickitem Extensions/Save manifest...\n" % (x, y)
    rc, out, err = run(["extensions"], env, script, cwd=tmp)
    check(rc == 0, "extensions run exits 0 (%d: %s)" % (rc, err))
    lines = out.splitlines()
    check(lines.count("hook:onToggled") == 1, "one toggle: %r" % lines)
    rows = load_json(env["TWK_SHOT_DIR"], 8)["state"]["extensions"]["rows"]
    check(all(r["on"] == (r["id"] != "imguifiledialog") for r in rows), "only imguifiledialog is off: %s" % rows)
    sizes = [int(l.split()[1]) for l in lines if l.startswith("hook:saveManifest ")]
    check(len(sizes) == 1 and sizes[0] > 1000, "one manifest of more than 1000 bytes: %r" % lines)


with tempfile.TemporaryDirectory() as tmp:
    {"widgets": case_widgets, "ramp": case_ramp, "filedialog": case_filedialog,
     "script_editor": case_script_editor}[CASE](tmp)
sys.exit(finish())
