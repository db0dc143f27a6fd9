# Writes "<its pid> <its child's pid>" to the file of its param pids=P, then waits
# 3000 s beside a child "sleep 100000"; only a run nobody stopped writes P + ".done".
# Both outlive any wait of a test (a ceiling of 120 s times the time scale), so only a
# kill ends them: a caller that waited for the script instead hangs, and its test fails.
import os
import subprocess
import sys
import time

pids = [a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("pids=")][0]
child = subprocess.Popen(["sleep", "100000"])
with open(pids + ".part", "w") as f:
    f.write("%d %d\n" % (os.getpid(), child.pid))
os.rename(pids + ".part", pids)
time.sleep(3000)
open(pids + ".done", "w").close()
