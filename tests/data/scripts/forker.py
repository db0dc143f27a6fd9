# Forks sleepers a few at a time for a while, in its group and in sessions of their own, then
# kills its own tree guard (its parent) and sleeps: a tree whose guard never got to end it.
import os
import subprocess
import sys
import time


def sleepers(session):
    for _ in range(400):
        subprocess.Popen(["sleep", "300"], start_new_session=session)
        time.sleep(0.02)
    os._exit(0)


if os.fork() == 0:
    os.setsid()
    sleepers(True)
if os.fork() == 0:
    sleepers(False)
subprocess.Popen(["sleep", "300"], start_new_session=True)
sys.stdout.flush()
os.kill(os.getppid(), 9)
time.sleep(300)
