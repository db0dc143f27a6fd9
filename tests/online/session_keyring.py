#!/usr/bin/env python3
"""The session key in a real desktop keyring, end to end.

  dbus-run-session -- python3 session_keyring.py TWK_ONLINE_TESTS

Inside the private session bus of dbus-run-session it starts gnome-keyring-daemon
(--unlock, a password on its standard input, its keyrings in a temporary home), waits
until org.freedesktop.secrets has an owner, and runs the SessionKeyringStep cases of
the online test program one by one, each in a process of its own, with
TWK_KEYRING_STEP_HOME naming the account folders they share. Between the steps
secret-tool (libsecret-tools) looks at the keyring and removes the item. Exit 0 when
every step and check passed. The daemon is stopped by its pid at the end.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

CEILING = 120 * max(1.0, float(os.environ.get("TWK_TEST_TIME_SCALE", "1") or 1))


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def run(command, env, what):
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=CEILING * 2)
    output = (done.stdout + done.stderr).decode("utf-8", "replace")
    return done.returncode, output


def has_owner(env):
    code, output = run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.freedesktop.secrets"], env, "NameHasOwner")
    return code == 0 and "boolean true" in output


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: session_keyring.py TWK_ONLINE_TESTS")
    program = sys.argv[1]
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("no session bus: run this under dbus-run-session")
    for tool in ("gnome-keyring-daemon", "secret-tool", "dbus-send"):
        if shutil.which(tool) is None:
            fail(tool + " is missing (scripts/setup.sh installs gnome-keyring, libsecret-tools, dbus)")

    root = tempfile.mkdtemp(prefix="twk-keyring-")
    env = dict(os.environ)
    # The daemon keeps its keyrings under this home, never the user's.
    env["HOME"] = os.path.join(root, "home")
    env["XDG_DATA_HOME"] = os.path.join(root, "home", "share")
    env["XDG_CONFIG_HOME"] = os.path.join(root, "home", "config")
    env["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[name], mode=0o700)
    steps_home = os.path.join(root, "steps")
    os.makedirs(steps_home, mode=0o700)
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--unlock", "--foreground", "--components=secrets"],
                              env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        daemon.stdin.write(b"twk-test-password")
        daemon.stdin.close()
        deadline = time.monotonic() + CEILING
        while not has_owner(env):
            if daemon.poll() is not None:
                fail("gnome-keyring-daemon ended with %s" % daemon.returncode)
            if time.monotonic() > deadline:
                fail("the keyring did not take org.freedesktop.secrets")
            time.sleep(0.05)

        step_env = dict(env, TWK_KEYRING_STEP_HOME=steps_home)

        def step(name):
            code, output = run([program, "--gtest_filter=SessionKeyringStep." + name], step_env, name)
            if code != 0 or "[  PASSED  ] 1 test" not in output:
                print(output, flush=True)
                fail("step " + name)
            print("ok: " + name, flush=True)

        def items():
            code, output = run(["secret-tool", "search", "--all", "application", "Tarnwick"], env, "search")
            return output.count("attribute.application = Tarnwick") if code == 0 else 0

        step("SignInKeepsTheKeyInTheKeyring")
        if items() != 1:
            fail("secret-tool finds the session key after the sign-in")
        if any("session.key" in files for _, _, files in os.walk(root)):
            fail("no session.key file is written beside the keyring")
        step("ALaterProcessReadsTheSession")
        step("WithoutABusTheKeyFileServes")
        step("AKeyFileMovesIntoTheKeyring")
        if items() != 1:
            fail("the moved key replaces the item: one item in the keyring")
        code, output = run(["secret-tool", "clear", "application", "Tarnwick"], env, "clear")
        if code != 0 or items() != 0:
            fail("secret-tool clear removes the item: " + output)
        step("WithoutTheItemTheSessionDoesNotOpen")
        print("all keyring steps passed", flush=True)
    finally:
        if daemon.poll() is None:
            daemon.terminate()
            try:
                daemon.wait(timeout=CEILING)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
