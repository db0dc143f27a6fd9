"""Waiting in the Python test scripts for a sign of readiness (a line printed, a file
appearing, a process gone), never for a fixed time: the twin of tests/support/Wait.h.
The ceiling only ends a hang, so a slow or busy machine never fails a test: 120 s
times $TWK_TEST_TIME_SCALE (a number, default 1; values below 1 count as 1)."""
import os
import select
import time


def hang_ceiling():
    """The patience of a test around anything that takes time, in seconds."""
    try:
        scale = float(os.environ.get("TWK_TEST_TIME_SCALE", "1"))
    except ValueError:
        scale = 1.0
    if not 1.0 < scale < 1000.0:  # also false for nan
        scale = 1.0
    return 120.0 * scale


def wait_until(ready, ceiling=None):
    """Polls `ready()` every few milliseconds until it is true (True) or `ceiling` seconds
    (default: the hang ceiling) have passed (False: what was waited for hung)."""
    end = time.monotonic() + (hang_ceiling() if ceiling is None else ceiling)
    while True:
        if ready():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(0.005)


def process_state(pid):
    """The state letter of /proc/PID/stat ("R", "S", "Z", ...), or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def process_gone(pid, ceiling=None):
    """True once the process no longer exists or is a zombie (a killed process ends when
    it is next scheduled and lingers until reaped); False when it still runs at the
    ceiling. What is watched must outlive the ceiling on its own (the stand-ins sleep 300 s)."""
    return wait_until(lambda: process_state(pid) in (None, "Z"), ceiling)


def first_line(proc, what, ceiling=None):
    """The first line `proc` prints on standard output, without its end, waited for up to the
    hang ceiling. `proc` must have been started with stdout and stderr as pipes. When it
    ends first, or the ceiling passes (it is then killed), RuntimeError says so with its
    exit status and what it wrote on standard error, so a failed start never has an empty reason."""
    ceiling = hang_ceiling() if ceiling is None else ceiling
    end = time.monotonic() + ceiling
    fd = proc.stdout.fileno()
    data = b""
    why = None
    while b"\n" not in data:
        left = end - time.monotonic()
        if left <= 0:
            proc.kill()
            why = f"printed no line in {ceiling:.0f} s"
            break
        if select.select([fd], [], [], left)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                why = "closed its output"
                break
            data += chunk
    if why is None:
        return data.split(b"\n", 1)[0].decode("utf-8", "replace").rstrip("\r")
    try:
        proc.wait(timeout=ceiling)
    except Exception:  # still running after its output closed: give up on it
        proc.kill()
        proc.wait()
    code = proc.returncode
    status = f"exit code {code}" if code >= 0 else f"signal {-code}"
    err = proc.stderr.read()
    err = (err.decode("utf-8", "replace") if isinstance(err, bytes) else err).strip()
    out = data.decode("utf-8", "replace").strip()
    raise RuntimeError(f"{what} {why} ({status}); standard error: {err or '(empty)'}"
                       + (f"; standard output: {out}" if out else ""))


if __name__ == "__main__":
    # For shell scripts: the hang ceiling in whole seconds.
    print(int(hang_ceiling()))
