# Ends the way its param mode=M says: none (exit 0, no OBJ), vonly (an OBJ with only
# "v" lines), error ("TWK:error bad", exit 0), exit4, sleep.
import sys
import time

args = sys.argv[1:]
out = args[args.index("--out") + 1]
mode = [a.split("=", 1)[1] for a in args if a.startswith("mode=")][0]
if mode == "vonly":
    with open(out, "w") as f:
        f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\n")
elif mode == "error":
    print("TWK:error bad", flush=True)
elif mode == "exit4":
    sys.exit(4)
elif mode == "sleep":
    time.sleep(300)
