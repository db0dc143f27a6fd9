#!/usr/bin/env python3
"""Runs the desktop program Tarnwick under the desktop test aids and checks
what it logs, dumps, draws and writes. Run under tests/tools/with_xvfb.sh:

    desk_shell.py TARNWICK CASE

Every run gets a fresh folder for HOME, APPDATA and XDG_CONFIG_HOME, a
settings.json without the update check, TWK_CONSOLE_STDERR=1, TWK_FIXED_DT=1,
an input script (empty unless the case gives one, so the real pointer plays
no part) and a fake zenity that logs its arguments."""
import glob
import json
import os
import re
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from desk_aids import check, finish, load, load_json, near  # noqa: E402
import desk_aids  # noqa: E402
import twk_wait  # noqa: E402

TARNWICK = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]  # the other program tests import Home with the same two arguments
HOMES = ["Hierarchy", "Left"], ["Start", "Centre"], ["Viewport", "Centre"], ["Node Editor", "Centre"], \
    ["Account", "Centre"], ["Updates", "Centre"], ["Properties", "Right"], ["Generator", "Right"], \
    ["Texture", "Right"], ["Export", "Right"], ["Console", "Bottom"], ["Performance", "Bottom"], \
    ["GPU", "Bottom"], ["Asset Library", "Bottom"]


class Home:
    """One fresh user: its folders, settings.json and the fake zenity."""

    def __init__(self, root, show_start=True):
        self.root = root
        self.home, self.appdata, self.config = (os.path.join(root, n) for n in ("home", "appdata", "config"))
        for d in (self.home, self.appdata, self.config):
            os.makedirs(d)
        # No update check and no welcome window over the centre (desk_online.py has both).
        settings = {"checkUpdates": False, "showWelcome": False}
        if not show_start:
            settings["showStart"] = False
        os.makedirs(os.path.join(self.appdata, "Tarnwick"))
        with open(os.path.join(self.appdata, "Tarnwick", "settings.json"), "w") as f:
            json.dump(settings, f)
        self.layout = os.path.join(self.appdata, "Tarnwick", "layout_v8.ini")
        self.zenity_log = os.path.join(root, "zenity.log")
        self.zenity = os.path.join(root, "fake_zenity.sh")
        with open(self.zenity, "w") as f:
            # A question (unsaved changes on exit) answers No; other dialogs are cancelled.
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n'
                    'case " $* " in *" --question "*) echo No ;; *" --error "*) exit 0 ;; esac\nexit 1\n'
                    % self.zenity_log)
        os.chmod(self.zenity, 0o755)
        self.shots = os.path.join(root, "shots")

    def env(self, frames=(), exit_after=None, extra=None):
        env = {"HOME": self.home, "APPDATA": self.appdata, "XDG_CONFIG_HOME": self.config,
               "TWK_CONSOLE_STDERR": "1", "TWK_FIXED_DT": "1", "TWK_ZENITY": self.zenity}
        if frames:
            env.update({"TWK_SHOT_DIR": self.shots, "TWK_SHOT_FRAMES": ",".join(map(str, frames))})
        if exit_after is not None:
            env["TWK_EXIT_AFTER_FRAME"] = str(exit_after)
        env.update(extra or {})
        return env

    def run(self, args=(), frames=(), exit_after=None, script="", extra=None, display=True, cwd=None):
        return desk_aids.run(TARNWICK, list(args), self.env(frames, exit_after, extra), script,
                             cwd or self.root, display)

    def frame(self, n):
        return load_json(self.shots, n)

    def zenity_calls(self):
        if not os.path.exists(self.zenity_log):
            return []
        return open(self.zenity_log).read().splitlines()


def region(doc, name):
    return doc["regions"][name]


def tab_titles(doc, name):
    return [t["title"] for t in region(doc, name)["tabs"]]


def window(doc, name):
    return next((w for w in doc["windows"] if w["name"] == name), None)


def console_lines(err):
    return [line[len("console: "):] for line in err.splitlines() if line.startswith("console: ")]


def layout_entries(text):
    """{title: {key: value}} of the [TwkDock][...] sections."""
    out, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^\[TwkDock\]\[(.*)\]$", line)
        if m:
            current = out.setdefault(m.group(1), {})
        elif line.startswith("["):
            current = None
        elif current is not None and "=" in line:
            k, v = line.split("=", 1)
            current[k] = v
    return out


def case_first_run(tmp):
    home = Home(tmp)
    rc, out, err = home.run(frames=[0, 10, 15, 150], exit_after=150)
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    lines = console_lines(err)
    cuda = [l for l in lines if l == "CUDA backend ready" or l.startswith("CUDA unavailable: ")]
    check(len(cuda) == 1 and cuda[0] != "CUDA unavailable: ", "one CUDA line with its reason: %s" % cuda)
    vulkan = [l for l in lines if l == "Vulkan compute ready" or l.startswith("Vulkan compute unavailable: ")]
    check(len(vulkan) == 1, "exactly one Vulkan line: %s" % vulkan)
    start = "Start page: side panels hidden until a project or the Viewport is opened"
    check(lines.count(start) == 1, "the start-page line once: %s" % lines)
    docs = {}
    for n in (10, 15, 150):
        docs[n], (w, h, _) = load(home.shots, n)
        check((w, h) == (1680, 960), "frame %d is 1680x960 (%dx%d)" % (n, w, h))
    check(docs[15]["title"] == "Tarnwick", "frame 15 title %r" % docs[15]["title"])
    # Frame 0 shows the Start tab whole: its buttons span the first column at once.
    first = home.frame(0)
    start = window(first, "Start")
    buttons = [i["rect"] for i in first["items"] if i["window"] == "Start" and
               i["label"].split("   ")[0] in ("New project", "Open project...", "Open a node graph file...",
                                             "Go to the 3D viewport")]
    check(start is not None and len(buttons) == 4 and len({r[2] for r in buttons}) == 1 and
          buttons[0][2] >= 0.5 * start["rect"][2] and all(r[3] == 34 for r in buttons),
          "frame 0: the Start buttons at their full width (%s in %s)" % (buttons, start and start["rect"]))
    check(docs[150]["title"] == "Tarnwick - Untitled", "frame 150 title %r" % docs[150]["title"])
    check(all(docs[10]["panels"].values()) and len(docs[10]["panels"]) == 9, "frame 10: nine panels shown")
    check(docs[10]["startPage"] is False, "frame 10: no start page yet")
    d = docs[15]
    check(region(d, "Left")["collapsed"] and region(d, "Right")["collapsed"], "frame 15: Left and Right collapsed")
    check(d["focusMode"] is True and d["startPage"] is True, "frame 15: focus mode and start page")
    check(tab_titles(d, "Bottom") == ["Asset Library"], "frame 15 Bottom tabs %s" % tab_titles(d, "Bottom"))
    check(region(d, "Centre")["selected"] == "Start", "frame 15 Centre selected %r" % region(d, "Centre")["selected"])
    check(window(d, "Start") is not None and window(d, "Start")["region"] == "Centre", "the Start body is docked")

    # The layout file: the default places, fixed four decimals.
    text = open(home.layout).read()
    entries = layout_entries(text)
    check(entries.get("Layout") == {"Version": "1", "Left": "0.1700", "Right": "0.2400", "Bottom": "0.2600"},
          "layout section %s" % entries.get("Layout"))
    placed = {k: v["Region"] for k, v in entries.items() if k != "Layout"}
    check(placed == dict(HOMES), "14 homes: %s" % placed)
    check(text.startswith("[Window][Debug##Default]"), "Dear ImGui's own settings come first")

    # A second run leaves the file as it is, and starts in start-page mode at once.
    before = os.stat(home.layout)
    data = open(home.layout, "rb").read()
    time.sleep(0.05)
    rc, out, err = home.run(frames=[1], exit_after=40)
    after = os.stat(home.layout)
    check(rc == 0, "second run exits 0 (%d)" % rc)
    check(open(home.layout, "rb").read() == data and after.st_mtime_ns == before.st_mtime_ns,
          "the second run does not rewrite the layout")
    d = home.frame(1)
    check(region(d, "Left")["collapsed"], "second run: frame 1 has Left collapsed")
    left = sorted(os.listdir(os.path.dirname(home.layout)))
    check(left == ["layout_v8.ini", "settings.json"], "no temporary file is left: %s" % left)


def case_layout(tmp):
    home = Home(tmp, show_start=False)
    rc, out, err = home.run(exit_after=3)
    check(rc == 0 and os.path.exists(home.layout), "a first run writes the layout (%d %s)" % (rc, err[-500:]))
    text = open(home.layout).read().replace("Left=0.1700", "Left=0.3000")
    with open(home.layout, "w") as f:
        f.write(text)
    rc, out, err = home.run(frames=[5], exit_after=100)
    d = home.frame(5)
    work = d["workArea"][2]
    left = region(d, "Left")["rect"][2]
    check(abs(left - 0.30 * work) <= 2, "frame 5: Left is %s of %s px wide" % (left, work))
    check(rc == 0 and open(home.layout).read() == text, "the edited layout is kept byte for byte")

    # A layout without the dock section falls back to the default places.
    with open(home.layout, "w") as f:
        f.write("[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n\n")
    rc, out, err = home.run(frames=[5], exit_after=5)
    d = home.frame(5)
    check(rc == 0 and tab_titles(d, "Left") == ["Hierarchy"] and
          abs(region(d, "Left")["rect"][2] - 0.17 * d["workArea"][2]) <= 2, "no dock section: the default layout")

    # APPDATA naming a regular file: the run works and creates nothing there.
    other = os.path.join(tmp, "other")
    os.makedirs(other)
    blocker = os.path.join(other, "appdata")
    with open(blocker, "w") as f:
        f.write("x")
    env = {"APPDATA": blocker}
    rc, out, err = home.run(exit_after=40, extra=env)
    check(rc == 0, "APPDATA as a file: exit 0 (%d %s)" % (rc, err[-500:]))
    check(os.listdir(other) == ["appdata"] and open(blocker).read() == "x", "APPDATA as a file: nothing created")


def case_focus(tmp):
    home = Home(tmp, show_start=False)
    rc, out, err = home.run(["--focus"], frames=[150, 300, 600, 601, 700], exit_after=720)
    check(rc == 0, "exit 0 (%d)" % rc)
    d = home.frame(300)
    check(region(d, "Left")["collapsed"] and region(d, "Right")["collapsed"], "frame 300: Left and Right collapsed")
    check(tab_titles(d, "Bottom") == ["Asset Library"], "frame 300 Bottom tabs %s" % tab_titles(d, "Bottom"))
    for n in (150, 700):
        d = home.frame(n)
        shown = [not region(d, r)["collapsed"] for r in ("Left", "Centre", "Right", "Bottom")]
        check(all(shown) and all(d["panels"].values()), "frame %d: every region and panel shown" % n)
    check(home.frame(600)["layout"]["reloadPending"] is True, "frame 600: a reload is pending")
    check(home.frame(601)["layout"]["framesSinceLoad"] == 1, "frame 601: the layout was just loaded")


def case_switches(tmp):
    def fresh(name, show_start=False):
        root = os.path.join(tmp, name)
        os.makedirs(root)
        return Home(root, show_start)

    home = fresh("nodes")
    rc, out, err = home.run(["--nodes"], frames=[4], exit_after=4)
    check(rc == 0 and region(home.frame(4), "Centre")["selected"] == "Node Editor", "--nodes: Node Editor in frame 4")

    home = fresh("assets")
    folder = os.path.join(home.root, "my dir")
    os.makedirs(folder)
    rc, out, err = home.run(["--assets", folder], frames=[15], exit_after=15)
    d = home.frame(15)
    check(rc == 0 and d["tabs"]["Asset Browser"] and region(d, "Centre")["selected"] == "Asset Browser",
          "--assets: Asset Browser shown and selected (%s)" % region(d, "Centre"))

    home = fresh("export")
    rc, out, err = home.run(["--export"], frames=[15], exit_after=15)
    check(rc == 0 and region(home.frame(15), "Right")["selected"] == "Export", "--export: Right shows Export")

    home = fresh("gpu")
    rc, out, err = home.run(["--gpu"], frames=[15], exit_after=15)
    check(rc == 0 and region(home.frame(15), "Bottom")["selected"] == "GPU", "--gpu: Bottom shows GPU")
    check(region(home.frame(15), "Centre")["selected"] == "Viewport", "--gpu: the Viewport comes forward")

    home = fresh("extensions")
    rc, out, err = home.run(["--extensions"], frames=[10], exit_after=10)
    d = home.frame(10)
    ext = window(d, "Extensions")
    check(rc == 0 and ext is not None and ext["region"] == "Floating" and d["windowFlags"]["Extensions"],
          "--extensions: a floating window Extensions")

    home = fresh("autorun", show_start=True)
    rc, out, err = home.run(["--autorun"], frames=[15], exit_after=15)
    check(rc == 0 and home.frame(15)["startPage"] is True, "--autorun alone keeps start-page mode")

    # On the start page the Start tab tells where tab windows go.
    home = fresh("start_assets", show_start=True)
    rc, out, err = home.run(["--assets", home.root], frames=[15], exit_after=15)
    d = home.frame(15)
    check(rc == 0 and d["startPage"] and tab_titles(d, "Centre") == ["Start", "Asset Browser"],
          "start page and --assets: the Asset Browser docks beside Start (%s)" % tab_titles(d, "Centre"))


def luminance(p):
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]


def case_filedialog(tmp):
    home = Home(tmp, show_start=False)
    folder = os.path.join(tmp, "projects")
    os.makedirs(folder)
    open(os.path.join(folder, "p.twkproj"), "w").close()
    script = "12 clickitem twk_file_dialog/p.twkproj\n15 key enter\n"
    rc, out, err = home.run(["--filedialog"], frames=[9], exit_after=20, script=script, cwd=folder)
    d, (_, _, px) = load(home.shots, 9)
    dialog = [w for w in d["windows"] if w["name"].endswith("###twk_file_dialog")]
    check([w["name"] for w in dialog] == ["Open project###twk_file_dialog"], "frame 9: the Open project dialog (%s)" %
          [w["name"] for w in dialog])

    # Each field and button of the modal stands apart from the modal's own background.
    items = {i["label"]: i["rect"] for i in d["items"] if i["popup"] == "Open project###twk_file_dialog"}
    ok = items.get("OK")
    if check(dialog and ok, "the dialog and its OK button are drawn"):
        x, y, w, h = dialog[0]["rect"]
        back = luminance(px(x + 4, ok[1] + ok[3] / 2))
        for label in ("##name", "##filter", "Up", "OK", "Cancel"):
            r = items.get(label)
            if not check(r is not None, "the dialog has %s" % label):
                continue
            # The frame's left padding, clear of its text and rounded corners.
            inside = [luminance(px(r[0] + dx, r[1] + r[3] / 2 + dy)) for dx in (2, 3, 4) for dy in (-2, 0, 2)]
            check(min(abs(v - back) for v in inside) >= 12,
                  "%s stands apart from the popup (%.1f against %.1f)" % (label, min(inside), back))
    check(rc == 0 and "picked %s/p.twkproj" % folder in console_lines(err), "the pick is logged (%d %s)" %
          (rc, console_lines(err)))


def case_pixels(tmp):
    home = Home(tmp, show_start=False)
    rc, out, err = home.run(frames=[0, 150], exit_after=150)
    check(rc == 0, "exit 0")
    tab_bg = (16, 19, 24)
    # Frame 0 is drawn whole: the four tab bars below the menu bar, as on any later frame.
    for n in (0, 150):
        d, (w, h, px) = load(home.shots, n)
        top = d["workArea"][1]
        check(top >= 15, "frame %d: the work area starts below the menu bar (%s)" % (n, d["workArea"]))
        count = 0
        for name in ("Left", "Centre", "Right", "Bottom"):
            r = region(d, name)
            check(r["rect"][1] >= top and r["tabs"], "frame %d: %s below the menu bar with its tabs (%s)" %
                  (n, name, r))
            for t in r["tabs"]:
                x, y, tw, th = t["rect"]
                check(y >= top and tw > 0, "frame %d: tab %s is laid out below the menu bar (%s)" %
                      (n, t["title"], t["rect"]))
                p = px(x + 3, y + th / 2)
                count += 1
                if t["title"] == r["selected"]:
                    check(not near(p, tab_bg, 3), "frame %d: selected tab %s stands out: %s" % (n, t["title"], p))
                else:
                    check(near(p, tab_bg, 3), "frame %d: tab %s has the tab colour: %s" % (n, t["title"], p))
        check(count == 11, "frame %d: the 11 shown tabs are drawn (%d)" % (n, count))
    d, (w, h, px) = load(home.shots, 150)
    body = window(d, "Hierarchy")
    x, y, bw, bh = body["rect"]
    check(near(px(x + bw / 2, y + bh / 2), (25, 30, 38), 3), "the Left body is WindowBg: %s" %
          (px(x + bw / 2, y + bh / 2),))


def case_menu(tmp):
    home = Home(tmp, show_start=False)
    script = "30 menu View/Console\n50 menu View/Console\n"
    frames = [40] + list(range(54, 59)) + [60]
    rc, out, err = home.run(frames=frames, exit_after=60, script=script)
    check(rc == 0, "exit 0 (%d %s)" % (rc, err[-500:]))
    d = home.frame(40)
    check(d["panels"]["Console"] is False and "Console" not in tab_titles(d, "Bottom"),
          "frame 40: the Console is hidden (%s)" % tab_titles(d, "Bottom"))
    d = home.frame(60)
    check(d["panels"]["Console"] is True and "Console" in tab_titles(d, "Bottom"), "frame 60: the Console is back")
    check(any(home.frame(n)["layout"]["framesSinceLoad"] == 1 for n in range(54, 59)),
          "the returning panel reloads the layout")


def case_close(tmp):
    home = Home(tmp, show_start=False)
    p = desk_aids.start(TARNWICK, [], home.env(), "", tmp)
    twk_wait.wait_until(lambda: os.path.exists(home.layout) or p.poll() is not None)
    rc, out, err = stop(p)
    text = open(home.layout).read() if os.path.exists(home.layout) else ""
    check(rc == 0, "SIGTERM ends the run with 0 (%d %s)" % (rc, err[-500:]))
    check(text.endswith("Selected=0\n\n") and "[TwkDock][Asset Library]" in text, "the layout file is whole")

    for extra, display, what in (({"MESA_GL_VERSION_OVERRIDE": "3.0"}, True, "GL 3.0 only"),
                                 ({}, False, "no DISPLAY")):
        open(home.zenity_log, "w").close()
        rc, out, err = home.run(exit_after=5, extra=extra, display=display)
        check(rc == 1 and "Could not create an OpenGL 3.3 context." in err.splitlines(),
              "%s: exit 1 with the text (%d %r)" % (what, rc, err[-500:]))
        calls = home.zenity_calls()
        check(calls == ["--error --no-markup --title=Tarnwick --text=Could not create an OpenGL 3.3 context."],
              "%s: one error box (%s)" % (what, calls))

    rc, out, err = home.run(extra={"TWK_SHOT_FRAMES": "x", "TWK_SHOT_DIR": tmp}, display=False)
    check(rc == 2 and err.strip() == "TWK_SHOT_FRAMES: x", "a bad test-aid value: exit 2 (%d %r)" % (rc, err))

    # A SIGTERM at any point of the start-up, before the window and the probes exist, is a
    # close request too: exit 0. Each run waits for the sign that the program catches
    # SIGTERM (its mask in /proc), then sends it that much later.
    runs = []
    for delay in (0.05, 0.3, 0.8):
        d = os.path.join(tmp, "early_%d" % int(delay * 1000))
        os.makedirs(d)
        runs.append((delay, desk_aids.start(TARNWICK, [], home.env(), "", d)))
    for delay, p in runs:
        caught = twk_wait.wait_until(lambda: catches_sigterm(p.pid) or p.poll() is not None) and p.poll() is None
        time.sleep(delay)
        rc, out, err = stop(p)
        check(caught and rc == 0, "SIGTERM %d ms after the start: exit 0 (%s %s)" % (delay * 1000, rc, err[-500:]))


def catches_sigterm(pid):
    """Whether the running process `pid` has a handler of SIGTERM (SigCgt in /proc)."""
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)))
    except OSError:
        pass
    return False


def case_tiny(tmp):
    # Window sizes down to 1 x 1 through scripted resizes, and back: the program
    # keeps drawing and the layout keeps its fractions and places.
    home = Home(tmp, show_start=False)
    rc, out, err = home.run(exit_after=3)
    before = layout_entries(open(home.layout).read())
    check(rc == 0 and before.get("Layout", {}).get("Left") == "0.1700", "a first run writes the layout (%s)" %
          before.get("Layout"))
    lines, f = [], 5
    sizes = [(1200, hgt) for hgt in range(1, 41)] + [(wid, 960) for wid in range(1, 41)] + \
        [(k, k) for k in range(1, 41)] + [(1200, 20), (1680, 21), (1, 1)]
    for wid, hgt in sizes:
        lines.append("%d resize %d %d" % (f, wid, hgt))
        f += 1
    lines.append("%d resize 1680 960" % f)
    last = f + 20
    rc, out, err = home.run(frames=[24, last], exit_after=last, script="\n".join(lines) + "\n")
    check(rc == 0, "the run through tiny sizes exits 0 (%d: %s)" % (rc, err[-1500:]))
    if rc != 0:
        return
    d = home.frame(24)
    check(d["framebuffer"] == [1200, 20], "frame 24 is 1200 x 20 (%s)" % d["framebuffer"])
    d = home.frame(last)
    check(d["framebuffer"] == [1680, 960], "back at 1680 x 960 (%s)" % d["framebuffer"])
    check(abs(region(d, "Left")["rect"][2] - 0.17 * d["workArea"][2]) <= 2 and
          tab_titles(d, "Bottom") == ["Console", "Performance", "GPU", "Asset Library"],
          "the regions are back (%s, %s)" % (region(d, "Left")["rect"], tab_titles(d, "Bottom")))
    after = layout_entries(open(home.layout).read())
    check(after == before, "the layout file keeps its fractions and places: %s" %
          {k: (before.get(k), after.get(k)) for k in set(before) | set(after) if before.get(k) != after.get(k)})


def case_stale_layout(tmp):
    # A layout from another version: an unknown selected tab, 20,000 unknown
    # sections and an Order beyond int. The program's windows keep their homes
    # and the unknown sections are not written back.
    home = Home(tmp, show_start=False)
    rc, out, err = home.run(exit_after=3)
    text = open(home.layout).read()
    check(rc == 0 and "[TwkDock][Viewport]" in text, "a first run writes the layout (%d)" % rc)
    text = re.sub(r"(\[TwkDock\]\[Viewport\]\nRegion=Centre\n)Order=\d+\nSelected=\d", r"\1Order=2147483648\nSelected=0",
                  text)
    text = re.sub(r"(Region=Centre\nOrder=\d+\n)Selected=1", r"\1Selected=0", text)
    text += "[TwkDock][Bogus tab]\nRegion=Centre\nOrder=0\nSelected=1\n\n"
    text += "".join("[TwkDock][Unknown tab %d]\nRegion=Bottom\nOrder=%d\nSelected=0\n\n" % (i, i)
                    for i in range(20000))
    with open(home.layout, "w") as f:
        f.write(text)
    rc, out, err = home.run(frames=[5], exit_after=40)
    check(rc == 0, "exit 0 (%d %s)" % (rc, err[-500:]))
    d = home.frame(5)
    check(region(d, "Centre")["selected"] == "Viewport" and tab_titles(d, "Centre") == ["Viewport", "Node Editor"],
          "frame 5: the Viewport is the Centre's tab (%s)" % region(d, "Centre"))
    shown = {t: r for t, r in HOMES if t not in ("Start", "Account", "Updates")}
    regions = {t: n for n in ("Left", "Centre", "Right", "Bottom") for t in tab_titles(d, n)}
    check(regions == shown, "frame 5: every window at its home: %s" % regions)
    viewport = window(d, "Viewport")
    check(viewport is not None and viewport["region"] == "Centre", "the Viewport's body is docked")
    check(window(d, "Bogus tab") is None, "no window of the unknown tab")
    written = open(home.layout).read()
    check("Bogus" not in written and "Unknown tab" not in written and len(written) < 20000,
          "the file written at exit has none of the unknown sections (%d bytes)" % len(written))
    check(layout_entries(written)["Viewport"]["Order"] == "1", "the Viewport's order is renumbered: %s" %
          layout_entries(written)["Viewport"])


def case_partial_layout(tmp):
    # A layout file that names only the Viewport (with and without the dock's
    # own section): every other window keeps its home, none floats, and the
    # file written at exit has every window's section.
    home = Home(tmp, show_start=False)
    viewport = "[TwkDock][Viewport]\nRegion=Centre\nOrder=0\nSelected=1\n\n"
    dock = "[TwkDock][Layout]\nVersion=1\nLeft=0.1700\nRight=0.2400\nBottom=0.2600\n\n"
    titles = dict(HOMES)
    for text in (dock + viewport, viewport):
        with open(home.layout, "w") as f:
            f.write(text)
        rc, out, err = home.run(frames=[5], exit_after=40)
        check(rc == 0, "exit 0 (%d %s)" % (rc, err[-500:]))
        d = home.frame(5)
        shown = {t: r for t, r in HOMES if t not in ("Start", "Account", "Updates")}
        regions = {t: n for n in ("Left", "Centre", "Right", "Bottom") for t in tab_titles(d, n)}
        check(regions == shown, "frame 5: every window at its home: %s" % regions)
        floating = [w["name"] for w in d["windows"] if w["name"] in titles and w["region"] == "Floating"]
        check(not floating, "frame 5: no floating panel: %s" % floating)
        placed = {k: v["Region"] for k, v in layout_entries(open(home.layout).read()).items() if k != "Layout"}
        check(placed == titles, "the file written at exit has every window's section: %s" % placed)


def wait_for(ready, what):
    """Polls until ready() holds; the hang ceiling only ends a hang."""
    return twk_wait.wait_until(ready) or check(False, "waited %d s for %s" % (twk_wait.hang_ceiling(), what))


def frame_log(path):
    """[(frame, ms, t)] of a TWK_FRAME_LOG file's whole lines."""
    if not os.path.exists(path):
        return []
    out = []
    for line in open(path).read().split("\n")[:-1]:
        n, ms, t = line.split()
        out.append((int(n), float(ms), float(t)))
    return out


def probe_lines(home):
    err = open(os.path.join(home.root, "stderr.txt")).read()
    return [l for l in console_lines(err) if l.startswith("Vulkan compute")]


def live_env(home, extra):
    """The environment of a run that is not paced by the aids: no fixed time step, a frame log."""
    env = home.env(extra=dict({"TWK_FRAME_LOG": os.path.join(home.root, "frames.log")}, **extra))
    env.pop("TWK_FIXED_DT")
    return env


def stop(p):
    """SIGTERM, as the window's close button; (exit code, stdout, stderr)."""
    p.send_signal(signal.SIGTERM)
    try:
        rc = p.wait(timeout=twk_wait.hang_ceiling())
    except Exception:
        p.kill()
        rc = p.wait()
    out, err = desk_aids.output(p)
    return rc, out, err


def latched_icd_manifest(tmp):
    """A Vulkan driver manifest in `tmp` naming the latched test driver
    (tests/fakes/latched_vulkan_icd.cpp); None, with a failed check, when it is not built."""
    icd = os.environ.get("TWK_TEST_LATCHED_ICD", "")
    if not check(os.path.isfile(icd), "the latched Vulkan driver is built (%r)" % icd):
        return None
    manifest = os.path.join(tmp, "latched_icd.json")
    with open(manifest, "w") as f:
        json.dump({"file_format_version": "1.0.0", "ICD": {"library_path": icd, "api_version": "1.0.0"}}, f)
    return manifest


def case_probe(tmp):
    # The GPU probe on a driver that holds it until released: frame 0 is drawn
    # while the probe still waits, and the probe's line comes after.
    manifest = latched_icd_manifest(tmp)
    if not manifest:
        return
    lavapipe = sorted(glob.glob("/usr/share/vulkan/icd.d/lvp_icd*.json"))
    release = os.path.join(tmp, "release")
    home = Home(os.path.join(tmp, "user"), show_start=False)
    env = live_env(home, {"VK_DRIVER_FILES": ":".join([manifest] + lavapipe[:1]), "LATCHED_ICD_RELEASE": release,
                          "TWK_SHOT_DIR": home.shots, "TWK_SHOT_FRAMES": "0"})
    p = desk_aids.start(TARNWICK, ["--preset", "warehouse"], env, "", home.root)
    log = os.path.join(home.root, "frames.log")
    try:
        held = wait_for(lambda: os.path.exists(release + ".waiting") and any(n == 0 for n, _, _ in frame_log(log)),
                        "frame 0 and the probe held by the driver")
        if held:
            check(probe_lines(home) == [], "frame 0 is drawn while the probe waits: no probe line yet (%s)" %
                  probe_lines(home))
            d = home.frame(0)
            check(d["compute"]["pending"] is True, "frame 0's dump: the probe is pending (%s)" % d["compute"])
            t0 = frame_log(log)[0][2]
            print("frame 0 at %.0f ms after the start" % t0)
        open(release, "w").close()
        wait_for(lambda: probe_lines(home), "the probe's line after its release")
        lines = probe_lines(home)
        check(len(lines) == 1, "one probe line after the release (%s)" % lines)
    finally:
        rc = stop(p)[0]
    check(rc == 0, "SIGTERM ends the run with 0 (%d)" % rc)


def case_probe_shutdown(tmp):
    # A texture benchmark started while the GPU probe is held, then the window
    # closed before the probe ends: the benchmark waits for the probe's result,
    # and the program still applies it and ends once the probe is let go.
    manifest = latched_icd_manifest(tmp)
    if not manifest:
        return
    release = os.path.join(tmp, "release")
    home = Home(os.path.join(tmp, "user"), show_start=False)
    env = live_env(home, {"VK_DRIVER_FILES": manifest, "LATCHED_ICD_RELEASE": release,
                          "TWK_SHOT_DIR": home.shots, "TWK_SHOT_FRAMES": "24"})
    # An edit too, so that the close asks (the fake answers No): its question
    # is the sign that the close was granted before the probe is let go.
    script = "3 focus Performance\n8 clickitem Performance/Run texture benchmark (2048px)\n12 menu Edit/Add box\n"
    p = desk_aids.start(TARNWICK, [], env, script, home.root)
    dump = os.path.join(home.shots, "frame_24.json")
    try:
        if wait_for(lambda: os.path.exists(dump) or p.poll() is not None, "frame 24") and os.path.exists(dump):
            d = home.frame(24)
            check(d["compute"]["pending"] is True and d["state"]["performance"]["running"] is True,
                  "frame 24: the benchmark runs while the probe is held (%s %s)" %
                  (d["compute"], d["state"].get("performance", {}).get("running")))
        p.send_signal(signal.SIGTERM)
        wait_for(lambda: any(c.startswith("--question ") for c in home.zenity_calls()) or p.poll() is not None,
                 "the close's question")
        open(release, "w").close()
        rc = p.wait(timeout=twk_wait.hang_ceiling())
    except Exception:
        p.kill()
        rc = p.wait()
        check(False, "the program ends once the probe is let go")
    err = desk_aids.output(p)[1]
    check(rc == 0, "the run ends with 0 (%d %s)" % (rc, err[-800:]))
    vulkan = [l for l in console_lines(err) if l.startswith("Vulkan compute")]
    check(len(vulkan) == 1, "the probe's result is applied at shutdown: one probe line (%s)" % vulkan)


cpu_seconds = desk_aids.cpu_seconds


# The still stretch: frame QUIET is held for QUIET_SECONDS while the program runs as a
# still window (the aids' `await quiet`), once its tasks (the GPU probe) are done.
QUIET, QUIET_SECONDS = 30, 10
STILL = "%d await tasks\n%d await quiet %d\n" % (QUIET - 1, QUIET, QUIET_SECONDS)


def idle_share(tmp, script="", extra=None):
    """(CPU seconds / wall seconds over the still stretch, without the frames drawn in it after
    its first, the frame-log lines held in it, home);
    ratio None when the stretch never ended. The run then sleeps until the SIGTERM that ends it."""
    home = Home(tmp, show_start=False)
    p = desk_aids.start(TARNWICK, ["--preset", "warehouse"], live_env(home, extra or {}), script + STILL, tmp)
    log = os.path.join(tmp, "frames.log")

    def held():
        return [line for line in frame_log(log) if line[0] == QUIET]

    def ended():
        # The frame after the stretch: drawn once its seconds have passed since the first held one.
        lines = held()
        return len(lines) >= 2 and lines[-1][2] - lines[-1][1] >= lines[0][2] - lines[0][1] + 1000 * QUIET_SECONDS

    out, lines = None, []
    try:
        if wait_for(lambda: held() or p.poll() is not None, "the still stretch") and held():
            c0, t0 = cpu_seconds(p.pid), time.monotonic()
            if wait_for(lambda: ended() or p.poll() is not None, "the end of the still stretch") and ended():
                c1, t1 = cpu_seconds(p.pid), time.monotonic()
                lines = held()
                # The frames drawn after the stretch's first (the one that ends it, any an event
                # asked for on the way, any after it) are work, not the wait: their own times, from
                # the frame log, are left out, so that a slow machine's frames do not count as idling.
                drawn = sum(ms for n, ms, _ in frame_log(log) if n >= QUIET) - lines[0][1]
                drawn /= 1000.0
                print("still: %.3f s of CPU in %.2f s, %d frames (%.3f s of frame work after the first)" %
                      (c1 - c0, t1 - t0, len(lines), drawn))
                out = max(0.0, c1 - c0 - drawn) / (t1 - t0)
    finally:
        rc = stop(p)[0]
    check(rc == 0, "SIGTERM ends the sleeping run with 0 (%d)" % rc)
    return out, lines, home


def case_idle(tmp):
    # A still window sleeps until input: over 10 s without input the process uses a small
    # share of one core (a wide margin; no time is checked).
    ratio, _, _ = idle_share(tmp)
    if ratio is not None:
        check(ratio < 0.10, "a still window uses under 10 %% of the wall time (%.1f %%)" % (100 * ratio))


def case_idle_performance(tmp):
    # The same with the Performance tab in front: its frame-time plot gains no sample over
    # the still stretch, and each sample is a frame's own work, never the sleep before it:
    # from the frame before the stretch to the one after it, the history gains one sample
    # for each frame drawn in between, as the frame log times them (the frame before the
    # stretch and the stretch's first, drawn at once after it, and any frame an event from
    # outside asked for on the way, as a late one from a busy X server can).
    ratio, lines, home = idle_share(tmp, "5 focus Performance\n", {"TWK_SHOT_DIR": os.path.join(tmp, "shots"),
                                                                   "TWK_SHOT_FRAMES": "10,%d,%d" % (QUIET - 1, QUIET)})
    check(region(home.frame(10), "Bottom")["selected"] == "Performance", "the Performance tab is in front")
    if ratio is None:
        return
    check(ratio <= 0.05, "a still Performance window uses at most 5 %% of the wall time (%.1f %%)" % (100 * ratio))
    before = home.frame(QUIET - 1)["state"]["performance"]["frameSamples"]
    after = home.frame(QUIET)["state"]["performance"]["frameSamples"]
    log = frame_log(os.path.join(tmp, "frames.log"))
    added = [ms for n, ms, _ in log if n == QUIET - 1][-1:] + [ms for _, ms, _ in lines[:-1]]
    print("samples: %s before the stretch, %s after; added %s" % (before, after, added))
    check(after["recorded"] == before["recorded"] + len(added) and
          after["count"] == min(before["count"] + len(added), 240),
          "only the %d frames drawn add samples (%s, %s)" % (len(added), before, after))
    # Within the rounding of the two clocks; the oldest samples may have left a full history.
    check(max(added) - 1.0 <= after["largest"] <= max([before["largest"]] + added) + 1.0,
          "the largest sample is a frame's own work, not the %d s sleep (%s, %s, %s)" %
          (QUIET_SECONDS, before, after, added))


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        {"first_run": case_first_run, "layout": case_layout, "focus": case_focus, "switches": case_switches,
         "filedialog": case_filedialog, "pixels": case_pixels, "menu": case_menu, "close": case_close,
         "tiny": case_tiny, "stale_layout": case_stale_layout, "partial_layout": case_partial_layout,
         "probe": case_probe, "probe_shutdown": case_probe_shutdown, "idle": case_idle,
         "idle_performance": case_idle_performance}[CASE](tmp)
    sys.exit(finish())
