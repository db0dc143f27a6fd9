#!/usr/bin/env python3
"""Runs Tarnwick's Viewport tab under the desktop test aids: the start-up
scene, the rendered image, picking, the camera by mouse, the gizmo on a part
and on the whole scene, and the toolbar. Run under tests/tools/with_xvfb.sh:

    desk_viewport.py TARNWICK CASE

Every run is a fresh user of desk_shell.py's Home with the Start page off, so
the Viewport is the Centre's selected tab. Pointer positions come from the
frame JSON's "app" member of an earlier run with the same input up to that
frame (the layout, the image and the gizmo are the same in both)."""
import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desk_aids import check, finish, load, near  # noqa: E402
from desk_shell import Home, console_lines  # noqa: E402

CASE = sys.argv[2]
BACKGROUND = (16, 19, 24)
GRID = (71, 79, 92)
X_AXIS, Z_AXIS, Y_AXIS = (217, 64, 64), (64, 115, 230), (77, 217, 89)
SCENE_COLOURS = [(BACKGROUND, 8), (GRID, 8), (X_AXIS, 12), (Z_AXIS, 12), (Y_AXIS, 12)]


class Runs:
    """Fresh users in one temporary folder, one a run."""

    def __init__(self, tmp):
        self.tmp, self.count = tmp, 0

    def run(self, args=(), frames=(), exit_after=None, script=""):
        self.count += 1
        root = os.path.join(self.tmp, "run%d" % self.count)
        os.makedirs(root)
        home = Home(root, show_start=False)
        rc, out, err = home.run(args, frames=frames, exit_after=exit_after, script=script)
        check(rc == 0, "run %d %s exits 0 (%d: %s)" % (self.count, list(args), rc, err[-1500:]))
        return home, err

    @staticmethod
    def app(home, n):
        return home.frame(n)["app"]


def pixels_of(home, n):
    doc, (w, h, px) = load(home.shots, n)
    return doc, px


def image_points(rect, step=1):
    x, y, w, h = (int(v) for v in rect)
    for py in range(y, y + h, step):
        for px in range(x, x + w, step):
            yield px, py


def scene_colour(p):
    return any(near(p, c, t) for c, t in SCENE_COLOURS)


def green_tint_count(px, rect):
    return sum(1 for x, y in image_points(rect) if px(x, y)[1] > max(px(x, y)[0], px(x, y)[2]) + 25)


def distance(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def gizmo_points(app):
    g = app["gizmo"]
    return [g["origin"]] + [p for p in g["handles"].values() if p] if g["drawn"] else []


def building_pixel(home, n):
    """A lit pixel of a large part of the building, at least 110 px from every gizmo point and off the
    toolbar: the candidate with the most pixels of its own colour around it, then the nearest the centre."""
    doc, px = pixels_of(home, n)
    app = doc["app"]
    x0, y0, w, h = app["image"]
    points = gizmo_points(app)
    best = None
    for x, y in image_points([x0 + 20, y0 + 40, w - 40, h - 60], 12):
        p = px(x, y)
        if scene_colour(p) or sum(p) < 200 or any(distance((x, y), q) < 110 for q in points):
            continue
        alike = sum(1 for dy in range(-16, 17, 8) for dx in range(-16, 17, 8) if near(px(x + dx, y + dy), p, 12))
        score = (alike, -distance((x, y), (x0 + w / 2, y0 + h / 2)))
        if best is None or score > best[0]:
            best = (score, (x, y))
    check(best is not None, "a building pixel away from the gizmo")
    return best[1] if best else (0, 0)


def drag_script(start, end, first, frames, button=0):
    """Pointer to start on `first`, button down on first+1, `frames` moves to end, up one frame later."""
    lines = ["%d move %.1f %.1f" % (first, start[0], start[1]), "%d down %d" % (first + 1, button)]
    for k in range(1, frames + 1):
        t = k / frames
        lines.append("%d move %.1f %.1f" % (first + 1 + k, start[0] + (end[0] - start[0]) * t,
                                            start[1] + (end[1] - start[1]) * t))
    lines.append("%d up %d" % (first + 2 + frames, button))
    return "\n".join(lines) + "\n"


def click_script(point, frame):
    return "%d move %.1f %.1f\n%d click 0\n" % (frame, point[0], point[1], frame + 1)


def axis_scale(m, i):
    return math.sqrt(sum(m[i * 4 + k] ** 2 for k in range(3)))


# ---------------------------------------------------------------------------

def case_startup(tmp):
    runs = Runs(tmp)
    home, err = runs.run(frames=[30], exit_after=30)
    lines = console_lines(err)
    check(lines.count("Generated empty (0 triangles)") == 1, "one Generated line for the empty scene: %s" % lines)
    doc, px = pixels_of(home, 30)
    app = doc["app"]
    check(app["preset"] == "empty" and app["parts"] == [] and app["selection"] == -1, "the empty scene")
    cam = app["camera"]
    check(near([cam["yaw"], cam["pitch"], cam["distance"]] + cam["target"], [0.6, 0.4, 110, 0, 6, 0], 1e-5),
          "the constructor's camera: %s" % cam)
    check(app["sceneTransform"] == [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], "identity scene transform")
    image = app["image"]
    check(image is not None and app["renderTarget"] == [int(image[2]), int(image[3])],
          "the image is the render target's size: %s %s" % (image, app["renderTarget"]))
    x, y, w, h = image
    corner = px(x + w - 4, y + 3)
    check(near(corner, BACKGROUND, 2), "3 px inside the top-right corner: background %s" % (corner,))
    wanted = (("X axis", X_AXIS, 12, 20), ("Z axis", Z_AXIS, 12, 20), ("grid", GRID, 6, 100))
    counts = dict.fromkeys((name for name, _, _, _ in wanted), 0)
    for point in image_points(image):
        p = px(*point)
        for name, colour, tol, _ in wanted:
            if near(p, colour, tol):
                counts[name] += 1
    for name, _, _, least in wanted:
        check(counts[name] >= least, "at least %d %s pixels (%d)" % (least, name, counts[name]))


def case_presets(tmp):
    runs = Runs(tmp)
    home, err = runs.run(["--preset", "garage", "--nodes"], exit_after=5)
    generated = [l for l in console_lines(err) if l.startswith("Generated ")]
    check(len(generated) == 1 and generated[0].startswith("Generated garage (") and generated[0].endswith(" triangles)"),
          "--preset garage --nodes: one Generated line (%s)" % generated)
    if generated:
        n = generated[0][len("Generated garage ("):-len(" triangles)")]
        check(n.isdigit() and int(n) > 0, "a triangle count above 0: %s" % n)

    home, err = runs.run(["--preset", "garage"], frames=[10], exit_after=10)
    doc, px = pixels_of(home, 10)
    app = doc["app"]
    check(app["preset"] == "garage" and len(app["parts"]) > 0 and app["validationText"] == "Valid mesh",
          "the garage's parts: %s" % [p["name"] for p in app["parts"]])
    points = list(image_points(app["image"]))
    building = sum(1 for p in points if not scene_colour(px(*p)))
    check(building >= 0.05 * len(points), "the building covers %d of %d pixels" % (building, len(points)))

    home, err = runs.run(["--preset", "nope"], frames=[5], exit_after=5)
    check(not [l for l in console_lines(err) if l.startswith("Generated")], "--preset nope: no Generated line")
    check(runs.app(home, 5)["parts"] == [], "--preset nope: no parts")


def case_pick(tmp):
    runs = Runs(tmp)
    home, _ = runs.run(["--preset", "garage"], frames=[6], exit_after=6)
    target = building_pixel(home, 6)
    image = runs.app(home, 6)["image"]
    corner = (image[0] + image[2] - 10, image[1] + 10)
    script = click_script(target, 8) + click_script(corner, 16)
    home, _ = runs.run(["--preset", "garage"], frames=[6, 14, 20], exit_after=20, script=script)
    before, px20 = pixels_of(home, 6)
    after, px40 = pixels_of(home, 14)
    check(after["app"]["selection"] >= 0, "a click on the building selects a part (%s)" % after["app"]["selection"])
    grown = green_tint_count(px40, image) - green_tint_count(px20, image)
    check(grown >= 300, "the selected part is tinted green (%d more pixels)" % grown)
    check(runs.app(home, 20)["selection"] == -1, "a click on empty space clears the selection")


def garage_at_rest(runs):
    """The garage at frame 6: the app member, a pixel of the building and a point of the image away from
    the gizmo (where a drag moves the camera)."""
    home, _ = runs.run(["--preset", "garage"], frames=[6], exit_after=6)
    app = runs.app(home, 6)
    x, y, w, h = app["image"]
    p = (x + 0.85 * w, y + 0.85 * h)
    check(all(distance(p, q) > 60 for q in gizmo_points(app)), "the pointer is away from the gizmo")
    return app, building_pixel(home, 6), p


def case_camera(tmp):
    runs = Runs(tmp)
    app, building, p = garage_at_rest(runs)
    script = ("6 move %.1f %.1f\n7 down 1\n8 move %.1f %.1f\n9 move %.1f %.1f\n10 up 1\n"
              % (p[0], p[1], p[0] + 40, p[1], p[0] + 80, p[1]))
    script += drag_script(p, (p[0] - 30, p[1] - 20), 12, 2, button=2)
    script += "19 wheel 1\n"
    home, _ = runs.run(["--preset", "garage"], frames=[6, 11, 17, 18, 20], exit_after=20, script=script)
    a, b = runs.app(home, 6)["camera"], runs.app(home, 11)["camera"]
    check(abs((b["yaw"] - a["yaw"]) + 0.80) <= 0.001, "a right drag of 80 px turns the yaw by -0.80 (%.4f)" %
          (b["yaw"] - a["yaw"]))
    check(b["pitch"] == a["pitch"], "a sideways right drag keeps the pitch")
    a, b = runs.app(home, 11)["camera"], runs.app(home, 17)["camera"]
    check(a["target"] != b["target"] and abs(a["distance"] - b["distance"]) < 1e-6,
          "a middle drag moves the target and keeps the distance (%s -> %s)" % (a, b))
    a, b = runs.app(home, 18)["camera"], runs.app(home, 20)["camera"]
    check(abs(b["distance"] - 0.9 * a["distance"]) < 1e-4, "wheel +1: distance x 0.9 (%s -> %s)" %
          (a["distance"], b["distance"]))

    # On a handle of the selected part's gizmo the wheel and a click leave the view and the selection.
    script = click_script(building, 8)
    home, _ = runs.run(["--preset", "garage"], frames=[12], exit_after=12, script=script)
    app = runs.app(home, 12)
    check(app["selection"] >= 0 and app["gizmo"]["drawn"], "a part is selected and its gizmo drawn")
    handle = app["gizmo"]["handles"]["x"]
    script += "13 move %.1f %.1f\n15 wheel 1\n18 click 0\n" % tuple(handle)
    home, _ = runs.run(["--preset", "garage"], frames=[12, 14, 16, 22], exit_after=22, script=script)
    check(runs.app(home, 12)["gizmo"]["handles"]["x"] == handle, "the same handle as in the earlier run")
    on, after, last = runs.app(home, 14), runs.app(home, 16), runs.app(home, 22)
    check(on["gizmo"]["over"], "the pointer is over the handle")
    check(after["camera"]["distance"] == on["camera"]["distance"], "the wheel does not zoom over the gizmo")
    check(last["selection"] == on["selection"] >= 0, "a click on the gizmo keeps the selection")


def select_part(runs, prefix, args=("--preset", "garage")):
    """Selects the part under a building pixel after `prefix` (both runs identical up to frame 6);
    returns the script so far and the app member of frame 14."""
    home, _ = runs.run(args, frames=[6], exit_after=6, script=prefix)
    script = prefix + click_script(building_pixel(home, 6), 8)
    home, _ = runs.run(args, frames=[14], exit_after=14, script=script)
    app = runs.app(home, 14)
    check(app["selection"] >= 0, "%s: a part is selected" % (prefix.strip() or "Move"))
    return script, app


def drag_handle(runs, script, start, end, frames=5, shift=False, args=("--preset", "garage")):
    """Continues `script` with a drag from start to end; the app members before and after."""
    if shift:
        script += "15 keydown shift\n"
    script += drag_script(start, end, 17, frames)
    if shift:
        script += "%d keyup shift\n" % (20 + frames)
    home, _ = runs.run(args, frames=[16, 22 + frames], exit_after=22 + frames, script=script)
    return runs.app(home, 16), runs.app(home, 22 + frames)


def along_x(app, handle, pixels=60):
    o = app["gizmo"]["origin"]
    d = (handle[0] - o[0], handle[1] - o[1])
    n = math.hypot(*d) or 1.0
    return handle[0] + d[0] / n * pixels, handle[1] + d[1] / n * pixels


def past_origin(app, handle):
    o = app["gizmo"]["origin"]
    return 2 * o[0] - handle[0], 2 * o[1] - handle[1]


def case_gizmo_move(tmp):
    runs = Runs(tmp)
    script, app = select_part(runs, "")
    handle = app["gizmo"]["handles"]["x"]
    for shift in (False, True):
        before, after = drag_handle(runs, script, handle, along_x(app, handle), shift=shift)
        i = before["selection"]
        p0, p1 = before["parts"][i]["position"], after["parts"][i]["position"]
        moved = p1[0] - p0[0]
        check(abs(moved) > 0.1 and abs(p1[1] - p0[1]) <= 1e-5 and abs(p1[2] - p0[2]) <= 1e-5,
              "shift %s: a Move drag of x moves x only (%s -> %s)" % (shift, p0, p1))
        check(after["undo"] == before["undo"] + 1 and after["redo"] == 0,
              "shift %s: one undo step for the whole drag (%d -> %d)" % (shift, before["undo"], after["undo"]))
        if shift:
            steps = moved / 0.25
            check(abs(steps - round(steps)) * 0.25 <= 1e-4, "shift: x moves in steps of 0.25 (%.6f)" % moved)


def case_gizmo_scale_rotate(tmp):
    runs = Runs(tmp)
    script, app = select_part(runs, "3 clickitem Viewport/Scale\n")
    handle = app["gizmo"]["handles"]["x"]
    before, after = drag_handle(runs, script, handle, past_origin(app, handle))
    i = before["selection"]
    check(before["gizmoOperation"] == 896, "Scale is chosen")
    s0, s1 = before["parts"][i]["size"], after["parts"][i]["size"]
    check(abs(s1[0] - 0.01) < 1e-6 and near(s1[1:], s0[1:], 1e-5),
          "a Scale drag past the origin stops at 0.01 (%s -> %s)" % (s0, s1))

    # With Rotate the part has no gizmo, and a click still picks.
    script, app = select_part(runs, "3 clickitem Viewport/Rotate\n")
    check(app["gizmoOperation"] == 120 and not app["gizmo"]["drawn"],
          "Rotate on a part: no gizmo, the click picked (%s %s)" % (app["selection"], app["gizmo"]["drawn"]))


def case_gizmo_scene(tmp):
    runs = Runs(tmp)
    # Nothing selected: Shift + Rotate turns the scene in steps of 15 degrees, with no undo step.
    rotate = "3 clickitem Viewport/Rotate\n"
    home, _ = runs.run(["--preset", "garage"], frames=[6], exit_after=6, script=rotate)
    app = runs.app(home, 6)
    check(app["selection"] == -1 and app["gizmo"]["drawn"], "the scene gizmo is drawn")
    handle, o = app["gizmo"]["handles"]["y"], app["gizmo"]["origin"]
    turn = math.radians(70)
    d = (handle[0] - o[0], handle[1] - o[1])
    end = (o[0] + d[0] * math.cos(turn) - d[1] * math.sin(turn), o[1] + d[0] * math.sin(turn) + d[1] * math.cos(turn))
    script = rotate + "7 keydown shift\n" + drag_script(handle, end, 9, 6) + "19 keyup shift\n"
    home, _ = runs.run(["--preset", "garage"], frames=[8, 20], exit_after=20, script=script)
    m, before = runs.app(home, 20), runs.app(home, 8)
    t = m["sceneTransform"]
    trace = t[0] + t[5] + t[10]
    angle = math.degrees(math.acos(max(-1.0, min(1.0, (trace - 1) / 2))))
    check(angle > 1 and abs(angle / 15 - round(angle / 15)) < 1e-3, "the scene turned by %.4f degrees" % angle)
    check(abs(t[1]) < 1e-6 and abs(t[9]) < 1e-6, "about the Y axis only")
    check(m["undo"] == before["undo"] and m["parts"] == before["parts"], "no undo step, the parts stay")

    # Scale past the origin keeps every axis at 0.01 or more; Reset transform gives the identity.
    scale = "3 clickitem Viewport/Scale\n"
    home, _ = runs.run(["--preset", "garage"], frames=[6], exit_after=6, script=scale)
    app = runs.app(home, 6)
    handle = app["gizmo"]["handles"]["x"]
    script = scale + drag_script(handle, past_origin(app, handle), 9, 5) + "20 clickitem Viewport/Reset transform\n"
    home, _ = runs.run(["--preset", "garage"], frames=[18, 24], exit_after=24, script=script)
    t = runs.app(home, 18)["sceneTransform"]
    check(all(math.isfinite(v) for v in t) and all(axis_scale(t, i) >= 0.01 - 1e-6 for i in range(3)),
          "the scaled scene stays finite with every axis at 0.01 or more: %s" % t)
    check(axis_scale(t, 0) < 0.5, "the x axis shrank (%.4f)" % axis_scale(t, 0))
    check(runs.app(home, 24)["sceneTransform"] == [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
          "Reset transform gives the identity")


def case_add(tmp):
    runs = Runs(tmp)
    script = "4 clickitem Viewport/Add\n8 clickitem Viewport/Sphere\n"
    home, err = runs.run(["--preset", "garage"], frames=[7, 12], exit_after=12, script=script)
    sphere = [i for i in home.frame(7)["items"] if i["label"] == "Sphere"]
    check(len(sphere) == 1 and sphere[0]["window"] == "Viewport" and sphere[0]["popup"] in home.frame(7)["popups"],
          "the Add popup is open and belongs to the Viewport (%s)" % sphere)
    check(console_lines(err).count("Added sphere") == 1, "console: Added sphere")
    app = runs.app(home, 12)
    last = app["parts"][-1]
    check(app["selection"] == len(app["parts"]) - 1, "the new part is selected")
    check(last["name"] == "sphere" and last["position"] == [0, 1, 0] and last["size"] == [2, 2, 2],
          "a sphere at (0,1,0) of size 2: %s" % last)
    check(app["undo"] == 1, "one undo step")


def case_renders(tmp):
    # The target is rendered again only when what it shows changed: after an
    # orbit, a pick, a resize and a wireframe toggle, and not on still frames.
    runs = Runs(tmp)
    app, building, p = garage_at_rest(runs)
    script = click_script(building, 8)
    script += "15 move %.1f %.1f\n16 down 1\n17 move %.1f %.1f\n18 up 1\n" % (p[0], p[1], p[0] + 40, p[1])
    script += "28 resize 1400 800\n32 clickitem Viewport/Wireframe\n"
    frames = [6, 8, 9, 10, 14, 17, 18, 19, 27, 28, 31, 33, 34, 40]
    home, _ = runs.run(["--preset", "garage"], frames=frames, exit_after=40, script=script)
    n = {f: runs.app(home, f)["renders"] for f in frames}
    check(n[8] == n[6], "still frames render nothing (%d, %d)" % (n[6], n[8]))
    check(runs.app(home, 9)["selection"] >= 0, "the click picked a part")
    check(n[9] == n[8] and n[10] == n[9] + 1 and n[14] == n[10],
          "a pick renders once, on the next frame (%s)" % [n[f] for f in (8, 9, 10, 14)])
    check(n[17] == n[14] and n[18] == n[17] + 1 and n[19] == n[18],
          "an orbit renders once, on the next frame (%s)" % [n[f] for f in (14, 17, 18, 19)])
    check(n[27] == n[19] and n[28] == n[27] + 1 and
          runs.app(home, 28)["renderTarget"] != runs.app(home, 27)["renderTarget"],
          "a resize renders at the new size (%d %d)" % (n[27], n[28]))
    check(n[33] == n[31] and runs.app(home, 33)["wireframe"] and n[34] == n[33] + 1,
          "a wireframe toggle renders once, on the next frame (%d %d %d)" % (n[31], n[33], n[34]))
    check(n[40] == n[34], "and still frames again render nothing (%d %d)" % (n[34], n[40]))


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        {"startup": case_startup, "presets": case_presets, "pick": case_pick, "camera": case_camera,
         "gizmo_move": case_gizmo_move, "gizmo_scale_rotate": case_gizmo_scale_rotate,
         "gizmo_scene": case_gizmo_scene, "add": case_add, "renders": case_renders}[CASE](tmp)
    sys.exit(finish())
