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


def misfits(doc, name, edge_only=False):
    """What of window `name` does not show whole: a text laid out past the clip
    it was drawn in (its window's, column's or frame's), an item past what the
    window shows (its clip). Past the bottom is allowed where the window
    scrolls, past the right edge where it scrolls sideways. With edge_only,
    only what runs past the window's left or right edge: a text cut inside a
    frame or column narrower than the window is left alone, and so is the
    bottom."""
    w = window(doc, name)
    if w is None:
        return ["no window %s" % name]
    clip = w["clip"]
    scroll_x, scroll_y = w["scrollMax"][0] > 0, w["scrollMax"][1] > 0
    out = []
    for text, r, shown in zip(w["texts"], w["textRects"], w["textClips"]):
        if r is None or (edge_only and shown[0] + shown[2] < clip[0] + clip[2] - SLACK):
            continue
        if not scroll_x and not inside_x(r, shown):
            out.append("text %r %s is cut by %s" % (text, r, shown))
        elif not scroll_y and not edge_only and r[1] >= clip[1] and r[1] + r[3] > clip[1] + clip[3] + SLACK:
            out.append("text %r %s runs below %s" % (text, r, clip))
    # An item too wide or too low runs past the clip's right or bottom edge; on
    # the left it is held to the window's rect, since a table's header cells
    # reach into the window's padding there (Dear ImGui's table layout).
    rect = w["rect"]
    for item in doc["items"]:
        r = item["rect"]
        if item["window"] != name or item["popup"] is not None:
            continue
        if not scroll_x and (r[0] < rect[0] - SLACK or r[0] + r[2] > clip[0] + clip[2] + SLACK):
            out.append("item %r %s runs past %s" % (item["label"], r, clip))
        elif not scroll_y and not edge_only and r[1] + r[3] > clip[1] + clip[3] + SLACK:
            out.append("item %r %s runs below %s" % (item["label"], r, clip))
    return out


def shows(doc, sign):
    """Whether the frame shows what a visit claims: ("item", WINDOW, LABEL),
    LABEL the item's whole label or its id after "###" (a label wrapped to
    the room), or ("text", WINDOW, TEXT), the text whole among the window's."""
    kind, name, what = sign
    if kind == "item":
        return any(i["window"] == name and i["popup"] is None and
                   (i["label"] == what or i["label"].endswith("###" + what)) for i in doc["items"])
    w = window(doc, name)
    return w is not None and what in w["texts"]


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

def visits(size):
    """(frame, script lines before it, windows to check, what it shows, the
    sign that it shows it) for each visit, and the whole script."""
    w, h = size
    steps = []
    f = 14  # the start page: the Start tab and the Asset Library
    steps.append((f, [], ["Start", "Asset Library"], "start page", ("item", "Start", "Go to the 3D viewport")))
    steps.append((24, ["16 clickitem Start/Go to the 3D viewport"], ["Properties", "Hierarchy"],
                  "Properties, nothing selected",
                  ("text", "Properties", "Select an object in the viewport or hierarchy.")))
    steps.append((30, ["26 clickitem Hierarchy/roof (roofing)"], ["Properties", "Hierarchy"],
                  "Properties, the gable roof", ("item", "Properties", "Overhang")))
    steps.append((36, ["32 focus Generator"], ["Generator"], "Generator", ("item", "Generator", "Roof pitch")))
    steps.append((42, ["38 focus Texture"], ["Texture"], "Texture with its ramp and curve",
                  ("text", "Texture", "strength")))
    steps.append((52, ["44 focus Export", "46 combo Export/Engine|Farming Simulator 25"], ["Export"],
                  "Export with its FS25 section", ("text", "Export", "FS25 package")))
    steps.append((58, ["54 focus GPU"], ["GPU"], "GPU", ("item", "GPU", "Budget (MB, 0 = unlimited)")))
    steps.append((64, ["60 focus Performance"], ["Performance"], "Performance",
                  ("item", "Performance", "Run texture benchmark (2048px)")))
    steps.append((70, ["66 focus Asset Library"], ["Asset Library"], "Asset Library",
                  ("item", "Asset Library", "Add current project")))
    steps.append((82, ["72 focus Start", "74 menu Help/Extensions..."], ["Start", "Extensions"],
                  "Start and Extensions", ("item", "Extensions", "Save manifest...")))
    steps.append((88, ["84 clickitem Extensions/Evaluated and candidates"], ["Extensions"],
                  "Extensions, evaluated and candidates",
                  ("text", "Extensions", "Candidates come from the official Useful Extensions page; their licences "
                   "have NOT been checked and none is in the build.")))
    # The pointer leaves a tab before it clicks another: a tab takes no click
    # on the frame the pointer comes to it from another item.
    steps.append((94, ["88 move -1 -1", "90 clickitem Extensions/Widget demo"], ["Extensions"],
                  "Extensions, widget demo",
                  ("text", "Extensions", "The widgets below are the ones used in the Texture panel and while exports "
                   "run.")))
    script = ["0 resize %d %d" % (w, h)] if size != (1680, 960) else []
    # The ramp's texture job and the probes end before the first dump.
    script.append("12 await tasks")
    for _, lines, _, _, _ in steps:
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
    frames = [f for f, _, _, _, _ in steps]
    log = os.path.join(tmp, "frames.log")
    rc, out, err = home.run(["--preset", "garage", "--ramp"], frames=frames, exit_after=frames[-1] + STILL,
                            script=script, extra={"TWK_FRAME_LOG": log})
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    if rc != 0:
        return
    for f, _, names, what, sign in steps:
        doc = home.frame(f)
        check(doc["framebuffer"] == list(size), "frame %d is %s (%s)" % (f, size, doc["framebuffer"]))
        check(shows(doc, sign), "%s, frame %d: shows %s" % (what, f, sign))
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


# ---- The smallest size ----

SMALL = [480, 320]
# Where the wheel scrolls the Right region's windows at 480 x 320 (the body of
# the default layout's Right region, x 385 to 480), and a place away from it:
# a move of the pointer ends the wheel's hold on the window it last scrolled.
RIGHT, AWAY = (432, 200), (200, 150)
STEPS = 30  # two notches (130 px) a step, less than a window's height


def small_visits():
    """At 1680 x 960 first, the Texture window's ramp section is closed (its
    bar keeps its least width of 120 px, wider than the Right region at the
    smallest size) and the Export window's engine set to Farming Simulator 25.
    Then at 480 x 320 each window of the Right region comes to the front and
    is scrolled down in steps; a part is selected at 1680 x 960 in between.
    (frames, window, what, sign at the top, sign at the bottom)."""
    script = ["12 await tasks", "14 clickitem Texture/Colour ramp and tone curve", "16 focus Export",
              "20 combo Export/Engine|Farming Simulator 25", "26 resize 480 320"]
    visits, f = [], 30

    def visit(name, what, top, bottom):
        nonlocal f
        script.append("%d focus %s" % (f, name))
        script.extend(["%d move %d %d" % (f + 8, AWAY[0], AWAY[1]), "%d move %d %d" % (f + 11, RIGHT[0], RIGHT[1])])
        frames = [f + 10] + [f + 13 + 2 * i for i in range(STEPS)]
        script.extend(["%d wheel -2" % (n - 1) for n in frames[1:]])
        visits.append((frames, name, what, top, bottom))
        f = frames[-1] + 2

    visit("Properties", "Properties, nothing selected",
          ("text", "Properties", "Select an object in the viewport or hierarchy."),
          ("text", "Properties", "Nothing selected: the gizmo moves the whole scene."))
    script += ["%d resize 1680 960" % f, "%d clickitem Hierarchy/roof (roofing)" % (f + 4),
               "%d resize 480 320" % (f + 6)]
    f += 8
    visit("Properties", "Properties, the gable roof", ("item", "Properties", "##Name"),
          ("item", "Properties", "Delete"))
    visit("Generator", "Generator", ("item", "Generator", "##Preset"),
          ("text", "Generator", "FS25 staging produces OBJ + collision + manifest. A GIANTS .i3d needs the GIANTS "
           "exporter."))
    visit("Texture", "Texture", ("item", "Texture", "##Material"),
          ("item", "Texture", "Save normal map PNG..."))
    visit("Export", "Export with its FS25 section", ("text", "Export", "Farming Simulator 25"),
          ("item", "Export", "Conventions for this engine"))
    return visits, sorted(script, key=lambda line: int(line.split()[0]))


def case_fit_480(tmp):
    # At the program's smallest size labelled controls put their labels above
    # them, and buttons and check boxes wrap theirs: nothing runs past the right
    # edge of a window that does not scroll sideways. A text cut inside its own
    # frame (a combo's value) is allowed here.
    home = Home(tmp, show_start=False)
    visits, script = small_visits()
    frames = [n for v in visits for n in v[0]]
    rc, out, err = home.run(["--preset", "garage", "--ramp"], frames=frames, exit_after=frames[-1] + 2,
                            script="\n".join(script) + "\n")
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    if rc != 0:
        return
    for shown, name, what, top, bottom in visits:
        docs = [home.frame(n) for n in shown]
        check(all(d["framebuffer"] == SMALL for d in docs), "%s: frames %s are %s" % (what, shown, SMALL))
        check(shows(docs[0], top), "%s: its top shows %s" % (what, top))
        check(shows(docs[-1], bottom), "%s: scrolled down, it shows %s" % (what, bottom))
        bad = sorted(set(m for d in docs for m in misfits(d, name, edge_only=True)))
        check(not bad, "%s: past the edge: %s" % (what, bad[:8]))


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
    script = ("2 menu Help/Optional components...\n10 menu Help/Extensions...\n20 resize 480 320\n"
              "30 resize 1680 960\n")
    rc, _, err = home.run(frames=[19, 20, 30], exit_after=40, script=script)
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    if rc != 0:
        return
    names = sorted(w["name"] for w in floating(home.frame(19)))
    check(names == ["Extensions", "Optional components", "Welcome to Tarnwick"], "three floating windows: %s" % names)
    for n, size in ((20, [480, 320]), (30, [1680, 960])):
        doc = home.frame(n)
        check(doc["framebuffer"] == size, "frame %d is %s (%s)" % (n, size, doc["framebuffer"]))
        check(not outside(doc), "frame %d (%s): floating windows inside %s: %s" %
              (n, doc["framebuffer"], doc["workArea"], outside(doc)))
    # Squeezed at 480 x 320, the two get their first-use sizes back at 1680 x 960, and the
    # layout keeps those, not the squeezed ones.
    first_use = {"Extensions": [900, 560], "Optional components": [720, 420]}
    for name, size in first_use.items():
        squeezed, back = window(home.frame(20), name), window(home.frame(30), name)
        check(squeezed is not None and squeezed["rect"][2] <= 480, "%s squeezed at 480: %s" % (name, squeezed))
        check(back is not None and back["rect"][2:] == size, "%s back at %s: %s" % (name, size, back))
        text = open(home.layout).read()
        section = text[text.find("[Window][%s]\n" % name):]
        check(("\nSize=%d,%d\n" % tuple(size)) in section[:section.find("\n\n")],
              "the layout keeps %s at %s: %s" % (name, size, section[:120]))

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
        {"fit_1680": case_fit_1680, "fit_1280": case_fit_1280, "fit_480": case_fit_480, "captions": case_captions,
         "keep_inside": case_keep_inside}[CASE](tmp)
    sys.exit(finish())
