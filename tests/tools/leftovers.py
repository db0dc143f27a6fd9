#!/usr/bin/env python3
"""The processes a test run left running. scripts/test.sh gives ctest, and so every process
a test starts, the mark TWK_TEST_RUN=ID in its environment (an id of its own for each run, so
that runs beside each other never see each other's processes); once ctest has ended, nothing
that holds the mark may still run.

  leftovers.py ID     prints every process that holds TWK_TEST_RUN=ID, ends it (SIGTERM, then
                      SIGKILL), and exits 1 when there was one, 0 when there was none

A process that a SIGKILL is already on its way to is not counted unless it outlives the wait
for it. Exit 2 on bad arguments."""
import os
import select
import signal
import sys
import time

# How long the ended processes get to go, each step; a ceiling only, never waited out when
# they go sooner.
PATIENCE = 10.0
SIGKILL_BIT = 1 << (signal.SIGKILL - 1)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def holds(pid, mark):
    environ = read(f"/proc/{pid}/environ")
    return environ is not None and mark in environ.split(b"\0")


def stat(pid):
    """(state, parent pid, start in clock ticks) of the process, or None when it is gone."""
    data = read(f"/proc/{pid}/stat")
    if data is None:
        return None
    fields = data.rsplit(b")", 1)[-1].split()
    try:
        return fields[0].decode(), int(fields[1]), int(fields[19])
    except (IndexError, ValueError):
        return None


def being_killed(pid):
    """True when a SIGKILL is pending for the process (it ends when it is next scheduled)."""
    for line in (read(f"/proc/{pid}/status") or b"").splitlines():
        name, _, value = line.partition(b":")
        if name in (b"SigPnd", b"ShdPnd"):
            try:
                if int(value.strip(), 16) & SIGKILL_BIT:
                    return True
            except ValueError:
                pass
    return False


def shown(data):
    """Bytes of another process as one line of plain text: anything unprintable escaped."""
    text = data.decode("utf-8", "backslashreplace")
    return "".join(c if c.isprintable() else "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c)
                   for c in text)


def describe(pid):
    st = stat(pid)
    cmdline = read(f"/proc/{pid}/cmdline") or b""
    args = [shown(a) for a in cmdline.rstrip(b"\0").split(b"\0")] if cmdline else ["?"]
    try:
        cwd = shown(os.fsencode(os.readlink(f"/proc/{pid}/cwd")))
    except OSError:
        cwd = "?"
    ticks = os.sysconf("SC_CLK_TCK")
    uptime = float((read("/proc/uptime") or b"0").split()[0])
    age = "?" if st is None else "%.0f s" % max(0.0, uptime - st[2] / ticks)
    parent = "?" if st is None else st[1]
    return f"pid {pid} (parent {parent}, running {age}, in {cwd}): {' '.join(args)}"


def marked_processes(mark):
    own = os.getpid()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == own:
            continue
        pid = int(name)
        st = stat(pid)
        if st is None or st[0] in ("Z", "X") or not holds(pid, mark):
            continue
        found.append(pid)
    return found


class Process:
    """A process held by a pid file descriptor, so that no signal meant for it reaches another
    process that was given its pid after it ended."""

    def __init__(self, pid, mark):
        self.pid = pid
        self.fd = None
        try:
            self.fd = os.pidfd_open(pid)
        except OSError:
            return
        # Still the process seen: it held the mark after its descriptor was opened, and it
        # is still there, so the pid was not handed on in between.
        if not holds(pid, mark) or not self.signal(0):
            self.close()

    def signal(self, sig):
        try:
            signal.pidfd_send_signal(self.fd, sig)
            return True
        except OSError:
            return False

    def gone(self, within):
        return bool(select.select([self.fd], [], [], max(0.0, within))[0])

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def wait_gone(processes, patience):
    end = time.monotonic() + patience
    left = []
    for p in processes:
        if not p.gone(end - time.monotonic()):
            left.append(p)
    return left


# A process that was starting a child while the others were ended leaves that child behind:
# the scan is made again until it finds nothing, a few rounds at most.
ROUNDS = 5


def end_round(mark, run_id, first):
    """Ends what holds the mark now. Returns (counted, unended) or None when nothing did."""
    processes = [p for p in (Process(pid, mark) for pid in marked_processes(mark)) if p.fd is not None]
    # The ones already being killed are let go first; they count only when they stay.
    dying = [p for p in processes if being_killed(p.pid)]
    stayed = wait_gone(dying, PATIENCE)
    leftovers = [p for p in processes if p not in dying] + stayed
    if not leftovers:
        for p in processes:
            p.close()
        return None
    heading = "still running after the tests" if first else "started while the others were ended"
    print(f"leftover processes: {len(leftovers)} {heading} (each holds TWK_TEST_RUN={run_id}):")
    for p in leftovers:
        print("  " + describe(p.pid))
    for p in leftovers:
        p.signal(signal.SIGTERM)
    still = wait_gone(leftovers, PATIENCE)
    for p in still:
        p.signal(signal.SIGKILL)
    unended = wait_gone(still, PATIENCE)
    for p in unended:
        print(f"  pid {p.pid} did not end on SIGKILL")
    for p in processes:
        p.close()
    return len(leftovers), len(still), len(unended)


def main(argv):
    if len(argv) != 2 or not argv[1] or "\0" in argv[1]:
        print("usage: leftovers.py RUN_ID", file=sys.stderr)
        return 2
    mark = b"TWK_TEST_RUN=" + os.fsencode(argv[1])
    counted = killed = unended = 0
    for round in range(ROUNDS):
        ended = end_round(mark, argv[1], round == 0)
        if ended is None:
            break
        counted += ended[0]
        killed += ended[1]
        unended += ended[2]
    if counted == 0:
        print("leftover processes: none")
        return 0
    print(f"leftover processes: ended {counted - unended} ({killed} of them only by SIGKILL); the run fails")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
