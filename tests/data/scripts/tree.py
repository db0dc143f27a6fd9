# Starts one child in a new session and one in a process group of its own, writes
# "<own pid> <session child> <group child>" to the file of its param pids=P (whole, by a
# rename), then sleeps: a tree that a group kill alone does not end.
import os
import subprocess
import sys
import time

args = sys.argv[1:]
pids = [a.split("=", 1)[1] for a in args if a.startswith("pids=")][0]
session = subprocess.Popen(["sleep", "1000"], start_new_session=True)
group = subprocess.Popen(["sleep", "1000"], preexec_fn=os.setpgrp)
with open(pids + ".part", "w") as f:
    f.write("%d %d %d\n" % (os.getpid(), session.pid, group.pid))
os.rename(pids + ".part", pids)
time.sleep(1000)
