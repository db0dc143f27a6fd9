#!/usr/bin/env python3
"""Runs Tarnwick's Texture and Export windows under the desktop test aids:
textures generated on their task, shown and saved through the save dialog,
exports for the engine profiles, the opener, and the FS25 section's check and
staging. Run under tests/tools/with_xvfb.sh:

    desk_export.py TARNWICK CASE

Every run is a fresh user of desk_editing.py's Editor (the native dialogs are
the queue-answering fake zenity), without Blender (TWK_BLENDER names a missing
file) or an FS25 installation, with TWK_OPENER a fake that logs its argument.
The results of tasks are waited for by their console lines, never by a count
of frames: a run that needs one ends by SIGTERM once the line is there. Steps
that need a task's result in the same run (a save needs a finished texture and
the end of the save before it, staging the end of the check, Cancel the
question) come after gaps of frames that are doubled until the frame before
each shows what it needs."""
import hashlib
import json
import os
import re
import shutil
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, HERE)
from desk_aids import check, finish  # noqa: E402
import twk_wait  # noqa: E402
import desk_aids  # noqa: E402
from desk_shell import TARNWICK, CASE, console_lines, region, stop, window  # noqa: E402
from desk_editing import Editor  # noqa: E402

STATUS = re.compile(r"concrete 1024px on (cpu|gpu|hybrid) in [0-9]+\.[0-9] ms( - .+)?")


class User(Editor):
    """A fresh user of the export tests: no Blender, no FS25, a logging opener."""

    def __init__(self, root):
        super().__init__(root)
        self.d = os.path.join(root, "D")
        os.makedirs(self.d)
        self.opener_log = os.path.join(root, "opener.log")
        self.opener = os.path.join(root, "opener.sh")
        with open(self.opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.opener_log)
        os.chmod(self.opener, 0o755)

    def env(self, frames=(), exit_after=None, extra=None):
        env = super().env(frames, exit_after, extra)
        env.setdefault("TWK_BLENDER", os.path.join(self.root, "no-blender"))
        env.setdefault("TWK_OPENER", self.opener)
        return env

    def until(self, args, script, done, frames=()):
        """Runs until done(console lines) holds, then ends the program with SIGTERM; the console lines."""
        p = desk_aids.start(TARNWICK, list(args), self.env(frames), script, self.root)
        err_path = os.path.join(self.root, "stderr.txt")

        def awaited():
            with open(err_path) as f:
                return done(console_lines(f.read()))

        ok = twk_wait.wait_until(lambda: awaited() or p.poll() is not None) and awaited()
        rc, out, err = stop(p)
        check(ok, "%s: the awaited line came (rc %s): %s" % (list(args), rc, err[-1500:]))
        check(rc == 0, "%s: ends with 0 after SIGTERM (%s)" % (list(args), rc))
        return err

    def opened(self):
        return open(self.opener_log).read().splitlines() if os.path.exists(self.opener_log) else []


def fresh(tmp, name):
    root = os.path.join(tmp, name)
    os.makedirs(root)
    return User(root)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s holds PNG data" % path)
    return struct.unpack(">II", head[16:24])


def glb_nodes(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<I", data[12:16])
    return [n.get("name") for n in json.loads(data[20:20 + length]).get("nodes", [])]


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def item(doc, window_name, label):
    return next((i for i in doc["items"] if i["window"] == window_name and
                 label in (i["label"], i["label"].split("##")[0])), None)


def exported(prefix="Export"):
    return lambda lines: any(l.startswith(prefix) for l in lines)


def enabled(window_name, label):
    """A frame test: the item is drawn and enabled."""
    return lambda doc: (lambda i: i is not None and not i["disabled"])(item(doc, window_name, label))


SAVE_READY = enabled("Texture", "Save albedo PNG...")


def paced(home, args, head, steps, answers, after=5, fresh_d=False):
    """Runs `head` (lines at fixed frames before 60), then `steps`, pairs (line, ready): step i on frame
    G*(i+1), where ready(the dump of the frame before it) must hold (None: nothing to wait for); a step
    whose line is None only waits. The run ends `after` frames after the last step. G, from 60, doubles
    until every ready held, so a task's result is waited for, never assumed after a count of frames. The
    run's stderr and the last frame's dump. A try that was too early may have done part of its work or
    missed an item (exit 2), so each try queues the zenity answers anew and, with `fresh_d`, starts with an
    empty D and no logged dialogs."""
    gap = 60
    while gap <= 16000:
        if fresh_d:
            shutil.rmtree(home.d)
            os.makedirs(home.d)
            if os.path.exists(home.calls_log):
                os.remove(home.calls_log)
        shutil.rmtree(home.shots, ignore_errors=True)
        home.answers(*answers)
        at = [gap * (i + 1) for i in range(len(steps))]
        script = head + "".join("%d %s\n" % (f, line) for f, (line, _) in zip(at, steps) if line is not None)
        last = at[-1] + after
        rc, _, err = home.run(args, frames=[f - 1 for f in at] + [last], exit_after=last, script=script)

        def holds(f, ready):
            return ready is None or (os.path.exists(os.path.join(home.shots, "frame_%d.json" % (f - 1))) and
                                     ready(home.frame(f - 1)))

        if all(holds(f, ready) for f, (_, ready) in zip(at, steps)):
            check(rc == 0, "%s exits 0 (%d: %s)" % (list(args), rc, err[-1500:]))
            return err, home.frame(last)
        gap *= 2
    check(False, "the steps were never ready: %s" % [line for line, _ in steps])
    return "", None


# ---------------------------------------------------------------------------

def case_ramp(tmp):
    """--ramp: one status line, the Texture tab in front, the graded albedo and the normal map saved."""
    home = fresh(tmp, "ramp")
    d = home.d
    err, _ = paced(home, ["--ramp"], "", [("clickitem Texture/Save albedo PNG...", SAVE_READY),
                                          ("clickitem Texture/Save normal map PNG...", SAVE_READY)],
                   ["0 " + os.path.join(d, "alb"), "0 " + os.path.join(d, "nrm.tga")], fresh_d=True)
    lines = console_lines(err)
    status = [l for l in lines if STATUS.fullmatch(l)]
    check(len(status) == 1 and len([l for l in lines if l.startswith("concrete ")]) == 1,
          "one status line: %s" % lines)
    calls = home.calls()
    check(len(calls) == 2 and calls[0] == ["--file-selection", "--save", "--confirm-overwrite",
                                          "--title=Save albedo texture", "--filename=albedo.png",
                                          "--file-filter=PNG image (*.png) | *.png"]
          and "--filename=normal.png" in calls[1],
          "the two save dialogs: %s" % calls)
    alb = os.path.join(d, "alb.png")
    check(os.path.isfile(alb) and png_size(alb) == (1024, 1024), "D/alb.png is 1024 x 1024")
    check("Saved " + alb in lines, "logged: Saved D/alb.png (%s)" % lines)
    nrm = os.path.join(d, "nrm.tga")
    check(os.path.isfile(nrm) and png_size(nrm) == (1024, 1024) and "Saved " + nrm in lines,
          "PNG data in D/nrm.tga, no .png added")

    home.run_ok(["--ramp"], frames=[15], exit_after=15)
    check(region(home.frame(15), "Right")["selected"] == "Texture", "frame 15: the Texture tab is in front")
    return read(alb), read(nrm)


def case_saves(tmp):
    """Without --ramp: nothing to save before Generate; the saves after it, a folder that is missing."""
    home = fresh(tmp, "saves")
    d = home.d
    home.answers("0 " + os.path.join(d, "early.png"), "0 " + os.path.join(d, "early2.png"))
    script = "5 focus Texture\n10 clickitem Texture/Save albedo PNG...\n30 clickitem Texture/Save normal map PNG...\n"
    home.run_ok([], frames=[9], exit_after=40, script=script)
    check(home.calls() == [] and os.listdir(d) == [], "before Generate the saves do nothing: %s" % home.calls())
    save = item(home.frame(9), "Texture", "Save albedo PNG...")
    check(save is not None and save["disabled"], "the save is disabled before Generate")

    ramp_albedo, ramp_normal = case_ramp(os.path.join(tmp, "ramp_run"))
    home = fresh(tmp, "saves2")
    d = home.d
    missing = os.path.join(d, "none", "x.png")
    err, _ = paced(home, [], "5 focus Texture\n10 clickitem Texture/Generate\n",
                   [("clickitem Texture/Save albedo PNG...", SAVE_READY),
                    ("clickitem Texture/Save normal map PNG...", SAVE_READY),
                    ("clickitem Texture/Save normal map PNG...", SAVE_READY)],
                   ["0 " + os.path.join(d, "alb"), "0 " + os.path.join(d, "nrm"), "0 " + missing], fresh_d=True)
    check(read(os.path.join(d, "nrm.png")) == ramp_normal, "the normal map equals the --ramp run's")
    check(read(os.path.join(d, "alb.png")) != ramp_albedo, "the albedo differs: only the graded copy is saved")
    lines = console_lines(err)
    check("Could not write " + missing in lines and not os.path.exists(os.path.dirname(missing)),
          "logged: Could not write D/none/x.png (%s)" % lines)


def case_busy(tmp):
    """A 4096 texture: frames keep coming while it is made, the status comes once, later."""
    home = fresh(tmp, "busy")
    script = "5 focus Texture\n10 combo Texture/Resolution|4096\n20 combo Texture/Processing|CPU\n" \
             "30 clickitem Texture/Generate\n"
    err = home.until([], script, lambda lines: any(l.startswith("concrete 4096px on ") for l in lines),
                     frames=[36])
    doc = home.frame(36)
    texture = window(doc, "Texture")
    generate = item(doc, "Texture", "Generate")
    # 5 frames after the click the job has barely begun: on the CPU it takes well over a second.
    check(texture is not None and "Generating..." in texture["texts"], "frame 36 shows Generating...")
    check(generate is not None and generate["disabled"], "frame 36: Generate is disabled")
    lines = [l for l in console_lines(err) if l.startswith("concrete ")]
    check(len(lines) == 1 and lines[0].startswith("concrete 4096px on cpu in "), "one status line: %s" % lines)


def folder_script(at, button="Export/...##outdir"):
    return "%d clickitem %s\n" % (at, button)


def export_lines(home, answers, script, frames=()):
    """A run of --preset garage --export with the zenity answers and the script, until a line starting
    "Export" came: those lines of the console."""
    home.answers(*answers)
    lines = console_lines(home.until(["--preset", "garage", "--export"], script, exported(), frames))
    return [l for l in lines if l.startswith("Export")]


def case_export(tmp):
    """Generic glb: export, refusal to replace, Overwrite existing, a folder ending in '/', Open folder."""
    home = fresh(tmp, "export")
    barn = os.path.join(home.d, "exp", "barn")
    script = folder_script(15) + "20 clickitem Export/Export\n"
    lines = export_lines(home, ["0 " + barn], script)
    check(lines == ["Exported glb (1 files) to " + barn],
          "the export's line: %s" % lines)
    glb = os.path.join(barn, "barn.glb")
    check(os.path.isfile(glb) and read(glb)[:4] == b"glTF" and "barn" in glb_nodes(glb), "barn.glb with a node barn")
    before = sha(glb) if os.path.isfile(glb) else None

    lines = export_lines(home, ["0 " + barn], script)
    check(lines ==
          ["Export failed: output exists: barn.glb (use overwrite)"], "a second export is refused: %s" % lines)
    check(sha(glb) == before, "barn.glb keeps its SHA-256")

    script = folder_script(15) + "20 clickitem Export/Overwrite existing\n30 clickitem Export/Export\n"
    lines = export_lines(home, ["0 " + barn], script)
    check(lines == ["Exported glb (1 files) to " + barn],
          "Overwrite existing exports again: %s" % lines)

    exp2 = os.path.join(home.d, "exp2") + "/"
    script = folder_script(15) + "20 clickitem Export/Export\n"
    lines = export_lines(home, ["0 " + exp2], script)
    check(os.path.isfile(os.path.join(exp2, "garage.glb")), "a folder ending in / gives garage.glb: %s" % lines)

    # Open folder, with a folder and without one; no folder: the export refuses.
    home.answers("0 " + barn)
    home.run_ok(["--preset", "garage", "--export"], exit_after=30,
                script=folder_script(15) + "20 clickitem Export/Open folder\n")
    twk_wait.wait_until(home.opened)
    check(home.opened() == [barn], "the opener got the folder: %s" % home.opened())
    os.remove(home.opener_log)
    script = "15 clickitem Export/Open folder\n20 clickitem Export/Export\n"
    lines = export_lines(home, [], script)
    check(lines == ["Export failed: unsafe output path"],
          "no folder: %s" % lines)
    check(home.opened() == [], "an empty folder starts no opener: %s" % home.opened())


def case_engines(tmp):
    """Unity without Blender: fbx is the default and fails; fbx cannot be picked; Godot 4 selects glb."""
    home = fresh(tmp, "engines")
    out = os.path.join(home.d, "u", "barn")
    script = folder_script(15) + "20 combo Export/Engine|Unity\n30 clickitem Export/Export\n"
    lines = export_lines(home, ["0 " + out], script)
    check(lines ==
          ["Export failed: Blender not found (install it or set TWK_BLENDER); it is needed for .fbx and .blend"],
          "Unity's fbx needs Blender: %s" % lines)

    # A click on the disabled "fbx" leaves its list open: Escape closes it.
    script = folder_script(15) + "20 combo Export/Engine|Unity\n30 combo Export/Format|fbx\n36 key escape\n" \
        "40 combo Export/Engine|Godot 4\n50 clickitem Export/Export\n"
    lines = export_lines(home, ["0 " + out], script, [29, 39, 49])
    fmt = [item(home.frame(n), "Export", "Format") for n in (29, 39, 49)]
    texts = [window(home.frame(n), "Export")["texts"] for n in (29, 39, 49)]
    check("fbx" in texts[0] and "fbx" in texts[1] and all(fmt), "fbx stays selected: %s" % texts[:2])
    check("glb" in texts[2], "Godot 4 selects glb")
    check(lines == ["Exported glb (1 files) to " + out],
          "Godot 4 exports glb: %s" % lines)


FS25 = "20 combo Export/Engine|Farming Simulator 25\n"


def case_fs25(tmp):
    """FS25: the three files, the check, staging with and without the overwrite question."""
    home = fresh(tmp, "fs25")
    d = home.d
    out = os.path.join(d, "fs", "barn")
    lines = export_lines(home, ["0 " + out], folder_script(15) + FS25 + "30 clickitem Export/Export\n")
    check(lines == ["Exported glb (3 files) to " + out],
          "the FS25 export: %s" % lines)
    xml = os.path.join(out, "placeables", "barn", "barn.xml")
    for f in ("barn.glb", xml, "FS25_NEXT_STEPS.txt"):
        check(os.path.isfile(os.path.join(out, f)), "%s exists" % f)

    # The check: one entry, its further lines as console+ lines; staging into D/mods.
    mods = os.path.join(d, "mods")
    os.makedirs(mods)
    args = ["--preset", "garage", "--export"]
    stage_ready = enabled("Export", "Stage into mod")
    err, _ = paced(home, args, folder_script(15) + FS25,
                   [("clickitem Export/Check XML + i3d", None), ("clickitem Export/...##modfolder", None),
                    ("clickitem Export/Stage into mod", stage_ready)], ["0 " + out, "0 " + mods])
    raw = err.splitlines()
    at = [i for i, l in enumerate(raw) if l in ("console: Check OK", "console: Check FAILED")]
    check(len(at) == 1, "one check entry: %s" % [l for l in raw if "Check" in l])
    if at:
        rest = []
        for l in raw[at[0] + 1:]:
            if not l.startswith("console+ "):
                break
            rest.append(l[len("console+ "):])
        check(any(l.startswith("  warning: ") for l in rest), "a warning line without FS25: %s" % rest)
    staged = os.path.join(mods, "placeables", "barn", "barn.xml")
    check(os.path.isfile(staged) and read(staged) == read(xml), "the staged XML equals the exported one")

    # A changed copy: the question; Cancel keeps it, Replace makes it equal again.
    with open(staged, "ab") as f:
        f.write(b"x")
    changed = read(staged)
    head = folder_script(15) + FS25 + folder_script(30, "Export/...##modfolder")
    asked = lambda doc: doc["popups"] == ["Overwrite files?"]  # noqa: E731
    _, doc = paced(home, args, head, [("clickitem Export/Stage into mod", None),
                                      ("clickitem Overwrite files?/Cancel", asked)], ["0 " + out, "0 " + mods])
    check(doc["popups"] == [] and read(staged) == changed, "Cancel leaves the copy")
    paced(home, args, head, [("clickitem Export/Stage into mod", None),
                             ("clickitem Overwrite files?/Replace", asked)], ["0 " + out, "0 " + mods])
    check(read(staged) == read(xml), "Replace makes the copy equal again")

    # A missing folder whose name holds "overwrite": no question.
    failed = lambda doc: any(t.startswith("Stage failed: ")  # noqa: E731
                             for t in (window(doc, "Export") or {"texts": []})["texts"])
    _, doc = paced(home, args, head, [("clickitem Export/Stage into mod", None), (None, failed)],
                   ["0 " + out, "0 " + os.path.join(d, "overwrite_mods")], after=0)
    check(doc["popups"] == [], "no question for a missing folder: %s" % doc["popups"])

    # A trailer has no item XML here: the check is disabled; without Blender the build logs nothing.
    home.answers("0 " + out)
    script = folder_script(15) + FS25 + "30 combo Export/Kind|Trailer (utility template)\n" \
        "40 clickitem Export/Check XML + i3d\n50 clickitem Export/Build .i3d with GIANTS exporter\n"
    err = home.run_ok(["--preset", "garage", "--export"], frames=[39], exit_after=60, script=script)
    button = item(home.frame(39), "Export", "Check XML + i3d")
    check(button is not None and button["disabled"], "the check is disabled for a trailer")
    lines = console_lines(err)
    check(not any(l.startswith(("Check ", "GIANTS ")) for l in lines), "no entry: %s" % lines)


FAKE_BLENDER = os.path.abspath(os.path.join(HERE, "..", "fakes", "blender.sh"))


def case_fs25_quit(tmp):
    """SIGTERM while Blender hangs in an .i3d build: the build's worker ends through its cancel and
    the program exits with 0 before the fake would; none of its processes is left."""
    home = fresh(tmp, "fs25_quit")
    out = os.path.join(home.d, "fs", "barn")
    lines = export_lines(home, ["0 " + out], folder_script(15) + FS25 + "30 clickitem Export/Export\n")
    check(lines == ["Exported glb (3 files) to " + out], "the FS25 export: %s" % lines)
    os.makedirs(os.path.join(home.appdata, "blender", "4.2", "scripts", "addons", "io_export_i3d"))
    pids = os.path.join(home.root, "pids")
    extra = {"TWK_BLENDER": FAKE_BLENDER, "TWK_FAKE_BLENDER_MODE": "hang", "TWK_FAKE_BLENDER_PIDS": pids}
    home.answers("0 " + out)
    script = folder_script(15) + FS25 + "40 clickitem Export/Build .i3d with GIANTS exporter\n"
    p = desk_aids.start(TARNWICK, ["--preset", "garage", "--export"], home.env(extra=extra), script, home.root)

    def started():
        try:
            return len(open(pids).read().split()) == 2
        except OSError:
            return False

    building = twk_wait.wait_until(lambda: started() or p.poll() is not None) and started()
    rc, _, err = stop(p)
    check(building, "the fake Blender started the build: %s" % err[-800:])
    check(rc == 0, "SIGTERM during the build ends with 0 before the fake is released (%s)" % rc)
    for pid in (int(x) for x in open(pids).read().split()) if building else ():
        check(twk_wait.process_gone(pid), "the build's process %d is gone" % pid)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        {"ramp": case_ramp, "saves": case_saves, "busy": case_busy, "export": case_export,
         "engines": case_engines, "fs25": case_fs25, "fs25_quit": case_fs25_quit}[CASE](tmp)
    sys.exit(finish())
