#!/usr/bin/env python3
"""Runs Tarnwick under the desktop test aids and checks that what its windows
show fits them: every text and item inside its window's visible rect
(wrapping and scrolling allowed), whole tab labels, outside text on one line,
long values cut with an ellipsis and whole in a tooltip, and floating windows
kept inside the work area. Run under tests/tools/with_xvfb.sh:

    desk_fit.py TARNWICK CASE"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from desk_aids import check, finish  # noqa: E402
from desk_shell import Home, region, window  # noqa: E402

CASE = sys.argv[2]
ELLIPSIS = "\u2026"
# A pixel of rounding between Dear ImGui's layout and the recorded rects.
SLACK = 1.0


def inside_x(r, box):
    return r[0] >= box[0] - SLACK and r[0] + r[2] <= box[0] + box[2] + SLACK


def inside_y(r, box):
    return r[1] >= box[1] - SLACK and r[1] + r[3] <= box[1] + box[3] + SLACK


def misfits(doc, name):
    """What of window `name` does not show whole: a text laid out past the clip
    it was drawn in (its window's, column's or frame's), an item past the
    window. Past the bottom is allowed where the window scrolls, past the
    right edge where it scrolls sideways."""
    w = window(doc, name)
    if w is None:
        return ["no window %s" % name]
    clip, rect = w["clip"], w["rect"]
    scroll_x, scroll_y = w["scrollMax"][0] > 0, w["scrollMax"][1] > 0
    out = []
    for text, r, shown in zip(w["texts"], w["textRects"], w["textClips"]):
        if r is None:
            continue
        if not scroll_x and not inside_x(r, shown):
            out.append("text %r %s is cut by %s" % (text, r, shown))
        elif not scroll_y and r[1] >= clip[1] and r[1] + r[3] > clip[1] + clip[3] + SLACK:
            out.append("text %r %s runs below %s" % (text, r, clip))
    for item in doc["items"]:
        r = item["rect"]
        if item["window"] != name or item["popup"] is not None:
            continue
        if not scroll_x and not inside_x(r, rect):
            out.append("item %r %s runs past %s" % (item["label"], r, rect))
        elif not scroll_y and r[1] + r[3] > rect[1] + rect[3] + SLACK:
            out.append("item %r %s runs below %s" % (item["label"], r, rect))
    return out


def overlap(a, b):
    return a[0] < b[0] + b[2] - SLACK and b[0] < a[0] + a[2] - SLACK and \
        a[1] < b[1] + b[3] - SLACK and b[1] < a[1] + a[3] - SLACK


def cut_tabs(doc):
    """What of each region's tabs is not whole: a tab past its region (a bar
    that scrolls, or a row too full) or over another tab, a tab without its
    label, a label past its tab or cut by the clip it shows in, a body that
    starts above the last row of tabs. The labels are texts of the region's
    host window."""
    out = []
    for name in ("Left", "Centre", "Right", "Bottom"):
        reg = region(doc, name)
        if reg["collapsed"]:
            continue
        host = window(doc, name + "##dock")
        if host is None:
            out.append("%s: no host window" % name)
            continue
        laid = [(t, r, c) for t, r, c in zip(host["texts"], host["textRects"], host["textClips"]) if r is not None]
        tabs = reg["tabs"]
        if not tabs:
            out.append("%s: no tabs" % name)
        for i, tab in enumerate(tabs):
            title, r = tab["title"], tab["rect"]
            if not (inside_x(r, reg["rect"]) and inside_y(r, reg["rect"])):
                out.append("%s tab %r %s runs past the region %s" % (name, title, r, reg["rect"]))
            out += ["%s tab %r %s lies over %r" % (name, title, r, o["title"])
                    for o in tabs[:i] if overlap(r, o["rect"])]
            labels = [(t, lr, c) for t, lr, c in laid if overlap(lr, r)]
            if not labels:
                out.append("%s tab %r %s shows no label" % (name, title, r))
            out += ["%s tab %r: label %r %s is cut (tab %s, clip %s)" % (name, title, t, lr, r, c)
                    for t, lr, c in labels if not (inside_x(lr, r) and inside_y(lr, r) and inside_x(lr, c))]
        bodies = [w for w in doc["windows"] if w.get("region") == name and w["name"] != name + "##dock"]
        bottom = max([t["rect"][1] + t["rect"][3] for t in tabs] or [0])
        out += ["%s: the body %r %s starts above the last row of tabs (%s)" % (name, w["name"], w["rect"], bottom)
                for w in bodies if w["rect"][1] < bottom - SLACK]
    return out


# ---- One run per size, every window to the front in turn ----

# (frame, script lines before it, window to check, what it shows)
def visits(size):
    w, h = size
    steps = []
    f = 14  # the start page: the Start tab and the Asset Library
    steps.append((f, [], ["Start", "Asset Library"], "start page"))
    steps.append((24, ["16 clickitem Start/Go to the 3D viewport"], ["Properties"], "Properties, nothing selected"))
    steps.append((30, ["26 clickitem Hierarchy/roof (roofing)"], ["Properties"], "Properties, the gable roof"))
    steps.append((36, ["32 focus Generator"], ["Generator"], "Generator"))
    steps.append((42, ["38 focus Texture"], ["Texture"], "Texture with its ramp and curve"))
    steps.append((52, ["44 focus Export", "46 combo Export/Engine|Farming Simulator 25"], ["Export"],
                  "Export with its FS25 section"))
    steps.append((58, ["54 focus GPU"], ["GPU"], "GPU"))
    steps.append((64, ["60 focus Performance"], ["Performance"], "Performance"))
    steps.append((70, ["66 focus Asset Library"], ["Asset Library"], "Asset Library"))
    steps.append((82, ["72 focus Start", "74 menu Help/Extensions..."], ["Start", "Extensions"],
                  "Start and Extensions"))
    script = ["0 resize %d %d" % (w, h)] if size != (1680, 960) else []
    # The ramp's texture job and the probes end before the first dump.
    script.append("12 await tasks")
    for _, lines, _, _ in steps:
        script += lines
    return steps, "\n".join(script) + "\n"


# Frames after the last visit with nothing to do, for the frame log.
STILL = 30


def print_still_frames(path, first, last):
    """The frame log's work times of still frames: printed, never held to a
    figure (this run records items and texts for its script, too)."""
    times = sorted(float(line.split()[1]) for line in open(path).read().splitlines()
                   if len(line.split()) == 3 and first <= int(line.split()[0]) <= last)
    if times:
        print("still frames %d..%d: %d frames, median %.2f ms, mean %.2f ms, longest %.1f ms" %
              (first, last, len(times), times[len(times) // 2], sum(times) / len(times), times[-1]))


def case_fit(tmp, size):
    home = Home(tmp)
    steps, script = visits(size)
    frames = [f for f, _, _, _ in steps]
    log = os.path.join(tmp, "frames.log")
    rc, out, err = home.run(["--preset", "garage", "--ramp"], frames=frames, exit_after=frames[-1] + STILL,
                            script=script, extra={"TWK_FRAME_LOG": log})
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    if rc != 0:
        return
    for f, _, names, what in steps:
        doc = home.frame(f)
        check(doc["framebuffer"] == list(size), "frame %d is %s (%s)" % (f, size, doc["framebuffer"]))
        for name in names:
            bad = misfits(doc, name)
            check(not bad, "%s, frame %d, %s: %s" % (what, f, name, bad[:6]))
        tabs = cut_tabs(doc)
        check(not tabs, "%s, frame %d: tab labels cut: %s" % (what, f, tabs))
        # At its default size the Extensions window shows every value whole.
        if "Extensions" in names:
            cut = [t for t in window(doc, "Extensions")["texts"] if t.endswith(ELLIPSIS)]
            check(not cut, "%s, frame %d: Extensions values cut: %s" % (what, f, cut))
    print_still_frames(log, frames[-1] + 5, frames[-1] + STILL - 1)


def case_fit_1680(tmp):
    case_fit(tmp, (1680, 960))


def case_fit_1280(tmp):
    case_fit(tmp, (1280, 720))


# ---- Outside text on one line ----

def texts_of(doc, name):
    w = window(doc, name)
    return list(zip(w["texts"], w["textRects"], w["textClips"])) if w else []


def case_captions(tmp):
    # A browsed folder holding a file whose name has a line feed, and an export
    # whose reason is far longer than the Export window: a file of the name
    # the export would write is there already.
    home = Home(tmp, show_start=False)
    browsed = os.path.join(tmp, "browsed")
    os.makedirs(browsed)
    with open(os.path.join(browsed, "two\nlines.obj"), "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    name = "x" * 60
    out = os.path.join(tmp, name)
    os.makedirs(out)
    open(os.path.join(out, name + ".glb"), "w").close()
    reason = "output exists: %s.glb (use overwrite)" % name
    script = ["3 focus Export", "6 clickitem Export/Output folder", "8 text " + out, "10 clickitem Export/Export",
              "13 await tasks"]
    args = ["--preset", "garage", "--assets", browsed]
    rc, _, err = home.run(args, frames=[16], exit_after=16, script="\n".join(script) + "\n")
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    if rc != 0:
        return
    doc = home.frame(16)

    shown = texts_of(doc, "Asset Browser")
    names = [(t, r) for t, r, _ in shown if t.startswith("two")]
    check(len(names) == 1 and names[0][0] == "two?lines.obj", "the name shows as one line: %s" % names)
    check(not any("\n" in t for t, _, _ in shown), "no text of the browser holds a line feed")
    if names:
        r = names[0][1]
        below = [(t, c) for t, c, _ in shown if c is not None and abs(c[0] - r[0]) < 1 and c[1] > r[1]]
        check(r[3] <= 14 and below and below[0][1][1] >= r[1] + r[3],
              "the caption line comes below the name's one line: %s %s" % (r, below[:1]))

    failed = [(t, r, c) for t, r, c in texts_of(doc, "Export") if t.startswith("output exists: ")]
    check(len(failed) == 1, "one reason line: %s" % [t for t, _, _ in failed])
    if not failed:
        return
    text, r, c = failed[0]
    check(text.endswith(ELLIPSIS) and reason.startswith(text[:-1]) and len(text) < len(reason),
          "the reason's start with an ellipsis: %r" % text)
    check(inside_x(r, c) and inside_x(r, window(doc, "Export")["clip"]), "the cut reason fits: %s in %s" % (r, c))
    check("Export failed: " + reason in err, "the console has the whole reason")

    # The same run with the pointer on the reason: its tooltip holds the whole text.
    x, y = r[0] + r[2] / 2, r[1] + r[3] / 2
    script.append("16 move %d %d" % (x, y))
    rc, _, err = home.run(args, frames=[20], exit_after=20, script="\n".join(script) + "\n")
    check(rc == 0, "second run exits 0 (%d)" % rc)
    tips = [w for w in home.frame(20)["windows"] if w["name"].startswith("##Tooltip")]
    check(tips and reason in tips[0]["texts"], "the tooltip holds the whole reason: %s" %
          [w["texts"] for w in tips])
    if tips:
        work = home.frame(20)["workArea"]
        check(inside_x(tips[0]["rect"], work), "the tooltip wraps inside the screen: %s" % tips[0]["rect"])


# ---- Floating windows inside the work area ----

def floating(doc):
    return [w for w in doc["windows"] if w.get("region") == "Floating" and not w["name"].startswith("##")]


def outside(doc):
    work = doc["workArea"]
    return [(w["name"], w["rect"]) for w in floating(doc) if not (inside_x(w["rect"], work) and
                                                                  inside_y(w["rect"], work))]


def case_keep_inside(tmp):
    home = Home(tmp, show_start=False)
    with open(os.path.join(home.appdata, "Tarnwick", "settings.json"), "w") as f:
        json.dump({"checkUpdates": False, "showStart": False}, f)  # the welcome window shows too
    script = "10 menu Help/Extensions...\n20 resize 480 320\n30 resize 1680 960\n"
    rc, _, err = home.run(frames=[19, 20, 30], exit_after=40, script=script)
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    if rc != 0:
        return
    names = sorted(w["name"] for w in floating(home.frame(19)))
    check(names == ["Extensions", "Welcome to Tarnwick"], "two floating windows: %s" % names)
    for n in (20, 30):
        doc = home.frame(n)
        check(not outside(doc), "frame %d (%s): floating windows inside %s: %s" %
              (n, doc["framebuffer"], doc["workArea"], outside(doc)))

    # A layout that puts the Extensions window far off the screen.
    text = open(home.layout).read()
    check("[Window][Extensions]\nPos=" in text, "the layout has the Extensions window's place")
    lines, section = [], None
    for line in text.splitlines():
        if line.startswith("["):
            section = line
        if section == "[Window][Extensions]" and line.startswith("Pos="):
            line = "Pos=99999999,99999999"
        lines.append(line)
    with open(home.layout, "w") as f:
        f.write("\n".join(lines) + "\n")
    rc, _, err = home.run(["--extensions"], frames=[5, 6], exit_after=6)
    check(rc == 0, "the far layout: exit 0 (%d)" % rc)
    for n in (5, 6):
        doc = home.frame(n)
        check(window(doc, "Extensions") is not None and not outside(doc),
              "frame %d: the Extensions window inside %s: %s" % (n, doc["workArea"], outside(doc)))


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        {"fit_1680": case_fit_1680, "fit_1280": case_fit_1280, "captions": case_captions,
         "keep_inside": case_keep_inside}[CASE](tmp)
    sys.exit(finish())
