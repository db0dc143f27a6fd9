# Writes "<its pid> <its child's pid>" to the file of its param pids=P, then waits
# 60 s beside a child "sleep 100000"; only a run nobody stopped writes P + ".done".
# The child outlives any wait of a test, so only a kill ends it.
import os
import subprocess
import sys
import time

pids = [a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("pids=")][0]
child = subprocess.Popen(["sleep", "100000"])
with open(pids + ".part", "w") as f:
    f.write("%d %d\n" % (os.getpid(), child.pid))
os.rename(pids + ".part", pids)
time.sleep(60)
open(pids + ".done", "w").close()
