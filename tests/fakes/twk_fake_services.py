#!/usr/bin/env python3
"""The maker's account services as a local fake, for tests: the sign-in server (OAuth
2.0 authorization code with PKCE S256, refresh tokens that rotate), the account API,
and test routes for the HTTPS client. Python 3 standard library only.

Start
  python3 twk_fake_services.py --cert-dir DIR [--plain | --wrong-host] [--scenario A,B]
                               [--log FILE] [--mark-dir DIR] [--lifetime S] [--watch-parent]
  python3 twk_fake_services.py --self-test

  It binds 127.0.0.1 on a port the system chooses and prints its base address as the
  first line of standard output, flushed: "https://127.0.0.1:PORT" ("http://..." with
  --plain). After that line it prints nothing (standard output and error go to
  /dev/null), so a starter that stops reading its pipe never stalls it.
  --cert-dir DIR  TLS certificate folder; when DIR/cert.pem is missing it first makes
                  DIR/key.pem and DIR/cert.pem with openssl (RSA 2048, one day, CN
                  localhost, subjectAltName DNS:localhost and IP:127.0.0.1). Clients
                  trust DIR/cert.pem, e.g. through SSL_CERT_FILE. Not needed with --plain.
  --plain         plain HTTP instead of TLS.
  --wrong-host    TLS with DIR/other.pem instead: a certificate for other.invalid only,
                  issued by DIR/cert.pem (made when missing), which a client trusting
                  cert.pem must refuse for 127.0.0.1 and localhost.
  --scenario A,B  scenarios in force from the start (see below; "ok" means none).
  --log FILE      also append the request log to FILE.
  --mark-dir DIR  also mark the signs "held" and "receiving" (below) as empty files of
                  those names in DIR (made when missing; a test removes them between runs).
  --lifetime S    stop after S seconds (default 60).
  --watch-parent  stop once the parent process is gone (its pid changes), so a test
                  that crashed leaves no server behind.
  --self-test     start fakes in child processes and check this whole contract with
                  urllib; exit 0 when all checks pass. TWK_FAKE_SERVICES_LOG is not
                  passed to them.

Log
  One JSON object a line, each line written with a single O_APPEND write(), to --log and
  to $TWK_FAKE_SERVICES_LOG when that is set, as soon as the answer is known and before
  it is sent (a client that has its answer finds the line; a delayed answer is logged
  when the request arrives). Requests: {"kind": "request", "server" (base
  address), "scenario" (comma-joined, "ok" for none), "tls", "method", "path", "query"
  (raw), "headers" ([name, value] as received), "body_len", "body_sha256", "body"
  (UTF-8 text up to 64 KiB, else null), "form" (decoded [name, value] pairs of a form
  body, else null), "parts" (the parts of a multipart/form-data body that splits cleanly,
  else null: {"name", "filename" and "content_type" (null when absent), "value" (base64,
  null above 64 KiB), "size", "sha256"}), "status" (0 when no answer was sent), "answer_headers",
  "answer_body" (as "body"), "note" (why a request was refused, e.g. "pkce mismatch")}.
  Also {"kind": "tls_failure"} for a handshake that failed and {"kind": "error"} with a
  traceback in "note" when a handler raised. Signs, each {"kind", "server", "method",
  "path", "note"}: "held" when an answer starts being held (hold-* scenarios), "receiving"
  when a /slow/ body's first bytes have been read, and "aborted" when the client went
  away before its answer: while the answer was held, or in the middle of a /slow/ body
  (such a request is not answered, and has no "request" line).

Sign-in server (client_id "tarnwick-desktop")
  GET  /oauth/authorize  needs response_type=code, the client_id, redirect_uri
         "http://127.0.0.1:PORT/", a state, a 43-character base64url code_challenge and
         code_challenge_method=S256; else 400 {"error":"invalid_request"}. Issues a
         one-time code bound to challenge, client, redirect_uri and scope, and answers
         302 to redirect_uri + "?code=...&state=..." (percent-encoded); the Location is
         also the body.
  POST /oauth/token      form body.
         grant_type=authorization_code: code (any attempt uses it up), client_id and
           redirect_uri as at authorize, code_verifier with base64url(SHA-256(verifier))
           equal to the challenge.
         grant_type=refresh_token: a live refresh_token of the client, scope within the
           grant (empty = all of it; a wider scope gives invalid_scope and leaves the
           token live). Success rotates the refresh token.
         200 {"access_token","token_type":"Bearer","expires_in":3600,"refresh_token",
         "scope"}; else 400 {"error": invalid_request | invalid_grant | invalid_client |
         invalid_scope | unsupported_grant_type}.
Account API
  GET  /api/v1/me        a live "Authorization: Bearer" access token gives 200
         {"id":"u1","display_name":"Ada","email_verified":true}; else 401.
  POST /api/v1/assets    multipart/form-data, split by hand at the Content-Type's boundary.
         A missing or unknown Bearer token gives 401 {"error":"invalid_token"}, one
         without assets:write 403 {"error":"insufficient_scope"}; parts that do not split,
         a missing title, description, category or license, no single "file" part with a
         filename, or a zip whose zipfile testzip() fails give 400 with an
         "error_description". Else 201 with the record {"id" (1, 2, ...), "status",
         "verdict", "summary", "page", "review_notes", "title" (the title part),
         "errors": ["x", {"code": "c"}], "warnings": [one blocking finding with every key]}.
  GET  /api/v1/assets/mine  the same token checks; 200 {"assets": [the records so far]}.
Update manifest
  GET  /Tarnwick/version.json  under the scenario manifest:NAME, 200 application/json
         with the bytes of tests/data/update/NAME.json (found from this file's folder);
         404 without a manifest scenario.
Control (also logged)
  POST /__scenario       body "A,B": these scenarios replace the ones in force; "ok" clears.
  POST /__grant          form scope=... (default "profile:read"): a grant as a finished
         sign-in leaves it: 200 {"refresh_token","access_token","scope"}.
  POST /__release        every answer held so far goes out: 200 {"released": true}.
  POST /__stop           answers 200, then the server stops.
Transport routes (any method)
  /size/N     N bytes "a" (N up to 64 MiB)        /status/N   status N, body "status N"
  /redirect   302 to /size/5, body "moved"        /echo       JSON: method, headers, body_len, body_sha256
  /delay/MS   answers "delayed MS" after MS ms (at most an hour)
  /cut        Content-Length 1000, 10 bytes, then the connection closes
  /close      the connection closes without an answer
  /trickle    200 without a Content-Length, then one byte every 0.5 s without end
              (also /trickle/<any path>, so a base address can point there)
  /slow/<path>  the request body is read at a steady 1,000,000 bytes a second, then
              <path> answers as it would (logged with the /slow prefix)
Scenarios
  authorize: deny (error=access_denied), callback-error (error=server_error),
    code-and-error (code and error=access_denied), wrong-state (state + "x"),
    no-state (code only).
  token: token-invalid-client, token-invalid-scope (400 with that error),
    token-other-error (400 {"error":"temporarily_unavailable","error_description":
    "try later"}), token-503-html (503 text/html), token-200-text (200 "not json"),
    token-no-access (200 {"token_type":"Bearer"}), token-no-refresh (a normal answer
    without "refresh_token"; a refresh does not rotate), token-long-error (400 with an
    "error" of ESC "]0;" and 300,000 "A").
  profile: me-500 (500, whatever the token), me-empty (empty id and display_name).
  upload and listing, before any check: api-401, api-403-scope (insufficient_scope),
    api-403-forbidden ({"error":"forbidden"}), api-413, api-429, api-429-described
    (with "error_description" "Wait an hour."), api-500-empty (no body), api-201-text
    (201 "created", text/plain).
  upload record: asset-id-fraction (id 12.9), asset-id-text (id "7"), asset-id-huge (1e300).
  listing: mine-mixed ({"assets":[record 1, "x", record 2]}), mine-empty ({"assets":[]}),
    mine-no-assets ({}).
  holding, after the whole request body is read (also behind /slow/): hold-token (POST
    /oauth/token), hold-profile (GET /api/v1/me), hold-upload (POST /api/v1/assets),
    hold-manifest (GET /Tarnwick/version.json, with any manifest scenario). The
    answer waits until POST /__release, the client going away (logged as "aborted", and
    then not answered at all) or twice the hang ceiling (then it goes out as usual).
  manifest:NAME  the update manifest fixture NAME ([A-Za-z0-9._-], no leading '.'; the
    file must exist, else the scenario is refused).
New routes: a function decorated with @route(method, path) (or @route_prefix(prefix)
for any method) takes the Request and returns an Answer; new scenarios join SCENARIOS.
"""

import argparse
import base64
import hashlib
import http.client
import http.server
import io
import json
import os
import re
import secrets
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import twk_wait  # noqa: E402  (the hang ceiling: the self-test's waits, the server's patience)

CLIENT_ID = "tarnwick-desktop"
MAX_REQUEST_BODY = 256 * 1024 * 1024
MAX_SIZE_ROUTE = 64 * 1024 * 1024
LOGGED_TEXT_LIMIT = 64 * 1024
TRICKLE_SECONDS = 0.5
SLOW_PREFIX = "/slow"
SLOW_READ_BYTES_PER_SECOND = 1000000
PROFILE = {"id": "u1", "display_name": "Ada", "email_verified": True}

SCENARIOS = {
    "deny", "callback-error", "code-and-error", "wrong-state", "no-state",
    "token-invalid-client", "token-invalid-scope", "token-other-error", "token-503-html",
    "token-200-text", "token-no-access", "token-no-refresh", "token-long-error",
    "me-500", "me-empty",
    "api-401", "api-403-scope", "api-403-forbidden", "api-413", "api-429", "api-429-described",
    "api-500-empty", "api-201-text", "asset-id-fraction", "asset-id-text", "asset-id-huge",
    "mine-mixed", "mine-empty", "mine-no-assets",
    "hold-token", "hold-profile", "hold-upload", "hold-manifest",
}

# The answers a hold-* scenario holds back: (method, path) -> scenario.
HOLDS = {("POST", "/oauth/token"): "hold-token", ("GET", "/api/v1/me"): "hold-profile",
         ("POST", "/api/v1/assets"): "hold-upload", ("GET", "/Tarnwick/version.json"): "hold-manifest"}
HOLD_POLL_SECONDS = 0.05

MANIFEST_PREFIX = "manifest:"
MANIFEST_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data", "update")
MANIFEST_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,63}")

REDIRECT_URI = re.compile(r"http://127\.0\.0\.1:([0-9]{1,5})/")
BASE64URL_43 = re.compile(r"[A-Za-z0-9_-]{43}")
VERIFIER = re.compile(r"[A-Za-z0-9._~-]{43,128}")


# ---- Requests, answers and routes ----------------------------------------------------

class Request:
    def __init__(self, method, target, headers, body, tls):
        self.method = method
        self.path, _, self.query = target.partition("?")
        self.headers = headers  # [(name, value)] as received
        self.body = body
        self.tls = tls
        self.params = urllib.parse.parse_qsl(self.query, keep_blank_values=True)
        content_type = self.header("Content-Type") or ""
        self.form = None
        media_type = content_type.split(";")[0].strip().lower()
        if media_type == "application/x-www-form-urlencoded":
            self.form = urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)
        self.parts = None  # [Part] of a multipart/form-data body that splits cleanly
        self.parts_error = ""
        if media_type == "multipart/form-data":
            try:
                self.parts = split_multipart(body, content_type)
            except ValueError as e:
                self.parts_error = str(e)

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def field(self, name):
        """The last value of a form field, or ""."""
        value = ""
        for n, v in self.form or []:
            if n == name:
                value = v
        return value


class Part:
    """One part of a multipart/form-data body: the Content-Disposition's name and
    filename (None when absent), its Content-Type (None when absent) and its bytes."""

    def __init__(self, name, filename, content_type, data):
        self.name = name
        self.filename = filename
        self.content_type = content_type
        self.data = data

    def logged(self):
        return {"name": self.name, "filename": self.filename, "content_type": self.content_type,
                "value": base64.b64encode(self.data).decode() if len(self.data) <= LOGGED_TEXT_LIMIT else None,
                "size": len(self.data), "sha256": hashlib.sha256(self.data).hexdigest()}


MULTIPART_BOUNDARY = re.compile(r';\s*boundary=(?:"([^"]{1,70})"|([^";\s]{1,70}))', re.IGNORECASE)
DISPOSITION_PARAM = re.compile(r';\s*(name|filename)="([^"]*)"')


def split_multipart(body, content_type):
    """Splits `body` by hand at the boundary of `content_type` (RFC 7578), so the bytes
    stay exact; ValueError says what is wrong."""
    m = MULTIPART_BOUNDARY.search(content_type)
    if not m:
        raise ValueError("no boundary in Content-Type")
    delimiter = b"--" + (m.group(1) or m.group(2)).encode("latin-1")
    closing = b"\r\n" + delimiter + b"--\r\n"
    if not body.startswith(delimiter + b"\r\n") or not body.endswith(closing):
        raise ValueError("the body does not start with the delimiter and end with the closing one")
    inner = body[len(delimiter) + 2:len(body) - len(closing)]
    parts = []
    for piece in inner.split(b"\r\n" + delimiter + b"\r\n"):
        head, sep, data = piece.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("a part without an empty line after its headers")
        headers = {}
        for line in head.split(b"\r\n"):
            name, colon, value = line.decode("utf-8", "replace").partition(":")
            if not colon:
                raise ValueError("a part header without ':'")
            headers[name.strip().lower()] = value.strip()
        disposition = headers.get("content-disposition", "")
        if not disposition.startswith("form-data"):
            raise ValueError("a part without Content-Disposition: form-data")
        params = dict(DISPOSITION_PARAM.findall(disposition))
        if "name" not in params:
            raise ValueError("a part without a name")
        parts.append(Part(params["name"], params.get("filename"), headers.get("content-type"), data))
    return parts


class Answer:
    """What to send: status, headers and body, after `delay_ms`; `action` "cut" sends the
    headers and `body` and closes, "close" sends nothing at all, "trickle" sends the
    headers without a Content-Length and then one byte of `body` every TRICKLE_SECONDS,
    round and round, until the client goes away."""

    def __init__(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=None,
                 note="", action="send", content_length=None, delay_ms=0):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = []
        if content_type and action != "close":
            self.headers.append(("Content-Type", content_type))
        self.headers += headers or []
        if action not in ("close", "trickle"):
            length = len(self.body) if content_length is None else content_length
            self.headers.append(("Content-Length", str(length)))
        if action != "close":
            self.headers.append(("Connection", "close"))
        self.note = note
        self.action = action
        self.delay_ms = delay_ms


def json_answer(status, value, headers=None, note=""):
    return Answer(status, json.dumps(value), "application/json", headers, note)


EXACT_ROUTES = {}
PREFIX_ROUTES = []


def route(method, path):
    def register(fn):
        EXACT_ROUTES[(method, path)] = fn
        return fn
    return register


def route_prefix(prefix):
    def register(fn):
        PREFIX_ROUTES.append((prefix, fn))
        return fn
    return register


def find_route(method, path):
    fn = EXACT_ROUTES.get((method, path))
    if fn:
        return fn
    if any(p == path for (_, p) in EXACT_ROUTES):
        return lambda server, req: json_answer(405, {"error": "method_not_allowed"})
    for prefix, fn in PREFIX_ROUTES:
        if path == prefix or path.startswith(prefix + "/"):
            return fn
    return None


# ---- State ------------------------------------------------------------------------------

def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def new_secret():
    return secrets.token_urlsafe(24)


class State:
    def __init__(self, scenarios):
        self.lock = threading.Lock()
        self.scenarios = list(scenarios)
        self.codes = {}     # code -> {"client_id", "redirect_uri", "challenge", "scope"}
        self.refresh = {}   # refresh token -> {"client_id", "scope"}
        self.access = {}    # access token -> {"scope"}
        self.assets = []    # the records of the uploads accepted, in order

    def active(self, name):
        with self.lock:
            return name in self.scenarios

    def manifest(self):
        """The fixture name of the manifest scenario in force, or None."""
        with self.lock:
            names = [n[len(MANIFEST_PREFIX):] for n in self.scenarios if n.startswith(MANIFEST_PREFIX)]
        return names[-1] if names else None

    def scenario_text(self):
        with self.lock:
            return ",".join(self.scenarios) or "ok"

    def issue(self, client_id, grant_scope, access_scope, with_refresh=True):
        """Tokens for a grant: a new access token and, unless told not to, a new refresh token."""
        with self.lock:
            access = new_secret()
            self.access[access] = {"scope": access_scope}
            refresh = ""
            if with_refresh:
                refresh = new_secret()
                self.refresh[refresh] = {"client_id": client_id, "scope": grant_scope}
            return access, refresh


def manifest_path(scenario):
    """The fixture file of a manifest:NAME scenario, or None when there is no such fixture."""
    if not scenario.startswith(MANIFEST_PREFIX):
        return None
    name = scenario[len(MANIFEST_PREFIX):]
    if not MANIFEST_NAME.fullmatch(name):
        return None
    path = os.path.join(MANIFEST_DIR, name + ".json")
    return path if os.path.isfile(path) else None


def parse_scenarios(text):
    names = [n.strip() for n in text.split(",") if n.strip()]
    if names == ["ok"]:
        return []
    unknown = [n for n in names if n not in SCENARIOS and manifest_path(n) is None]
    if unknown:
        raise ValueError("unknown scenario: " + ", ".join(unknown))
    return names


# ---- Sign-in server -------------------------------------------------------------------------

def oauth_error(code, note=""):
    return json_answer(400, {"error": code}, [("Cache-Control", "no-store")], note or code)


@route("GET", "/oauth/authorize")
def authorize(server, req):
    params = {}
    for name, value in req.params:
        if name in params:
            return json_answer(400, {"error": "invalid_request"}, note="repeated parameter " + name)
        params[name] = value
    problems = []
    if params.get("response_type") != "code":
        problems.append("response_type")
    if params.get("client_id") != CLIENT_ID:
        problems.append("client_id")
    redirect = params.get("redirect_uri", "")
    m = REDIRECT_URI.fullmatch(redirect)
    if not m or not 1 <= int(m.group(1)) <= 65535:
        problems.append("redirect_uri")
    if not params.get("state"):
        problems.append("state")
    if not BASE64URL_43.fullmatch(params.get("code_challenge", "")):
        problems.append("code_challenge")
    if params.get("code_challenge_method") != "S256":
        problems.append("code_challenge_method")
    if problems:
        return json_answer(400, {"error": "invalid_request"}, note="bad " + ", ".join(problems))

    state = params["state"]
    code = new_secret()
    st = server.state
    if st.active("deny"):
        pairs = [("error", "access_denied"), ("state", state)]
    elif st.active("callback-error"):
        pairs = [("error", "server_error"), ("state", state)]
    else:
        with st.lock:
            st.codes[code] = {"client_id": params["client_id"], "redirect_uri": redirect,
                              "challenge": params["code_challenge"], "scope": params.get("scope", "")}
        if st.active("code-and-error"):
            pairs = [("code", code), ("error", "access_denied"), ("state", state)]
        elif st.active("wrong-state"):
            pairs = [("code", code), ("state", state + "x")]
        elif st.active("no-state"):
            pairs = [("code", code)]
        else:
            pairs = [("code", code), ("state", state)]
    location = redirect + "?" + urllib.parse.urlencode(pairs, quote_via=urllib.parse.quote)
    return Answer(302, location, headers=[("Location", location)])


def scenario_token_answer(st):
    if st.active("token-invalid-client"):
        return oauth_error("invalid_client", "scenario token-invalid-client")
    if st.active("token-invalid-scope"):
        return oauth_error("invalid_scope", "scenario token-invalid-scope")
    if st.active("token-other-error"):
        return json_answer(400, {"error": "temporarily_unavailable", "error_description": "try later"},
                           note="scenario token-other-error")
    if st.active("token-503-html"):
        return Answer(503, "<html><body><h1>Service Unavailable</h1></body></html>", "text/html",
                      note="scenario token-503-html")
    if st.active("token-200-text"):
        return Answer(200, "not json", note="scenario token-200-text")
    if st.active("token-no-access"):
        return json_answer(200, {"token_type": "Bearer"}, note="scenario token-no-access")
    if st.active("token-long-error"):
        return json_answer(400, {"error": "\x1b]0;" + "A" * 300000}, note="scenario token-long-error")
    return None


def token_answer(st, client_id, grant_scope, access_scope):
    with_refresh = not st.active("token-no-refresh")
    access, refresh = st.issue(client_id, grant_scope, access_scope, with_refresh)
    answer = {"access_token": access, "token_type": "Bearer", "expires_in": 3600}
    if with_refresh:
        answer["refresh_token"] = refresh
    answer["scope"] = access_scope
    return json_answer(200, answer, [("Cache-Control", "no-store"), ("Pragma", "no-cache")])


@route("POST", "/oauth/token")
def token(server, req):
    st = server.state
    scripted = scenario_token_answer(st)
    if scripted:
        return scripted
    if req.form is None:
        return oauth_error("invalid_request", "not a form body")
    grant_type = req.field("grant_type")
    client_id = req.field("client_id")
    if grant_type == "authorization_code":
        code = req.field("code")
        if not code:
            return oauth_error("invalid_request", "no code")
        with st.lock:
            grant = st.codes.pop(code, None)  # any attempt uses the code up
        if grant is None:
            return oauth_error("invalid_grant", "unknown or used code")
        if client_id != CLIENT_ID:
            return oauth_error("invalid_client", "unknown client")
        if client_id != grant["client_id"]:
            return oauth_error("invalid_grant", "code issued to another client")
        if req.field("redirect_uri") != grant["redirect_uri"]:
            return oauth_error("invalid_grant", "redirect_uri mismatch")
        verifier = req.field("code_verifier")
        if not VERIFIER.fullmatch(verifier) or b64url(hashlib.sha256(verifier.encode()).digest()) != grant["challenge"]:
            return oauth_error("invalid_grant", "pkce mismatch")
        return token_answer(st, client_id, grant["scope"], grant["scope"])
    if grant_type == "refresh_token":
        old = req.field("refresh_token")
        with st.lock:
            grant = st.refresh.get(old)
        if grant is None:
            return oauth_error("invalid_grant", "unknown or rotated refresh token")
        if client_id != grant["client_id"]:
            return oauth_error("invalid_client", "refresh token of another client")
        granted = grant["scope"].split()
        asked = req.field("scope").split() or granted
        if any(s not in granted for s in asked):
            return oauth_error("invalid_scope", "scope beyond the grant")
        if not st.active("token-no-refresh"):
            with st.lock:
                st.refresh.pop(old, None)
        return token_answer(st, client_id, grant["scope"], " ".join(asked))
    if not grant_type:
        return oauth_error("invalid_request", "no grant_type")
    return oauth_error("unsupported_grant_type")


# ---- Account API ------------------------------------------------------------------------------

def bearer_scope(server, req):
    """The scope of the request's live access token, or None."""
    value = req.header("Authorization") or ""
    scheme, _, tok = value.partition(" ")
    if scheme.lower() != "bearer" or not tok:
        return None
    with server.state.lock:
        entry = server.state.access.get(tok.strip())
    return None if entry is None else entry["scope"]


def unauthorized(note):
    return json_answer(401, {"error": "invalid_token"}, [("WWW-Authenticate", 'Bearer error="invalid_token"')], note)


@route("GET", "/api/v1/me")
def me(server, req):
    if server.state.active("me-500"):
        return Answer(500, "internal error", note="scenario me-500")
    if bearer_scope(server, req) is None:
        return unauthorized("no live access token")
    if server.state.active("me-empty"):
        return json_answer(200, {"id": "", "display_name": "", "email_verified": True}, note="scenario me-empty")
    return json_answer(200, PROFILE)


UPLOAD_FIELDS = ["title", "description", "category", "license"]


def api_scenario_answer(st):
    """The answer a scenario scripts for the upload and the listing, or None."""
    scripted = [
        ("api-401", lambda: unauthorized("scenario api-401")),
        ("api-403-scope", lambda: json_answer(403, {"error": "insufficient_scope"}, note="scenario api-403-scope")),
        ("api-403-forbidden", lambda: json_answer(403, {"error": "forbidden"}, note="scenario api-403-forbidden")),
        ("api-413", lambda: json_answer(413, {"error": "too_large"}, note="scenario api-413")),
        ("api-429", lambda: json_answer(429, {"error": "rate_limited"}, note="scenario api-429")),
        ("api-429-described", lambda: json_answer(429, {"error": "rate_limited", "error_description": "Wait an hour."},
                                                  note="scenario api-429-described")),
        ("api-500-empty", lambda: Answer(500, b"", None, note="scenario api-500-empty")),
        ("api-201-text", lambda: Answer(201, "created", note="scenario api-201-text")),
    ]
    for name, answer in scripted:
        if st.active(name):
            return answer()
    return None


def api_scope_refusal(server, req):
    """401 for a missing or unknown access token, 403 insufficient_scope for one
    without assets:write; None when the token may upload."""
    scope = bearer_scope(server, req)
    if scope is None:
        return unauthorized("no live access token")
    if "assets:write" not in scope.split():
        return json_answer(403, {"error": "insufficient_scope"},
                           [("WWW-Authenticate", 'Bearer error="insufficient_scope", scope="assets:write"')],
                           "token scope %r" % scope)
    return None


def asset_record(server, asset_id, title):
    return {"id": asset_id, "status": "pending", "verdict": "needs_review", "summary": "the package was received",
            "page": "%s/assets/%d" % (server.base, asset_id), "review_notes": "checked by the fake", "title": title,
            "errors": ["x", {"code": "c"}],
            "warnings": [{"code": "no_preview", "message": "no preview image", "file": "models/Barn.obj",
                          "fix": "add preview.png", "blocking": True}]}


@route("POST", "/api/v1/assets")
def upload_asset(server, req):
    st = server.state
    stopped = api_scenario_answer(st) or api_scope_refusal(server, req)
    if stopped:
        return stopped
    if req.parts is None:
        problem = req.parts_error or "not a multipart/form-data body"
        return json_answer(400, {"error": "invalid_request", "error_description": problem}, note=problem)
    fields = {p.name: p for p in req.parts if p.filename is None}
    files = [p for p in req.parts if p.name == "file" and p.filename is not None]
    missing = [n for n in UPLOAD_FIELDS if n not in fields]
    if missing or len(files) != 1:
        problem = "missing parts: " + ", ".join(missing + ([] if len(files) == 1 else ["file"]))
        return json_answer(400, {"error": "invalid_request", "error_description": problem}, note=problem)
    try:
        bad = zipfile.ZipFile(io.BytesIO(files[0].data)).testzip()
    except (zipfile.BadZipFile, ValueError, OSError, EOFError) as e:
        bad = "the archive: %s" % e
    if bad is not None:
        return json_answer(400, {"error": "invalid_zip", "error_description": "damaged zip (%s)" % bad}, note="bad zip")
    title = fields["title"].data.decode("utf-8", "replace")
    with st.lock:
        record = asset_record(server, len(st.assets) + 1, title)
        st.assets.append(record)
    shown = dict(record)
    for name, value in (("asset-id-fraction", 12.9), ("asset-id-text", "7"), ("asset-id-huge", 1e300)):
        if st.active(name):
            shown["id"] = value
    return json_answer(201, shown, note="accepted")


@route("GET", "/api/v1/assets/mine")
def my_assets(server, req):
    st = server.state
    stopped = api_scenario_answer(st) or api_scope_refusal(server, req)
    if stopped:
        return stopped
    if st.active("mine-mixed"):
        return json_answer(200, {"assets": [asset_record(server, 1, "first"), "x", asset_record(server, 2, "second")]},
                           note="scenario mine-mixed")
    if st.active("mine-empty"):
        return json_answer(200, {"assets": []}, note="scenario mine-empty")
    if st.active("mine-no-assets"):
        return json_answer(200, {}, note="scenario mine-no-assets")
    with st.lock:
        assets = list(st.assets)
    return json_answer(200, {"assets": assets})


# ---- Update manifest ----------------------------------------------------------------------

@route("GET", "/Tarnwick/version.json")
def version_manifest(server, req):
    name = server.state.manifest()
    if name is None:
        return json_answer(404, {"error": "not_found"}, note="no manifest scenario")
    path = manifest_path(MANIFEST_PREFIX + name)
    if path is None:
        return json_answer(404, {"error": "not_found"}, note="manifest fixture %s is gone" % name)
    with open(path, "rb") as f:
        body = f.read()
    return Answer(200, body, "application/json", note="manifest " + name)


# ---- Control ------------------------------------------------------------------------------------

@route("POST", "/__scenario")
def set_scenario(server, req):
    try:
        names = parse_scenarios(req.body.decode("utf-8", "replace"))
    except ValueError as e:
        return json_answer(400, {"error": str(e)}, note=str(e))
    with server.state.lock:
        server.state.scenarios = names
    return json_answer(200, {"scenario": ",".join(names) or "ok"})


@route("POST", "/__grant")
def make_grant(server, req):
    scope = req.field("scope") or "profile:read"
    access, refresh = server.state.issue(CLIENT_ID, scope, scope)
    return json_answer(200, {"refresh_token": refresh, "access_token": access, "scope": scope})


@route("POST", "/__release")
def release(server, req):
    server.release_held()
    return json_answer(200, {"released": True})


@route("POST", "/__stop")
def stop(server, req):
    server.stop_after_answer = True
    return json_answer(200, {"stopping": True})


# ---- Transport routes ---------------------------------------------------------------------------

def number_after(prefix, path):
    text = path[len(prefix) + 1:]
    return int(text) if text.isdigit() and len(text) <= 12 else None


@route_prefix("/size")
def size(server, req):
    n = number_after("/size", req.path)
    if n is None or n > MAX_SIZE_ROUTE:
        return Answer(400, "size must be 0 to %d" % MAX_SIZE_ROUTE)
    return Answer(200, b"a" * n, "application/octet-stream")


@route_prefix("/status")
def status(server, req):
    n = number_after("/status", req.path)
    if n is None or not 200 <= n <= 599:
        return Answer(400, "status must be 200 to 599")
    return Answer(n, b"" if n in (204, 304) else "status %d" % n)


@route_prefix("/redirect")
def redirect(server, req):
    return Answer(302, "moved", headers=[("Location", server.base + "/size/5")])


@route_prefix("/echo")
def echo(server, req):
    return json_answer(200, {"method": req.method, "headers": [[n, v] for n, v in req.headers],
                             "body_len": len(req.body), "body_sha256": hashlib.sha256(req.body).hexdigest()})


@route_prefix("/delay")
def delay(server, req):
    ms = number_after("/delay", req.path)
    if ms is None:
        return Answer(400, "delay must be a number of milliseconds")
    ms = min(ms, 3600000)
    return Answer(200, "delayed %d" % ms, delay_ms=ms)


@route_prefix("/cut")
def cut(server, req):
    return Answer(200, "0123456789", "application/octet-stream", action="cut", content_length=1000,
                  note="cut after 10 of 1000 bytes")


@route_prefix("/close")
def close(server, req):
    return Answer(0, action="close", note="closed without an answer")


@route_prefix("/trickle")
def trickle(server, req):
    return Answer(200, "trickle ", action="trickle", note="one byte every %g s without end" % TRICKLE_SECONDS)


# ---- Server -------------------------------------------------------------------------------------

def logged_text(data):
    if len(data) > LOGGED_TEXT_LIMIT:
        return None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An idle connection is dropped, but only after the hang ceiling: a client on a busy
    # machine may be slow to send its request and must not lose it.
    timeout = twk_wait.hang_ceiling()
    server_version = "twk-fake-services"

    def log_message(self, format, *args):  # standard error stays silent
        pass

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_GET

    def dispatch(self):
        self.close_connection = True
        server = self.server
        if self.headers.get("Transfer-Encoding"):
            self.send_error(411, "send a Content-Length")
            return
        try:
            length = int(self.headers.get("Content-Length") or "0")
        except ValueError:
            length = -1
        if length < 0 or length > MAX_REQUEST_BODY:
            self.send_error(413 if length > 0 else 400)
            return
        target = self.path
        slow = target.startswith(SLOW_PREFIX + "/")
        if slow:
            target = target[len(SLOW_PREFIX):]
            body = self.read_slowly(length)
            if body is None:
                return
        else:
            body = self.rfile.read(length) if length else b""
        req = Request(self.command, target, list(self.headers.items()), body, server.tls)
        hold = HOLDS.get((req.method, req.path))
        if hold and server.state.active(hold) and not self.hold_answer(req, slow):
            return
        fn = find_route(req.method, req.path)
        answer = fn(server, req) if fn else json_answer(404, {"error": "not_found"})
        server.write_log({
            "kind": "request", "server": server.base, "scenario": server.state.scenario_text(), "tls": req.tls,
            "method": req.method, "path": (SLOW_PREFIX if slow else "") + req.path, "query": req.query,
            "headers": [[n, v] for n, v in req.headers],
            "body_len": len(body), "body_sha256": hashlib.sha256(body).hexdigest(), "body": logged_text(body),
            "form": None if req.form is None else [[n, v] for n, v in req.form],
            "parts": None if req.parts is None else [p.logged() for p in req.parts],
            "status": answer.status, "answer_headers": [[n, v] for n, v in answer.headers],
            "answer_body": logged_text(answer.body), "note": answer.note,
        })
        try:
            time.sleep(answer.delay_ms / 1000.0)
            self.send(answer)
        except (OSError, ssl.SSLError):
            pass  # the client went away (a capped body, a time-out)
        if server.stop_after_answer:
            server.stop()

    def read_slowly(self, length):
        """The body at a steady SLOW_READ_BYTES_PER_SECOND, in tenths of a second; None
        (logged as aborted) when the client goes away before it is whole."""
        chunk = SLOW_READ_BYTES_PER_SECOND // 10
        start = time.monotonic()
        parts, got = [], 0
        while got < length:
            try:
                data = self.rfile.read1(min(chunk, length - got))  # what has come, at once
            except (OSError, ssl.SSLError):
                data = b""
            if not data:
                self.sign("aborted", self.command, self.path,
                          "the client went away after %d of %d body bytes" % (got, length))
                return None
            if not parts:
                self.sign("receiving", self.command, self.path, "the body is arriving")
            parts.append(data)
            got += len(data)
            ahead = start + got / SLOW_READ_BYTES_PER_SECOND - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        return b"".join(parts)

    def sign(self, kind, method, path, note):
        # The mark first: whoever sees the log line may look for the mark at once.
        self.server.mark(kind)
        self.server.write_log({"kind": kind, "server": self.server.base, "method": method, "path": path,
                               "note": note})

    def hold_answer(self, req, slow):
        """Holds the answer until /__release, the client's leaving (False: then nothing is
        answered) or twice the hang ceiling."""
        server = self.server
        path = (SLOW_PREFIX if slow else "") + req.path
        generation = server.hold_generation()
        self.sign("held", req.method, path, "the answer waits for /__release")
        # Past a test's own patience, so that only a hung test sees the hold end.
        deadline = time.monotonic() + 2 * twk_wait.hang_ceiling()
        while not server.wait_release(generation, HOLD_POLL_SECONDS):
            if self.client_gone():
                self.sign("aborted", req.method, path, "the client went away while its answer was held")
                return False
            if server.stopping or time.monotonic() > deadline:
                break
        return True

    def client_gone(self):
        """The client has closed its side (or the connection broke); a request sent whole
        is followed by nothing else, so anything readable is its end."""
        sock = self.connection
        try:
            readable = select.select([sock], [], [], 0)[0]
        except (OSError, ValueError):
            return True
        if not readable:
            return False
        old = sock.gettimeout()
        try:
            sock.settimeout(0)
            return sock.recv(1) == b""
        except (ssl.SSLWantReadError, BlockingIOError):
            return False  # part of a TLS record: the client is still there
        except (OSError, ssl.SSLError):
            return True
        finally:
            try:
                sock.settimeout(old)
            except OSError:
                pass

    def send(self, answer):
        if answer.action == "close":
            self.end_connection()
            return
        self.send_response_only(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        self.end_headers()
        if answer.action == "trickle":
            self.wfile.flush()
            at = 0
            while not self.server.stopping:
                self.wfile.write(answer.body[at:at + 1])
                self.wfile.flush()
                at = (at + 1) % len(answer.body)
                time.sleep(TRICKLE_SECONDS)
            return
        if answer.body:
            self.wfile.write(answer.body)
        if answer.action == "cut":
            self.end_connection()

    def end_connection(self):
        """Closes the connection at once; over TLS with close_notify, so the client sees an
        orderly end and not a broken record."""
        sock = self.connection
        try:
            if isinstance(sock, ssl.SSLSocket):
                # close_notify is sent at once; this only bounds the wait for the client's
                # own, and a client slower than that sees the same end when the socket closes.
                sock.settimeout(0.5)
                sock = sock.unwrap()
            sock.shutdown(socket.SHUT_RDWR)
        except (OSError, ssl.SSLError, ValueError):
            pass


class FakeServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, tls_context, scenarios, log_paths):
        super().__init__(("127.0.0.1", 0), Handler)
        self.tls_context = tls_context
        self.tls = tls_context is not None
        self.state = State(scenarios)
        self.log_paths = log_paths
        self.stop_after_answer = False
        self.base = "%s://127.0.0.1:%d" % ("https" if self.tls else "http", self.server_address[1])
        self._stopping = threading.Lock()
        self.stopping = False
        self.mark_dir = None
        self._held = threading.Condition()
        self._generation = 0  # raised by each /__release

    def hold_generation(self):
        with self._held:
            return self._generation

    def wait_release(self, generation, seconds):
        """True once /__release came after `generation`, waiting at most `seconds`."""
        with self._held:
            if self._generation == generation:
                self._held.wait(seconds)
            return self._generation != generation

    def release_held(self):
        with self._held:
            self._generation += 1
            self._held.notify_all()

    def mark(self, name):
        if self.mark_dir:
            try:
                os.makedirs(self.mark_dir, exist_ok=True)
                os.close(os.open(os.path.join(self.mark_dir, name), os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600))
            except OSError:
                pass

    def write_log(self, record):
        line = (json.dumps(record) + "\n").encode()
        for path in self.log_paths:
            try:
                fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o600)
                try:
                    os.write(fd, line)
                finally:
                    os.close(fd)
            except OSError:
                pass

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that never
        # finishes it holds up nobody else.
        if self.tls_context is None:
            return super().finish_request(request, client_address)
        request.settimeout(twk_wait.hang_ceiling())  # a slow client's handshake still completes
        try:
            conn = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.write_log({"kind": "tls_failure", "server": self.base, "note": str(e)})
            return
        try:
            self.RequestHandlerClass(conn, client_address, self)
        finally:
            conn.close()

    def handle_error(self, request, client_address):
        self.write_log({"kind": "error", "server": self.base, "note": traceback.format_exc()})

    def stop(self):
        self.stopping = True
        if self._stopping.acquire(blocking=False):
            threading.Thread(target=self.shutdown, daemon=True).start()


def ensure_certificate(cert_dir):
    cert = os.path.join(cert_dir, "cert.pem")
    if os.path.exists(cert):
        return
    # Made under temporary names and moved in key first, so a fake started beside this
    # one never finds a cert.pem without its key.
    work = tempfile.mkdtemp(prefix=".cert-", dir=cert_dir)
    try:
        key_tmp, cert_tmp = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key_tmp, "-out", cert_tmp],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.chmod(key_tmp, 0o600)
        os.replace(key_tmp, os.path.join(cert_dir, "key.pem"))
        os.replace(cert_tmp, cert)
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


OTHER_HOST = "other.invalid"


def ensure_other_host_certificate(cert_dir):
    """DIR/other.pem: a key and a certificate for OTHER_HOST alone, issued with DIR/key.pem
    by DIR/cert.pem, so a client that trusts cert.pem trusts it and must still refuse it
    for 127.0.0.1 or localhost. Made in a temporary folder and moved in as one file."""
    other = os.path.join(cert_dir, "other.pem")
    if os.path.exists(other):
        return
    work = tempfile.mkdtemp(prefix=".other-", dir=cert_dir)
    try:
        key, csr, ext, crt = (os.path.join(work, n) for n in ("key.pem", "req.csr", "ext.cnf", "cert.pem"))
        quiet = dict(check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + OTHER_HOST,
                        "-keyout", key, "-out", csr], **quiet)
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:%s\n" % OTHER_HOST)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(cert_dir, "cert.pem"),
                        "-CAkey", os.path.join(cert_dir, "key.pem"), "-set_serial", "0x" + secrets.token_hex(8),
                        "-days", "1", "-extfile", ext, "-out", crt], **quiet)
        both = os.path.join(work, "other.pem")
        with open(both, "wb") as out:
            for part in (key, crt):
                with open(part, "rb") as f:
                    out.write(f.read())
        os.chmod(both, 0o600)
        os.replace(both, other)
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


def serve(args):
    try:
        scenarios = parse_scenarios(args.scenario or "")
    except ValueError as e:
        sys.exit("twk_fake_services: %s" % e)
    context = None
    if not args.plain:
        if not args.cert_dir:
            sys.exit("twk_fake_services: --cert-dir is needed for TLS (or use --plain)")
        try:
            ensure_certificate(args.cert_dir)
            if args.wrong_host:
                ensure_other_host_certificate(args.cert_dir)
        except (OSError, subprocess.CalledProcessError) as e:
            detail = getattr(e, "stderr", b"") or b""
            sys.exit("twk_fake_services: cannot make the certificate: %s %s" % (e, detail.decode(errors="replace")))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if args.wrong_host:
            context.load_cert_chain(os.path.join(args.cert_dir, "other.pem"))
        else:
            context.load_cert_chain(os.path.join(args.cert_dir, "cert.pem"), os.path.join(args.cert_dir, "key.pem"))
    # Taken before the address line: a parent that reads it may end at once.
    parent = os.getppid()
    log_paths = [p for p in (args.log, os.environ.get("TWK_FAKE_SERVICES_LOG")) if p]
    server = FakeServer(context, scenarios, log_paths)
    server.mark_dir = args.mark_dir

    sys.stdout.write(server.base + "\n")
    sys.stdout.flush()
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.dup2(devnull, 2)
    os.close(devnull)

    timer = threading.Timer(args.lifetime, server.stop)
    timer.daemon = True
    timer.start()
    if args.watch_parent:
        def watch():
            while os.getppid() == parent:
                time.sleep(0.2)
            server.stop()
        threading.Thread(target=watch, daemon=True).start()
    server.serve_forever(poll_interval=0.1)
    server.server_close()


# ---- Self-test ----------------------------------------------------------------------------------

# Longer than the hang ceiling: a self-test fake that stops in time was stopped by what is tested.
LONG_LIFE = str(int(3 * twk_wait.hang_ceiling()))


class SelfTest:
    def __init__(self, tmp):
        self.tmp = tmp
        self.failures = []
        self.passed = 0
        self.env = dict(os.environ)
        self.env.pop("TWK_FAKE_SERVICES_LOG", None)
        self.cafile = os.path.join(tmp, "cert.pem")
        self.context = None

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)
            print("FAIL: " + what, flush=True)

    def start(self, *extra):
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + list(extra),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=self.env)
        return proc, twk_wait.first_line(proc, "the fake").strip()

    def call(self, base, method, path, body=None, headers=None, context=None):
        """(status, headers, body) of one request; redirects are not followed."""
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *a, **k):
                return None
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context or self.context), NoRedirect)
        data = body.encode() if isinstance(body, str) else body
        request = urllib.request.Request(base + path, data=data, method=method, headers=headers or {})
        try:
            with opener.open(request, timeout=twk_wait.hang_ceiling()) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def form(self, base, path, pairs):
        return self.call(base, "POST", path, urllib.parse.urlencode(pairs),
                         {"Content-Type": "application/x-www-form-urlencoded"})

    def authorize(self, base, verifier, state="st", scope="profile:read", port=4711):
        query = urllib.parse.urlencode({
            "response_type": "code", "client_id": CLIENT_ID, "redirect_uri": "http://127.0.0.1:%d/" % port,
            "scope": scope, "state": state, "code_challenge": b64url(hashlib.sha256(verifier.encode()).digest()),
            "code_challenge_method": "S256"}, quote_via=urllib.parse.quote)
        return self.call(base, "GET", "/oauth/authorize?" + query)

    def code_of(self, location):
        return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(location).query)).get("code", "")

    def token_error(self, answer):
        status, _, body = answer
        try:
            return status, json.loads(body).get("error")
        except ValueError:
            return status, None

    def run(self):
        log = os.path.join(self.tmp, "log.jsonl")
        # Lifetimes outlast the hang ceiling, so only /__stop or the parent's end can stop a fake in time.
        self.marks = os.path.join(self.tmp, "marks")
        proc, base = self.start("--cert-dir", self.tmp, "--log", log, "--mark-dir", self.marks, "--lifetime", LONG_LIFE)
        try:
            self.contract(base, log)
        finally:
            status, _, _ = self.call(base, "POST", "/__stop") if proc.poll() is None else (200, None, b"")
            try:
                proc.wait(timeout=twk_wait.hang_ceiling())
                self.check(status == 200, "/__stop ends the fake")
            except subprocess.TimeoutExpired:
                proc.kill()
                self.check(False, "/__stop ends the fake")
        self.wrong_host()
        self.plain_and_lifetime()
        self.watch_parent()

    def contract(self, base, log):
        self.log = log
        m = re.fullmatch(r"https://127\.0\.0\.1:([0-9]+)", base)
        self.check(m is not None, "prints https://127.0.0.1:PORT, got %r" % base)
        port = int(m.group(1)) if m else 0
        try:
            socket.create_connection(("127.0.0.2", port), timeout=twk_wait.hang_ceiling()).close()
            self.check(False, "listens on 127.0.0.1 only")
        except OSError:
            self.check(True, "listens on 127.0.0.1 only")

        try:
            self.call(base, "GET", "/size/5", context=ssl.create_default_context())
            self.check(False, "TLS without the fake's certificate fails")
        except urllib.error.URLError as e:
            self.check(isinstance(e.reason, ssl.SSLCertVerificationError), "TLS without the fake's certificate fails")
        self.context = ssl.create_default_context(cafile=self.cafile)

        # Authorize.
        verifier = b64url(os.urandom(32))
        status, headers, body = self.authorize(base, verifier, state="s t/1")
        location = headers.get("Location", "") if headers else ""
        self.check(status == 302 and re.fullmatch(r"http://127\.0\.0\.1:4711/\?code=[A-Za-z0-9_%-]+&state=s%20t%2F1", location)
                   is not None and body.decode() == location, "authorize answers 302 with code and state: %r" % location)
        bad = self.call(base, "GET", "/oauth/authorize?response_type=code&client_id=" + CLIENT_ID)
        self.check(self.token_error(bad) == (400, "invalid_request"), "authorize without PKCE is invalid_request")

        # Code grant: a wrong verifier uses the code up.
        code = self.code_of(location)
        redirect = "http://127.0.0.1:4711/"
        grant = [("grant_type", "authorization_code"), ("client_id", CLIENT_ID), ("code", code), ("redirect_uri", redirect)]
        wrong = self.form(base, "/oauth/token", grant + [("code_verifier", b64url(os.urandom(32)))])
        self.check(self.token_error(wrong) == (400, "invalid_grant"), "a wrong verifier gets invalid_grant")
        again = self.form(base, "/oauth/token", grant + [("code_verifier", verifier)])
        self.check(self.token_error(again) == (400, "invalid_grant"), "the code is used up by a failed attempt")
        code = self.code_of(self.authorize(base, verifier)[1]["Location"])
        grant = grant[:2] + [("code", code), ("redirect_uri", redirect), ("code_verifier", verifier)]
        status, headers, body = self.form(base, "/oauth/token", grant)
        tokens = json.loads(body) if status == 200 else {}
        self.check(status == 200 and tokens.get("access_token") and tokens.get("refresh_token")
                   and tokens.get("token_type") == "Bearer" and tokens.get("expires_in") == 3600
                   and tokens.get("scope") == "profile:read", "a fresh code and the right verifier get both tokens")
        self.check(self.token_error(self.form(base, "/oauth/token", grant)) == (400, "invalid_grant"),
                   "reusing a code gets invalid_grant")

        # Refresh grant: rotation, scope within the grant, client.
        old = tokens.get("refresh_token", "")
        refresh = [("grant_type", "refresh_token"), ("client_id", CLIENT_ID)]
        wider = self.form(base, "/oauth/token", refresh + [("refresh_token", old), ("scope", "assets:write")])
        self.check(self.token_error(wider) == (400, "invalid_scope"), "assets:write on a profile:read grant is invalid_scope")
        status, _, body = self.form(base, "/oauth/token", refresh + [("refresh_token", old), ("scope", "profile:read")])
        rotated = json.loads(body) if status == 200 else {}
        self.check(status == 200 and rotated.get("refresh_token") not in (None, "", old),
                   "a refresh after invalid_scope works and rotates the token")
        self.check(self.token_error(self.form(base, "/oauth/token", refresh + [("refresh_token", old)])) == (400, "invalid_grant"),
                   "the old token of a rotation gets invalid_grant")
        other = [("grant_type", "refresh_token"), ("client_id", "someone"), ("refresh_token", rotated.get("refresh_token", ""))]
        self.check(self.token_error(self.form(base, "/oauth/token", other)) == (400, "invalid_client"),
                   "another client's refresh gets invalid_client")
        self.check(self.token_error(self.form(base, "/oauth/token", [("grant_type", "password")])) == (400, "unsupported_grant_type"),
                   "an unknown grant type gets unsupported_grant_type")

        # Profile.
        access = rotated.get("access_token", "")
        status, _, body = self.call(base, "GET", "/api/v1/me", headers={"Authorization": "Bearer " + access})
        self.check(status == 200 and json.loads(body) == PROFILE, "/api/v1/me answers the profile to a Bearer token")
        self.check(self.call(base, "GET", "/api/v1/me")[0] == 401, "/api/v1/me answers 401 without a token")

        # Control and scenarios.
        status, _, body = self.form(base, "/__grant", [("scope", "profile:read assets:write")])
        granted = json.loads(body) if status == 200 else {}
        self.check(granted.get("scope") == "profile:read assets:write" and granted.get("refresh_token"), "/__grant gives a grant")
        self.check(self.call(base, "POST", "/__scenario", "token-503-html")[0] == 200, "/__scenario sets a scenario")
        status, headers, _ = self.form(base, "/oauth/token", refresh + [("refresh_token", granted.get("refresh_token", ""))])
        self.check(status == 503 and headers.get("Content-Type", "").startswith("text/html"), "token-503-html gives 503 text/html")
        expected = {  # scenario -> (parameter names of the redirect, error, state)
            "deny": (["error", "state"], "access_denied", "st"),
            "callback-error": (["error", "state"], "server_error", "st"),
            "code-and-error": (["code", "error", "state"], "access_denied", "st"),
            "wrong-state": (["code", "state"], None, "stx"),
            "no-state": (["code"], None, None),
        }
        for scenario, (names, error, state) in expected.items():
            self.call(base, "POST", "/__scenario", scenario)
            location = self.authorize(base, verifier)[1].get("Location", "")
            pairs = urllib.parse.parse_qsl(urllib.parse.urlsplit(location).query)
            got = dict(pairs)
            self.check([n for n, _ in pairs] == names and got.get("error") == error and got.get("state") == state,
                       "%s redirects with %s: %r" % (scenario, names, location))
        self.call(base, "POST", "/__scenario", "me-empty")
        status, _, body = self.call(base, "GET", "/api/v1/me", headers={"Authorization": "Bearer " + granted.get("access_token", "")})
        self.check(status == 200 and json.loads(body)["id"] == "", "me-empty gives an empty id")
        self.call(base, "POST", "/__scenario", "me-500")
        self.check(self.call(base, "GET", "/api/v1/me")[0] == 500, "me-500 answers 500")
        # Update manifest.
        manifest = "/Tarnwick/version.json"
        self.call(base, "POST", "/__scenario", "ok")
        self.check(self.call(base, "GET", manifest)[0] == 404, "the manifest is 404 without a manifest scenario")
        self.check(self.call(base, "POST", "/__scenario", "me-500,manifest:optional")[0] == 200,
                   "a manifest scenario joins others")
        status, headers, body = self.call(base, "GET", manifest)
        with open(os.path.join(MANIFEST_DIR, "optional.json"), "rb") as f:
            fixture = f.read()
        self.check(status == 200 and body == fixture and headers.get("Content-Type") == "application/json",
                   "manifest:optional serves tests/data/update/optional.json")
        for bad in ("manifest:nope", "manifest:../update/optional", "manifest:.optional", "manifest:"):
            self.check(self.call(base, "POST", "/__scenario", bad)[0] == 400, "%s is refused" % bad)
        self.check(self.call(base, "GET", manifest)[2] == fixture, "a refused scenario leaves the manifest in force")
        self.check(self.call(base, "POST", "/__scenario", "nonsense")[0] == 400, "an unknown scenario is refused")
        self.call(base, "POST", "/__scenario", "ok")
        status, _, _ = self.form(base, "/oauth/token", refresh + [("refresh_token", granted.get("refresh_token", ""))])
        self.check(status == 200, "\"ok\" clears the scenarios, and a scenario leaves the grant alone")

        self.uploads(base, granted.get("access_token", ""))
        self.holds(base, granted.get("access_token", ""))

        # Transport routes.
        self.check(self.call(base, "GET", "/size/5")[2] == b"aaaaa", "/size/5")
        self.check(self.call(base, "GET", "/status/404")[:3:2] == (404, b"status 404"), "/status/404")
        status, headers, body = self.call(base, "GET", "/redirect")
        self.check(status == 302 and body == b"moved" and headers["Location"] == base + "/size/5", "/redirect")
        status, _, body = self.call(base, "POST", "/echo", b"xyz", {"X-A": "1"})
        echoed = json.loads(body)
        self.check(echoed["body_len"] == 3 and echoed["body_sha256"] == hashlib.sha256(b"xyz").hexdigest()
                   and ["X-A", "1"] in echoed["headers"] and echoed["method"] == "POST", "/echo")
        for path, error in (("/cut", http.client.IncompleteRead), ("/close", http.client.RemoteDisconnected)):
            try:
                self.call(base, "GET", path)
                self.check(False, path + " breaks the answer")
            except (error, urllib.error.URLError, ConnectionError):
                self.check(True, path + " breaks the answer")
        t0 = time.monotonic()
        self.check(self.call(base, "GET", "/delay/300")[2] == b"delayed 300" and time.monotonic() - t0 >= 0.3, "/delay/300")
        self.trickle(base)
        payload = os.urandom(300000)
        t0 = time.monotonic()
        status, _, body = self.call(base, "POST", "/slow/echo", payload)
        self.check(status == 200 and json.loads(body)["body_sha256"] == hashlib.sha256(payload).hexdigest()
                   and time.monotonic() - t0 >= 0.25, "/slow/echo reads 300 kB at 1 MB/s, then echoes")

        # The log.
        records = [json.loads(line) for line in open(log, encoding="utf-8")]
        requests = [r for r in records if r["kind"] == "request"]
        self.check(len(requests) >= 30, "every request is logged (%d lines)" % len(requests))
        keys = {"kind", "server", "scenario", "tls", "method", "path", "query", "headers", "body_len", "body_sha256",
                "body", "form", "parts", "status", "answer_headers", "answer_body", "note"}
        self.check(all(set(r) == keys for r in requests), "log lines carry exactly the documented fields")
        self.check(any(r["note"] == "pkce mismatch" for r in requests), "a wrong verifier is noted as pkce mismatch")
        echo_line = [r for r in requests if r["path"] == "/echo"][-1]
        self.check(echo_line["body"] == "xyz" and echo_line["tls"] and echo_line["server"] == base
                   and ["X-A", "1"] in echo_line["headers"], "a log line holds the body, headers and server")
        self.check(any(r["kind"] == "tls_failure" for r in records), "a failed handshake is logged")

    def signs(self, kind, path):
        return [r for r in (json.loads(line) for line in open(self.log, encoding="utf-8"))
                if r["kind"] == kind and r["path"] == path]

    def raw(self, base, request):
        """A TLS connection to the fake that has sent `request` (bytes)."""
        parts = urllib.parse.urlsplit(base)
        sock = self.context.wrap_socket(socket.create_connection((parts.hostname, parts.port),
                                                                 timeout=twk_wait.hang_ceiling()),
                                        server_hostname=parts.hostname)
        sock.sendall(request)
        return sock

    def holds(self, base, access):
        """hold-*: an answer waits for /__release; a client that leaves is logged as aborted,
        and so is one that leaves in the middle of a /slow/ body."""
        me = "/api/v1/me"
        answered = len(self.signs("request", me))
        self.check(self.call(base, "POST", "/__scenario", "hold-profile")[0] == 200, "hold-profile is a scenario")
        answer = {}
        fetch = threading.Thread(target=lambda: answer.update(
            status=self.call(base, "GET", me, headers={"Authorization": "Bearer " + access})[0]))
        fetch.start()
        held = twk_wait.wait_until(lambda: len(self.signs("held", me)) == 1)
        self.check(held and os.path.exists(os.path.join(self.marks, "held")), "a held answer is signed in the log and the mark folder")
        self.check(fetch.is_alive() and len(self.signs("request", me)) == answered,
                   "and not sent nor logged as a request yet")
        self.check(self.call(base, "POST", "/__release")[0] == 200, "/__release answers 200")
        fetch.join(twk_wait.hang_ceiling())
        self.check(answer.get("status") == 200 and len(self.signs("request", me)) == answered + 1,
                   "a released answer goes out")

        sock = self.raw(base, b"GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        twk_wait.wait_until(lambda: len(self.signs("held", me)) == 2)
        sock.close()
        gone = twk_wait.wait_until(lambda: self.signs("aborted", me))
        self.check(gone and len(self.signs("request", me)) == answered + 1,
                   "a client that leaves a held answer is logged as aborted and not answered")
        self.call(base, "POST", "/__scenario", "ok")

        echoed = len(self.signs("request", "/slow/echo"))
        sock = self.raw(base, b"POST /slow/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n"
                        + b"x" * 1000)
        receiving = twk_wait.wait_until(lambda: self.signs("receiving", "/slow/echo"))
        sock.close()
        twk_wait.wait_until(lambda: self.signs("aborted", "/slow/echo"))
        aborted = self.signs("aborted", "/slow/echo")
        self.check(receiving and aborted and aborted[0]["note"] == "the client went away after 1000 of 1000000 body bytes"
                   and len(self.signs("request", "/slow/echo")) == echoed,
                   "a client that leaves in a /slow/ body: %r" % (aborted,))

    def trickle(self, base):
        """/trickle: the status line and headers at once, then a byte every 0.5 s."""
        parts = urllib.parse.urlsplit(base)
        conn = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=twk_wait.hang_ceiling(),
                                           context=self.context)
        try:
            conn.request("GET", "/trickle/oauth/token")
            answer = conn.getresponse()
            got = answer.read(1)
            t0 = time.monotonic()  # byte 3 is sent 1 s after byte 1
            got += answer.read(2)
            self.check(answer.status == 200 and answer.getheader("Content-Length") is None and got == b"tri"
                       and time.monotonic() - t0 >= 0.5, "/trickle/... sends a byte every 0.5 s")
        finally:
            conn.close()

    def wrong_host(self):
        """--wrong-host: a certificate of the same issuer for another name."""
        proc, base = self.start("--cert-dir", self.tmp, "--wrong-host", "--lifetime", LONG_LIFE)
        try:
            try:
                self.call(base, "GET", "/size/5")
                self.check(False, "--wrong-host is refused for 127.0.0.1")
            except urllib.error.URLError as e:
                self.check(isinstance(e.reason, ssl.SSLCertVerificationError) and "mismatch" in str(e.reason),
                           "--wrong-host is refused for 127.0.0.1: %r" % (e.reason,))
            lax = ssl.create_default_context(cafile=self.cafile)
            lax.check_hostname = False
            self.check(self.call(base, "GET", "/size/5", context=lax)[2] == b"aaaaa",
                       "--wrong-host's certificate comes from the fake's own issuer")
        finally:
            proc.kill()
            proc.wait()

    def uploads(self, base, access):
        """The upload and listing routes: token checks, the hand-split parts, the zip check,
        the record and the scenarios."""
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.writestr("a.txt", b"hello")
        data = archive.getvalue()
        boundary = "----twk0123456789abcdef"

        def multipart(fields, file_data):
            out = b""
            for name, value in fields:
                out += b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (
                    boundary.encode(), name.encode(), value.encode())
            out += (b"--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"asset.zip\"\r\n"
                    b"Content-Type: application/zip\r\n\r\n" % boundary.encode()) + file_data
            return out + b"\r\n--%s--\r\n" % boundary.encode()

        fields = [("title", "T\r\n\"q\""), ("description", ""), ("category", "building"), ("license", "CC0-1.0")]
        body = multipart(fields, data)

        def upload(token, payload=body, content_type="multipart/form-data; boundary=" + boundary):
            headers = {"Content-Type": content_type}
            if token:
                headers["Authorization"] = "Bearer " + token
            status, _, answer = self.call(base, "POST", "/api/v1/assets", payload, headers)
            try:
                return status, json.loads(answer)
            except ValueError:
                return status, answer

        status, _ = upload(None)
        self.check(status == 401, "an upload without a token gets 401")
        profile_only = json.loads(self.form(base, "/__grant", [("scope", "profile:read")])[2])["access_token"]
        self.check(upload(profile_only) == (403, {"error": "insufficient_scope"}),
                   "an upload with a profile:read token gets 403 insufficient_scope")
        status, record = upload(access)
        self.check(status == 201 and record.get("id") == 1 and record.get("title") == "T\r\n\"q\""
                   and record.get("errors") == ["x", {"code": "c"}] and record.get("page") == base + "/assets/1",
                   "an upload gets 201 with its record: %r" % (record,))
        status, record = upload(access, multipart(fields, b"PK\x03\x04 not a zip"))
        self.check(status == 400 and record.get("error") == "invalid_zip", "a damaged zip gets 400 invalid_zip")
        status, record = upload(access, multipart(fields[:3], data))
        self.check(status == 400 and "license" in record.get("error_description", ""), "a missing field gets 400")
        status, record = upload(access, body, "multipart/form-data; boundary=other")
        self.check(status == 400 and record.get("error") == "invalid_request", "a wrong boundary gets 400")

        mine = lambda token=access: self.call(base, "GET", "/api/v1/assets/mine", headers={"Authorization": "Bearer " + token})
        status, _, answer = mine()
        listed = json.loads(answer).get("assets", []) if status == 200 else []
        self.check(len(listed) == 1 and listed[0]["id"] == 1, "the listing holds the accepted upload")
        self.check(mine(profile_only)[0] == 403, "the listing needs assets:write too")
        for scenario, expected in (("mine-mixed", 3), ("mine-empty", 0)):
            self.call(base, "POST", "/__scenario", scenario)
            status, _, answer = mine()
            self.check(status == 200 and len(json.loads(answer)["assets"]) == expected, "%s lists %d" % (scenario, expected))
        self.call(base, "POST", "/__scenario", "mine-no-assets")
        self.check(json.loads(mine()[2]) == {}, "mine-no-assets answers {}")
        for scenario, status_wanted, body_wanted in (("api-429-described", 429, {"error": "rate_limited", "error_description": "Wait an hour."}),
                                                     ("api-500-empty", 500, b""), ("api-201-text", 201, b"created")):
            self.call(base, "POST", "/__scenario", scenario)
            self.check(upload(access) == (status_wanted, body_wanted) and mine()[0] == status_wanted,
                       "%s scripts the upload and the listing" % scenario)
        self.call(base, "POST", "/__scenario", "asset-id-huge")
        self.check(upload(access)[1].get("id") == 1e300, "asset-id-huge answers id 1e300")
        self.call(base, "POST", "/__scenario", "ok")

        records = [json.loads(line) for line in open(self.log, encoding="utf-8")]
        accepted = [r for r in records if r.get("path") == "/api/v1/assets" and r.get("status") == 201 and r.get("note") == "accepted"]
        parts = accepted[0]["parts"] if accepted else []
        self.check([(p["name"], p["filename"], p["content_type"]) for p in parts] ==
                   [(n, None, None) for n, _ in fields] + [("file", "asset.zip", "application/zip")]
                   and base64.b64decode(parts[0]["value"]) == "T\r\n\"q\"".encode()
                   and parts[4]["sha256"] == hashlib.sha256(data).hexdigest() and parts[4]["size"] == len(data),
                   "the log holds each part's name, filename, type, value and digest")

    def plain_and_lifetime(self):
        proc, base = self.start("--plain", "--lifetime", "1")
        try:
            self.check(re.fullmatch(r"http://127\.0\.0\.1:[0-9]+", base) is not None, "--plain prints http://127.0.0.1:PORT")
            self.check(self.call(base, "GET", "/size/3")[2] == b"aaa", "--plain serves plain HTTP")
            proc.wait(timeout=twk_wait.hang_ceiling())
            self.check(True, "--lifetime 1 ends the fake")
        except subprocess.TimeoutExpired:
            self.check(False, "--lifetime 1 ends the fake")
        finally:
            proc.kill()
            proc.wait()

    def watch_parent(self):
        # A parent that starts the fake and exits at once: the fake must follow it.
        starter = ("import subprocess, sys\n"
                   "p = subprocess.Popen([sys.executable, %r, '--plain', '--watch-parent', '--lifetime', %r],"
                   " stdout=subprocess.PIPE)\n"
                   "print(p.stdout.readline().decode().strip(), p.pid, flush=True)\n") % (os.path.abspath(__file__),
                                                                                        LONG_LIFE)
        out = subprocess.run([sys.executable, "-c", starter], capture_output=True, env=self.env,
                             timeout=twk_wait.hang_ceiling()).stdout.decode()
        pid = int(out.split()[1])
        gone = twk_wait.process_gone(pid)
        if not gone:
            os.kill(pid, 9)
        self.check(gone, "--watch-parent ends the fake once its parent is gone")


def self_test():
    with tempfile.TemporaryDirectory(prefix="twk-fake-selftest-") as tmp:
        test = SelfTest(tmp)
        try:
            test.run()
        except Exception:
            traceback.print_exc()
            test.failures.append("the self-test raised")
        print("%d passed, %d failed" % (test.passed, len(test.failures)), flush=True)
        return 0 if not test.failures else 1


def main():
    parser = argparse.ArgumentParser(description="Local fake of Tarnwick's account services.")
    parser.add_argument("--cert-dir")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--wrong-host", action="store_true")
    parser.add_argument("--scenario", default="")
    parser.add_argument("--log")
    parser.add_argument("--mark-dir")
    parser.add_argument("--lifetime", type=float, default=60.0)
    parser.add_argument("--watch-parent", action="store_true")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        sys.exit(self_test())
    serve(args)


if __name__ == "__main__":
    main()
