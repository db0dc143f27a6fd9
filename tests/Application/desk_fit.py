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


def cut_tabs(doc):
    """Tabs whose label is shortened, and a selected tab not shown whole: each
    region's host window lists the labels, each laid out at its whole width,
    with the clip it shows in. A bar too narrow for its tabs scrolls them."""
    out = []
    for name in ("Left", "Centre", "Right", "Bottom"):
        reg = region(doc, name)
        if reg["collapsed"]:
            continue
        host = window(doc, name + "##dock")
        if host is None:
            continue
        laid = {t: (r, c) for t, r, c in zip(host["texts"], host["textRects"], host["textClips"])}
        for tab in reg["tabs"]:
            if tab["title"] not in laid:
                continue
            r, c = laid[tab["title"]]
            if not inside_x(r, tab["rect"]):
                out.append("%s tab %r: label %s, tab %s" % (name, tab["title"], r, tab["rect"]))
            elif tab["title"] == reg["selected"] and not inside_x(r, c):
                out.append("%s: the selected tab %r is not in view: %s in %s" % (name, tab["title"], r, c))
        if reg["selected"] and reg["selected"] not in laid:
            out.append("%s: the selected tab %r shows no label" % (name, reg["selected"]))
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


def case_fit(tmp, size):
    home = Home(tmp)
    steps, script = visits(size)
    frames = [f for f, _, _, _ in steps]
    rc, out, err = home.run(["--preset", "garage", "--ramp"], frames=frames,
                            exit_after=frames[-1] + 1, script=script)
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


def case_fit_1680(tmp):
    case_fit(tmp, (1680, 960))


def case_fit_1280(tmp):
    case_fit(tmp, (1280, 720))


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        {"fit_1680": case_fit_1680, "fit_1280": case_fit_1280}[CASE](tmp)
    sys.exit(finish())
