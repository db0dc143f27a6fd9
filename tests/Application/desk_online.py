#!/usr/bin/env python3
"""Runs Tarnwick's Start page, welcome window, update check and browser sign-in
under the desktop test aids, against the account services' fake on 127.0.0.1
(trusted through SSL_CERT_FILE). Run under tests/tools/with_xvfb.sh:

    desk_online.py TARNWICK CASE

Every run is a fresh user in $T: HOME, XDG_CONFIG_HOME=$T/cfg and
XDG_DATA_HOME=$T/data, no APPDATA and no session bus (the session key is a key
file). Nothing reaches an outside host: the update check asks the fake or
https://127.0.0.1:9/none, and every link goes to a logging opener or the
browser stand-in tests/fakes/fake_browser.py.

Tasks end on frames the machine decides: a run's script awaits them (an
"await tasks" line holds the aids' frame clock until no background task is
left) and looks at their outcome a few frames later, and the pointer rests on
the corner where toasts appear, so a toast stays until it is looked at (a
hovered toast does not expire)."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import urllib.request
import ssl

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from desk_aids import check, finish, load_json  # noqa: E402
import desk_aids  # noqa: E402
import twk_wait  # noqa: E402

TARNWICK = os.path.abspath(sys.argv[1])
CASE = sys.argv[2]
FAKE = os.path.abspath(os.path.join(HERE, "..", "fakes", "twk_fake_services.py"))
BROWSER = os.path.abspath(os.path.join(HERE, "..", "fakes", "fake_browser.py"))
# After the command line's switches have acted (frame 13 at the latest), the
# tasks started so far are awaited; their outcome shows a few frames later.
AWAIT = 30
SETTLED = AWAIT + 10
AWAIT_TASKS = "%d await tasks\n" % AWAIT
UNREACHABLE = "https://127.0.0.1:9/none"
DOWNLOAD_PAGE = "https://www.tarnwick.invalid/Tarnwick/"
# Where the newest toast lies: its window ends 16 px from the corner. A
# clickitem line moves the pointer, so it comes back after one.
TOAST_CORNER = "1 move 1640 920\n"
BENCH = "Run texture benchmark (2048px)"


def toast_corner(frame):
    return "%d move 1640 920\n" % frame


class User:
    """One fresh user in $T with a logging opener and a zenity that answers nothing."""

    def __init__(self, t, settings=None):
        self.t = t
        self.cfg, self.data, self.home = (os.path.join(t, n) for n in ("cfg", "data", "home"))
        for d in (self.cfg, self.data, self.home):
            os.makedirs(d, exist_ok=True)
        self.folder = os.path.join(self.cfg, "Tarnwick")
        if settings is not None:
            os.makedirs(self.folder, exist_ok=True)
            with open(self.settings_path(), "w") as f:
                json.dump(settings, f)
        self.opened = os.path.join(t, "opened.txt")
        self.opener = os.path.join(t, "opener.sh")
        with open(self.opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(self.opener, 0o755)
        self.zenity = os.path.join(t, "zenity.sh")
        with open(self.zenity, "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(self.zenity, 0o755)
        self.shots = os.path.join(t, "shots")
        self.runs = 0

    def settings_path(self):
        return os.path.join(self.folder, "settings.json")

    def settings(self):
        with open(self.settings_path()) as f:
            return json.load(f)

    def env(self, frames=(), exit_after=None, extra=None, script=None):
        self.runs += 1
        cwd = os.path.join(self.t, "run%d" % self.runs)
        os.makedirs(cwd)
        env = {"HOME": self.home, "XDG_CONFIG_HOME": self.cfg, "XDG_DATA_HOME": self.data, "TWK_CONSOLE_STDERR": "1",
               "TWK_FIXED_DT": "1", "TWK_OPENER": self.opener, "TWK_ZENITY": self.zenity,
               "TWK_UPDATE_URL": UNREACHABLE}
        if frames:
            env.update({"TWK_SHOT_DIR": self.shots, "TWK_SHOT_FRAMES": ",".join(map(str, frames))})
        if exit_after is not None:
            env["TWK_EXIT_AFTER_FRAME"] = str(exit_after)
        env.update(extra or {})
        full = desk_aids.environment(env, script, cwd)
        for name in ("APPDATA", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            full.pop(name, None)
        return full, cwd

    def run(self, args=(), frames=(), exit_after=None, script="", extra=None):
        """Console lines of a run that must exit 0."""
        full, cwd = self.env(frames, exit_after, extra, script)
        p = subprocess.run([TARNWICK] + list(args), env=full, cwd=cwd, capture_output=True, text=True,
                           timeout=3 * twk_wait.hang_ceiling())
        check(p.returncode == 0, "%s exits 0 (%d: %s)" % (list(args), p.returncode, p.stderr[-1500:]))
        return console_lines(p.stderr)

    def start(self, args=(), script="", extra=None):
        full, cwd = self.env(extra=extra, script=script)
        err = open(os.path.join(cwd, "stderr.txt"), "w")
        p = subprocess.Popen([TARNWICK] + list(args), env=full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=err)
        p.err = err
        return p

    def frame(self, n):
        return load_json(self.shots, n)

    def opened_links(self):
        if not os.path.exists(self.opened):
            return []
        return open(self.opened).read().splitlines()


def console_lines(err):
    return [l[len("console: "):] for l in err.splitlines() if l.startswith("console: ")]


def window(doc, name):
    for w in doc["windows"]:
        if w["name"] == name:
            return w
    return None


def texts(doc, name):
    w = window(doc, name)
    return w["texts"] if w else []


def items(doc, window_name, label):
    return [i for i in doc["items"] if i["window"] == window_name and i["label"].split("##")[0] == label]


def toast_texts(doc):
    return [t for w in doc["windows"] if w["name"].startswith("##toast") for t in w["texts"]]


def centre(doc):
    return doc["regions"]["Centre"]["selected"]


# ---- The fake ---------------------------------------------------------------

class Fake:
    def __init__(self, tmp, scenario=None):
        certs = os.path.join(tmp, "certs")
        os.makedirs(certs, exist_ok=True)
        self.log = os.path.join(tmp, "fake.jsonl")
        self.marks = os.path.join(tmp, "marks")  # the fake's signs as files, for "await file"
        command = [sys.executable, FAKE, "--cert-dir", certs, "--log", self.log, "--mark-dir", self.marks,
                   "--lifetime", str(int(6 * twk_wait.hang_ceiling())), "--watch-parent"]
        if scenario:
            command += ["--scenario", scenario]
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        try:
            self.base = twk_wait.first_line(self.proc, "the fake services")
        except RuntimeError as e:
            raise SystemExit("the fake services did not start: %s" % e)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.cert = os.path.join(certs, "cert.pem")
        if not self.base.startswith("https://127.0.0.1:"):
            raise SystemExit("the fake is not on 127.0.0.1: %r" % self.base)

    def env(self):
        return {"TWK_AUTH_BASE": self.base, "TWK_API_BASE": self.base, "SSL_CERT_FILE": self.cert,
                "TWK_UPDATE_URL": self.base + "/Tarnwick/version.json"}

    def post(self, path, body=b""):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(
            context=ssl.create_default_context(cafile=self.cert)))
        request = urllib.request.Request(self.base + path, data=body, method="POST")
        with opener.open(request, timeout=twk_wait.hang_ceiling()) as answer:
            answer.read()

    def scenario(self, names):
        self.post("/__scenario", names.encode())

    def release(self):
        """Every answer held so far goes out."""
        self.post("/__release")

    def mark(self, name):
        """The file that appears once the fake shows the sign `name` ("held", "receiving")."""
        return os.path.join(self.marks, name)

    def records(self, kind=None, path=None):
        with open(self.log) as f:
            lines = [json.loads(line) for line in f if line.strip()]
        return [r for r in lines if (kind is None or r.get("kind") == kind) and (path is None or r.get("path") == path)]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


# ---- Cases ------------------------------------------------------------------

def case_welcome(tmp):
    """A first start: the welcome window over the Start tab; Get started records the version."""
    u = User(tmp)
    lines = u.run(frames=[30], exit_after=150,
                  script="60 clickitem Welcome to Tarnwick/Get started\n100 await tasks\n")
    d = u.frame(30)
    w = window(d, "Welcome to Tarnwick")
    if check(w is not None, "frame 30 shows the welcome window"):
        check(w["rect"][2] == 560, "560 px wide (%s)" % w["rect"])
        check("Version 0.4.0" in w["texts"] and "Get started" in w["texts"], "its texts: %s" % w["texts"])
    check(centre(d) == "Start", "Start is the centre's tab (%s)" % centre(d))
    start = texts(d, "Start")
    for text in ("New project   (Ctrl+N)", "No recent projects yet.", "Not signed in"):
        check(text in start, "the Start tab holds %r: %s" % (text, start))
    check("Checking for updates..." in start or "Couldn't check for updates" in start,
          "the update line: %s" % start)
    check("Update check: Couldn't check for updates" in lines, "the start-up check ran: %s" % lines)
    s = u.settings()
    check(s.get("lastSeenVersion") == "0.4.0" and s.get("showWelcome") is True, "settings.json: %s" % s)
    u.run(frames=[30], exit_after=40)
    check(window(u.frame(30), "Welcome to Tarnwick") is None, "the next start shows no welcome window")


def case_recent(tmp):
    """Only the recent project that exists is listed; clicking it opens it and shows the Viewport."""
    missing, a = os.path.join(tmp, "missing.twkproj"), os.path.join(tmp, "a.twkproj")
    with open(a, "w") as f:
        json.dump({"format": "twkproj", "version": 1, "meta": {"name": "a"}, "building": {"params": {"preset": "shed"}}},
                  f)
    u = User(tmp, {"recent": [missing, a], "checkUpdates": False, "showWelcome": False})
    script = "20 clickitem Start/Show this page when the app starts\n30 clickitem Start/a\n32 await tasks\n"
    lines = u.run(frames=[15, 60], exit_after=70, script=script)
    d = u.frame(15)
    shown = [i["label"] for i in d["items"] if i["window"] == "Start" and i["label"] in ("a", "missing")]
    check(shown == ["a"], "one recent item: %s" % shown)
    check(("Opened " + a) in lines, "the project opened: %s" % lines)
    check(centre(u.frame(60)) == "Viewport", "the Viewport is in front (%s)" % centre(u.frame(60)))
    s = u.settings()
    check(s.get("showStart") is False, "showStart is stored false: %s" % s)
    check(missing in s.get("recent", []), "the missing entry stays: %s" % s.get("recent"))


def update_run(u, fake, args=()):
    lines = u.run(args, frames=[SETTLED], exit_after=SETTLED, script=TOAST_CORNER + AWAIT_TASKS,
                  extra=fake.env() if fake else None)
    return lines, u.frame(SETTLED)


def case_updates(tmp):
    """An optional update is announced once across runs; a critical one after every check."""
    fake = Fake(tmp, "manifest:optional")
    try:
        u = User(tmp, {"showWelcome": False})
        lines, d = update_run(u, fake, ["--updates"])
        check("Update check: Update 0.5.0 is available" in lines, "the check's line: %s" % lines)
        check("An update is available" in toast_texts(d), "the toast: %s" % toast_texts(d))
        check(u.settings().get("notifiedUpdate") == "0.5.0", "notifiedUpdate: %s" % u.settings())
        shown = texts(d, "Updates")
        check("This version: v0.4.0" in shown and "Get the update" in shown, "the Updates tab: %s" % shown)
        check(any(t.startswith("Latest stable: v0.5.0") for t in shown), "the stable release: %s" % shown)
        check(any("www.tarnwick.invalid" in t and "The check downloads" in t for t in shown),
              "the privacy note names the built-in host: %s" % shown)

        lines, d = update_run(u, fake)
        check("Update check: Update 0.5.0 is available" in lines, "the second run logs again: %s" % lines)
        check(not toast_texts(d), "and shows no toast: %s" % toast_texts(d))

        fake.scenario("manifest:critical")
        for run in (1, 2):
            lines, d = update_run(u, fake)
            check("Update check: Important update 0.5.0 - please update" in lines, "run %d: %s" % (run, lines))
            check("Important update available" in toast_texts(d), "run %d: the toast %s" % (run, toast_texts(d)))
            check(u.settings().get("notifiedUpdate") == "0.5.0", "run %d: notifiedUpdate kept" % run)
    finally:
        fake.stop()

    u = User(os.path.join(tmp, "offline"), {"showWelcome": False})
    lines, d = update_run(u, None)
    check("Update check: Couldn't check for updates" in lines, "an unreachable manifest: %s" % lines)
    check(not toast_texts(d), "no toast: %s" % toast_texts(d))


def case_signin(tmp):
    """The browser stand-in signs in; the session is stored sealed; Sign out removes it."""
    fake = Fake(tmp)
    try:
        u = User(tmp, {"showWelcome": False, "checkUpdates": False})
        extra = dict(fake.env(), TWK_OPENER=BROWSER)
        # The sign-in starts a browser stand-in (a Python program) and makes three
        # requests; the profile is read on a task after it.
        lines = u.run(["--account"], frames=[SETTLED], exit_after=SETTLED,
                      script="10 clickitem Account/Sign in\n" + toast_corner(15) + AWAIT_TASKS, extra=extra)
        d = u.frame(SETTLED)
        check("Signed in" in lines, "the console: %s" % lines)
        check("Signed in" in toast_texts(d), "the toast: %s" % toast_texts(d))
        shown = texts(d, "Account")
        for text in ("Ada", "Account ID u1...", "Email verified", "Sign out"):
            check(text in shown, "the Account tab holds %r: %s" % (text, shown))
        session = os.path.join(u.folder, "session.dat")
        check(os.path.isfile(session) and os.path.isfile(os.path.join(u.folder, "profile.json")),
              "session.dat and profile.json exist")
        tokens = [json.loads(r["answer_body"]).get("refresh_token") for r in fake.records()
                  if r.get("kind") == "request" and r.get("path") == "/oauth/token" and r.get("status") == 200]
        tokens = [t for t in tokens if t]
        if check(tokens, "the fake issued a refresh token") and os.path.isfile(session):
            check(tokens[-1].encode() not in open(session, "rb").read(), "session.dat does not hold it in the clear")

        # The stored session is read on a task: the click comes after it, and the
        # outcome is looked at once the sign-out's task has ended.
        u.run(["--account"], frames=[SETTLED + 20], exit_after=SETTLED + 20,
              script=AWAIT_TASKS + "%d clickitem Account/Sign out\n%d await tasks\n" % (AWAIT + 5, SETTLED),
              extra=extra)
        d = u.frame(SETTLED + 20)
        check("Signed out." in texts(d, "Account"), "the status line: %s" % texts(d, "Account"))
        check(items(d, "Account", "Sign in"), "the signed-out actions are back")
        check(not os.path.exists(session), "session.dat is gone")
    finally:
        fake.stop()


def case_cancel(tmp):
    """A browser that never comes back: Cancel ends the sign-in; so does SIGTERM, with exit code 0."""
    fake = Fake(tmp)
    try:
        u = User(tmp, {"showWelcome": False, "checkUpdates": False})
        browser_log = os.path.join(tmp, "browser.jsonl")
        extra = dict(fake.env(), TWK_OPENER=BROWSER, TWK_FAKE_BROWSER_MODE="ignore", TWK_FAKE_BROWSER_LOG=browser_log)
        lines = u.run(["--account"], exit_after=SETTLED,
                      script="10 clickitem Account/Sign in\n20 clickitem Account/Cancel\n" + AWAIT_TASKS, extra=extra)
        check("Sign-in cancelled" in lines, "the console: %s" % lines)

        # The stand-in writes its line once done, maybe after the run ended.
        twk_wait.wait_until(lambda: os.path.exists(browser_log))
        if os.path.exists(browser_log):
            os.remove(browser_log)
        p = u.start(["--account"], script="10 clickitem Account/Sign in\n", extra=extra)
        # The browser stand-in was handed the address: the sign-in now waits for
        # it (for 300 s), so an exit within the ceiling is the cancel's doing.
        twk_wait.wait_until(lambda: os.path.exists(browser_log) and open(browser_log).read().strip())
        check(os.path.exists(browser_log), "the browser stand-in was started")
        rc = desk_aids.end_by_sigterm(p)
        p.err.close()
        check(rc == 0, "SIGTERM while the sign-in waits exits 0 (%s)" % rc)
    finally:
        fake.stop()


def case_signin_held(tmp):
    """The token answer, then the profile answer, held by the fake: Cancel ends the sign-in
    while "Completing sign-in..." or "Loading your profile..." shows, and SIGTERM ends the
    program with 0, each before the answer is released; nothing is stored."""
    fake = Fake(tmp)
    try:
        u = User(tmp, {"showWelcome": False, "checkUpdates": False})
        extra = dict(fake.env(), TWK_OPENER=BROWSER)
        held = fake.mark("held")
        files = [os.path.join(u.folder, n) for n in ("session.dat", "profile.json")]
        for scenario, path, shown in (("hold-token", "/oauth/token", "Completing sign-in..."),
                                      ("hold-profile", "/api/v1/me", "Loading your profile...")):
            fake.scenario(scenario)
            # Cancel on the first frame that finds the answer held; the sign-in's end is awaited.
            script = ("10 clickitem Account/Sign in\n20 await file %s\n21 clickitem Account/Cancel\n"
                      "23 await tasks\n") % held
            lines = u.run(["--account"], frames=[20, 30], exit_after=30, script=script, extra=extra)
            check(shown in texts(u.frame(20), "Account"), "%s: the Account tab shows %r: %s"
                  % (scenario, shown, texts(u.frame(20), "Account")))
            check("Sign-in cancelled" in lines, "%s: the console: %s" % (scenario, lines))
            check("Sign-in cancelled" in texts(u.frame(30), "Account"), "%s: the status line" % scenario)
            check(not any(os.path.exists(f) for f in files), "%s: no session.dat, no profile.json" % scenario)
            check(len(fake.records("aborted", path)) == 1, "%s: the fake logs the request as aborted" % scenario)
            os.remove(held)

            p = u.start(["--account"], script="10 clickitem Account/Sign in\n", extra=extra)
            twk_wait.wait_until(lambda: os.path.exists(held))
            check(os.path.exists(held), "%s: the answer is held" % scenario)
            rc = desk_aids.end_by_sigterm(p)
            p.err.close()
            check(rc == 0, "%s: SIGTERM while the answer is held exits 0 (%s)" % (scenario, rc))
            # A held answer is logged as a request only once it is released: none was.
            twk_wait.wait_until(lambda: len(fake.records("aborted", path)) == 2)
            check(len(fake.records("aborted", path)) == 2 and not fake.records("request", path),
                  "%s: the program left before the answer was released" % scenario)
            check(not any(os.path.exists(f) for f in files), "%s: SIGTERM stores nothing either" % scenario)
            os.remove(held)
            fake.release()
    finally:
        fake.stop()


def case_quit_busy(tmp):
    """SIGTERM while the fake holds the update check's answer, a 4096 px CPU texture is made and
    the benchmark runs: every one is told to stop first, so the program exits 0 before the answer
    is released, having spent well under the CPU time the texture and the benchmark take to their
    end (the child's rusage; the start-up's own cost, from a run without them, set apart)."""
    fake = Fake(tmp, "hold-manifest")
    try:
        settings = {"showWelcome": False, "showStart": False, "checkUpdates": False}
        u = User(tmp, settings)
        # The Texture window's choices make the project dirty: the quit's question is answered No.
        with open(u.zenity, "w") as f:
            f.write('#!/bin/sh\nfor a; do [ "$a" = --question ] && echo No; done\nexit 1\n')
        work = ("3 focus Texture\n6 combo Texture/Processing|CPU\n12 combo Texture/Resolution|4096\n"
                "18 clickitem Texture/Generate\n20 focus Performance\n24 clickitem Performance/%s\n" % BENCH)

        def start(script, frames=(), exit_after=None):
            full, cwd = u.env(frames, exit_after, fake.env(), script)
            with open(os.path.join(cwd, "stderr.txt"), "w") as err:
                p = subprocess.Popen([TARNWICK], env=full, cwd=cwd, stdout=subprocess.DEVNULL, stderr=err)
            p.err = os.path.join(cwd, "stderr.txt")
            return p

        def cpu_of(script, exit_after):
            p = start(script, exit_after=exit_after)
            rc, usage = desk_aids.wait_exit(p, 3 * twk_wait.hang_ceiling())
            err = open(p.err).read()
            check(rc == 0, "a run exits 0 (%s: %s)" % (rc, err[-800:]))
            return desk_aids.cpu(usage), console_lines(err)

        idle, _ = cpu_of("", 40)
        whole, lines = cpu_of(work + "30 await tasks\n", 40)
        check(any(l.startswith("bench CPU: ") for l in lines) and any(" 4096px on cpu in " in l for l in lines),
              "the work runs to its end: %s" % lines)

        # Now with the start-up check held, and SIGTERM once all three run (frame 30's dump).
        settings["checkUpdates"] = True
        with open(u.settings_path(), "w") as f:
            json.dump(settings, f)
        held, dump = fake.mark("held"), os.path.join(u.shots, "frame_30.json")
        p = start(work, frames=[30])
        twk_wait.wait_until(lambda: (os.path.exists(held) and os.path.exists(dump)) or p.poll() is not None)
        running = os.path.exists(dump) and p.poll() is None
        if running:
            d = u.frame(30)
            running = "Generating..." in texts(d, "Texture") and d["state"]["performance"]["running"]
        at_sigterm = desk_aids.cpu_seconds(p.pid) if p.poll() is None else 0.0
        rc, usage = desk_aids.terminate(p)
        check(running and os.path.exists(held), "the texture, the benchmark and the held check all run at SIGTERM")
        check(rc == 0, "SIGTERM while they run exits 0 (%s)" % rc)
        quit_cpu = desk_aids.cpu(usage)
        print("CPU: start-up %.2f s, with the work to its end %.2f s, quit during it %.2f s (%.2f s at SIGTERM)"
              % (idle, whole, quit_cpu, at_sigterm))
        check(quit_cpu - idle < 0.5 * (whole - idle),
              "the quit ends the work: %.2f s of CPU past the start-up's, of %.2f s" % (quit_cpu - idle, whole - idle))
        manifest = "/Tarnwick/version.json"
        twk_wait.wait_until(lambda: fake.records("aborted", manifest))
        check(fake.records("aborted", manifest) and not fake.records("request", manifest),
              "the check's request went before its answer was released")
        fake.release()
    finally:
        fake.stop()


def case_graph(tmp):
    """Start's "Open a node graph file..." opens the picked graph in the Node Editor."""
    graph = os.path.join(tmp, "g.twkgraph")
    with open(graph, "w") as f:
        f.write("TWKGRAPH 1\nnode 1 box 0 0\n")
    u = User(tmp, {"showWelcome": False, "checkUpdates": False, "extensions": {"imguifiledialog": False}})
    with open(u.zenity, "w") as f:  # the native dialog picks the graph
        f.write("#!/bin/sh\necho '%s'\n" % graph)
    lines = u.run(frames=[80], exit_after=80,
                  script="20 clickitem Start/Open a node graph file...\n23 await tasks\n")
    check(("Opened graph " + graph) in lines, "the graph opened: %s" % lines)
    check(centre(u.frame(80)) == "Node Editor", "the Node Editor is in front (%s)" % centre(u.frame(80)))


def case_links(tmp):
    """Links go to the opener, built from the build's site addresses."""
    u = User(tmp, {"showWelcome": False, "checkUpdates": False})
    u.run(exit_after=60, script="20 clickitem Start/Documentation\n30 menu Help/Account...\n"
          "45 clickitem Account/Create account\n")
    twk_wait.wait_until(lambda: len(u.opened_links()) >= 2)
    check(u.opened_links() == [DOWNLOAD_PAGE + "docs.html", "https://account.tarnwick.invalid/register"],
          "the opener's log: %s" % u.opened_links())


CASES = {n[len("case_"):]: f for n, f in globals().items() if n.startswith("case_")}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="twk-desk-online-") as tmp:
        CASES[CASE](os.path.realpath(tmp))
    sys.exit(finish())
