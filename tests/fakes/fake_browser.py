#!/usr/bin/env python3
"""A stand-in for the user's web browser, for sign-in tests. Python 3 standard library.

  fake_browser.py URL

Like a browser that hands a URL to its running instance, it exits 0 at once and does
the fetching in a forked child, which calls os.setsid() so that a group kill of whoever
started the stand-in does not end the fetch.

The child GETs URL (https trusts $SSL_CERT_FILE when set) without following redirects;
when the answer is a 3xx whose Location starts "http://127.0.0.1:", that address is
fetched next (the loopback callback of a sign-in), again while it answers "Bad request"
(a request that came after the listener's receive time-out; only the last answer is logged).

TWK_FAKE_BROWSER_MODE
  follow        the default, as above
  favicon-first GET /favicon.ico on the callback's port before the callback itself
  ignore        exit 0 and fetch nothing
  fail          exit 1 and fetch nothing

One JSON line is appended (one O_APPEND write) to $TWK_FAKE_SERVICES_LOG and to
$TWK_FAKE_BROWSER_LOG, where set, once the stand-in is done:
  {"kind": "browser", "url", "mode", "parent" (the command line of the stand-in's own
   parent, NULs as blanks), "steps": [{"url", "status" (0 when the fetch failed),
   "reason", "headers" ([name, value]), "body"}]}
"""

import http.client
import json
import os
import ssl
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from twk_wait import hang_ceiling  # noqa: E402

MODES = ("follow", "favicon-first", "ignore", "fail")


def parent_command_line():
    try:
        with open("/proc/%d/cmdline" % os.getppid(), "rb") as f:
            return f.read().rstrip(b"\0").replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def fetch(url):
    parts = urllib.parse.urlsplit(url)
    target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
    try:
        if parts.scheme == "https":
            context = ssl.create_default_context(cafile=os.environ.get("SSL_CERT_FILE") or None)
            conn = http.client.HTTPSConnection(parts.hostname, parts.port or 443, timeout=hang_ceiling(),
                                              context=context)
        else:
            conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=hang_ceiling())
        conn.request("GET", target)
        answer = conn.getresponse()
        body = answer.read()
        conn.close()
        return {"url": url, "status": answer.status, "reason": answer.reason,
                "headers": [[n, v] for n, v in answer.getheaders()], "body": body.decode("utf-8", "replace")}
    except (OSError, http.client.HTTPException, ValueError) as e:
        return {"url": url, "status": 0, "reason": str(e), "headers": [], "body": ""}


def browse(url, mode):
    steps = [fetch(url)]
    first = steps[0]
    location = dict((n.lower(), v) for n, v in first["headers"]).get("location", "")
    if 300 <= first["status"] < 400 and location.startswith("http://127.0.0.1:"):
        if mode == "favicon-first":
            callback = urllib.parse.urlsplit(location)
            steps.append(fetch("http://%s/favicon.ico" % callback.netloc))
        steps.append(fetch_callback(location))
    return steps


def fetch_callback(url):
    """The callback, fetched again while the answer is the listener's "Bad request": the
    answer to a connection whose request came after its 2 s receive time-out, which on a
    busy machine can be this stand-in's own, held up between its connect and its send."""
    end = time.monotonic() + hang_ceiling()
    while True:
        step = fetch(url)
        if not (step["status"] == 400 and "Bad request" in step["body"]) or time.monotonic() > end:
            return step


def log(record):
    line = (json.dumps(record) + "\n").encode()
    for name in ("TWK_FAKE_SERVICES_LOG", "TWK_FAKE_BROWSER_LOG"):
        path = os.environ.get(name)
        if not path:
            continue
        try:
            fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o600)
            try:
                os.write(fd, line)
            finally:
                os.close(fd)
        except OSError:
            pass


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: fake_browser.py URL\n")
        return 2
    url = sys.argv[1]
    mode = os.environ.get("TWK_FAKE_BROWSER_MODE") or "follow"
    if mode not in MODES:
        sys.stderr.write("fake_browser.py: unknown TWK_FAKE_BROWSER_MODE %r\n" % mode)
        return 2
    record = {"kind": "browser", "url": url, "mode": mode, "parent": parent_command_line(), "steps": []}
    if mode in ("ignore", "fail"):
        log(record)
        return 0 if mode == "ignore" else 1
    if os.fork() != 0:
        return 0
    # The child: its own session, and nothing of the starter's pipes.
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    try:
        record["steps"] = browse(url, mode)
    finally:
        log(record)
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
