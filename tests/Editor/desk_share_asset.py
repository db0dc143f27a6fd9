#!/usr/bin/env python3
"""Runs the panel host's Share asset window under the desktop test aids against the
account services' fake over TLS. Run under tests/tools/with_xvfb.sh:

    desk_share_asset.py HOST FAKE_SERVICES_PY

A session granted "profile:read assets:write" is stored under the run's APPDATA and
XDG_DATA_HOME (the host's session: action); the scripted input types a folder, a
title and a description and presses "Check and upload". The host's wait-summary,
wait-upload and wait-list actions hold their frames until those tasks have ended,
so the items clicked and the frames looked at never depend on the machine's speed."""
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


def start_fake(tmp):
    """The fake, its base address, its certificate and its request log."""
    certs = os.path.join(tmp, "certs")
    os.makedirs(certs)
    log = os.path.join(tmp, "fake.jsonl")
    lifetime = str(int(3 * twk_wait.hang_ceiling()))  # outlives every wait of the case
    proc = subprocess.Popen([sys.executable, FAKE, "--cert-dir", certs, "--log", log, "--lifetime", lifetime],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        base = twk_wait.first_line(proc, "the fake services")
    except RuntimeError as e:
        raise SystemExit(f"the fake services did not start: {e}")
    proc.stdout.close()
    return proc, base, os.path.join(certs, "cert.pem"), log


def grant(base, cafile, scope):
    """The refresh token of a grant of `scope`, as a finished sign-in leaves it."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=cafile)))
    request = urllib.request.Request(base + "/__grant", data=urllib.parse.urlencode({"scope": scope}).encode(),
                                     method="POST", headers={"Content-Type": "application/x-www-form-urlencoded"})
    with opener.open(request, timeout=twk_wait.hang_ceiling()) as answer:
        return json.load(answer)["refresh_token"]


def requests_in(log):
    with open(log) as f:
        records = [json.loads(line) for line in f if line.strip()]
    return [r for r in records if r.get("kind") == "request"]


def part(request, name):
    for p in request.get("parts") or []:
        if p["name"] == name:
            return base64.b64decode(p["value"]).decode("utf-8", "replace")
    return None


def case(tmp):
    fake, base, cafile, log = start_fake(tmp)
    try:
        if not check(base.startswith("https://127.0.0.1:"), "the fake started (%r)" % base):
            return
        run_folder = os.path.join(tmp, "run")
        env = {"TWK_AUTH_BASE": base, "TWK_API_BASE": base, "SSL_CERT_FILE": cafile, "TWK_FIXED_DT": "1",
               "TWK_SHOT_DIR": os.path.join(tmp, "shots"), "TWK_SHOT_FRAMES": "24,27", "TWK_EXIT_AFTER_FRAME": "30"}
        for name, sub in (("HOME", "home"), ("APPDATA", "appdata"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_DATA_HOME", "data"), ("TMPDIR", "tmp")):
            env[name] = os.path.join(run_folder, sub)
            os.makedirs(env[name])
        folder = os.path.join(tmp, "A")
        os.makedirs(folder)
        with open(os.path.join(folder, "barn.obj"), "w") as f:
            f.write("o barn\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        with open(os.path.join(folder, "preview.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"p" * 200)
        session = os.path.join(tmp, "session.txt")
        fd = os.open(session, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, grant(base, cafile, "profile:read assets:write").encode())
        os.close(fd)

        script = ("2 clickitem Share asset/##src\n5 text %s\n"
                  "8 clickitem Share asset/##title\n11 text Barn\n"
                  "14 clickitem Share asset/##desc\n17 text A red barn, metres\n"
                  "20 clickitem Share asset/Check and upload\n") % folder
        calls = ["--call", "0:session:" + session, "--call", "9:wait-summary", "--call", "23:wait-upload",
                 "--call", "26:wait-list"]
        rc, out, err = desk_aids.run(HOST, ["share-asset"] + calls, env, script, cwd=tmp)
        check(rc == 0, "the host exits 0 (%d: %s)" % (rc, err))
        logged = [line for line in out.splitlines() if line.startswith("hook:log ")]
        check(logged == ["hook:log Upload checked: the package was received"], "one upload logged: %r" % logged)

        doc = load_json(env["TWK_SHOT_DIR"], 24)
        state = doc["state"]["share-asset"]
        result = state["result"]
        check(state["signedIn"] is True and state["haveUploadResult"] is True, "signed in, with a report: %s" % state)
        check(result["ok"] is True and result["status"] == "pending", "the fake's record: %s" % result)
        check("Share asset" in [w["name"] for w in doc["windows"]], "the window is listed")
        later = load_json(env["TWK_SHOT_DIR"], 27)["state"]["share-asset"]
        check(later["uploads"] == 1 and later["listRunning"] is False, "the listing holds the upload: %s" % later)

        posts = [r for r in requests_in(log) if r["path"] == "/api/v1/assets"]
        check(len(posts) == 1 and posts[0]["method"] == "POST", "one upload reached the fake")
        if posts:
            fields = [part(posts[0], n) for n in ("title", "description", "category", "license")]
            check(fields == ["Barn", "A red barn, metres", "other", "cc-by"], "its fields: %s" % fields)
        mine = [r for r in requests_in(log) if r["path"] == "/api/v1/assets/mine"]
        check(len(mine) == 1, "one listing followed (%d)" % len(mine))
        left = [n for n in os.listdir(env["TMPDIR"]) if n.startswith("twk_share_")]
        check(left == [], "TMPDIR holds no package afterwards: %s" % left)
    finally:
        fake.terminate()
        fake.wait(timeout=twk_wait.hang_ceiling())


with tempfile.TemporaryDirectory() as tmp:
    case(tmp)
sys.exit(finish())
