"""The test side of the desktop test aids (docs/DESKTOP_TESTING.md): runs a
desktop program with TWK_* variables and an input script, reads its frame
JSON and PNG dumps, and collects failed checks. Used by the program tests
under tests/Editor and tests/Application, which run under with_xvfb.sh."""
import json
import os
import signal
import struct
import subprocess
import time
import zlib

from twk_wait import hang_ceiling

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def environment(env=None, script=None, cwd=None, display=True):
    """The program's environment: ours without any TWK_* variable but the test run's
    mark TWK_TEST_RUN (scripts/test.sh looks for what holds it once the tests are done;
    and without DISPLAY when asked), the script written to cwd/input.txt as TWK_INPUT,
    then `env` on top."""
    full = {k: v for k, v in os.environ.items() if not k.startswith("TWK_") or k == "TWK_TEST_RUN"}
    if not display:
        full.pop("DISPLAY", None)
    if script is not None:
        path = os.path.join(cwd, "input.txt")
        with open(path, "w") as f:
            f.write(script)
        full["TWK_INPUT"] = path
    full.update(env or {})
    # Under the sanitizer build: Mesa's GL driver is loaded and unloaded at run
    # time, and what it leaves cannot be traced to any module, so the leak check
    # is off for the programs (the headless tests check the kit's own code for leaks).
    full["ASAN_OPTIONS"] = ":".join(filter(None, [full.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return full


def run(program, args, env=None, script=None, cwd=None, display=True, timeout=None):
    p = subprocess.run([program] + args, env=environment(env, script, cwd, display), cwd=cwd,
                       capture_output=True, text=True, timeout=2.5 * hang_ceiling() if timeout is None else timeout)
    return p.returncode, p.stdout, p.stderr


def start(program, args, env=None, script=None, cwd=None, display=True):
    """The program started, its output going to files in cwd (read them with
    output(p) once it ended)."""
    out = open(os.path.join(cwd, "stdout.txt"), "w")
    err = open(os.path.join(cwd, "stderr.txt"), "w")
    p = subprocess.Popen([program] + args, env=environment(env, script, cwd, display), cwd=cwd, stdout=out,
                         stderr=err, text=True)
    p.files = (out, err)
    return p


def output(p):
    for f in p.files:
        f.close()
    return tuple(open(f.name).read() for f in p.files)


def read_png(path):
    """(width, height, pixel(x, y) -> (r, g, b))."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, w, h = 8, b"", 0, 0
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + 4 * w
    rows = [raw[y * stride + 1:(y + 1) * stride] for y in range(h)]

    def pixel(x, y):
        r = rows[int(y)]
        return tuple(r[4 * int(x):4 * int(x) + 3])

    return w, h, pixel


def load_json(folder, frame):
    with open(os.path.join(folder, "frame_%d.json" % frame)) as f:
        return json.load(f)


def load(folder, frame):
    return load_json(folder, frame), read_png(os.path.join(folder, "frame_%d.png" % frame))


def near(a, b, tol):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def pixels_in(pixel, rect, colour, tol):
    x, y, w, h = rect
    found = set()
    for py in range(int(y), int(y + h)):
        for px in range(int(x), int(x + w)):
            if near(pixel(px, py), colour, tol):
                found.add((px, py))
    return found


def shots(folder, frames, exit_after):
    return {"TWK_SHOT_DIR": os.path.join(folder, "shots"), "TWK_SHOT_FRAMES": ",".join(map(str, frames)),
            "TWK_EXIT_AFTER_FRAME": str(exit_after), "TWK_FIXED_DT": "1"}


def finish():
    """Prints the tally; the exit code for the test."""
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


class ZenityQueue:
    """The files of the queue-answering fake zenity (tests/fakes/zenity.sh) in a test
    user's folder: the answers it gives, one "RC [STDOUT]" line a question, and the
    calls it logged, one JSON line each."""

    def init_zenity(self, root):
        self.calls_log = os.path.join(root, "zenity_calls.jsonl")
        self.queue = os.path.join(root, "zenity_queue.txt")

    def answers(self, *lines):
        with open(self.queue, "w") as f:
            f.write("".join(line + "\n" for line in lines))

    def calls(self):
        if not os.path.exists(self.calls_log):
            return []
        return [json.loads(line) for line in open(self.calls_log)]

    def zenity_env(self):
        return {"TWK_FAKE_ZENITY_LOG": self.calls_log, "TWK_FAKE_ZENITY_QUEUE": self.queue}


def end_by_sigterm(p):
    """Sends SIGTERM to the started program `p` and gives its exit code; one that has not
    ended by the hang ceiling is killed (its code is then the kill's)."""
    p.send_signal(signal.SIGTERM)
    try:
        return p.wait(timeout=hang_ceiling())
    except subprocess.TimeoutExpired:
        p.kill()
        return p.wait()


def wait_exit(p, ceiling=None):
    """(exit code, rusage) of the started program once it ended; None for the code when it hung (then killed)."""
    end = time.monotonic() + (hang_ceiling() if ceiling is None else ceiling)
    while time.monotonic() < end:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            p.returncode = os.waitstatus_to_exitcode(status)
            return p.returncode, usage
        time.sleep(0.01)
    p.kill()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return None, usage


def terminate(p):
    """SIGTERM, as the window's close button: (exit code or None for a hang, rusage)."""
    p.send_signal(signal.SIGTERM)
    return wait_exit(p)


def cpu(usage):
    """The CPU seconds of a rusage, user and system."""
    return usage.ru_utime + usage.ru_stime


def cpu_seconds(pid):
    """The CPU seconds, user and system, that the running process `pid` has used so far."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
