#!/usr/bin/env python3
"""Runs Tarnwick's GPU, Performance and Optional components windows under the
desktop test aids. Run under tests/tools/with_xvfb.sh:

    desk_compute.py TARNWICK CASE

Every run is a fresh user: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME in a new
folder (no APPDATA), settings.json {"checkUpdates": false, "showStart":
false, "showWelcome": false}, a layout whose Bottom region is tall enough to show the GPU and
Performance windows whole, TWK_CONSOLE_STDERR=1, TWK_FIXED_DT=1 and a logging
fake opener. The Vulkan driver is chosen with VK_DRIVER_FILES: Mesa's lavapipe
(TWK_LAVAPIPE_ICD) or none at all.

The compute probes run beside the first frames, so a frame number alone does
not say that they are done: a run's script awaits them and the GPU window's
tasks (an "await tasks" line holds the aids' frame clock until no background
task is left), and its dump or its first step that needs the backends comes a
few frames later."""
import json
import os
import re
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from desk_aids import check, finish, load, load_json  # noqa: E402
import desk_aids  # noqa: E402
from twk_wait import hang_ceiling, wait_until  # noqa: E402

TARNWICK = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]
LAVAPIPE = os.environ.get("TWK_LAVAPIPE_ICD", "")
NO_DRIVER = "/nonexistent.json"
LLVMPIPE = "llvmpipe (LLVM 15.0.6, 256 bits)"
WARNING = "No GPU compute backend available; GPU/Hybrid fall back to CPU."
LAST_LINE = "GPU acceleration covers procedural textures and normal maps only; everything else runs on the CPU."
SLIDER = "Budget (MB, 0 = unlimited)"
BENCH = "Run texture benchmark (2048px)"
# The default layout with a Bottom region of 0.70 of the height.
HOMES = [("Left", ["Hierarchy"]), ("Centre", ["Start", "Viewport", "Node Editor", "Account", "Updates"]),
         ("Right", ["Properties", "Generator", "Texture", "Export"]),
         ("Bottom", ["Console", "Performance", "GPU", "Asset Library"])]
SELECTED = {"Hierarchy", "Viewport", "Properties", "Console"}


def layout_text(homes, selected):
    return "[TwkDock][Layout]\nVersion=1\nLeft=0.1700\nRight=0.2400\nBottom=0.7000\n\n" + "".join(
        "[TwkDock][%s]\nRegion=%s\nOrder=%d\nSelected=%d\n\n" % (t, r, i, t in selected)
        for r, titles in homes for i, t in enumerate(titles))


LAYOUT = layout_text(HOMES, SELECTED)
# The GPU window in front in the Right region, beside Performance in the Bottom one.
BESIDE = layout_text([(r, [t for t in titles if t != "GPU"] + (["GPU"] if r == "Right" else []))
                      for r, titles in HOMES], (SELECTED - {"Properties"}) | {"GPU"})
# After the command line's switches have acted (frame 13 at the latest), the
# probes and the GPU window's tasks are awaited; their outcome shows a few
# frames later.
AWAIT = 30
SETTLED = AWAIT + 10
AWAIT_TASKS = "%d await tasks\n" % AWAIT


class User:
    """One fresh user folder with its settings, layout and fake opener."""

    def __init__(self, root):
        self.root = root
        self.home, self.config, self.data = (os.path.join(root, n) for n in ("home", "config", "data"))
        for d in (self.home, self.config, self.data):
            os.makedirs(d)
        self.folder = os.path.join(self.config, "Tarnwick")
        os.makedirs(self.folder)
        self.settings = os.path.join(self.folder, "settings.json")
        with open(self.settings, "w") as f:
            json.dump({"checkUpdates": False, "showStart": False, "showWelcome": False}, f)
        with open(os.path.join(self.folder, "layout_v8.ini"), "w") as f:
            f.write(LAYOUT)
        self.opener_log = os.path.join(root, "opener.log")
        self.opener = os.path.join(root, "opener.sh")
        with open(self.opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.opener_log)
        os.chmod(self.opener, 0o755)
        self.shots = os.path.join(root, "shots")

    def env(self, driver, frames=(), exit_after=None, extra=None):
        env = {"HOME": self.home, "XDG_CONFIG_HOME": self.config, "XDG_DATA_HOME": self.data,
               "TWK_CONSOLE_STDERR": "1", "TWK_FIXED_DT": "1", "TWK_OPENER": self.opener,
               "VK_DRIVER_FILES": driver}
        if frames:
            env.update({"TWK_SHOT_DIR": self.shots, "TWK_SHOT_FRAMES": ",".join(map(str, frames))})
        if exit_after is not None:
            env["TWK_EXIT_AFTER_FRAME"] = str(exit_after)
        env.update(extra or {})
        return env

    def run(self, driver, args=(), frames=(), exit_after=None, script="", extra=None):
        env = desk_aids.environment(self.env(driver, frames, exit_after, extra), script, self.root)
        env.pop("APPDATA", None)
        import subprocess
        p = subprocess.run([TARNWICK] + list(args), env=env, cwd=self.root, capture_output=True, text=True,
                           timeout=5 * hang_ceiling())
        return p.returncode, p.stdout, p.stderr

    def frame(self, n):
        return load_json(self.shots, n)

    def opened(self):
        if not os.path.exists(self.opener_log):
            return []
        return open(self.opener_log).read().splitlines()


def console_lines(err):
    return [line[len("console: "):] for line in err.splitlines() if line.startswith("console: ")]


def window(doc, name):
    return next((w for w in doc["windows"] if w["name"] == name), None)


def item(doc, win, label):
    return next((i for i in doc["items"] if i["window"] == win and i["label"] == label), None)


def settled_run(user, driver):
    """A --gpu run that awaits the tasks, dumped a few frames later: (frame, its dump) once the
    probes' result is applied and the adapters are listed there, else (None, None)."""
    rc, out, err = user.run(driver, ["--gpu"], frames=[SETTLED], exit_after=SETTLED, script=AWAIT_TASKS)
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    d = user.frame(SETTLED)
    gpu = window(d, "GPU")
    if check(not d["compute"]["pending"] and gpu and "Looking for graphics adapters..." not in gpu["texts"],
             "frame %d: the probes' result is applied and the adapters are listed" % SETTLED):
        return SETTLED, d, err
    return None, None, err


def need_lavapipe():
    if not os.path.isfile(LAVAPIPE):
        print("lavapipe's ICD file is missing (%r): skipped" % LAVAPIPE)
        sys.exit(77)


# ---- GPU window ----

def case_gpu_none(tmp):
    user = User(tmp)
    n, d, err = settled_run(user, NO_DRIVER)
    if d is None:
        return
    gpu = window(d, "GPU")
    texts = gpu["texts"]
    check(WARNING in texts, "frame %d: the warning line (%s)" % (n, texts))
    check(item(d, "GPU", "Backend") is None, "no Backend combo")
    check(item(d, "GPU", "Vulkan adapter (dx12)") is not None, "the adapter combo")
    i = texts.index("Vulkan adapter (dx12)") if "Vulkan adapter (dx12)" in texts else -1
    check(i > 0 and texts[i - 1] == "none", "the adapter combo previews none (%s)" % texts)
    check(item(d, "GPU", SLIDER) is not None, "the budget slider")
    j = texts.index(SLIDER) if SLIDER in texts else -1
    check(j > 0 and texts[j - 1] == "0", "the slider at 0 (%s)" % texts)
    check(texts[-1] == LAST_LINE, "the last line (%s)" % texts[-1])
    check(not [l for l in console_lines(err) if l.startswith("GPU backend:")], "no GPU backend line")


def case_gpu_lavapipe(tmp):
    need_lavapipe()
    user = User(tmp)
    n, d, err = settled_run(user, LAVAPIPE)
    if d is None:
        return
    texts = window(d, "GPU")["texts"]
    for t in ["dx12 - " + LLVMPIPE, LLVMPIPE, "Unknown | driver 0.0.0.1 | software",
              "VRAM 2.0 GB | shared memory 0.0 GB | DX12 compute: yes | CUDA: no (not NVIDIA)",
              "live memory numbers not available from the OS for this adapter",
              "in use 0 MB | peak 0 MB | 0 reservations | 0 refused (job falls back to CPU) | "
              "DX12 device recoveries: 0", LAST_LINE]:
        check(t in texts, "frame %d: GPU holds %r (%s)" % (n, t, texts))
    check(texts.index("dx12 - " + LLVMPIPE) == texts.index("Backend") - 1, "the backend preview (%s)" % texts)
    check(texts.index(LLVMPIPE) == texts.index("Vulkan adapter (dx12)") - 1, "the adapter preview (%s)" % texts)
    check(WARNING not in texts, "no warning with a backend")


def case_gpu_input(tmp):
    need_lavapipe()
    user = User(tmp)

    def script(s):
        return "\n".join([
            "%d combo GPU/Backend|dx12 - %s" % (s, LLVMPIPE),
            "%d combo GPU/Vulkan adapter (dx12)|0: %s (software)" % (s + 10, LLVMPIPE),
            "%d keydown ctrl" % (s + 20),
            "%d clickitem GPU/%s" % (s + 21, SLIDER),
            "%d keyup ctrl" % (s + 23),
            "%d text 512" % (s + 26),
            "%d key enter" % (s + 29),
        ]) + "\n"

    # The backends and the adapters are awaited before the first step. The
    # adapter switch ends on its task: the run goes on until its line came (a
    # frame every idle wait), then ends on the window's close.
    env = desk_aids.environment(user.env(LAVAPIPE), AWAIT_TASKS + script(SETTLED), user.root)
    env.pop("APPDATA", None)
    import subprocess
    err_path = os.path.join(user.root, "stderr.txt")
    with open(err_path, "w") as ef:
        p = subprocess.Popen([TARNWICK, "--gpu"], env=env, cwd=user.root, stdout=subprocess.DEVNULL, stderr=ef)

        def lines():
            return console_lines(open(err_path).read())

        def settled():
            return p.poll() is not None or (
                "DX12 adapter: " + LLVMPIPE in lines() and '"vramBudgetMB": 512' in open(user.settings).read())
        wait_for(settled, "the adapter line and the saved budget")
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        rc = p.wait(timeout=hang_ceiling())
    err = open(err_path).read()
    if not check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:])):
        return
    lines = console_lines(err)
    check("GPU backend: dx12" in lines, "the backend line (%s)" % lines)
    check("DX12 adapter: " + LLVMPIPE in lines, "the adapter line (%s)" % lines)
    settings = json.load(open(user.settings))
    check(settings.get("gpuBackend") == "dx12" and settings.get("gpuAdapter") == 0 and
          settings.get("vramBudgetMB") == 512, "settings.json holds the choices (%s)" % settings)
    check(settings.get("checkUpdates") is False, "other keys stay (%s)" % settings)

    # A second run applies them: the slider shows 512.
    n, d, err = settled_run(user, LAVAPIPE)
    if d:
        texts = window(d, "GPU")["texts"]
        check(texts[texts.index(SLIDER) - 1] == "512", "frame %d: the slider at 512 (%s)" % (n, texts))


# ---- Performance window ----

def plot_columns(user, n, rect):
    """Columns of rect in frame n's PNG holding a colour other than the rect's most common one."""
    w, h, pixel = desk_aids.read_png(os.path.join(user.shots, "frame_%d.png" % n))
    x0, y0, rw, rh = rect
    counts = {}
    for y in range(y0, y0 + rh):
        for x in range(x0, x0 + rw):
            c = pixel(x, y)
            counts[c] = counts.get(c, 0) + 1
    background = max(counts, key=counts.get)
    cols = 0
    for x in range(x0, x0 + rw):
        if any(pixel(x, y) != background for y in range(y0, y0 + rh)):
            cols += 1
    return cols


BENCH_LINE = re.compile(r"^bench (.+): [0-9]+\.[0-9]{6} ms$")


def bench_case(tmp, driver, expected):
    user = User(tmp)
    # Without a click: the frame plot only.
    rc, out, err = user.run(driver, [], frames=[60], exit_after=60, script="20 focus Performance\n")
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    d = user.frame(60)
    perf = window(d, "Performance")
    if not check(perf is not None, "the Performance window is drawn"):
        return
    check("Frame time (ms)" in perf["texts"], "frame 60: the frame plot (%s)" % perf["texts"])
    state = d["state"]["performance"]
    check(state["barPlotRect"] is None and state["rows"] == [], "no bar plot before a run (%s)" % state)
    cols = plot_columns(user, 60, state["framePlotRect"])
    check(cols >= 20, "the frame plot draws in %d columns (at least 20)" % cols)

    # The click: frame F+2 shows the button disabled and "running...". The run
    # goes on until the rows were logged and a later dump (the listed frames
    # double their distance from the click, so one follows soon on any machine)
    # shows the bar plot; then it ends on the window's close.
    user2 = User(os.path.join(tmp, "click"))
    with open(os.path.join(user2.folder, "layout_v8.ini"), "w") as fh:
        fh.write(BESIDE)
    f = 30
    later = [f + 2 + (1 << k) for k in range(4, 24)]
    err_path = os.path.join(user2.root, "stderr.txt")
    env = desk_aids.environment(user2.env(driver, frames=[f + 2] + later), "20 focus Performance\n%d clickitem "
                                "Performance/%s\n" % (f, BENCH), user2.root)
    env.pop("APPDATA", None)
    import subprocess
    done = None
    with open(err_path, "w") as ef:
        p = subprocess.Popen([TARNWICK], env=env, cwd=user2.root, stdout=subprocess.DEVNULL, stderr=ef)

        def bench_lines():
            return [l for l in console_lines(open(err_path).read()) if l.startswith("bench ")]

        def later_frame():
            nonlocal done
            for n in later:
                if not os.path.exists(os.path.join(user2.shots, "frame_%d.json" % n)):
                    break
                d = user2.frame(n)
                if d["state"]["performance"]["rows"]:
                    done = d
                    return True
            return False
        # A 2048 px texture and its normal map on lavapipe: several ceilings' worth
        # only ends a hang.
        wait_for(lambda: p.poll() is not None or (len(bench_lines()) >= len(expected) and later_frame()),
                 "the bench lines and a later frame", ceiling=5 * hang_ceiling())
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        rc = p.wait(timeout=hang_ceiling())
    err = open(err_path).read()
    check(rc == 0, "click run exit 0 (%d: %s)" % (rc, err[-2000:]))
    d = user2.frame(f + 2)
    b = item(d, "Performance", BENCH)
    check(b is not None and b["disabled"] is True, "frame %d: the button is disabled (%s)" % (f + 2, b))
    check("running..." in window(d, "Performance")["texts"], "frame %d: running..." % (f + 2))
    check(d["state"]["performance"]["running"] is True, "frame %d: running in the state" % (f + 2))
    lines = [l for l in console_lines(err) if l.startswith("bench ")]
    labels = [BENCH_LINE.match(l).group(1) if BENCH_LINE.match(l) else l for l in lines]
    check(labels == expected and all(BENCH_LINE.match(l) for l in lines),
          "bench lines %s, one each of %s as %%f ms" % (lines, expected))

    # A later frame draws the bar plot, and the backend choice is back.
    if not check(done is not None, "a frame after the run"):
        return
    check("Texture + normal map (ms, lower is better)" in window(done, "Performance")["texts"],
          "the bar plot's title after the run")
    check(done["state"]["performance"]["barPlotRect"] is not None, "barPlotRect after the run")
    check([r["label"] for r in done["state"]["performance"]["rows"]] == expected, "rows in the state")
    if driver != NO_DRIVER:
        check(done["compute"]["backend"] == "dx12", "the selection is back (%s)" % done["compute"])
        gpu = window(done, "GPU")
        texts = gpu["texts"] if gpu else []
        check("Backend" in texts and texts.index("Backend") > 0 and
              texts[texts.index("Backend") - 1] == "dx12 - " + LLVMPIPE,
              "the GPU window's backend preview after the run (%s)" % texts)


def case_perf_none(tmp):
    bench_case(tmp, NO_DRIVER, ["CPU"])


def case_perf_lavapipe(tmp):
    need_lavapipe()
    bench_case(tmp, LAVAPIPE, ["CPU", "GPU dx12", "Hybrid dx12"])


# ---- Optional components ----

def case_components(tmp):
    user = User(tmp)
    blender = os.path.join(tmp, "tools", "blender")
    extra = {"TWK_PYTHON": "/usr/bin/python3", "TWK_BLENDER": blender, "TWK_ZENITY": os.path.join(tmp, "zenity.sh")}
    # "Open download page" starts the opener, which installs Blender, then logs
    # the page. Ctrl+S then asks for a file through zenity, which the program
    # waits for like a modal dialog: this one answers Cancel only once the
    # opener's log is there, so Re-check, the next step, comes after the install
    # however the two processes are scheduled.
    with open(user.opener, "w") as fh:
        fh.write('#!/bin/sh\nmkdir -p "%s"\nprintf "#!/bin/sh\\nexit 0\\n" > "%s.new"\nchmod 755 "%s.new"\n'
                 'mv "%s.new" "%s"\nprintf "%%s\\n" "$*" >> "%s"\n'
                 % (os.path.dirname(blender), blender, blender, blender, blender, user.opener_log))
    steps = int(hang_ceiling() * 100)
    with open(extra["TWK_ZENITY"], "w") as fh:
        # It gives up too once its folder is gone or the program that asked has ended.
        fh.write('#!/bin/sh\necho "$*" >> "%s.calls"\ni=0\n'
                 'while [ ! -s "%s" ] && [ $i -lt %d ] && [ -d "%s" ] && kill -0 $PPID 2>/dev/null; do\n'
                 '  sleep 0.01; i=$((i+1))\ndone\nexit 1\n'
                 % (extra["TWK_ZENITY"], user.opener_log, steps, tmp))
    os.chmod(extra["TWK_ZENITY"], 0o755)
    # The menu on frame F detects the tools again at once; Re-check on frame R
    # (clicked on R + 1) shows Blender installed in that frame. The probes'
    # result detects them too when it is applied, so the probes are awaited
    # before the menu, and so before the install.
    f = SETTLED
    b = f + 12
    r = b + 10
    script = AWAIT_TASKS + ("%d menu Help/Optional components...\n%d clickitem Optional components/Open download page\n"
                            "%d key ctrl+s\n%d clickitem Optional components/Re-check\n" % (f, b, b + 4, r))
    rc, out, err = user.run(NO_DRIVER, [], frames=[f + 10, r - 1, r + 1], exit_after=r + 5, script=script,
                            extra=extra)
    check(rc == 0, "exit 0 (%d: %s)" % (rc, err[-2000:]))
    if rc != 0:
        return
    check(not user.frame(f + 10)["compute"]["pending"], "frame %d: the probes' result is applied" % (f + 10))
    w = window(user.frame(f + 10), "Optional components")
    if check(w is not None, "frame %d: the window" % (f + 10)):
        check(w["rect"][2:] == [720, 420], "720 x 420 (%s)" % w["rect"])
        for t in ["Python 3", "installed", "/usr/bin/python3", "Blender", "not installed", "Open download page",
                  "https://www.blender.org/download/"]:
            check(t in w["texts"], "frame %d: the window holds %r (%s)" % (f + 10, t, w["texts"]))
    check(user.opened() == ["https://www.blender.org/download/"], "the opener got the page (%s)" % user.opened())
    calls = open(extra["TWK_ZENITY"] + ".calls").read().splitlines()
    check(len(calls) == 1 and calls[0].startswith("--file-selection --save"), "the save dialog held (%s)" % calls)
    for n, installed in ((r - 1, False), (r + 1, True)):
        t = window(user.frame(n), "Optional components")["texts"]
        i = t.index("Blender") if "Blender" in t else -1
        got = i >= 0 and t[i + 1] == "installed" and blender in t
        check(got == installed, "frame %d: Blender %s (%s)" % (n, "installed at its path" if installed else
                                                                "still missing before Re-check", t))


def wait_for(ready, what, ceiling=None):
    """Polls until ready() holds; a ceiling (default the hang ceiling) only ends a hang."""
    ceiling = hang_ceiling() if ceiling is None else ceiling
    return wait_until(ready, ceiling) or check(False, "waited %d s for %s" % (ceiling, what))


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        {"gpu_none": case_gpu_none, "gpu_lavapipe": case_gpu_lavapipe, "gpu_input": case_gpu_input,
         "perf_none": case_perf_none, "perf_lavapipe": case_perf_lavapipe,
         "components": case_components}[CASE](tmp)
    sys.exit(finish())
