# Records how the Python node started it into the file of its param rec=R (JSON): its
# arguments, folders, flags, streams and its own name as it sees them; then
# hands back one triangle through the SDK and prints a progress and a log line.
import json
import os
import sys

path = list(sys.path)  # where modules are looked for, before the SDK joins
sys.path.insert(0, os.environ["TWK_SDK"])
import twk_sdk  # noqa: E402

out, params = twk_sdk.parse_args()
with open(params["rec"], "w") as f:
    json.dump({"argv": sys.argv[1:], "cwd": os.getcwd(), "sdk": os.environ["TWK_SDK"],
               "dont_write_bytecode": sys.flags.dont_write_bytecode,
               "out_dir_mode": "%o" % (os.stat(os.path.dirname(out)).st_mode & 0o7777),
               "file": __file__, "argv0": sys.argv[0], "path": path,
               "stdout": [sys.stdout.encoding, sys.stdout.errors, sys.stdout.write_through]}, f)
twk_sdk.write_obj(out, [{"name": "tri", "material": "metal",
                         "positions": [(0, 0, 0), (1, 0, 0), (0, 1, 0)], "faces": [(0, 1, 2)]}])
print("TWK:progress 0.5 half", flush=True)
print("hello", flush=True)
