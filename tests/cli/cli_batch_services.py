#!/usr/bin/env python3
"""The library, update, trust, list-plugins, components, list-extensions, validate,
batch and pack-asset commands of Tarnwick.CLI on the driver of cli_main_road.py.

Usage: cli_batch_services.py <Tarnwick.CLI> <usage.txt> [case-name-substring]

The update cases talk to the local fake of the maker's services
(tests/fakes/twk_fake_services.py) over TLS with a certificate made for this run, each
case with a fake of its own, whose manifest:<name> scenario serves tests/data/update.
Every run names --adapter 99, so no GPU backend takes part.
"""
import atexit
import hashlib
import json
import os
import re
import shutil
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import cli_main_road as driver  # noqa: E402
import twk_wait  # noqa: E402
import cli_file_tools as tools  # noqa: E402  (its set-up steps; its cases are dropped below)
from cli_main_road import all_of, case, json_line, lines, nothing_at, obj_lines, png_rgba, walk  # noqa: E402

driver.CASES.clear()

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SERVICES = os.path.normpath(os.path.join(HERE, "..", "fakes", "twk_fake_services.py"))
DEFAULT_PAGE = "https://www.tarnwick.invalid/Tarnwick/"
NO_GPU = driver.NO_GPU
setup, write, files_exactly = tools.setup, tools.write, tools.files_exactly


def Run(args, code, out=None, err="", **kw):
    """A run of the driver with --adapter 99 right after the command word."""
    return driver.Run(list(args[:1]) + NO_GPU + list(args[1:]), code, out, err, **kw)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data, root_relative=False):
    def step(work):
        target = os.path.join(os.path.dirname(work) if root_relative else work, path)
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)

    return step


def append_bytes(path, data):
    def step(work):
        with open(os.path.join(work, path), "ab") as f:
            f.write(data)

    return step


def text_of(path, expected, root_relative=False):
    """The file's bytes decode to exactly `expected` ({root} replaced)."""

    def check(work):
        root = os.path.dirname(work)
        target = os.path.join(root if root_relative else work, path)
        actual = read_bytes(target).decode("utf-8")
        want = expected.replace("{root}", root) if isinstance(expected, str) else expected(work)
        if actual != want:
            raise AssertionError(f"{path} holds {actual!r}, expected {want!r}")

    return check


def line_set(*expected):
    """stdout holds exactly these lines, in any order ({root} replaced by the check)."""

    def check(text):
        got = text.split("\n")
        if got[-1] != "" or sorted(got[:-1]) != sorted(expected):
            raise AssertionError(f"lines {got}, expected the set {sorted(expected)}")

    return check


# ---- the local fake of the maker's services ----------------------------------------------

FAKE_DIR = tempfile.mkdtemp(prefix="twk_cli_fake_")
atexit.register(shutil.rmtree, FAKE_DIR, True)
CERT = os.path.join(FAKE_DIR, "cert.pem")


class Fake:
    """One fake of the services for one case: started at once, stopped at exit."""

    count = 0

    def __init__(self, plain=False):
        Fake.count += 1
        self.log = os.path.join(FAKE_DIR, f"log{Fake.count}.jsonl")
        command = [sys.executable, FAKE_SERVICES, "--cert-dir", FAKE_DIR, "--log", self.log, "--lifetime", "1800",
                   "--watch-parent"] + (["--plain"] if plain else [])
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        atexit.register(self.proc.kill)
        try:
            self.base = twk_wait.first_line(self.proc, "the fake services")
        except RuntimeError as e:
            raise SystemExit(f"the fake services did not start: {e}")
        if not self.base.startswith("http"):
            raise SystemExit(f"the fake services did not start: it printed {self.base!r}")
        self.mark = 0
        self.context = None if plain else ssl.create_default_context(cafile=CERT)

    def env(self, path="/Tarnwick/version.json"):
        return {"TWK_UPDATE_URL": self.base + path, "SSL_CERT_FILE": CERT}

    def serving(self, scenario):
        """A set-up step: these scenarios in force, and the log read from here on."""

        def step(work):
            request = urllib.request.Request(self.base + "/__scenario", data=scenario.encode(), method="POST")
            with urllib.request.urlopen(request, context=self.context, timeout=twk_wait.hang_ceiling()) as answer:
                if answer.status != 200:
                    raise AssertionError(f"scenario {scenario} refused")
            self.mark = len(self.requests(since_mark=False))

        return step

    def requests(self, since_mark=True):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            records = [json.loads(line) for line in f if line.strip()]
        records = [r for r in records if r.get("kind") == "request"]
        return records[self.mark:] if since_mark else records

    def saw(self, *paths):
        """A check: the requests since the scenario went to exactly these paths, control routes aside."""

        def check(work):
            got = [r["path"] for r in self.requests() if not r["path"].startswith("/__")]
            if got != list(paths):
                raise AssertionError(f"the fake saw {got}, expected {list(paths)}")

        return check


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def started(state):
    def step(work):
        state["t"] = time.monotonic()

    return step


def within(state, seconds):
    def check(work):
        took = time.monotonic() - state["t"]
        if took > seconds:
            raise AssertionError(f"took {took:.1f} s, more than {seconds} s")

    return check


# ---- library -------------------------------------------------------------------------------

def sqlite_rows(db, sql):
    import sqlite3
    con = sqlite3.connect(db)
    try:
        return [tuple(r) for r in con.execute(sql)]
    finally:
        con.close()


def library_holds(db, version, rows):
    def check(work):
        path = os.path.join(os.path.dirname(work), db)
        got_version = sqlite_rows(path, "PRAGMA user_version")[0][0]
        got = ["|".join(str(c) for c in r) for r in sqlite_rows(
            path, "SELECT id,name,category,kind,path,tags,metadata,favorite,created=modified FROM assets ORDER BY id")]
        if got_version != version or got != rows:
            raise AssertionError(f"user_version {got_version}, rows {got}")

    return check


def sql(db, statement):
    def step(work):
        import sqlite3
        con = sqlite3.connect(os.path.join(os.path.dirname(work), db))
        con.execute(statement)
        con.commit()
        con.close()

    return step


DB = ["--db", "{root}/n/d/lib.db"]
USAGE_ADD = "error: usage: library add <file> --name N --kind K [--category C --tags a,b]\n"
BARN_ROW = "1|Barn|uncategorized|model|m.obj|,barn,farm,|{}|0|1"
case("library add, search and list",
     Run(["library"] + DB + ["--json"], 0, "[]\n"),
     Run(["library"] + DB, 0, ""),
     Run(["library"] + DB + ["add", "m.obj", "--name", "Barn", "--kind", "model", "--tags", " Barn ,farm,FARM,x!"], 0,
         "added asset 1\n", check=library_holds("n/d/lib.db", 1, [BARN_ROW])),
     Run(["library"] + DB + ["add", "shed.obj", "--name", "Shed", "--kind", "model", "--category", "sheds", "--json"],
         0, "added asset 2\n"),
     Run(["library"] + DB + ["add", "m.obj", "--name", "Again", "--kind", "model"], 1, "",
         "error: an asset with this path already exists\n"),
     Run(["library"] + DB + ["add", "m.obj", "--name", "Again", "--kind", "model", "--json"], 1,
         '{"ok":false,"error":"an asset with this path already exists"}\n'),
     Run(["library"] + DB + ["add", "x.obj", "--name", "X"], 2, "", USAGE_ADD),
     Run(["library"] + DB + ["add", "--name", "X", "--kind", "model"], 2, "", USAGE_ADD,
         check=lambda work: library_holds("n/d/lib.db", 1, [BARN_ROW, "2|Shed|sheds|model|shed.obj|,|{}|0|1"])(work)),
     Run(["library"] + DB + ["--json"], 0,
         '[{"id":2,"name":"Shed","category":"sheds","kind":"model","path":"shed.obj","favorite":false},'
         '{"id":1,"name":"Barn","category":"uncategorized","kind":"model","path":"m.obj","favorite":false}]\n'),
     Run(["library"] + DB + ["list"], 0, "1\t*Barn\t[uncategorized/model]\tm.obj\n2\t Shed\t[sheds/model]\tshed.obj\n",
         setup=sql("n/d/lib.db", "UPDATE assets SET favorite=1 WHERE id=1")),
     Run(["library"] + DB + ["search", "--favorites", "shed"], 0, ""),
     Run(["library"] + DB + ["search", "--favorites", "barn"], 0, "1\t*Barn\t[uncategorized/model]\tm.obj\n"),
     Run(["library"] + DB + ["search", "--tag", "FARM"], 0, "1\t*Barn\t[uncategorized/model]\tm.obj\n"),
     Run(["library"] + DB + ["search", "--category", "sheds", "--json"], 0,
         '[{"id":2,"name":"Shed","category":"sheds","kind":"model","path":"shed.obj","favorite":false}]\n'),
     Run(["library"] + DB + ["search", "--tag", "x!", "--json"], 0, "[]\n"),
     Run(["library"] + DB + ["remove"], 2, "", "error: library: expected add | search | list\n"))


FLIPPER = r"""
import os, sys
name, real, device, stop = sys.argv[1:5]
spare = name + ".next"
while not os.path.exists(stop):
    for make in (lambda: os.link(real, spare), lambda: os.symlink(device, spare)):
        try:
            os.unlink(spare)
        except FileNotFoundError:
            pass
        make()
        os.replace(spare, name)
"""


def flipped_library_runs(count):
    """`count` runs of `library --db lib.db list` while another process keeps turning lib.db from
    the real library (a hard link to it) into a link to a device and back: each run lists the
    library or refuses what it found (the device, or SQLite's own refusal of a link that appeared
    while it opened the name) and some run lists it, nothing ever appears beside the device (SQLite would put
    "<device>-journal" there once it wrote to it), and the library stays as it was."""

    def check(work):
        import sqlite3
        devices = os.path.join(work, "dev")
        os.makedirs(devices)
        device = os.path.join(devices, "null")
        try:
            os.mknod(device, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # as root: a device of our own
        except PermissionError:
            device, devices = "/dev/null", None
        name, stop = os.path.join(work, "lib.db"), os.path.join(work, "stop")
        os.link(os.path.join(work, "real.db"), name)
        before = sorted(os.listdir(devices)) if devices else []
        flipper = subprocess.Popen([sys.executable, "-c", FLIPPER, name, os.path.join(work, "real.db"), device, stop])
        outcomes = {"listed": 0, "refused": 0}
        try:
            for _ in range(count):
                proc = driver.run_program([driver.PROGRAM, "library", "--db", name, "list"], cwd=work,
                                          env=driver.fresh_env(os.path.join(os.path.dirname(work), "home")),
                                          capture_output=True, timeout=twk_wait.hang_ceiling())
                if proc.returncode == 0 and proc.stdout == b"1\t Barn\t[uncategorized/model]\tm.obj\n":
                    outcomes["listed"] += 1
                elif proc.returncode == 1 and (proc.stderr.endswith(b": not a regular file\n") or
                                               proc.stderr == b"error: cannot open library: unable to open database file\n"):
                    outcomes["refused"] += 1
                else:
                    raise AssertionError(f"exit {proc.returncode}: {proc.stdout!r} {proc.stderr!r}")
        finally:
            open(stop, "w").close()
            flipper.wait(timeout=twk_wait.hang_ceiling())
        print(f"      {outcomes}")
        # A check that refused every library would pass the rest as well.
        if not outcomes["listed"]:
            raise AssertionError(f"no run listed the library: {outcomes}")
        if devices and sorted(os.listdir(devices)) != before:
            raise AssertionError(f"beside the device: {sorted(os.listdir(devices))}")
        if not devices and os.path.exists("/dev/null-journal"):
            raise AssertionError("/dev/null-journal was made")
        con = sqlite3.connect(os.path.join(work, "real.db"))
        try:
            rows = con.execute("SELECT name FROM assets").fetchall()
        finally:
            con.close()
        if rows != [("Barn",)]:
            raise AssertionError(f"the library holds {rows}")

    return check


# 400 runs race the flipper often enough to find a lost race; under the sanitizers, where
# each start of the program costs several times as much, 60 runs check the same code there.
SANITIZED = os.environ.get("TWK_SANITIZED", "0") not in ("", "0", "OFF", "FALSE")
case("a library name flipped to a device in a race leaves nothing beside the device",
     Run(["library", "--db", "real.db", "add", "m.obj", "--name", "Barn", "--kind", "model"], 0, "added asset 1\n",
         check=flipped_library_runs(60 if SANITIZED else 400)))


def make_v2(work):
    sql("v2.db", "PRAGMA user_version=2")(work)


def unchanged_text_file(work):
    if read_bytes(os.path.join(work, "notes.db")) != b"not a database\n" * 100:
        raise AssertionError("the text file changed")


case("library files it cannot open, and the default file",
     Run(["library", "--db", "{root}/v2.db"], 1, "",
         "error: cannot open library: library was created by a newer version (schema 2)\n", setup=make_v2),
     Run(["library", "--db", "notes.db", "list"], 1, "", re.compile(r"error: cannot open library: .+\n"),
         setup=write_bytes("notes.db", b"not a database\n" * 100), check=unchanged_text_file),
     Run(["library", "add", "m.obj", "--name", "Barn", "--kind", "model"], 0, "added asset 1\n",
         check=lambda work: library_holds("home/Documents/Tarnwick/library.db", 1, [BARN_ROW.replace(
             ",barn,farm,", ",")])(work)),
     Run(["library", "--json"], 0,
         '[{"id":1,"name":"Barn","category":"uncategorized","kind":"model","path":"m.obj","favorite":false}]\n'))


def special_files(work):
    """A FIFO, a link to /dev/zero and, as root, a device node (else a second FIFO)."""
    os.mkfifo(os.path.join(work, "pipe.db"))
    os.symlink("/dev/zero", os.path.join(work, "zero.db"))
    node = os.path.join(work, "node.db")
    if os.geteuid() == 0:
        os.mknod(node, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
    else:
        os.mkfifo(node)


def only_entries(*names):
    """The case folder holds exactly these entries, and /dev/null has no journal beside it."""

    def check(work):
        if sorted(os.listdir(work)) != sorted(names):
            raise AssertionError(f"entries {sorted(os.listdir(work))}")
        if os.path.lexists("/dev/null-journal") and not NULL_JOURNAL_BEFORE:
            raise AssertionError("/dev/null-journal was made")

    return check


NULL_JOURNAL_BEFORE = os.path.lexists("/dev/null-journal")
NOT_REGULAR = "error: cannot open library: {}: not a regular file\n"
case("library refuses devices and pipes, and leaves no library it could not create",
     Run(["library", "--db", "/dev/null", "list"], 1, "", NOT_REGULAR.format("/dev/null"), setup=special_files),
     Run(["library", "--db", "pipe.db", "list"], 1, "", NOT_REGULAR.format("pipe.db")),
     Run(["library", "--db", "zero.db", "add", "m.obj", "--name", "M", "--kind", "model"], 1, "",
         NOT_REGULAR.format("zero.db")),
     Run(["library", "--db", "node.db", "--json"], 1,
         '{"ok":false,"error":"cannot open library: node.db: not a regular file"}\n', "",
         check=only_entries("pipe.db", "zero.db", "node.db")),
     # Under a file-size limit (as on a full disk) the new library cannot be written whole.
     Run(["library", "--db", "new.db", "add", "m.obj", "--name", "M", "--kind", "model"], 1, "",
         re.compile(r"error: cannot open library: .+\n"), limit=512,
         check=only_entries("pipe.db", "zero.db", "node.db")),
     Run(["library", "--db", "new.db", "add", "m.obj", "--name", "M", "--kind", "model"], 0, "added asset 1\n"))


# ---- update --------------------------------------------------------------------------------

UNKNOWN = "UNKNOWN  Couldn't check for updates\n"
UP_TO_DATE = "GREEN  You're up to date (v0.4.0)\n"


def update_json(status, headline, detail, url, beta):
    return json.dumps({"current": "0.4.0", "status": status, "headline": headline, "detail": detail, "url": url,
                       "beta": beta}, separators=(",", ":")) + "\n"


def manifest_get(fake):
    """One GET of the manifest with the headers the check must send."""

    def check(work):
        got = fake.requests()
        if len(got) != 1 or got[0]["method"] != "GET" or got[0]["path"] != "/Tarnwick/version.json":
            raise AssertionError(f"requests {[(r['method'], r['path']) for r in got]}")
        headers = {name.lower(): value for name, value in got[0]["headers"]}
        for name, value in (("accept", "application/json"), ("cache-control", "no-cache"),
                            ("user-agent", "Tarnwick/0.4.0")):
            if headers.get(name) != value:
                raise AssertionError(f"header {name}: {headers.get(name)!r}, expected {value!r}")

    return check


def loader_log(name):
    """A run's environment in which the dynamic loader lists every file it loads into
    {root}/ld-<name>.<pid>."""
    return {"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": "{root}/ld-" + name}


def loaded(name, absent=("libcurl.so", "libxml2.so", "libsqlite3.so"), present=()):
    """The run of loader_log(name) loaded none of the libraries `absent` begins with, and
    each of `present`."""

    def check(work):
        root = os.path.dirname(work)
        names = set()
        for log_name in (n for n in os.listdir(root) if n.startswith(f"ld-{name}.")):
            with open(os.path.join(root, log_name), errors="replace") as log:
                names |= {os.path.basename(f) for f in re.findall(r"\bfile=(\S+)", log.read())}
        if not names:
            raise AssertionError(f"no loader log ld-{name}.* in {sorted(os.listdir(root))}")
        wrong = sorted(n for n in names if n.startswith(tuple(absent)))
        missing = [p for p in present if p not in names]
        if wrong or missing:
            raise AssertionError(f"loaded {wrong} (must not), did not load {missing}; loaded {sorted(names)}")

    return check


TLS = Fake()
PLAIN = Fake(plain=True)
quick = {}
case("update against the fake",
     # A fresh program opens libcurl for its first request (and nothing else of the heavy ones).
     Run(["update"], 0, UP_TO_DATE, env={**TLS.env(), **loader_log("update")}, setup=TLS.serving("manifest:up-to-date"),
         check=all_of(manifest_get(TLS), loaded("update", absent=("libxml2.so", "libsqlite3.so"),
                                                present=("libcurl.so.4",)))),
     Run(["update", "--json"], 0, update_json("GREEN", "You're up to date (v0.4.0)", "", DEFAULT_PAGE, False),
         env=TLS.env(), setup=TLS.serving("manifest:up-to-date")),
     Run(["update"], 3, lines("YELLOW  Beta 0.5.0-beta.1 is available", "  Try?it", "  get it: " + DEFAULT_PAGE),
         env=TLS.env(), setup=TLS.serving("manifest:beta-tab-notes")),
     Run(["update", "--json"], 3, json_line(status="YELLOW", beta=True), env=TLS.env()),
     Run(["update", "--no-beta"], 0, UP_TO_DATE, env=TLS.env()),
     Run(["update"], 4, lines("RED  Important update 0.5.0 - please update", "  Roof fix", "  get it: " + DEFAULT_PAGE),
         env=TLS.env(), setup=TLS.serving("manifest:critical-plain-url")),
     Run(["update"], 3, lines("YELLOW  Update 0.5.0 is available", "  Roof fix", "  get it: " + DEFAULT_PAGE),
         env=TLS.env(), setup=TLS.serving("manifest:optional-plain-url")),
     Run(["update"], 1, UNKNOWN + "  Update server answered HTTP 404\n", env=TLS.env(), setup=TLS.serving("ok")),
     Run(["update"], 1, UNKNOWN + "  Update server answered HTTP 302\n", env=TLS.env("/redirect"),
         setup=TLS.serving("ok"), check=TLS.saw("/redirect")),
     Run(["update"], 1, UNKNOWN + "  Update information was invalid: manifest is for a different product\n",
         env=TLS.env(), setup=TLS.serving("manifest:other-product")),
     Run(["update"], 1, re.compile(re.escape(UNKNOWN) + r"  Could not reach the update server: .+\n"),
         env={"TWK_UPDATE_URL": f"https://127.0.0.1:{closed_port()}/Tarnwick/version.json", "SSL_CERT_FILE": CERT}),
     Run(["update", "--json"], 1, json_line(status="UNKNOWN", headline="Couldn't check for updates"),
         env={"TWK_UPDATE_URL": f"https://127.0.0.1:{closed_port()}/Tarnwick/version.json", "SSL_CERT_FILE": CERT}),
     Run(["update"], 1, UNKNOWN + "  Could not reach the update server: service address not configured "
         "(www.tarnwick.invalid)\n", setup=started(quick), check=within(quick, 60)),  # catches a lookup that hangs
     Run(["update"], 0, UP_TO_DATE, env=PLAIN.env(), setup=PLAIN.serving("manifest:up-to-date"),
         check=manifest_get(PLAIN)))

RELEASE_030 = Fake()
case("update verdicts of the release manifests",
     Run(["update"], 3, lines("YELLOW  Update 0.5.0 is available", "  Faster roofs",
                              "  get it: https://www.tarnwick.invalid/Tarnwick/0.5.0"),
         env=RELEASE_030.env(), setup=RELEASE_030.serving("manifest:optional")),
     Run(["update"], 4, re.compile(r"RED  Important update 0\.5\.0 - please update\n(  .*\n)*"),
         env=RELEASE_030.env(), setup=RELEASE_030.serving("manifest:critical")),
     Run(["update"], 4, re.compile(r"RED  Important update 1\.0\.0 - please update\n(  .*\n)*"),
         env=RELEASE_030.env(), setup=RELEASE_030.serving("manifest:major")),
     Run(["update"], 4, re.compile(r"RED  Version 0\.4\.0 is no longer supported - update to 0\.6\.0\n(  .*\n)*"),
         env=RELEASE_030.env(), setup=RELEASE_030.serving("manifest:unsupported")),
     Run(["update"], 3, re.compile(r"YELLOW  Beta 0\.5\.0-beta\.1 is available\n(  .*\n)*"),
         env=RELEASE_030.env(), setup=RELEASE_030.serving("manifest:beta")),
     Run(["update", "--json"], 3, json_line(status="YELLOW", beta=True), env=RELEASE_030.env()),
     Run(["update", "--no-beta"], 0, UP_TO_DATE, env=RELEASE_030.env()),
     Run(["update", "--json"], 1, update_json("UNKNOWN", "Couldn't check for updates",
                                              "Update information was invalid: manifest too large", DEFAULT_PAGE,
                                              False),
         env=RELEASE_030.env("/size/65537"), setup=RELEASE_030.serving("ok")),
     Run(["update"], 1, UNKNOWN + "  Update server answered HTTP 302\n", env=RELEASE_030.env("/redirect")),
     Run(["update"], 3, lines("YELLOW  Update 0.5.0 is available", "  Faster roofs", "  get it: " + DEFAULT_PAGE),
         env=RELEASE_030.env(), setup=RELEASE_030.serving("manifest:evil-url")))


# ---- trust and list-plugins ----------------------------------------------------------------

TRUST_FILE = "home/AppData/Tarnwick/trusted_scripts.txt"


def trust_line(script):
    """The trust list's line for a script of the case folder."""
    return lambda work: sha256_of(os.path.join(work, script)) + " " + os.path.realpath(os.path.join(work, script)) + "\n"


def trust_lines(*scripts):
    def expected(work):
        return "".join(trust_line(s)(work) for s in scripts)

    return expected


def appdata_file(work):
    with open(os.path.join(os.path.dirname(work), "adfile"), "w") as f:
        f.write("a file where the folder belongs\n")


case("trust",
     setup(write("s.py", "print('hi')\n"), tools.mkdir("folder.py")),
     Run(["trust", "s.py"], 0, "Trusted s.py (sha256 recorded); editing the file revokes trust\n",
         check=text_of(TRUST_FILE, trust_lines("s.py"), root_relative=True)),
     Run(["trust", "s.py", "--json"], 0, "Trusted s.py (sha256 recorded); editing the file revokes trust\n",
         check=text_of(TRUST_FILE, trust_lines("s.py", "s.py"), root_relative=True)),
     Run(["trust"], 2, "", "error: usage: trust <script.py>\n"),
     Run(["trust", "--json"], 2, '{"ok":false,"error":"usage: trust <script.py>"}\n'),
     Run(["trust", "missing.py"], 1, "", "error: cannot read script\n"),
     Run(["trust", "folder.py"], 1, "", "error: cannot read script\n"),
     Run(["trust", "s.py"], 1, "", "error: cannot write trust list\n", env={"APPDATA": "{root}/adfile"},
         setup=appdata_file))

APP = "{root}/app/Tarnwick.CLI"
PY = "{root}/Python312/python3"


def app_copy(work):
    """A copy of the program in {root}/app with the scripts folder beside it."""
    root = os.path.dirname(work)
    app = os.path.join(root, "app")
    os.makedirs(os.path.join(app, "python", "generators"))
    driver.install_executable(driver.PROGRAM, os.path.join(app, "Tarnwick.CLI"))
    for name, text in (("python/twk_sdk.py", "# sdk\n"), ("python/generators/a.py", "print('a')\n"),
                       ("python/generators/e.py", E_SOURCE.decode()), ("python/generators/b.txt", "b\n"),
                       ("python/generators/c.PY", "print('c')\n")):
        with open(os.path.join(app, name), "w") as f:
            f.write(text)
    os.makedirs(os.path.join(root, "Python312"))
    with open(os.path.join(root, "Python312", "python3"), "w") as f:
        f.write("")


E_SOURCE = b"print('e')\n"
SNEAKY = "x\n" + hashlib.sha256(E_SOURCE).hexdigest() + " y.py"  # a whole trust line for e.py


def one_clean_line_more(work):
    """The trust list holds two lines (a.py's, then the sneaky script's) and no control byte."""
    data = read_bytes(os.path.join(os.path.dirname(work), TRUST_FILE))
    body = data.split(b"\n")
    if data[-1:] != b"\n" or len(body) != 3 or any(b < 0x20 or b == 0x7F for line in body for b in line):
        raise AssertionError(f"trust list {data!r}")


def plugin_entries(a_state):
    """The entries of list-plugins: the two scripts in any order, then Python and Blender."""
    scripts = sorted([f"python:a.py [{a_state}]", "python:e.py [needs trust]"])

    def check(entries):
        if sorted(entries[:-2]) != scripts or entries[-1] != "blender: not found" or \
                not re.fullmatch(r"python: /.+/Python312/python3", entries[-2]):
            raise AssertionError(f"entries {entries}")

    return check


def plugin_lines(a_state):
    def check(text):
        if not text.endswith("\n"):
            raise AssertionError(f"no final line break: {text!r}")
        plugin_entries(a_state)(text[:-1].split("\n"))

    return check


def plugin_json(a_state):
    def check(text):
        if text.count("\n") != 1 or not text.endswith("\n"):
            raise AssertionError(f"not one line: {text!r}")
        plugin_entries(a_state)(json.loads(text))

    return check


PLUGINS = dict(program=APP, env={"TWK_PYTHON": PY})
case("list-plugins from a copy of the program",
     setup(app_copy, write_bytes(SNEAKY, b"print('x')\n")),
     Run(["list-plugins"], 0, plugin_lines("needs trust"), **PLUGINS),
     Run(["list-plugins", "--json"], 0, plugin_json("needs trust"), **PLUGINS),
     Run(["trust", "{root}/app/python/generators/a.py"], 0, None, program=APP),
     Run(["list-plugins"], 0, plugin_lines("trusted"), **PLUGINS),
     # A name that carries a trust line of its own adds one line and approves nothing else.
     Run(["trust", SNEAKY], 0, None, program=APP, check=one_clean_line_more),
     Run(["list-plugins", "--json"], 0, plugin_json("trusted"), **PLUGINS),
     Run(["list-plugins"], 0, plugin_lines("needs trust"), setup=lambda work: append_bytes(
         "../app/python/generators/a.py", b" ")(work), **PLUGINS))


def modes(*pairs):
    """Entries below the case's root have these permission bits: (path, mode) pairs."""

    def check(work):
        for path, mode in pairs:
            got = os.stat(os.path.join(os.path.dirname(work), path)).st_mode & 0o7777
            if got != mode:
                raise AssertionError(f"{path} has mode {got:o}, expected {mode:o}")

    return check


def chmod(path, mode):
    return lambda work: os.chmod(os.path.join(os.path.dirname(work), path), mode)


TRUST_PATH = "{root}/" + TRUST_FILE
IGNORED = "warning: the trust list " + TRUST_PATH + " is ignored: %s (the folder must be mode 700 and the file 600)\n"
UMASK_0 = ["-c", 'umask 000; exec "$0" "$@"', APP]  # /bin/sh starting the program under umask 000
case("the trust list is private to its user",
     setup(app_copy, write_bytes("a\rb\x1b[31m.py", b"print('x')\n")),
     driver.Run(UMASK_0 + ["trust", "{root}/app/python/generators/a.py"], 0, None, "", program="/bin/sh",
                check=modes(("home/AppData", 0o700), ("home/AppData/Tarnwick", 0o700), (TRUST_FILE, 0o600))),
     Run(["list-plugins"], 0, plugin_lines("trusted"), **PLUGINS),
     # Others could add lines of their own: nothing is trusted, and the run says why, once.
     Run(["list-plugins"], 0, plugin_lines("needs trust"), IGNORED % "it can be written by other users",
         setup=chmod(TRUST_FILE, 0o666), **PLUGINS),
     Run(["trust", "{root}/app/python/generators/e.py"], 1, "",
         "error: cannot use the trust list " + TRUST_PATH + ": it can be written by other users\n", program=APP),
     Run(["list-plugins"], 0, plugin_lines("trusted"), setup=chmod(TRUST_FILE, 0o600), **PLUGINS),
     Run(["list-plugins"], 0, plugin_lines("needs trust"), IGNORED % "its folder can be written by other users",
         setup=chmod("home/AppData/Tarnwick", 0o777), **PLUGINS),
     # A name's control bytes reach the terminal as "?".
     Run(["trust", "a\rb\x1b[31m.py"], 0, "Trusted a?b?[31m.py (sha256 recorded); editing the file revokes trust\n",
         setup=chmod("home/AppData/Tarnwick", 0o700)))


# ---- components ------------------------------------------------------------------------------

def touch(path, text="", root_relative=True):
    return write(path, text, root_relative=root_relative)


def fs25_install(folder, version):
    def step(work):
        base = os.path.join(os.path.dirname(work), folder)
        for sub in ("data", "shared/xml/schema"):
            os.makedirs(os.path.join(base, sub), exist_ok=True)
        with open(os.path.join(base, "VERSION"), "w", newline="") as f:
            f.write(version)

    return step


COMPONENT_ENV = {"TWK_PYTHON": PY, "TWK_FS25_DIR": "{root}/fs25", "TWK_GIANTS_EDITOR": "{root}/ge"}
PYTHON_ROW = "[installed]   Python 3 3.12 - Python Script node, custom Python generators"
COMPONENT_LINES = [
    re.escape(PYTHON_ROW),
    re.escape("[missing]     Blender - Blender Task node, FBX export (Unity/Unreal), .blend output, building .i3d  -> ")
    + "https://.+",
    re.escape("[missing]     NVIDIA GPU + driver (CUDA) - ") + ".+" + re.escape("  -> ") + "https://.+",
    re.escape("[installed]   Farming Simulator 25 1.2.0.0 - FS25 XML schema checks (the game's own XSD files)"),
    re.escape("[missing]     GIANTS Blender I3D exporter - Building .i3d files for FS25 (needs Blender too)  -> ") + ".+",
    re.escape("[installed]   GIANTS Editor - Finishing FS25 assets: shaders, collision flags, LODs"),
]
COMPONENT_KEYS = ["id", "name", "found", "version", "path", "enables", "url"]
COMPONENT_IDS = ["python", "blender", "nvidia", "fs25", "giants-exporter", "giants-editor"]


def component_rows(found):
    """components --json: the six rows in order with exactly the keys, found as given, no CUDA device."""

    def check(text):
        rows = json.loads(text)
        if text.count("\n") != 1 or [r["id"] for r in rows] != COMPONENT_IDS:
            raise AssertionError(f"rows {text!r}")
        for row in rows:
            if list(row) != COMPONENT_KEYS:
                raise AssertionError(f"keys {list(row)}")
        if {r["id"]: r["found"] for r in rows} != found:
            raise AssertionError(f"found {[(r['id'], r['found']) for r in rows]}")
        nvidia = rows[2]
        if nvidia["found"] or nvidia["path"] != "":
            raise AssertionError(f"nvidia {nvidia}")
        return rows

    return check


def versions(rows_check, **expected):
    def check(text):
        rows_check(text)
        got = {r["id"]: r["version"] for r in json.loads(text) if r["id"] in expected}
        if got != expected:
            raise AssertionError(f"versions {got}, expected {expected}")

    return check


case("components with the fake tools",
     setup(touch("Python312/python3"), touch("ge"), fs25_install("fs25", "1.2.0.0\r\n"), touch("Blender 4.2/blender")),
     Run(["components"], 0, re.compile("".join(line + "\n" for line in COMPONENT_LINES)), env=COMPONENT_ENV),
     Run(["components", "--json"], 0, versions(component_rows(
         {"python": True, "blender": False, "nvidia": False, "fs25": True, "giants-exporter": False,
          "giants-editor": True}), python="3.12", fs25="1.2.0.0"), env=COMPONENT_ENV),
     Run(["components"], 0, re.compile(re.escape(PYTHON_ROW) + "\n" + re.escape("[installed]   Blender 4.2 - ")
                                       + ".+\n(.+\n){4}"),
         env=dict(COMPONENT_ENV, TWK_BLENDER="{root}/Blender 4.2/blender")))

D = "{root}/d"
EXPORTER = "home/AppData/blender/4.2/scripts/addons/io_export_i3d"
TOOLS_ENV = {"TWK_PYTHON": D + "/Python312/python3", "TWK_BLENDER": D + "/Blender Foundation/Blender 4.2/blender",
             "TWK_FS25_DIR": D + "/fs", "TWK_GIANTS_EDITOR": D + "/GE.exe"}


def ends_with_link(text):
    ls = text.split("\n")
    blender = [line for line in ls if line.startswith("[missing]     Blender - ")]
    python = [line for line in ls if "Python 3" in line]
    if len(ls) != 7 or len(blender) != 1 or not blender[0].endswith("  -> https://www.blender.org/download/") or \
            len(python) != 1 or not python[0].endswith("  -> https://www.python.org/downloads/"):
        raise AssertionError(f"components {text!r}")


case("components find every tool but CUDA",
     setup(touch("d/Python312/python3"), touch("d/Blender Foundation/Blender 4.2/blender"), touch("d/GE.exe"),
           fs25_install("d/fs", "1.4.0.0\r\n"), tools.mkdir(EXPORTER, root_relative=True), tools.mkdir("empty",
                                                                                                         root_relative=True)),
     Run(["components", "--json"], 0, versions(component_rows(
         {"python": True, "blender": True, "nvidia": False, "fs25": True, "giants-exporter": True,
          "giants-editor": True}), python="3.12", blender="4.2", fs25="1.4.0.0"), env=TOOLS_ENV),
     Run(["components"], 0, re.compile(re.escape(PYTHON_ROW) + "\n(.+\n){5}"), env=TOOLS_ENV),
     # Nothing of the environment but an empty home and a PATH that finds nothing.
     driver.Run(["-i", "HOME={root}/empty", "PATH=/nonexistent", driver.PROGRAM, "components"] + NO_GPU, 0,
                ends_with_link, program="/usr/bin/env"))


# ---- list-extensions -------------------------------------------------------------------------

OUTSIDE = "  COMPAT: running Dear ImGui 18600 is outside the range 19300..19399 this integration was built for"


def extension_lines(text):
    """The listing of the Dear ImGui the desktop runs, 1.86: each integrated entry, built for 1.93,
    says that it lies outside its range."""
    ls = text.split("\n")
    integrated = [line for line in ls if line.startswith("[integrated] ")]
    if len(ls) != 37 or ls[-1] != "" or len(integrated) != 7 or not all(line.endswith(OUTSIDE) for line in integrated) \
            or sum("COMPAT:" in line for line in ls) != 7:
        raise AssertionError(f"{len(ls) - 1} lines: {text!r}")
    expected = {0: "[integrated] Dear ImGui (docking branch)  (Docking)  MIT  pin v1.93.0-docking" + OUTSIDE,
                9: "[native] Knob (own widget)  (Knobs)",
                35: "[not evaluated] Quenlo's ImGui-Addons  (Third-Party Repositories)"}
    for index, line in expected.items():
        if ls[index] != line:
            raise AssertionError(f"line {index + 1}: {ls[index]!r}, expected {line!r}")


def extension_report(text):
    ls = text.split("\n")
    doc = json.loads(text)
    if ls[1] != '  "schema": 1,' or not text.endswith("}\n") or doc["imguiVersionNum"] != 18600 or \
            len(doc["categories"]) != 30 or len(doc["extensions"]) != 36:
        raise AssertionError(f"report head {ls[:3]}, {len(doc.get('extensions', []))} extensions")
    if list(doc) != ["schema", "imguiVersionNum", "categories", "extensions"]:
        raise AssertionError(f"keys {list(doc)}")
    base = ["id", "name", "category", "status", "repo", "license", "pin", "evaluatedOn", "notes"]
    # The integrations were built for 1.93; the Dear ImGui the desktop runs is 1.86.
    outside = ["running Dear ImGui 18600 is outside the range 19300..19399 this integration was built for"]
    warned = 0
    for entry in doc["extensions"]:
        keys = list(entry)
        if keys[:len(base)] != base or keys[len(base):] not in ([], ["imguiMin", "imguiMax", "compatibility",
                                                                    "compatibilityMessages"]):
            raise AssertionError(f"keys of {entry['id']}: {keys}")
        warned += entry.get("compatibility") == "warning" and entry.get("compatibilityMessages") == outside
    if warned != 7:
        raise AssertionError(f"{warned} entries with the warning of the running version")


case("list-extensions",
     Run(["list-extensions"], 0, extension_lines),
     Run(["list-extensions", "--json"], 0, extension_report))


# ---- validate building -------------------------------------------------------------------------

case("validate building",
     Run(["validate", "building"], 0, "valid\n"),
     Run(["validate", "building", "--json"], 0, "valid\n"),
     Run(["validate", "building", "--preset", "garage"], 0, "valid\n"),
     Run(["validate", "building", "--preset", "barn"], 2, "", "error: unknown building preset\n"),
     Run(["validate", "building", "--preset", "barn", "--json"], 2, '{"ok":false,"error":"unknown building preset"}\n'),
     Run(["validate", "building", "--preset", "shed", "--width", "inf"], 1, "error: non-finite vertex position\n"))


# ---- batch -----------------------------------------------------------------------------------

CUBE_GRAPH = ("TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 2 geo.export 200 0\nparam 2 folder 0 elsewhere\n"
              "param 2 name 0 cube\nlink 1 0 2 0\n")
B1_JOBS = [{"type": "building", "name": "barn-a", "seed": 7}, {"type": "texture", "name": "t", "resolution": 2},
           {"type": "graph", "name": "g", "file": "cube.twkgraph"},
           {"type": "texture", "name": "w", "preset": "wood", "resolution": 16.9}]
RANGE = "unknown preset or resolution out of range (4..16384)"


def job_file(name, root, jobs, **top):
    return write(name, json.dumps(dict(top, outputRoot=root, jobs=jobs)))


def overwriting(jobs):
    return [dict(job, overwrite=True) for job in jobs]


def obj_v_lines(path, count):
    def check(work):
        got = sum(1 for line in obj_lines(os.path.join(work, path)) if line.startswith("v "))
        if got != count:
            raise AssertionError(f"{path}: {got} v lines, expected {count}")

    return check


def pngs(*paths, size):
    def check(work):
        for path in paths:
            png_rgba(os.path.join(work, path), size)

    return check


B1_OUT = lines("ok    barn-a", "FAIL  t: " + RANGE, "ok    g", "ok    w", "batch finished with errors")
B1_ERR = lines("[1/4] barn-a", "[2/4] t", "[3/4] g", "[4/4] w")
case("batch of the four job kinds",
     setup(write("cube.twkgraph", CUBE_GRAPH), job_file("b1.json", "out/b1", B1_JOBS)),
     Run(["batch", "b1.json"], 1, B1_OUT, B1_ERR,
         check=all_of(files_exactly("out/b1/barn-a", "barn-a.obj", "barn-a.mtl"),
                      obj_v_lines("out/b1/barn-a/barn-a.obj", 326), tools.files_exist("out/b1/g/cube.obj"),
                      nothing_at("elsewhere", "out/b1/t"),
                      pngs("out/b1/w/w_albedo.png", "out/b1/w/w_normal.png", size=16))))


def report_layout(text):
    """The report file: indent 2, one member or item a line, no final line break. The numbers
    are the program's own digits, so lines are compared up to their values."""
    doc = json.loads(text)
    mine = text.split("\n")
    python = json.dumps(doc, indent=2, ensure_ascii=False).split("\n")
    if text.endswith("\n") or len(mine) != len(python) or \
            any(a.split(": ")[0] != b.split(": ")[0] for a, b in zip(mine, python)):
        raise AssertionError(f"report layout {text!r}")
    return doc


def report_of(path, keys, values):
    """stdout (in {root}/stdout.txt) is one line equal as JSON to the report file; each job
    has exactly `keys`, in order, and the `values` given; the batch is not ok."""

    def check(work):
        doc = report_layout(read_bytes(os.path.join(work, path)).decode("utf-8"))
        out = read_bytes(os.path.join(os.path.dirname(work), "stdout.txt")).decode("utf-8")
        if out.count("\n") != 1 or not out.endswith("\n") or json.loads(out) != doc:
            raise AssertionError(f"stdout {out!r} is not the report on one line")
        if doc["ok"] is not False or len(doc["jobs"]) != len(keys):
            raise AssertionError(f"report {doc}")
        for job, want_keys, want in zip(doc["jobs"], keys, values):
            if list(job) != want_keys or any(job[k] != v for k, v in want.items()):
                raise AssertionError(f"job {job}, expected keys {want_keys} and {want}")

    return check


def passing_report(path):
    def check(work):
        if not report_layout(read_bytes(os.path.join(work, path)).decode("utf-8"))["ok"]:
            raise AssertionError("the report is not ok")

    return check


BASE = ["name", "type", "ok", "ms"]
B2_KEYS = [BASE + ["output"], BASE + ["error"], BASE + ["output"], BASE + ["output", "device"]]
B2_VALUES = [{"output": "out/b2/barn-a/barn-a.obj", "ok": True}, {"error": RANGE, "ok": False},
             {"output": "out/b2/g", "ok": True}, {"output": "out/b2/w/w_albedo.png", "device": "cpu", "ok": True}]
AGAIN_KEYS = [BASE + ["error"], BASE + ["error"], BASE + ["error"], BASE + ["device", "error"]]
AGAIN_VALUES = [{"error": "output exists (set overwrite)"}, {"error": RANGE},
                {"error": "node 2: output exists: cube.obj (use overwrite)"},
                {"error": "output exists (set overwrite)", "device": "cpu"}]
STDOUT = "{root}/stdout.txt"


def still_a_device(path):
    def check(work):
        if not stat.S_ISCHR(os.stat(path).st_mode):
            raise AssertionError(f"{path} is no longer a device")

    return check


ALL_PASS = [{"type": "building", "name": "b", "preset": "shed"}]
case("batch report file and JSON",
     setup(write("cube.twkgraph", CUBE_GRAPH), job_file("b2.json", "out/b2", B1_JOBS),
           job_file("b2o.json", "out/b2", overwriting(B1_JOBS)), job_file("ok.json", "out/ok", ALL_PASS)),
     Run(["batch", "b2.json", "--json", "--report", "r.json"], 1, "", "", stdout=STDOUT,
         check=report_of("r.json", B2_KEYS, B2_VALUES)),
     Run(["batch", "b2.json", "--json", "--report", "r.json"], 1, "", "", stdout=STDOUT,
         check=report_of("r.json", AGAIN_KEYS, AGAIN_VALUES)),
     Run(["batch", "b2.json"], 1, lines("FAIL  barn-a: output exists (set overwrite)", "FAIL  t: " + RANGE,
                                        "FAIL  g: node 2: output exists: cube.obj (use overwrite)",
                                        "FAIL  w: output exists (set overwrite)", "batch finished with errors"),
         B1_ERR),
     Run(["batch", "b2o.json"], 1, B1_OUT, B1_ERR),
     Run(["batch", "ok.json", "--json", "--report", "nodir/r.json"], 1, json_line(ok=True),
         "error: cannot write report nodir/r.json: No such file or directory\n", check=nothing_at("nodir")),
     Run(["batch", "ok.json", "--report", "r2.json"], 0, lines("ok    b", "batch complete"), "[1/1] b\n",
         setup=lambda work: shutil.rmtree(os.path.join(work, "out/ok")), check=passing_report("r2.json")),
     # Like standard output, a report may go to a device: written straight, nothing replaced.
     Run(["batch", "ok.json", "--report", "/dev/null"], 0, lines("ok    b", "batch complete"), "[1/1] b\n",
         setup=lambda work: shutil.rmtree(os.path.join(work, "out/ok")), check=still_a_device("/dev/null")))


def without_mtllib(work, name):
    return [line for line in obj_lines(os.path.join(work, "out/s", name, name + ".obj")) if
            not line.startswith("mtllib ")]


def seeds_as_expected(work):
    a = {n: without_mtllib(work, n) for n in ("a1", "a2", "a3", "a4", "a5", "a6")}
    if not (a["a1"] == a["a2"] == a["a3"]) or a["a1"] == a["a4"] or a["a5"] != a["a6"]:
        raise AssertionError("the seeds did not reach the generator as their low 32 bits")


SEED_JOBS = [{"type": "building", "name": "a1", "seed": 3}, {"type": "building", "name": "a2", "seed": 4294967299},
             {"type": "building", "name": "a3"}, {"type": "building", "name": "a4", "seed": 4},
             {"type": "building", "name": "a5", "seed": 1e300}, {"type": "building", "name": "a6", "seed": 4294967295}]
FS25_FILES = ["f.obj", "f.mtl", "f_collision.obj", "f_collision.mtl", "f_fs25.json"]
case("batch stop, seeds and the fs25 engine",
     setup(write("cube.twkgraph", CUBE_GRAPH), job_file("stop.json", "out/stop", B1_JOBS, stopOnError=True),
           job_file("seeds.json", "out/s", SEED_JOBS), job_file("f.json", "out/f", [
               {"type": "building", "name": "f", "preset": "garage", "engine": "fs25"}])),
     Run(["batch", "stop.json"], 1, lines("ok    barn-a", "FAIL  t: " + RANGE, "batch finished with errors"),
         lines("[1/4] barn-a", "[2/4] t"), check=nothing_at("out/stop/g", "out/stop/w")),
     Run(["batch", "seeds.json"], 0, lines(*(f"ok    a{i}" for i in range(1, 7)), "batch complete"), None,
         check=seeds_as_expected),
     Run(["batch", "f.json"], 0, lines("ok    f", "batch complete"), "[1/1] f\n", check=files_exactly("out/f/f", *FS25_FILES)),
     Run(["batch", "f.json"], 1, lines("FAIL  f: output exists; refusing to overwrite without --overwrite",
                                       "batch finished with errors"), "[1/1] f\n"))


def many_jobs(count):
    return json.dumps({"outputRoot": "out", "jobs": [{"type": "texture", "name": f"j{i}"} for i in range(count)]})


NAME_RULE = "job 0: name must be 1-64 chars of letters, digits, '.', '_' or '-'"
GOOD = {"outputRoot": "out", "jobs": [{"type": "building", "name": "a"}]}
REFUSED = [  # (file text, message)
    ("not json", "invalid job file: unexpected character at offset 0"),
    ("[]", "job file must be a JSON object"),
    *[(json.dumps(dict(GOOD, version=v)), "unsupported job file version") for v in (2, 0.5, 4294967297, 1e300)],
    (json.dumps(dict(GOOD, device="GPU")), "bad device 'GPU' (cpu|gpu|hybrid|auto)"),
    *[(json.dumps({"outputRoot": r, "jobs": [1]}), "outputRoot is missing or unsafe") for r in ("x/../y", "x\\..\\y")],
    (json.dumps({"jobs": [1]}), "outputRoot is missing or unsafe"),
    *[(json.dumps({"outputRoot": "out", "jobs": j}), "no jobs") for j in ([], {})],
    (many_jobs(10001), "too many jobs (max 10000)"),
    *[(json.dumps({"outputRoot": "out", "jobs": [j]}), NAME_RULE) for j in
      (5, {"name": ".."}, {"name": "a b"}, {"name": "x" * 65})],
    (json.dumps({"outputRoot": "out", "jobs": [{"type": "building", "name": "a"}, {"type": "zzz", "name": "a"}]}),
     "job 1: duplicate name 'a'"),
    (json.dumps({"outputRoot": "out", "jobs": [{"type": "Building", "name": "a"}]}), "job 'a': unknown type 'Building'"),
    (json.dumps({"outputRoot": "out", "jobs": [{"type": "texture", "name": "a", "engine": "unity"}]}),
     "job 'a': unknown engine 'unity'"),
    (json.dumps({"outputRoot": "out", "jobs": [{"type": "graph", "name": "g"}]}), "job 'g': graph jobs need a 'file'"),
]
case("batch refuses faulty job files before running anything",
     setup(tools.mkdir("somefolder"), write("good.json", json.dumps(GOOD)),
           *[write(f"bad{i}.json", text) for i, (text, _) in enumerate(REFUSED)],
           write("many.json", many_jobs(10001)), write("bad-device.json", json.dumps(dict(GOOD, device="GPU")))),
     Run(["batch"], 2, "", "error: usage: batch <jobs.json>\n"),
     *[Run(["batch", f"bad{i}.json"], 2, "", f"error: {message}\n", check=nothing_at("out"))
       for i, (_, message) in enumerate(REFUSED)],
     Run(["batch", "many.json", "--json"], 2, '{"ok":false,"error":"too many jobs (max 10000)"}\n', ""),
     Run(["batch", "good.json", "--device", "GPU"], 2, "", "error: bad --device\n", check=nothing_at("out")),
     driver.Run(["batch"] + NO_GPU + ["good.json", "--device"], 2, "", "error: bad --device\n",
                check=nothing_at("out")),
     Run(["batch", "bad-device.json", "--device", "GPU"], 2, "", "error: bad device 'GPU' (cpu|gpu|hybrid|auto)\n"),
     Run(["batch", "bad0.json", "--device", "cpu"], 2, "", "error: invalid job file: unexpected character at offset 0\n"),
     Run(["batch", "nope.json"], 1, "", "error: cannot open nope.json\n"),
     Run(["batch", "somefolder"], 1, "", "error: cannot open somefolder\n"),
     Run(["batch", "somefolder", "--json"], 1, '{"ok":false,"error":"cannot open somefolder"}\n', ""))

case("batch number rules",
     setup(*[write(f"v{i}.json", json.dumps(dict(version=v, outputRoot=f"out/v{i}", jobs=[
         {"type": "texture", "name": "v", "resolution": 16}]))) for i, v in enumerate((1.9, "2"))],
           write("names.json", json.dumps({"outputRoot": "out/n", "jobs": [
               {"type": "texture", "name": "x" * 64, "resolution": 4},
               {"type": "texture", "name": "huge", "resolution": 1e300},
               {"type": "texture", "name": "tiny", "resolution": -1e300}]}))),
     Run(["batch", "v0.json"], 0, lines("ok    v", "batch complete"), "[1/1] v\n"),
     Run(["batch", "v1.json", "--json"], 0, json_line(ok=True), ""),
     Run(["batch", "names.json"], 1, lines("ok    " + "x" * 64, "FAIL  huge: " + RANGE, "FAIL  tiny: " + RANGE,
                                           "batch finished with errors"), None))


# ---- pack-asset ------------------------------------------------------------------------------

ZIP_CHECK = os.path.normpath(os.path.join(HERE, "..", "tools", "zip_check.py"))
SKIPPED = "  skipped (not an asset file type): "


def tree(folder, files, links=()):
    """A set-up step: files as {relative path: bytes} below folder (in the case folder), and links
    as (link, target)."""

    def step(work):
        base = os.path.join(work, folder)
        os.makedirs(base, exist_ok=True)
        for name, data in files.items():
            path = os.path.join(os.fsencode(base), os.fsencode(name) if isinstance(name, str) else name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        for link, target in links:
            os.symlink(target, os.path.join(base, link))

    return step


def sparse(folder, name, size):
    def step(work):
        os.makedirs(os.path.join(work, folder), exist_ok=True)
        with open(os.path.join(work, folder, name), "wb") as f:
            f.truncate(size)

    return step


def packed_lines(count, zip_name, *skipped):
    """packed <count> files into <zip>, then the skipped lines in any order."""

    def check(text):
        ls = text.split("\n")
        if ls[0] != f"packed {count} files into {zip_name}" or ls[-1] != "" or \
                sorted(ls[1:-1]) != sorted(SKIPPED + n for n in skipped):
            raise AssertionError(f"pack-asset printed {text!r}")

    return check


def zip_holds(zip_name, folder, *names):
    """The byte check of tools/zip_check.py (stored, flag 0x800, 2000-01-01, CRCs, offsets,
    zipfile's testzip), unzip -t, and the entries' bytes against the sources."""

    def check(work):
        zip_path = os.path.join(work, zip_name)
        result = subprocess.run([sys.executable, ZIP_CHECK, zip_path, os.path.join(work, folder), *names],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"zip_check: {result.stdout}{result.stderr}")
        test = subprocess.run(["unzip", "-t", zip_path], capture_output=True)
        if test.returncode != 0:
            raise AssertionError(f"unzip -t: {test.stdout.decode('utf-8', 'replace')}")
        with zipfile.ZipFile(zip_path) as z:
            infos = z.infolist()
            if [i.filename for i in infos] != list(names) or any(
                    i.compress_type != zipfile.ZIP_STORED or i.date_time != (2000, 1, 1, 0, 0, 0) or
                    i.flag_bits != 0x800 for i in infos) or z.testzip() is not None:
                raise AssertionError(f"entries {[(i.filename, i.compress_type, i.date_time) for i in infos]}")
            for name in names:
                if z.read(name) != read_bytes(os.path.join(work, folder, name)):
                    raise AssertionError(f"{name} differs in the zip")

    return check


def remember(path, state):
    def step(work):
        state[path] = sha256_of(os.path.join(work, path))

    return step


def same_as_remembered(path, state):
    def check(work):
        if sha256_of(os.path.join(work, path)) != state[path]:
            raise AssertionError(f"{path} changed")

    return check


def touch_all(folder):
    def step(work):
        later = time.time() + 100
        for name in walk(os.path.join(work, folder)):
            os.utime(os.path.join(work, folder, name), (later, later))

    return step


def hard_link(target, link):
    return lambda work: os.link(os.path.join(work, target), os.path.join(work, link))


D_FILES = {"Barn.mtl": b"newmtl wall\n", "README": b"read me\n", "a.png": b"\x89PNG not really\n",
           "models/Barn.obj": b"v 0 0 0\n", "tool.exe": b"MZ", "notes": b"n", ".git/x.png": b"x"}
D_NAMES = ["Barn.mtl", "README", "a.png", "models/Barn.obj"]
kept = {}
case("pack-asset",
     setup(tree("d", D_FILES), tree("h", {".hidden/x.png": b"x"}), write("plain", "x")),
     Run(["pack-asset", "d", "o.zip"], 0, packed_lines(4, "o.zip", "tool.exe", "notes"),
         check=all_of(zip_holds("o.zip", "d", *D_NAMES), remember("o.zip", kept))),
     Run(["pack-asset", "d", "o.zip"], 0, packed_lines(4, "o.zip", "tool.exe", "notes"),
         setup=touch_all("d"), check=same_as_remembered("o.zip", kept)),
     Run(["pack-asset", "d", "o2.zip", "--json"], 0, packed_lines(4, "o2.zip", "tool.exe", "notes")),
     Run(["pack-asset", "d"], 2, "", "error: pack-asset needs <folder> <out.zip>\n"),
     Run(["pack-asset", "nodir", "o.zip", "--json"], 1, "", "error: not a folder: nodir\n"),
     Run(["pack-asset", "plain", "o.zip"], 1, "", "error: not a folder: plain\n"),
     Run(["pack-asset", "h", "h.zip"], 1, "", "error: no model, image or document files found in that folder\n",
         check=nothing_at("h.zip")),
     Run(["pack-asset", "d", "nodir/o.zip"], 1, "", "error: cannot create nodir/o.zip\n", check=nothing_at("nodir")),
     Run(["pack-asset", "d", "d/a.png"], 1, "", "error: zip file would overwrite a packed file: a.png\n",
         setup=remember("d/a.png", kept), check=same_as_remembered("d/a.png", kept)),
     Run(["pack-asset", "d", "alias.png"], 1, "", "error: zip file would overwrite a packed file: a.png\n",
         setup=hard_link("d/a.png", "alias.png"), check=same_as_remembered("d/a.png", kept)))

# The package folder of the asset packer's own checks.
F_FILES = {"models/Barn.obj": b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "Barn.mtl": b"newmtl wall\n",
           "a.png": bytes(range(256)) * 4, "README": b"readme\n", "Licence": b"CC0\n", "COPYING": b"c" * 200000,
           "empty.txt": b"", "Gr\u00f6\u00dfe.png": b"umlaut", "notes": b"n", "archive.zip": b"PK", "tool.exe": b"MZ",
           ".git/x.png": b"x", ".hidden.png": b"h", "sub/.cache/y.png": b"y", "elsewhere/z.png": b"z"}
F_NAMES = sorted(["models/Barn.obj", "Barn.mtl", "a.png", "README", "Licence", "COPYING", "empty.txt",
                  "Gr\u00f6\u00dfe.png"], key=lambda n: n.encode())
F_LINKS = [("link.png", "a.png"), ("linkdir", "../elsewhere")]
F_SETUP = [tree("F", {k: v for k, v in F_FILES.items() if not k.startswith("elsewhere/")}, F_LINKS),
           tree(".", {"elsewhere/z.png": b"z"})]

# The commands that make no request, check no schema and open no library load none of
# libcurl, libxml2 (with ICU) and SQLite; the XSD check opens libxml2 when it runs (update,
# above, libcurl). A texture on the CPU: the device probe of auto would load the Vulkan
# driver, which brings its own.
LEAN_JOBS = {"outputRoot": "out", "device": "cpu",
             "jobs": [{"type": "building", "name": "a"}, {"type": "texture", "name": "t", "resolution": 64}]}
case("each command loads only the libraries it uses",
     setup(write("jobs.json", json.dumps(LEAN_JOBS)), tools.item_install("placeable.xsd"),
           write("ok.xml", tools.STORE_DATA.format(price="10"))),
     Run(["generate", "building", "--preset", "warehouse", "--output", "b"], 0, None, env=loader_log("building"),
         check=loaded("building")),
     Run(["generate", "texture", "--resolution", "256", "--device", "cpu", "--output", "t"], 0, None,
         env=loader_log("texture"), check=loaded("texture")),
     Run(["convert", "b/b.obj", "c.glb"], 0, None, env=loader_log("convert"), check=loaded("convert")),
     Run(["export", "--preset", "warehouse", "--engine", "generic", "--output", "e"], 0, None,
         env=loader_log("export"), check=loaded("export")),
     Run(["batch", "jobs.json"], 0, None, None, env=loader_log("batch"), check=loaded("batch")),
     Run(["fs25", "check", "ok.xml"], 0, lines("  root element <placeable>", "  valid against placeable.xsd (FS25 1.2.0.0)",
                                               tools.NO_FILENAME, "OK"),
         env={**tools.ITEM_INSTALL, **loader_log("fs25")},
         check=loaded("fs25", absent=("libcurl.so", "libsqlite3.so"), present=("libxml2.so.2",))))

case("pack-asset of the packer's own fixture",
     setup(*F_SETUP),
     Run(["pack-asset", "F", "OUT.zip"], 0, packed_lines(8, "OUT.zip", "notes", "archive.zip", "tool.exe"),
         check=all_of(zip_holds("OUT.zip", "F", *F_NAMES), remember("OUT.zip", kept))),
     Run(["pack-asset", "F", "OUT.zip"], 0, packed_lines(8, "OUT.zip", "notes", "archive.zip", "tool.exe"),
         setup=touch_all("F"), check=same_as_remembered("OUT.zip", kept)),
     Run(["pack-asset", "F", "F/Barn.mtl"], 1, "", "error: zip file would overwrite a packed file: Barn.mtl\n",
         setup=remember("F/Barn.mtl", kept), check=same_as_remembered("F/Barn.mtl", kept)),
     Run(["pack-asset", "F", "mtl.zip"], 1, "", "error: zip file would overwrite a packed file: Barn.mtl\n",
         setup=hard_link("F/Barn.mtl", "mtl.zip"), check=same_as_remembered("F/Barn.mtl", kept)),
     # Below 200,000 bytes of file size the copy of COPYING cannot be written.
     Run(["pack-asset", "F", "full.zip"], 1, "", "error: writing the zip failed (disk full?)\n", limit=65536,
         check=nothing_at("full.zip")))

case("pack-asset limits and odd names",
     setup(sparse("big", "big.png", 104857601), sparse("two", "a.png", 60 << 20), sparse("two", "b.png", 60 << 20),
           tree("many", {f"f{i:04}.txt": b"" for i in range(1901)}),
           tree("odd", {"ok.png": b"ok", b"odd\\name.png": b"o", b"bad\xff.png": b"b",
                        b"\x1b]0;TITLE\x07\x1b[2J.exe": b"e"})),
     Run(["pack-asset", "big", "big.zip"], 1, "", "error: big.png is larger than the upload limit\n",
         check=nothing_at("big.zip")),
     Run(["pack-asset", "two", "two.zip"], 1, "",
         "error: the files add up to more than 100 MB (they are stored without compression); remove some or lower "
         "the texture size\n", check=nothing_at("two.zip")),
     Run(["pack-asset", "many", "many.zip"], 1, "", "error: too many files (limit 1900)\n",
         check=nothing_at("many.zip")),
     # Names as the folder has them, made safe for a terminal: no escape sequence gets through.
     Run(["pack-asset", "odd", "odd.zip"], 0, re.compile(r"packed 1 files into odd\.zip\n(" + re.escape(SKIPPED) +
                                                         r"(odd\\name\.png|bad\ufffd\.png|\?\]0;TITLE\?\?\[2J\.exe)\n){3}"),
         check=zip_holds("odd.zip", "odd", "ok.png")))


if __name__ == "__main__":
    sys.exit(driver.main())
