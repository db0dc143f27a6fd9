#!/usr/bin/env python3
"""Runs the panel host's Share asset window under the desktop test aids against the
account services' fake over TLS, and Tarnwick's for a quit during an upload. Run under
tests/tools/with_xvfb.sh:

    desk_share_asset.py HOST FAKE_SERVICES_PY TARNWICK CASE

A session granted "profile:read assets:write" is stored under the run's APPDATA and
XDG_DATA_HOME (the host's session: action); the scripted input types a folder, a
title and a description and presses "Check and upload". The host's wait-summary,
wait-upload and wait-list actions hold their frames until those tasks have ended,
so the items clicked and the frames looked at never depend on the machine's speed.
The cancel cases press Cancel on the first frame that finds the fake's sign (the
package's first bytes read, or its answer held) and hold the answer until the run has
ended, so an upload that did not stop could never be answered in time."""
import base64
import json
import os
import ssl
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from desk_aids import check, finish, load_json  # noqa: E402
import desk_aids  # noqa: E402
import twk_wait  # noqa: E402

HOST = os.path.abspath(sys.argv[1])
FAKE = os.path.abspath(sys.argv[2])
TARNWICK = os.path.abspath(sys.argv[3])
CASE = sys.argv[4]


def start_fake(tmp):
    """The fake, its base address, its certificate and its request log; its signs are
    files in tmp/marks."""
    certs = os.path.join(tmp, "certs")
    os.makedirs(certs)
    log = os.path.join(tmp, "fake.jsonl")
    lifetime = str(int(3 * twk_wait.hang_ceiling()))  # outlives every wait of the case
    proc = subprocess.Popen([sys.executable, FAKE, "--cert-dir", certs, "--log", log, "--lifetime", lifetime,
                             "--mark-dir", os.path.join(tmp, "marks")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        base = twk_wait.first_line(proc, "the fake services")
    except RuntimeError as e:
        raise SystemExit(f"the fake services did not start: {e}")
    proc.stdout.close()
    return proc, base, os.path.join(certs, "cert.pem"), log


def post(base, cafile, path, body=b"", headers=None):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=cafile)))
    request = urllib.request.Request(base + path, data=body, method="POST", headers=headers or {})
    with opener.open(request, timeout=twk_wait.hang_ceiling()) as answer:
        return answer.read()


def grant(base, cafile, scope):
    """The refresh token of a grant of `scope`, as a finished sign-in leaves it."""
    answer = post(base, cafile, "/__grant", urllib.parse.urlencode({"scope": scope}).encode(),
                  {"Content-Type": "application/x-www-form-urlencoded"})
    return json.loads(answer)["refresh_token"]


def records_in(log, kind="request"):
    with open(log) as f:
        records = [json.loads(line) for line in f if line.strip()]
    return [r for r in records if r.get("kind") == kind]


def requests_in(log):
    return records_in(log, "request")


def part(request, name):
    for p in request.get("parts") or []:
        if p["name"] == name:
            return base64.b64decode(p["value"]).decode("utf-8", "replace")
    return None


class Run:
    """The fake, a fresh user's folders, a folder to share and a stored session."""

    def __init__(self, tmp, big=0):
        self.tmp = tmp
        self.fake, self.base, self.cafile, self.log = start_fake(tmp)
        self.marks = os.path.join(tmp, "marks")
        run_folder = os.path.join(tmp, "run")
        self.env = {"TWK_AUTH_BASE": self.base, "TWK_API_BASE": self.base, "SSL_CERT_FILE": self.cafile,
                    "TWK_FIXED_DT": "1", "TWK_SHOT_DIR": os.path.join(tmp, "shots")}
        for name, sub in (("HOME", "home"), ("APPDATA", "appdata"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_DATA_HOME", "data"), ("TMPDIR", "tmp")):
            self.env[name] = os.path.join(run_folder, sub)
            os.makedirs(self.env[name])
        self.folder = os.path.join(tmp, "A")
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "barn.obj"), "w") as f:
            f.write("o barn\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        with open(os.path.join(self.folder, "preview.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"p" * 200)
        if big:  # bytes that do not compress, so the package is as large
            with open(os.path.join(self.folder, "texture.bin"), "wb") as f:
                f.write(os.urandom(big))
        self.session = os.path.join(tmp, "session.txt")
        fd = os.open(self.session, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, grant(self.base, self.cafile, "profile:read assets:write").encode())
        os.close(fd)

    def ok(self):
        return check(self.base.startswith("https://127.0.0.1:"), "the fake started (%r)" % self.base)

    def typing(self, first=2):
        """The script lines that fill the form from frame `first` on and press Check and
        upload 18 frames later."""
        return ("%d clickitem Share asset/##src\n%d text %s\n%d clickitem Share asset/##title\n%d text Barn\n"
                "%d clickitem Share asset/##desc\n%d text A red barn, metres\n%d clickitem Share asset/Check and upload\n"
                % (first, first + 3, self.folder, first + 6, first + 9, first + 12, first + 15, first + 18))

    def host(self, script, calls, shots, exit_after):
        env = dict(self.env, TWK_SHOT_FRAMES=",".join(map(str, shots)), TWK_EXIT_AFTER_FRAME=str(exit_after))
        return desk_aids.run(HOST, ["share-asset", "--call", "0:session:" + self.session] + calls, env, script,
                             cwd=self.tmp)

    def shot(self, n):
        return load_json(self.env["TWK_SHOT_DIR"], n)

    def mark(self, name):
        return os.path.join(self.marks, name)

    def scenario(self, names):
        post(self.base, self.cafile, "/__scenario", names.encode())

    def release(self):
        post(self.base, self.cafile, "/__release")

    def packages_left(self):
        return [n for n in os.listdir(self.env["TMPDIR"]) if n.startswith("twk_share_")]

    def stop(self):
        self.fake.terminate()
        self.fake.wait(timeout=twk_wait.hang_ceiling())


def case_upload(tmp):
    """A folder goes up, the report shows the fake's record, the listing follows."""
    r = Run(tmp)
    try:
        if not r.ok():
            return
        calls = ["--call", "9:wait-summary", "--call", "23:wait-upload", "--call", "26:wait-list"]
        rc, out, err = r.host(r.typing(), calls, [24, 27], 30)
        check(rc == 0, "the host exits 0 (%d: %s)" % (rc, err))
        logged = [line for line in out.splitlines() if line.startswith("hook:log ")]
        check(logged == ["hook:log Upload checked: the package was received"], "one upload logged: %r" % logged)

        doc = r.shot(24)
        state = doc["state"]["share-asset"]
        result = state["result"]
        check(state["signedIn"] is True and state["haveUploadResult"] is True, "signed in, with a report: %s" % state)
        check(result["ok"] is True and result["status"] == "pending", "the fake's record: %s" % result)
        check("Share asset" in [w["name"] for w in doc["windows"]], "the window is listed")
        later = r.shot(27)["state"]["share-asset"]
        check(later["uploads"] == 1 and later["listRunning"] is False, "the listing holds the upload: %s" % later)

        posts = [q for q in requests_in(r.log) if q["path"] == "/api/v1/assets"]
        check(len(posts) == 1 and posts[0]["method"] == "POST", "one upload reached the fake")
        if posts:
            fields = [part(posts[0], n) for n in ("title", "description", "category", "license")]
            check(fields == ["Barn", "A red barn, metres", "other", "cc-by"], "its fields: %s" % fields)
        mine = [q for q in requests_in(r.log) if q["path"] == "/api/v1/assets/mine"]
        check(len(mine) == 1, "one listing followed (%d)" % len(mine))
        check(r.packages_left() == [], "TMPDIR holds no package afterwards: %s" % r.packages_left())
    finally:
        r.stop()


def cancelled_in_host(r, sign, path, what):
    """Presses Cancel on the first frame that finds the fake's `sign`; the upload ends with
    the client's cancel message, the fake logs the request as aborted and answers nothing."""
    script = r.typing() + "23 await file %s\n24 clickitem Share asset/Cancel\n" % r.mark(sign)
    rc, out, err = r.host(script, ["--call", "9:wait-summary", "--call", "26:wait-upload"], [27], 30)
    check(rc == 0, "%s: the host exits 0 (%d: %s)" % (what, rc, err))
    logged = [line for line in out.splitlines() if line.startswith("hook:log ")]
    check(logged == ["hook:log Upload failed: cancelled"], "%s: the cancel is logged: %r" % (what, logged))
    state = r.shot(27)["state"]["share-asset"]
    check(state["haveUploadResult"] and state["result"]["ok"] is False and state["result"]["message"] == "cancelled"
          and state["uploads"] == 0, "%s: the report shows no published asset: %s" % (what, state))
    # The fake sees the end once it has read what was already on its way.
    twk_wait.wait_until(lambda: records_in(r.log, "aborted"))
    check(len(records_in(r.log, "aborted")) == 1 and records_in(r.log, "aborted")[0]["path"] == path,
          "%s: the fake logs the upload as aborted: %s" % (what, records_in(r.log, "aborted")))
    check(not [q for q in requests_in(r.log) if q["path"] == path], "%s: the fake answered nothing (no 201)" % what)
    check(r.packages_left() == [], "%s: TMPDIR holds no package afterwards: %s" % (what, r.packages_left()))


def case_cancel_body(tmp):
    """Cancel while the fake reads the package at 1 MB/s."""
    r = Run(tmp, big=8000000)
    try:
        if r.ok():
            r.env["TWK_API_BASE"] = r.base + "/slow"
            cancelled_in_host(r, "receiving", "/slow/api/v1/assets", "mid-body")
    finally:
        r.stop()


def case_held_answer(tmp):
    """The whole package received and its answer held: Cancel in the host, then SIGTERM to
    Tarnwick with its Share asset window uploading, each before the answer is released."""
    r = Run(tmp)
    try:
        if not r.ok():
            return
        r.scenario("hold-upload")
        cancelled_in_host(r, "held", "/api/v1/assets", "cancel")
        os.remove(r.mark("held"))

        # Tarnwick finds the session the host stored; its first frames hold the Start page.
        settings = os.path.join(r.env["APPDATA"], "Tarnwick", "settings.json")
        with open(settings, "w") as f:
            json.dump({"showWelcome": False, "checkUpdates": False}, f)
        cwd = os.path.join(tmp, "tarnwick")
        os.makedirs(cwd)
        p = desk_aids.start(TARNWICK, ["--share"], r.env, "10 await tasks\n" + r.typing(11), cwd)
        twk_wait.wait_until(lambda: os.path.exists(r.mark("held")) or p.poll() is not None)
        check(os.path.exists(r.mark("held")), "Tarnwick's upload reached the fake and its answer is held")
        rc = desk_aids.end_by_sigterm(p)
        out, err = desk_aids.output(p)
        check(rc == 0, "SIGTERM during the held answer exits 0 (%s: %s)" % (rc, err[-1500:]))
        twk_wait.wait_until(lambda: len(records_in(r.log, "aborted")) == 2)
        check(len(records_in(r.log, "aborted")) == 2 and not [q for q in requests_in(r.log)
                                                              if q["path"] == "/api/v1/assets"],
              "Tarnwick left before the answer was released: %s" % records_in(r.log, "aborted"))
        check(r.packages_left() == [], "TMPDIR holds no package afterwards: %s" % r.packages_left())
        r.release()
    finally:
        r.stop()


CASES = {n[len("case_"):]: f for n, f in globals().items() if n.startswith("case_")}

with tempfile.TemporaryDirectory() as tmp:
    CASES[CASE](tmp)
sys.exit(finish())
