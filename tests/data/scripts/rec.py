# Records how the Python node started it into the file of its param rec=R (JSON): its
# arguments, folders, flags and its own name as it sees them; then
# hands back one triangle through the SDK and prints a progress and a log line.
import json
import os
import sys

own_folder = sys.path[0]  # where a neighbour module is looked for first
sys.path.insert(0, os.environ["TWK_SDK"])
import twk_sdk  # noqa: E402

out, params = twk_sdk.parse_args()
with open(params["rec"], "w") as f:
    json.dump({"argv": sys.argv[1:], "cwd": os.getcwd(), "sdk": os.environ["TWK_SDK"],
               "dont_write_bytecode": sys.flags.dont_write_bytecode,
               "out_dir_mode": "%o" % (os.stat(os.path.dirname(out)).st_mode & 0o7777),
               "file": __file__, "argv0": sys.argv[0], "path0": own_folder}, f)
twk_sdk.write_obj(out, [{"name": "tri", "material": "metal",
                         "positions": [(0, 0, 0), (1, 0, 0), (0, 1, 0)], "faces": [(0, 1, 2)]}])
print("TWK:progress 0.5 half", flush=True)
print("hello", flush=True)
