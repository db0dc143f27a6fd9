#!/usr/bin/env python3
"""Runs Tarnwick with its tool panels wired in, under the desktop test aids:
the Asset Library window on library.db, the node editor's results and runs,
the Asset Browser's view and "Add to library", the Extensions window's
manifest and switches, the Script Editor and the Share asset window. Run
under tests/tools/with_xvfb.sh:

    desk_wiring.py TARNWICK CASE

Every run is a fresh user in a folder T: HOME=T, XDG_CONFIG_HOME=T/cfg,
XDG_DATA_HOME=T/data and no APPDATA, so the library lies in
T/Documents/Tarnwick; the start page, the update check and the in-app file
dialog are off, so every dialog is tests/fakes/zenity.sh (answers from a
queue, logs its arguments), and TWK_OPENER is a script that logs what it is
asked to open.

Tasks (a graph run, a folder scan and its thumbnails, a model's view) end on
frames the machine decides: a run's script awaits them (an "await tasks" line
holds the aids' frame clock until no background task is left) and looks at
their outcome a few frames later."""
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from desk_aids import check, finish, load_json  # noqa: E402
import desk_aids  # noqa: E402
import twk_wait  # noqa: E402

TARNWICK = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]
FAKE_ZENITY = os.path.abspath(os.path.join(HERE, "..", "fakes", "zenity.sh"))
SETTINGS = {"checkUpdates": False, "showStart": False, "extensions": {"imguifiledialog": False}}
HALL_LINKS = 12
HALL_NODES = 11
# After the command line's switches have acted (frame 13 at the latest), the
# tasks they started are awaited; their outcome shows a few frames later.
AWAIT = 20
SETTLED = AWAIT + 10
AWAIT_TASKS = "%d await tasks\n" % AWAIT


class User(desk_aids.ZenityQueue):
    def __init__(self, root, settings=None):
        self.t = root
        self.cfg = os.path.join(root, "cfg")
        os.makedirs(os.path.join(self.cfg, "Tarnwick"))
        self.write_settings(SETTINGS if settings is None else settings)
        self.library = os.path.join(root, "Documents", "Tarnwick")
        self.db = os.path.join(self.library, "library.db")
        self.shots = os.path.join(root, "shots")
        self.init_zenity(root)
        self.opened_log = os.path.join(root, "opened.log")
        self.opener = os.path.join(root, "opener.sh")
        with open(self.opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.opened_log)
        os.chmod(self.opener, 0o755)

    def settings_path(self):
        return os.path.join(self.cfg, "Tarnwick", "settings.json")

    def write_settings(self, settings):
        with open(self.settings_path(), "w") as f:
            json.dump(settings, f)

    def env(self, frames, exit_after, extra=None):
        env = {"HOME": self.t, "XDG_CONFIG_HOME": self.cfg, "XDG_DATA_HOME": os.path.join(self.t, "data"),
               "TWK_CONSOLE_STDERR": "1", "TWK_FIXED_DT": "1", "TWK_ZENITY": FAKE_ZENITY,
               "TWK_OPENER": self.opener, **self.zenity_env()}
        if exit_after is not None:
            env["TWK_EXIT_AFTER_FRAME"] = str(exit_after)
        if frames:
            env.update({"TWK_SHOT_DIR": self.shots, "TWK_SHOT_FRAMES": ",".join(map(str, frames))})
        env.update(extra or {})
        return env

    def full_env(self, frames, exit_after, script, extra):
        full = desk_aids.environment(self.env(frames, exit_after, extra), script, self.t)
        full.pop("APPDATA", None)
        return full

    def run(self, args=(), frames=(), exit_after=30, script="", extra=None):
        p = subprocess.run([TARNWICK] + list(args), env=self.full_env(frames, exit_after, script, extra), cwd=self.t,
                           capture_output=True, text=True, timeout=3 * twk_wait.hang_ceiling())
        check(p.returncode == 0, "%s exits 0 (%d: %s)" % (list(args), p.returncode, p.stderr[-1500:]))
        return console_lines(p.stderr)

    def start(self, args=(), frames=(), exit_after=None, script="", extra=None):
        """The program started, its output in T/stdout.txt and T/stderr.txt."""
        out = open(os.path.join(self.t, "stdout.txt"), "w")
        err = open(os.path.join(self.t, "stderr.txt"), "w")
        p = subprocess.Popen([TARNWICK] + list(args), env=self.full_env(frames, exit_after, script, extra),
                             cwd=self.t, stdout=out, stderr=err)
        out.close()
        err.close()
        return p

    def shot(self, n):
        """Whether frame n's dump is written (its JSON comes after its PNG)."""
        return os.path.exists(os.path.join(self.shots, "frame_%d.json" % n))

    def touch(self, name):
        path = os.path.join(self.t, name)
        open(path, "w").close()
        return path

    def frame(self, n):
        return load_json(self.shots, n)

    def sql(self, query):
        with sqlite3.connect(self.db) as c:
            return c.execute(query).fetchall()


wait_exit = desk_aids.wait_exit
terminate = desk_aids.terminate
cpu = desk_aids.cpu


class Locker:
    """Another program holding an exclusive lock on library.db until release()."""

    SCRIPT = ("import sqlite3, sys\n"
              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
              "c.execute('BEGIN EXCLUSIVE')\n"
              "print('locked', flush=True)\n"
              "sys.stdin.readline()\n"
              "c.execute('ROLLBACK')\n")

    def __init__(self, db):
        self.p = subprocess.Popen([sys.executable, "-c", self.SCRIPT, db], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(twk_wait.first_line(self.p, "the locking process") == "locked", "the other program holds the lock")

    def release(self):
        if self.p.stdin:
            self.p.stdin.close()
            self.p.stdin = None
        self.p.wait(timeout=twk_wait.hang_ceiling())


def console_lines(err):
    return [line[len("console: "):] for line in err.splitlines() if line.startswith("console: ")]


def window(doc, name):
    return next((w for w in doc["windows"] if w["name"] == name), None)


def item(doc, window_name, prefix):
    return next((i for i in doc["items"] if i["window"] == window_name and i["label"].startswith(prefix)), None)


def centre(rect):
    x, y, w, h = rect
    return x + w / 2, y + h / 2


def fresh(tmp, name, settings=None):
    root = os.path.join(tmp, name)
    os.makedirs(root)
    return User(root, settings)


# The Asset Library is a bottom panel: its tab comes to the front first.
LIBRARY_IN_FRONT = "1 focus Asset Library\n"


def case_library_fresh(tmp):
    u = fresh(tmp, "fresh")
    u.run(frames=[30], exit_after=30, script=LIBRARY_IN_FRONT)
    check(os.path.isfile(u.db) and os.path.isdir(os.path.join(u.library, "versions")),
          "library.db and versions/ are made in T/Documents/Tarnwick")
    check(u.sql("select count(*) from assets") == [(0,)], "the new library holds no asset")
    w = window(u.frame(30), "Asset Library")
    texts = w["texts"] if w else []
    for t in ("Add current project", "All categories", "Name", "Category", "Kind", "Versions"):
        check(t in texts, "the Asset Library window shows %r: %s" % (t, texts))


def case_library_newer(tmp):
    u = fresh(tmp, "newer")
    os.makedirs(u.library)
    with sqlite3.connect(u.db) as c:
        c.execute("PRAGMA user_version=2")
    lines = u.run(frames=[30], exit_after=30, script=LIBRARY_IN_FRONT)
    reason = "library was created by a newer version (schema 2)"
    check("Asset library unavailable: " + reason in lines, "the refusal is logged: %s" % lines)
    w = window(u.frame(30), "Asset Library")
    check(w is not None and w["texts"] == ["Library unavailable: " + reason], "the window holds only the reason: %s" %
          (w and w["texts"]))
    check(u.sql("PRAGMA user_version") == [(2,)], "the file keeps user_version 2")


def case_library_project(tmp):
    u = fresh(tmp, "project")
    project = os.path.join(u.t, "p.twkproj")
    u.answers("0 " + project)
    script = LIBRARY_IN_FRONT + "10 clickitem Asset Library/##libtags\n14 text barn, farm\n" \
        "20 clickitem Asset Library/Add current project\n60 clickitem Asset Library/Add current project\n"
    lines = u.run(frames=[90], exit_after=90, script=script)
    check("Added to library: p" in lines, "the project is added: %s" % lines)
    check("Library: an asset with this path already exists" in lines, "the second add is refused: %s" % lines)
    rows = u.sql("select kind, category, tags, path from assets")
    check(rows == [("project", "projects", ",barn,farm,", project)], "one project row: %s" % rows)
    row = item(u.frame(90), "Asset Library", "p##")
    if not check(row is not None, "the row p is drawn"):
        return
    x, y = row["rect"][0] + 12, row["rect"][1] + row["rect"][3] / 2

    # The row's context menu: a snapshot, then the removal.
    right_click = "1 focus Asset Library\n20 move %.1f %.1f\n21 click 1\n" % (x, y)
    lines = u.run(exit_after=60, script=right_click + "30 clickitem Asset Library/Save version snapshot\n")
    check("Saved version 1 of p" in lines, "the snapshot is logged: %s" % lines)
    snapshot = os.path.join(u.library, "versions", "p_v1.twkproj")
    check(os.path.isfile(snapshot) and json.load(open(snapshot)).get("meta", {}).get("name") == "p",
          "versions/p_v1.twkproj is a project file")
    check(u.sql("select count(*) from versions") == [(1,)], "one version row")
    u.run(exit_after=60, script=right_click + "30 clickitem Asset Library/Remove from library (keeps the file)\n")
    check(u.sql("select count(*) from assets") == [(0,)] and u.sql("select count(*) from versions") == [(0,)],
          "the asset and its version rows are gone")
    check(os.path.isfile(project) and os.path.isfile(snapshot), "the project file and its snapshot remain")


def case_nodes(tmp):
    u = fresh(tmp, "nodes")
    u.run(["--nodes"], frames=[4], exit_after=4)
    d = u.frame(4)
    check(d["regions"]["Centre"]["selected"] == "Node Editor", "--nodes shows the Node Editor")
    state = d["state"].get("node-editor", {})
    links = [line for line in state.get("graph", "").splitlines() if line.startswith("link ")]
    check(len(state.get("nodes", [])) == HALL_NODES and len(links) == HALL_LINKS,
          "the hall's nodes and links: %d, %d" % (len(state.get("nodes", [])), len(links)))


def case_autorun(tmp):
    u = fresh(tmp, "autorun")
    lines = u.run(["--nodes", "--autorun"], frames=[SETTLED], exit_after=SETTLED, script=AWAIT_TASKS)
    done = "Graph: Finished (0 node(s) from cache)"
    check(done in lines, "the run finished: %s" % lines)
    created = [l for l in lines if l.startswith("Created: ")]
    check(created and created[0].endswith("graph_output/hall.obj") and lines.index(done) < lines.index(created[0]),
          "then the created file: %s" % created)
    check(os.path.isfile(os.path.join(u.t, "graph_output", "hall.obj")), "T/graph_output/hall.obj exists")
    status = u.frame(SETTLED)["state"]["node-editor"]["status"]
    check(status == "Finished (0 node(s) from cache), created 1 file(s)", "status %r" % status)
    check(not any(l.startswith("Showing graph result") for l in lines), "an export shows nothing in the viewport")


def case_graph_result(tmp):
    u = fresh(tmp, "cube")
    u.run(["--nodes"], frames=[30], exit_after=30)
    canvas = u.frame(30)["state"]["node-editor"]["canvas"]
    cx, cy = canvas[0] + canvas[2] / 2, canvas[1] + canvas[3] / 2
    script = "20 clickitem Node Editor/New\n40 move %.1f %.1f\n41 click 1\n50 text cube\n" \
        "60 clickitem Node Editor/  Cube\n80 clickitem Node Editor/Run\n85 await tasks\n" % (cx, cy)
    lines = u.run(["--nodes"], frames=[95], exit_after=95, script=script)
    check("Showing graph result in viewport (1 meshes)" in lines, "the cube is shown: %s" % lines)
    d = u.frame(95)
    check(d["app"]["showingGraphResult"] is True and d["app"]["selection"] == -1,
          "the viewport shows the result, nothing selected: %s" % d["app"])
    check(d["regions"]["Centre"]["selected"] == "Node Editor", "the Node Editor stays in front")


def case_assets(tmp):
    u = fresh(tmp, "assets")
    models = os.path.join(u.t, "models")
    os.makedirs(models)
    with open(os.path.join(models, "cube.obj"), "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n")
    u.run(["--assets", models], frames=[SETTLED], exit_after=SETTLED, script=AWAIT_TASKS)
    items = u.frame(SETTLED)["state"]["asset-browser"]["items"]
    cube = [i for i in items if i["name"] == "cube.obj" and i["rect"]]
    if not check(cube, "the cube's cell is drawn: %s" % items):
        return
    x, y = centre(cube[0]["rect"])
    # The cell lies where it lay once the scan and the thumbnail had ended; the
    # double click's view is awaited in turn.
    click, viewed = SETTLED, SETTLED + 10
    script = AWAIT_TASKS + "%d move %.1f %.1f\n%d dblclick 0\n%d await tasks\n" % (click, x, y, click + 1, viewed)
    # The browser's tab comes back for its "Add to library" (the cube stays selected).
    script += "%d focus Asset Browser\n%d clickitem Asset Browser/Add to library\n" % (viewed + 10, viewed + 50)
    lines = u.run(["--assets", models], frames=[viewed + 9], exit_after=viewed + 70, script=script)
    check("Showing cube.obj in the viewport (1 meshes)" in lines, "the model is shown: %s" % lines)
    check(u.frame(viewed + 9)["regions"]["Centre"]["selected"] == "Viewport", "the Viewport comes to the front")
    check("Added to library: cube" in lines, "the file is added to the library: %s" % lines)
    check(u.sql("select name, kind, category from assets") == [("cube", "model", "files")], "one model row")


def case_extensions(tmp):
    u = fresh(tmp, "manifest")
    manifest = os.path.join(u.t, "m.json")
    u.answers("0 " + manifest)
    lines = u.run(["--extensions"], exit_after=40, script="20 clickitem Extensions/Save manifest...\n")
    check("Saved " + manifest in lines, "the manifest is saved: %s" % lines)
    doc = json.load(open(manifest)) if os.path.isfile(manifest) else {}
    check(doc.get("schema") == 1 and len(doc.get("extensions", [])) == 36, "schema 1 with 36 extensions")
    calls = u.calls()
    check(any("extensions_manifest.json" in " ".join(c) for c in calls), "the dialog proposes the name: %s" % calls)

    # A switch saved into a settings.json without "extensions".
    u = fresh(tmp, "switch", {"checkUpdates": False, "showStart": False})
    u.run(["--extensions"], frames=[15], exit_after=15)
    rows = u.frame(15)["state"]["extensions"]["rows"]
    row = [r for r in rows if r["id"] == "imguifiledialog"]
    if check(row and row[0]["rect"], "the imguifiledialog row is drawn: %s" % rows):
        x, y = centre(row[0]["rect"])
        u.run(["--extensions"], exit_after=30, script="15 move %.1f %.1f\n16 click 0\n" % (x, y))
        saved = json.load(open(u.settings_path()))
        check(saved.get("extensions") == {"imguifiledialog": False} and saved.get("checkUpdates") is False,
              "the switch is saved beside the other keys: %s" % saved)

    # Without the text editor extension there is no Script Editor window.
    u = fresh(tmp, "noeditor", dict(SETTINGS, extensions={"imguicolortextedit": False, "imguifiledialog": False}))
    script_file = os.path.join(u.t, "a.py")
    open(script_file, "w").write("print('a')\n")
    u.run(["--script", script_file], frames=[20], exit_after=20)
    names = [w["name"] for w in u.frame(20)["windows"]]
    check(not any(n.endswith("###Script Editor") for n in names), "no Script Editor window: %s" % names)


def case_script_share(tmp):
    u = fresh(tmp, "script")
    missing = os.path.join(u.t, "missing.py")
    lines = u.run(["--script", missing], frames=[20], exit_after=20)
    check("script hook: not a file: " + missing in lines, "the failure is logged: %s" % lines)
    check(u.frame(20)["tabs"]["Script Editor"] is True, "the Script Editor tab is shown")
    script_file = os.path.join(u.t, "a.py")
    open(script_file, "w").write("print('a')\n")
    u.run(["--script", script_file], frames=[20], exit_after=20)
    d = u.frame(20)
    check(window(d, "Script Editor###Script Editor") is not None, "the Script Editor is drawn")
    check(d["state"].get("script-editor", {}).get("path") == script_file, "it holds a.py")

    u.run(["--share"], frames=[20], exit_after=20)
    w = window(u.frame(20), "Share asset")
    check(w is not None and "Sign in to share assets." in w["texts"], "the Share asset window asks to sign in")


def library_state(doc):
    return doc["state"].get("asset-library", {})


def texts_of(doc, name):
    w = window(doc, name)
    return w["texts"] if w else []


def print_frame_times(path, first, last):
    """The frame log's work times between two frames: printed, never held to a figure (the frames
    that dump or look up a scripted item cost the aids' recording too)."""
    times = [float(line.split()[1]) for line in open(path).read().splitlines()
             if len(line.split()) == 3 and first <= int(line.split()[0]) <= last] if os.path.exists(path) else []
    if times:
        print("frames %d..%d: %d frames, longest %.1f ms, mean %.2f ms" %
              (first, last, len(times), max(times), sum(times) / len(times)))


def case_library_locked(tmp):
    """Another program holds library.db: a search, the category list and the start-up never wait
    for it on the UI thread, the window says why, and the list comes back when the lock goes."""
    u = fresh(tmp, "locked")
    u.run(exit_after=5)
    with sqlite3.connect(u.db) as c:
        for name in ("barn", "shed"):
            c.execute("insert into assets(name, category, kind, path, tags, metadata, thumbnail, favorite, created, "
                      "modified) values(?, 'files', 'model', ?, ',', '{}', '', 0, 1, 1)",
                      (name, os.path.join(u.t, name + ".obj")))
    locked, released = os.path.join(u.t, "locked"), os.path.join(u.t, "released")
    frames_log = os.path.join(u.t, "frames.log")
    # The lock comes once frame 15 shows the list and goes once frame 170 is dumped.
    script = LIBRARY_IN_FRONT + "20 await file %s\n25 clickitem Asset Library/##libsearch\n30 text barn\n" \
        "40 clickitem Asset Library/##libcat\n150 key escape\n180 await file %s\n" \
        "340 clickitem Asset Library/##libcat\n" % (locked, released)
    p = u.start(frames=[15, 100, 170, 300, 345], exit_after=350, script=script,
                extra={"TWK_FRAME_LOG": frames_log})
    locker = None
    try:
        if twk_wait.wait_until(lambda: u.shot(15) or p.poll() is not None) and u.shot(15):
            locker = Locker(u.db)
            u.touch("locked")
        if twk_wait.wait_until(lambda: u.shot(170) or p.poll() is not None):
            print_frame_times(frames_log, 20, 180)
    finally:
        if locker:
            locker.release()
        u.touch("released")
    rc, _ = wait_exit(p)
    check(rc == 0, "the run ends with 0 (%s)" % rc)
    if not all(u.shot(n) for n in (15, 100, 170, 300, 345)):
        check(False, "every frame was dumped")
        return
    check(library_state(u.frame(15)).get("rows") == 2, "frame 15 lists both assets: %s" % library_state(u.frame(15)))
    open_list = u.frame(100)
    check(any(n.startswith("##Combo_") for n in open_list["popups"]), "frame 100: the category list is open")
    check("Could not read the categories: database is locked" in texts_of(open_list, "Asset Library") or
          any("Could not read the categories: database is locked" in w["texts"] for w in open_list["windows"]),
          "the open list says why it is empty")
    check(library_state(open_list).get("categoryReads") == 1, "the frames of an open list read it once: %s" %
          library_state(open_list))
    after = u.frame(170)
    check(after["popups"] == [], "frame 170: the list is closed")
    check("Could not read the library: database is locked" in texts_of(after, "Asset Library"),
          "the window shows the lock's error: %s" % texts_of(after, "Asset Library"))
    back = library_state(u.frame(300))
    check(back.get("rows") == 1 and back.get("queryError") == "", "the search for barn comes back: %s" % back)
    check("Could not read the library: database is locked" not in texts_of(u.frame(300), "Asset Library"),
          "the error is gone")
    check(library_state(u.frame(345)).get("categoryReads") == 2, "a second opening reads the list again")
    for n in (15, 100, 170, 300, 345):
        check(library_state(u.frame(n)).get("uiLockWaits") == 0, "frame %d: the UI thread never waited" % n)

    # Started while the lock is held: the open waits on its task, the window says why, and once
    # the lock goes the library opens without a restart.
    locker = Locker(u.db)
    script = LIBRARY_IN_FRONT + "10 await tasks\n20 await file %s\n" % released
    os.remove(released)
    p = u.start(frames=[12, 150], exit_after=150, script=script, extra={"TWK_FRAME_LOG": frames_log})
    try:
        twk_wait.wait_until(lambda: u.shot(12) or p.poll() is not None)
    finally:
        locker.release()
        u.touch("released")
    rc, _ = wait_exit(p)
    check(rc == 0, "the run started under the lock ends with 0 (%s)" % rc)
    if not (u.shot(12) and u.shot(150)):
        check(False, "frames 12 and 150 were dumped")
        return
    first = u.frame(12)
    state = library_state(first)
    check(texts_of(first, "Asset Library") == ["Library unavailable: database is locked"],
          "frame 12 shows the lock's error: %s" % texts_of(first, "Asset Library"))
    check(state.get("uiLockWaits") == 0 and state.get("otherLockWaits", 0) > 0,
          "the open waited on its task, never on the UI thread: %s" % state)
    state = library_state(u.frame(150))
    check(state.get("open") is True and state.get("rows") == 2 and state.get("uiLockWaits") == 0,
          "the library opens when the lock goes: %s" % state)


FAKE_BLENDER = os.path.abspath(os.path.join(HERE, "..", "fakes", "blender.sh"))


def fake_pids(path):
    try:
        return [int(x) for x in open(path).read().split()]
    except (OSError, ValueError):
        return []


def preview_folders(folder):
    return [n for n in os.listdir(folder) if n.startswith("twk_preview_")] if os.path.isdir(folder) else []


def case_assets_quit(tmp):
    """SIGTERM while Blender hangs in a preview: the program ends it through the worker runner's
    cancel and exits with 0; neither the preview folder nor Blender's processes are left."""
    u = fresh(tmp, "assets_quit")
    models = os.path.join(u.t, "models")
    os.makedirs(models)
    open(os.path.join(models, "x.fbx"), "w").write("fbx")
    temp = os.path.join(u.t, "tmp")
    os.makedirs(temp)
    pids = os.path.join(u.t, "pids")
    extra = {"TWK_BLENDER": FAKE_BLENDER, "TWK_FAKE_BLENDER_MODE": "hang", "TWK_FAKE_BLENDER_PIDS": pids,
             "TMPDIR": temp}
    u.run(["--assets", models], frames=[SETTLED], exit_after=SETTLED, script=AWAIT_TASKS, extra=extra)
    cells = [i for i in u.frame(SETTLED)["state"]["asset-browser"]["items"] if i["name"] == "x.fbx" and i["rect"]]
    if not check(cells, "the fbx cell is drawn"):
        return
    x, y = centre(cells[0]["rect"])
    script = AWAIT_TASKS + "%d move %.1f %.1f\n%d click 0\n%d clickitem Asset Browser/Preview with Blender\n" % (
        SETTLED, x, y, SETTLED + 1, SETTLED + 10)
    p = u.start(["--assets", models], script=script, extra=extra)
    started = twk_wait.wait_until(lambda: len(fake_pids(pids)) == 2 or p.poll() is not None) and \
        len(fake_pids(pids)) == 2
    rc, _ = terminate(p)
    check(started, "the fake Blender started")
    check(rc == 0, "SIGTERM during the preview ends with 0 before the fake is released (%s)" % rc)
    for pid in fake_pids(pids):
        check(twk_wait.process_gone(pid), "Blender's process %d is gone" % pid)
    check(preview_folders(temp) == [], "no twk_preview_ folder is left: %s" % preview_folders(temp))


def write_heavy_gltf(path, values):
    """A one-triangle glTF whose extras hold `values` zeros: its read costs over a GB."""
    head = '{"asset":{"version":"2.0"},"extras":['
    tail = ('],"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],'
            '"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],'
            '"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],'
            '"bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36,'
            '"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]}')
    with open(path, "w") as f:
        f.write(head + ",".join(["0"] * values) + tail)


def resident_mb(pid):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def case_assets_heavy(tmp):
    """Three 30 MB glTF files of 15 M extras values each browsed at once: their reads take turns,
    so the peak (the child's rusage) stays near one read's; SIGTERM during them ends the run with 0
    well inside the CPU time of the three reads, so the cancel reached the read under way (without
    it the exit waits for all three). Under the sanitizer build ($TWK_SANITIZED=1) the peak is
    printed only, and the files hold 9 M values (18 MB, still past the size from which reads
    take turns): the reads cost several times as much there and show the same."""
    sanitized = os.environ.get("TWK_SANITIZED", "0") not in ("", "0", "OFF", "FALSE")
    u = fresh(tmp, "assets_heavy")
    models = os.path.join(u.t, "models")
    os.makedirs(models)
    for i in range(3):
        write_heavy_gltf(os.path.join(models, "heavy%d.gltf" % i), 9000000 if sanitized else 15000000)
    p = u.start(["--assets", models], frames=[SETTLED], exit_after=SETTLED, script=AWAIT_TASKS)
    rc, usage = wait_exit(p, 3 * twk_wait.hang_ceiling())
    check(rc == 0, "the run ends with 0 (%s)" % rc)
    peak = usage.ru_maxrss * 1024
    full = cpu(usage)
    print("three heavy thumbnails: peak %.2f GB, %.1f s of CPU" % (peak / 1e9, full))
    if not sanitized:
        check(peak < 2.5e9, "the peak stays under 2.5 GB (%.2f GB)" % (peak / 1e9))
    if u.shot(SETTLED):
        states = [i["thumbState"] for i in u.frame(SETTLED)["state"]["asset-browser"]["items"]]
        check(states == [2, 2, 2], "the three thumbnails are made: %s" % states)

    # SIGTERM once a read is under way (the program has grown past what it holds without one).
    p = u.start(["--assets", models])
    reading = twk_wait.wait_until(lambda: resident_mb(p.pid) > 600 or p.poll() is not None) and p.poll() is None
    rc, usage = terminate(p)
    check(reading, "a read was under way")
    print("SIGTERM during the thumbnails: %.1f s of CPU" % cpu(usage))
    check(rc == 0, "SIGTERM during the thumbnails ends with 0 (%s)" % rc)
    check(cpu(usage) < full / 2, "SIGTERM ends the reads: %.1f s of CPU, the three reads %.1f s" % (cpu(usage), full))


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as scratch:
        {"library_fresh": case_library_fresh, "library_newer": case_library_newer,
         "library_project": case_library_project, "nodes": case_nodes, "autorun": case_autorun,
         "graph_result": case_graph_result, "assets": case_assets, "extensions": case_extensions,
         "script_share": case_script_share, "library_locked": case_library_locked,
         "assets_quit": case_assets_quit, "assets_heavy": case_assets_heavy}[CASE](scratch)
    sys.exit(finish())
