#!/usr/bin/env python3
"""Runs Tarnwick as an editor under the desktop test aids: the menus and global
shortcuts on the scene, the project document (Save, Save As, Open, New, the
unsaved-changes question, the title's modified mark) and the Generator's
folder field and exports. Run under tests/tools/with_xvfb.sh:

    desk_editing.py TARNWICK CASE

Every run is a fresh user of desk_shell.py's Home with the start page, the
welcome window, the update check and the in-app file dialog off, so every
dialog is a native one: tests/fakes/zenity.sh, which logs each call's
arguments and answers from a queue ("RC [STDOUT]" lines; empty: a question
answers No, anything else cancels)."""
import json
import os
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, HERE)
from desk_aids import check, finish  # noqa: E402
import twk_wait  # noqa: E402
import desk_aids  # noqa: E402
from desk_shell import Home, console_lines, live_env, stop, wait_for, window  # noqa: E402

TARNWICK = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]
FAKE_ZENITY = os.path.join(HERE, "..", "fakes", "zenity.sh")
SETTINGS = {"showStart": False, "showWelcome": False, "checkUpdates": False,
            "extensions": {"imguifiledialog": False}}
PROBES = ("CUDA ", "Vulkan compute ", "DirectX 12 compute ")


class Editor(Home, desk_aids.ZenityQueue):
    """A fresh user whose dialogs are the queue-answering fake zenity."""

    def __init__(self, root):
        super().__init__(root, show_start=False)
        with open(self.settings_path(), "w") as f:
            json.dump(SETTINGS, f)
        self.zenity = os.path.abspath(FAKE_ZENITY)
        self.init_zenity(root)

    def settings_path(self):
        return os.path.join(self.appdata, "Tarnwick", "settings.json")

    def env(self, frames=(), exit_after=None, extra=None):
        env = super().env(frames, exit_after, extra)
        env.update(self.zenity_env())
        return env

    def run_ok(self, args=(), frames=(), exit_after=None, script="", extra=None):
        rc, out, err = self.run(args, frames=frames, exit_after=exit_after, script=script, extra=extra)
        check(rc == 0, "%s exits 0 (%d: %s)" % (list(args), rc, err[-1500:]))
        return err

    def app(self, n):
        return self.frame(n)["app"]


def fresh(tmp, name):
    root = os.path.join(tmp, name)
    os.makedirs(root)
    return Editor(root)


def scene_lines(err):
    """The console lines after the start-up ones (probes, the first Generated line)."""
    lines = [l for l in console_lines(err) if not l.startswith(PROBES)]
    first = next((i for i, l in enumerate(lines) if l.startswith("Generated ")), -1)
    return lines[first + 1:]


def load(path):
    with open(path) as f:
        return json.load(f)


def project_files(root):
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root)
                  for n in names if n.endswith(".twkproj"))


def errors(calls):
    return [c for c in calls if c and c[0] == "--error"]


QUESTION = ["--question", "--no-markup", "--title=Tarnwick", "--text=Save changes to \"%s\"?", "--ok-label=Yes",
            "--extra-button=No", "--cancel-label=Cancel"]


def question(name):
    return [a % name if "%s" in a else a for a in QUESTION]


# ---------------------------------------------------------------------------

def case_edit(tmp):
    """Menus and shortcuts on the scene: add, duplicate, delete, undo, redo, the gizmo keys, a panel group."""
    home = fresh(tmp, "edit")
    steps = [(10, "menu Edit/Add box", 16), (20, "key ctrl+d", 22), (30, "key delete", 32), (40, "key ctrl+z", 42),
             (50, "key ctrl+z", 52), (60, "key ctrl+shift+z", 62), (70, "key ctrl+y", 72), (80, "key escape", 82),
             (90, "key e", 92), (100, "key r", 102), (110, "key ctrl+w", 112), (120, "key w", 122),
             (130, "key ctrl+1", 132), (140, "key ctrl+1", 142)]
    script = "".join("%d %s\n" % (f, what) for f, what, _ in steps)
    frames = [5] + [n for _, _, n in steps]
    err = home.run_ok(["--preset", "garage"], frames=frames, exit_after=145, script=script)
    check(scene_lines(err) == ["Added box", "Duplicated box", "Deleted box", "Undo", "Undo", "Redo", "Redo"],
          "the console lines: %s" % scene_lines(err))
    p = len(home.app(5)["parts"])
    check(p > 0 and home.app(5)["preset"] == "garage", "the garage has parts (%d)" % p)
    got = [(len(home.app(n)["parts"]) - p, home.app(n)["undo"]) for _, _, n in steps[:7]]
    check(got == [(1, 1), (2, 2), (1, 3), (2, 2), (1, 1), (2, 2), (1, 3)], "parts - P and undo per step: %s" % got)
    check(home.app(82)["selection"] == -1, "Escape selects nothing")
    ops = [home.app(n)["gizmoOperation"] for n in (92, 102, 112, 122)]
    check(ops == [120, 896, 896, 7], "E, R, Ctrl+W, W: %s" % ops)
    shown = [home.frame(n)["panels"]["Hierarchy"] for n in (132, 142)]
    check(shown == [False, True], "Ctrl+1 twice: %s" % shown)
    check(home.calls() == [question("Untitled")], "only the exit frame's question (answered No): %s" % home.calls())


def case_save(tmp):
    """Save on a new document, the title, the output folder saved; the modified mark; Save As and a failed save."""
    home = fresh(tmp, "save")
    d = home.root
    farm = os.path.join(d, "p", "farm.twkproj")
    home.answers("0 " + os.path.join(d, "p", "farm"))
    script = ("10 menu Edit/Add box\n20 key ctrl+s\n"
              "130 focus Generator\n134 clickitem Generator/Output folder\n137 text rew\n140 key backspace\n"
              "145 menu File/Save\n"
              "160 menu Edit/Add box\n190 key ctrl+z\n")
    err = home.run_ok(["--preset", "garage"], frames=[5, 125, 152, 185, 205], exit_after=210, script=script)
    lines = scene_lines(err)
    check(lines[:2] == ["Added box", "Saved " + farm], "the save is logged: %s" % lines)
    calls = home.calls()
    check(len(calls) == 1 and calls[0][:5] == ["--file-selection", "--save", "--confirm-overwrite",
                                               "--title=Save project", "--filename=Untitled.twkproj"]
          and "--file-filter=Tarnwick projects (*.twkproj) | *.twkproj" in calls[0],
          "the project save dialog: %s" % calls)
    doc = load(farm)
    p = len(home.app(5)["parts"])
    check(doc["format"] == "twkproj" and doc["meta"]["name"] == "farm" and
          doc["building"]["params"]["preset"] == "garage" and len(doc["building"]["specs"]) == p + 1,
          "farm.twkproj: %s %s %d specs" % (doc["meta"], doc["building"]["params"].get("preset"),
                                            len(doc["building"]["specs"])))
    check(load(home.settings_path())["recent"][0] == farm, "the first recent file")
    check(home.frame(125)["title"] == "Tarnwick - farm", "frame 125 title %r" % home.frame(125)["title"])
    a, b = home.app(125), home.app(152)
    check(b["gizmoOperation"] == a["gizmoOperation"] == 7 and b["parts"] == a["parts"],
          "typing into the folder field leaves the gizmo and the parts")
    check(load(farm)["settings"]["exportFolder"] == "re", "the saved folder: %r" % load(farm)["settings"])
    check(home.frame(185)["title"] == "Tarnwick - farm *" and home.app(185)["dirty"] is True,
          "an edit marks the title: %r" % home.frame(185)["title"])
    check(home.frame(205)["title"] == "Tarnwick - farm" and home.app(205)["dirty"] is False,
          "undoing it clears the mark: %r" % home.frame(205)["title"])

    # Save As: a name that keeps its extension, one that gets ".twkproj", one that cannot be written.
    home.answers("0 " + farm, "0 " + os.path.join(d, "p", "copy.json"), "0 " + os.path.join(d, "p", "noext"),
                 "0 " + os.path.join(d, "plain", "x.twkproj"))
    with open(os.path.join(d, "plain"), "w") as f:
        f.write("a file where the folder would be")
    open(home.calls_log, "w").close()
    noext = os.path.join(d, "p", "noext.twkproj")
    # Each Save As in a stretch of its own, its title checked before the next one.
    script = ("10 key ctrl+o\n11 await tasks\n20 key ctrl+shift+s\n130 key ctrl+shift+s\n"
              "250 key ctrl+shift+s\n370 key ctrl+s\n")
    err = home.run_ok(frames=[125, 245, 365], exit_after=380, script=script)
    lines = scene_lines(err) or console_lines(err)
    copy = os.path.join(d, "p", "copy.json")
    check("Saved " + copy in lines and "Saved " + noext in lines, "both saves logged: %s" % lines)
    check(os.path.isfile(copy) and load(copy)["meta"]["name"] == "copy", "copy.json written under its name")
    check(home.frame(125)["title"] == "Tarnwick - copy", "frame 125 title %r" % home.frame(125)["title"])
    check(os.path.isfile(noext) and load(noext)["meta"]["name"] == "noext", "noext.twkproj written")
    check(home.frame(245)["title"] == "Tarnwick - noext", "frame 245 title %r" % home.frame(245)["title"])
    failed = [l for l in lines if l.startswith("Save failed: ")]
    check(len(failed) == 1, "one failed save: %s" % lines)
    boxes = errors(home.calls())
    check(len(boxes) == 1 and boxes[0][3].startswith("--text=Could not save the project:\n"),
          "one error box: %s" % boxes)
    plain = os.path.join(d, "plain")
    check(os.path.isfile(plain) and open(plain).read() == "a file where the folder would be" and
          project_files(d) == ["p/farm.twkproj", "p/noext.twkproj"],
          "nothing written for the failed save into plain/x.twkproj: %s" % project_files(d))
    check(home.frame(365)["title"] == "Tarnwick - noext", "the title keeps the name: %r" % home.frame(365)["title"])
    check(lines.count("Saved " + noext) == 2, "Ctrl+S rewrites the previous file: %s" % lines)
    check(len(home.calls()) == 5, "no dialog for that Ctrl+S: %d calls" % len(home.calls()))


def case_open(tmp):
    """Opening a project: what it pours in, what Save then writes; files that are not projects."""
    home = fresh(tmp, "open")
    d = home.root
    base = os.path.join(d, "base.twkproj")
    home.answers("0 " + base)
    home.run_ok(["--preset", "garage"], exit_after=15, script="5 key ctrl+s\n")
    doc = load(base)
    doc["settings"].update({"processingMode": 7, "texPreset": "nope", "exportFolder": "a/" + "\u00e9" * 150})
    doc["zzz"] = 1
    with open(base, "w") as f:
        json.dump(doc, f, ensure_ascii=False)

    open(home.calls_log, "w").close()
    home.answers("0 " + base)
    err = home.run_ok(exit_after=30, script="5 key ctrl+o\n6 await tasks\n15 menu File/Save\n")
    check("Opened " + base in console_lines(err), "the open is logged: %s" % console_lines(err))
    check(home.calls()[0] == ["--file-selection", "--title=Open project",
                              "--file-filter=Tarnwick projects (*.twkproj) | *.twkproj", "--file-filter=All files | *"],
          "the open dialog: %s" % home.calls())
    raw = open(base, "rb").read()
    doc = json.loads(raw.decode("utf-8"))  # the whole file is valid UTF-8
    folder = doc["settings"]["exportFolder"]
    check(doc["settings"]["processingMode"] == 3 and doc["settings"]["texPreset"] == "concrete" and
          len(folder.encode("utf-8")) == 302 and doc.get("zzz") == 1,
          "saved back: mode %s preset %s folder %d bytes zzz %s" % (
              doc["settings"]["processingMode"], doc["settings"]["texPreset"], len(folder.encode("utf-8")),
              doc.get("zzz")))

    doc["settings"]["processingMode"] = -2
    with open(base, "w") as f:
        json.dump(doc, f)
    hello = os.path.join(d, "hello.txt")
    with open(hello, "w") as f:
        f.write("hello")
    fifo = os.path.join(d, "pipe.twkproj")
    os.mkfifo(fifo)
    open(home.calls_log, "w").close()
    home.answers("0 " + base, "0 " + hello, "0 " + fifo)
    err = home.run_ok(frames=[28, 125], exit_after=125,
                      script="5 key ctrl+o\n6 await tasks\n15 menu File/Save\n30 key ctrl+o\n31 await tasks\n"
                             "40 key ctrl+o\n41 await tasks\n")
    check(load(base)["settings"]["processingMode"] == 0, "mode -2 opens as 0")
    failed = [l for l in console_lines(err) if l.startswith("Open failed: ")]
    check(len(failed) == 2, "two failed opens (the text file, the FIFO at once): %s" % console_lines(err))
    boxes = errors(home.calls())
    check(len(boxes) == 2 and all(b[3].startswith("--text=Could not open the project:\n") for b in boxes),
          "an error box each: %s" % boxes)
    a, b = home.frame(28), home.frame(125)
    check(b["title"] == "Tarnwick - base" and a["app"]["preset"] == b["app"]["preset"] == "garage" and
          a["app"]["parts"] == b["app"]["parts"], "the failed opens change nothing (%r)" % b["title"])

    # Opened through a symbolic link, an edit saved lands in the file the link names.
    link = os.path.join(d, "linked.twkproj")
    os.symlink("base.twkproj", link)
    parts = len(load(base)["building"]["specs"])
    open(home.calls_log, "w").close()
    home.answers("0 " + link)
    err = home.run_ok(exit_after=30, script="5 key ctrl+o\n6 await tasks\n10 menu Edit/Add box\n20 key ctrl+s\n")
    check("Saved " + link in console_lines(err), "saved under the link's name: %s" % console_lines(err))
    check(os.path.islink(link) and os.readlink(link) == "base.twkproj", "the link stays")
    check(len(load(base)["building"]["specs"]) == parts + 1, "the edit is in the file the link names")


def case_unsaved(tmp):
    """The unsaved-changes question for New and for quitting."""
    home = fresh(tmp, "unsaved")
    d = home.root
    home.answers("0 " + os.path.join(d, "p", "farm"), "1", "1 No")
    # Saved before the modified check of frame 20, so that check finds the document clean.
    script = "10 menu Edit/Add box\n16 key ctrl+s\n30 menu Edit/Add box\n50 key ctrl+n\n70 key ctrl+n\n"
    err = home.run_ok(["--preset", "garage"], frames=[45, 65, 85], exit_after=90, script=script)
    calls = home.calls()
    check(len(calls) == 3 and calls[1] == question("farm") and calls[2] == question("farm"),
          "the question twice: %s" % calls)
    a, b = home.frame(45), home.frame(65)
    check(a["title"] == b["title"] == "Tarnwick - farm *" and a["app"]["parts"] == b["app"]["parts"],
          "Escape: nothing changes (%r %r)" % (a["title"], b["title"]))
    c = home.frame(85)
    check(c["app"]["preset"] == "empty" and c["app"]["parts"] == [] and c["app"]["undo"] == 0 and
          c["title"] == "Tarnwick - Untitled", "No: a new document (%s %r)" % (c["app"]["preset"], c["title"]))

    # Yes on a never-saved document, then the save dialog cancelled: no New, no file.
    home = fresh(tmp, "never_saved")
    home.answers("0", "1")
    home.run_ok(["--preset", "garage"], frames=[45], exit_after=45, script="10 menu Edit/Add box\n30 key ctrl+n\n")
    calls = home.calls()
    check(len(calls) == 3 and calls[0] == question("Untitled") and calls[1][0] == "--file-selection" and
          calls[2] == question("Untitled"), "the question, the save dialog, the exit frame's question: %s" % calls)
    check(home.app(45)["preset"] == "garage" and home.app(45)["dirty"] is True, "the New was cancelled")
    check(project_files(home.root) == [], "no file: %s" % project_files(home.root))

    # The exit frame with a dirty document: Cancel keeps running; SIGTERM asks again, No ends it.
    home = fresh(tmp, "quit")
    home.answers("1", "1 No")
    p = desk_aids.start(TARNWICK, ["--preset", "garage"], home.env(frames=[60], exit_after=40),
                        "10 menu Edit/Add box\n", home.root)
    later = os.path.join(home.shots, "frame_60.json")
    twk_wait.wait_until(lambda: os.path.exists(later) or p.poll() is not None)
    check(os.path.exists(later) and p.poll() is None, "still running after the exit frame was refused")
    rc, out, err = stop(p)
    check(rc == 0, "No ends the run with 0 (%s %s)" % (rc, err[-800:]))
    check(home.calls() == [question("Untitled"), question("Untitled")], "asked twice: %s" % home.calls())
    check(project_files(home.root) == [], "no project written: %s" % project_files(home.root))

    # A close right after an edit asks too, though the loop's own check (every
    # 20th frame, at most two a second in a still window) has not run since.
    home = fresh(tmp, "close_at_once")
    p = desk_aids.start(TARNWICK, ["--preset", "garage"], live_env(home, {}), "10 menu Edit/Add box\n", home.root)
    err_path = os.path.join(home.root, "stderr.txt")
    twk_wait.wait_until(lambda: "Added box" in console_lines(open(err_path).read()) or p.poll() is not None)
    rc, out, err = stop(p)
    check(rc == 0 and "Added box" in console_lines(err), "the edit, then SIGTERM: exit 0 (%s %s)" % (rc, err[-800:]))
    check(home.calls() == [question("Untitled")], "the close asks about the edit: %s" % home.calls())

    # A second close signal while the question is open, or after it was answered Cancel,
    # ends the run at once without saving (the dialog program's question is closed), and
    # says what was not saved; so does a second one while the window asks.
    ended = 'Ended by a close signal: the changes to "Untitled" were not saved'
    for name, answer, sig, extra, asked in (
            ("held", "hold", signal.SIGTERM, {}, lambda h, err: asked_once(h)),
            ("cancelled", "1", signal.SIGHUP, {}, lambda h, err: asked_once(h) and not children(p.pid)),
            ("in_window", None, signal.SIGINT, {"TWK_ZENITY": os.path.join(tmp, "no-zenity")},
             lambda h, err: any(l.startswith("No dialog shown: ") for l in console_lines(err)))):
        home = fresh(tmp, "second_" + name)
        if answer:
            home.answers(answer)
        env = live_env(home, extra)
        p = desk_aids.start(TARNWICK, ["--preset", "garage"], env, "10 menu Edit/Add box\n", home.root)
        err_path = os.path.join(home.root, "stderr.txt")
        twk_wait.wait_until(lambda: "Added box" in console_lines(open(err_path).read()) or p.poll() is not None)
        p.send_signal(sig)
        shown = twk_wait.wait_until(lambda: asked(home, open(err_path).read()) or p.poll() is not None)
        running = shown and p.poll() is None
        sent = time.monotonic()
        p.send_signal(sig)
        rc, _ = desk_aids.wait_exit(p)
        print("%s: the second %s ended the run in %.2f s" % (name, signal.Signals(sig).name, time.monotonic() - sent))
        err = desk_aids.output(p)[1]
        check(running, "%s: the first signal asks (%s)" % (name, home.calls()))
        check(rc == 0 and ended in console_lines(err) and ("Tarnwick: " + ended) in err.splitlines(),
              "%s: the second ends the run with 0 and says so (%s %s)" % (name, rc, err[-800:]))
        check(home.calls() == ([question("Untitled")] if answer else []), "%s: asked once: %s" % (name, home.calls()))
        check(project_files(home.root) == [], "%s: nothing saved: %s" % (name, project_files(home.root)))


def asked_once(home):
    """Whether the dialog program was called once, with the unsaved question (its log line whole)."""
    try:
        return home.calls() == [question("Untitled")]
    except ValueError:
        return False


def children(pid):
    """The child processes of the running process `pid` (a dialog program it waits for)."""
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            found += open("/proc/%d/task/%s/children" % (pid, task)).read().split()
    except OSError:
        pass
    return found


def case_in_window(tmp):
    """No dialog program at all: the project dialogs are the in-app one and the question is asked in the window."""
    missing = {"TWK_ZENITY": os.path.join(tmp, "no-zenity")}
    question_popup = "Tarnwick###unsaved-changes"

    # Open shows the in-app dialog; an edit, then the exit frame asks in the window, and No ends the run.
    home = fresh(tmp, "no")
    script = "5 key ctrl+o\n9 key escape\n20 menu Edit/Add box\n50 clickitem unsaved-changes/No\n"
    rc, out, err = home.run(["--preset", "garage"], frames=[8, 45], exit_after=40, script=script, extra=missing)
    check(rc == 0, "No ends the run with 0 (%d %s)" % (rc, err[-1500:]))
    check("Open project###twk_file_dialog" in home.frame(8)["popups"], "Open: the in-app dialog (%s)" %
          home.frame(8)["popups"])
    d = home.frame(45)
    asked = window(d, question_popup)
    check(question_popup in d["popups"] and asked and asked["texts"] == ['Save changes to "Untitled"?', "Yes", "No",
                                                                        "Cancel"],
          "frame 45: the question in the window (%s %s)" % (d["popups"], asked))
    check(any(l.startswith("No dialog shown: cannot run ") for l in console_lines(err)), "the console says why")
    check(project_files(home.root) == [], "no project written: %s" % project_files(home.root))

    # Yes on a never-saved document: the in-app save dialog, then the save, then the end.
    home = fresh(tmp, "yes")
    script = "10 menu Edit/Add box\n40 clickitem unsaved-changes/Yes\n50 key enter\n"
    rc, out, err = home.run(["--preset", "garage"], frames=[35, 47], exit_after=30, script=script, extra=missing)
    saved = os.path.join(home.root, "Untitled.twkproj")
    check(rc == 0, "Yes, then the save, ends the run with 0 (%d %s)" % (rc, err[-1500:]))
    check("Save project###twk_file_dialog" in home.frame(47)["popups"], "the in-app save dialog (%s)" %
          home.frame(47)["popups"])
    check("Saved " + saved in console_lines(err), "the save is logged: %s" % console_lines(err))
    parts = len(home.app(35)["parts"])
    check(os.path.isfile(saved) and len(load(saved)["building"]["specs"]) == parts,
          "the file holds the edited scene (%d parts)" % parts)


def case_long_name(tmp):
    """A project named with 16 MB of text: the title holds 200 bytes of it, Save writes it whole; after a Save As the
    next frame's title names the new file."""
    home = fresh(tmp, "long_name")
    d = home.root
    base, other = os.path.join(d, "base.twkproj"), os.path.join(d, "other.twkproj")
    home.answers("0 " + base)
    home.run_ok(["--preset", "garage"], exit_after=15, script="5 key ctrl+s\n")
    name = "\u00e9" * (8 << 20)  # 16 MiB of UTF-8
    doc = load(base)
    doc["meta"]["name"] = name
    with open(base, "w") as f:
        json.dump(doc, f, ensure_ascii=False)
    cut = "Tarnwick - " + "\u00e9" * 92 + "\u2026"  # 184 bytes of the name, whole characters

    open(home.calls_log, "w").close()
    home.answers("0 " + base, "0 " + other)
    err = home.run_ok(frames=[6, 45, 60, 61], exit_after=65,
                      script="5 key ctrl+o\n6 await tasks\n20 menu Edit/Add box\n40 key ctrl+s\n60 key ctrl+shift+s\n")
    lines = console_lines(err)
    check("Opened " + base in lines and lines.count("Saved " + base) == 1, "opened and saved: %s" % lines[-4:])
    titles = [home.frame(n)["title"] for n in (6, 45, 60, 61)]
    check(titles[:2] == [cut, cut] and all(len(t.encode("utf-8")) <= 200 for t in titles),
          "the open and the save show the cut name at once (%s)" % [t[:40] + "..." for t in titles])
    check(load(base)["meta"]["name"] == name, "the file keeps the whole name")
    check(titles[3] == "Tarnwick - other" and "Saved " + other in lines,
          "the frame after the Save As names the new file (%r)" % titles[3][:40])

    # Opened again: the whole name is read back.
    open(home.calls_log, "w").close()
    home.answers("0 " + base)
    err = home.run_ok(frames=[6], exit_after=10, script="5 key ctrl+o\n6 await tasks\n")
    check("Opened " + base in console_lines(err) and home.frame(6)["title"] == cut, "reopened with the cut title")


def case_generator_fields(tmp):
    """A value typed past a Generator field's range, the field left active for 100 frames: one regeneration, one undo step."""
    for name, click, typed in (("seed", "10 clickitem Generator/Seed\n", "-7"),
                               ("width", "9 keydown ctrl\n10 clickitem Generator/Width\n12 keyup ctrl\n", "200")):
        home = fresh(tmp, "generator_" + name)
        script = "5 focus Generator\n" + click + "15 key ctrl+a\n17 text %s\n" % typed
        err = home.run_ok(["--preset", "garage"], frames=[8, 118], exit_after=120, script=script)
        generated = [l for l in scene_lines(err) if l.startswith("Generated ")]
        check(len(generated) == 1, "%s: one regeneration (%d: %s)" % (name, len(generated), generated[:3]))
        check(home.app(8)["undo"] == 0 and home.app(118)["undo"] == 1,
              "%s: one undo step (%d)" % (name, home.app(118)["undo"]))


def case_script_keys(tmp):
    """Keys typed in the Script Editor stay there: the scene, its undo steps, the gizmo and the project's dialogs see none."""
    home = fresh(tmp, "script_keys")
    script_file = os.path.join(home.root, "a.py")
    with open(script_file, "w") as f:
        f.write("print(1)\n")
    # A box added and selected, the gizmo set to Rotate outside the editor; then
    # in the editor (a real key gives both the key and its character).
    script = ("10 menu Edit/Add box\n20 key e\n25 clickitem Script Editor/##textarea\n30 key ctrl+end\n"
              "35 text xyz\n40 key backspace\n45 key ctrl+z\n50 key ctrl+s\n"
              "55 key w\n55 text w\n60 key e\n60 text e\n65 key r\n65 text r\n70 key delete\n")
    err = home.run_ok(["--preset", "garage", "--script", script_file], frames=[24, 54, 75], exit_after=80,
                      script=script)
    before, after = home.app(24), home.app(75)
    check(before["selection"] == len(before["parts"]) - 1 and before["undo"] == 1 and
          before["gizmoOperation"] == 120, "frame 24: the new box selected, one undo step, Rotate (%s %s %s)" % (
              before["selection"], before["undo"], before["gizmoOperation"]))
    check(after["parts"] == before["parts"] and after["undo"] == 1 and after["redo"] == 0 and
          after["selection"] == before["selection"] and after["gizmoOperation"] == 120,
          "frame 75: the parts, the undo steps, the selection and the gizmo as they were (%d parts, undo %d, "
          "redo %d, gizmo %d)" % (len(after["parts"]), after["undo"], after["redo"], after["gizmoOperation"]))
    check(scene_lines(err) == ["Script editor: opened " + script_file, "Added box",
                               "Script editor: saved " + script_file],
          "the console: the box, then the script's save only (%s)" % scene_lines(err))
    check(open(script_file).read() == "print(1)\nxyz", "Ctrl+S saved the script: %r" % open(script_file).read())
    saved, typed = home.frame(54)["state"]["script-editor"], home.frame(75)["state"]["script-editor"]
    check(saved["modified"] is False and typed["modified"] is True and typed["path"] == script_file,
          "saved at frame 54, W, E and R typed into it by frame 75 (%s %s)" % (saved, typed))
    check(home.calls() == [question("Untitled")], "no dialog but the exit frame's question: %s" % home.calls())


def case_generator(tmp):
    """The output folder through the folder dialog and the two exports, each run on its own."""
    home = fresh(tmp, "generator")
    d = home.root
    out = os.path.join(d, "out dir", "barn01")
    files = ["barn01.obj", "barn01.mtl", "barn01_collision.obj", "barn01_fs25.json"]

    def export(button, answer="0 " + out):
        home.answers(answer)
        script = "5 focus Generator\n10 clickitem Generator/...##outdir\n15 clickitem Generator/%s\n" % button
        return [l for l in console_lines(home.run_ok(["--preset", "garage"], exit_after=20, script=script))
                if "xport" in l]

    lines = export("Export FS25 staging")
    check(lines == ["Exported FS25 staging to " + out], "the staging set: %s" % lines)
    check(home.calls()[0] == ["--file-selection", "--directory", "--title=Choose the output folder"],
          "the folder dialog: %s" % home.calls())
    check(all(os.path.isfile(os.path.join(out, f)) for f in files), "the four files: %s" % os.listdir(out))
    before = {f: open(os.path.join(out, f), "rb").read() for f in files}
    lines = export("Export FS25 staging")
    check(lines == ["FS25 export failed: output exists; refusing to overwrite without --overwrite"],
          "again: refused (%s)" % lines)
    check(all(open(os.path.join(out, f), "rb").read() == before[f] for f in files), "the files are unchanged")
    lines = export("Export OBJ")
    check(lines == ["Exported OBJ to " + out], "the OBJ: %s" % lines)
    lines = export("Export OBJ", "0 " + os.path.join(d, "slash") + "/")
    check(lines == ["Exported OBJ to " + os.path.join(d, "slash") + "/"] and
          os.path.isfile(os.path.join(d, "slash", "garage.obj")), "a folder ending in / exports garage.obj")
    lines = export("Export OBJ", "1")
    check(lines == ["Export failed: unsafe output path or name"], "no folder: %s" % lines)

    # A long folder is used whole; one the system cannot use fails with the writer's error,
    # and nothing is written under a cut name.
    deep = os.path.join(d, "deep")
    long_folder = os.path.join(deep, "a" * 150, "b" * (335 - len(deep) - 152))
    check(len(long_folder.encode("utf-8")) == 335, "a 335-byte folder (%d)" % len(long_folder))
    lines = export("Export OBJ", "0 " + long_folder)
    check(lines == ["Exported OBJ to " + long_folder] and
          os.path.isfile(os.path.join(long_folder, os.path.basename(long_folder) + ".obj")),
          "the OBJ lands in the whole folder: %s" % lines)
    unusable = os.path.join(d, "u" * 300, "out")
    lines = export("Export OBJ", "0 " + unusable)
    check(len(lines) == 1 and lines[0].startswith("Export failed: cannot ") and unusable in lines[0] and
          "File name too long" in lines[0], "a name too long for the system: %s" % lines)
    check(not any(n.startswith("u") for n in os.listdir(d)), "nothing under a cut name: %s" % os.listdir(d))


def case_still_title(tmp):
    """A live window (no fixed time step, the loop sleeps between inputs): an edit shows the modified mark in the
    title on the frame that makes it, it stays through a still stretch, and the undo clears it on its own frame."""
    home = fresh(tmp, "still_title")
    last = 30
    script = "10 menu Edit/Add box\n15 await quiet 1\n20 key ctrl+z\n25 await quiet 1\n"
    frames = list(range(12, 17)) + [20, 25, last]
    env = live_env(home, {"TWK_SHOT_DIR": home.shots, "TWK_SHOT_FRAMES": ",".join(map(str, frames))})
    p = desk_aids.start(TARNWICK, ["--preset", "garage"], env, script, home.root)
    try:
        wait_for(lambda: os.path.exists(os.path.join(home.shots, "frame_%d.json" % last)) or p.poll() is not None,
                 "the last dump")
    finally:
        rc, _, err = stop(p)
    check(rc == 0, "SIGTERM ends the run with 0 (%d: %s)" % (rc, err[-800:]))
    check("Added box" in scene_lines(err) and "Undo" in scene_lines(err), "the add and its undo: %s" % scene_lines(err))
    parts = [len(home.app(n)["parts"]) for n in range(12, 17)]
    edit = 12 + next((i for i, n in enumerate(parts) if n > parts[0]), None)
    titles = {n: home.frame(n)["title"] for n in frames}
    check(titles[edit] == "Tarnwick - Untitled *" and home.app(edit)["dirty"] is True,
          "the frame of the add (%d) shows the mark: %s" % (edit, titles))
    check(all(titles[n] == "Tarnwick" for n in range(12, edit)), "no mark before the add: %s" % titles)
    check(titles[15] == titles[16] == "Tarnwick - Untitled *", "the mark stays through the still stretch: %s" % titles)
    check(titles[20] == titles[25] == titles[last] == "Tarnwick - Untitled" and home.app(20)["dirty"] is False,
          "the undo clears it on its frame: %s" % titles)
    check(home.calls() == [], "no question at the close of a clean document: %s" % home.calls())


def large_project(path, parts):
    """A project of `parts` boxes on a grid, as a user's large scene file."""
    side = int(parts ** 0.5) + 1
    specs = [{"name": "box%d" % i, "material": "metal", "kind": "box",
              "pos": [2.0 * (i % side) - side, 0.5, 2.0 * (i // side) - side], "size": [1, 1, 1], "overhang": 0.5}
             for i in range(parts)]
    with open(path, "w") as f:
        json.dump({"format": "twkproj", "version": 1, "meta": {"name": "large"},
                   "building": {"params": {"preset": "empty"}, "specs": specs}}, f)


def case_large(tmp):
    """A 10,000-part project opens on a task and an edit applies; the frame log is printed."""
    home = fresh(tmp, "large")
    path = os.path.join(home.root, "large.twkproj")
    large_project(path, 10000)
    home.answers("0 " + path)
    log = os.path.join(home.root, "frames.log")
    script = "5 key ctrl+o\n6 await tasks\n20 menu Edit/Add box\n40 key ctrl+z\n"
    err = home.run_ok(frames=[7, 30, 50], exit_after=55, script=script, extra={"TWK_FRAME_LOG": log})
    lines = scene_lines(err) or console_lines(err)
    check("Opened " + path in lines and "Added box" in lines and "Undo" in lines, "open, add, undo: %s" % lines)
    counts = [len(home.app(n)["parts"]) for n in (7, 30, 50)]
    check(counts == [10000, 10001, 10000], "parts after the open, the add and the undo: %s" % counts)
    check(home.app(30)["undo"] == 1, "one undo step (%s)" % home.app(30)["undo"])
    frames = [line.split() for line in open(log).read().splitlines()]
    held = sum(1 for n, _, _ in frames if n == "6")
    print("frame log: %d lines, %d while the open ran" % (len(frames), held))
    for n, ms, t in frames:
        if n in ("5", "6", "7", "20", "21", "40", "41") or float(ms) > 50:
            print("  frame %s: %s ms at %s ms" % (n, ms, t))


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        {"edit": case_edit, "save": case_save, "open": case_open, "unsaved": case_unsaved,
         "generator": case_generator, "in_window": case_in_window,
         "generator_fields": case_generator_fields, "long_name": case_long_name, "script_keys": case_script_keys,
         "large": case_large, "still_title": case_still_title}[CASE](tmp)
    sys.exit(finish())
