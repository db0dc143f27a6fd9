"""The graph's Blender node inside Blender, run by Tarnwick:

    blender --background --factory-startup --python-exit-code 3 \
        --python twk_blender_job.py -- --in IN.obj --blend OUT.blend [--glb OUT.glb]

Imports the OBJ into an empty scene, saves it as OUT.blend and, when --glb is
given, exports the scene as a binary glTF too.

Protocol: success prints "TWK:result <blend>"; any failure prints one
"TWK:error <reason>" line and exits with 1.  Uses only operators that Blender
3.4 and the 4.x and 5.x lines all have.
"""

import os
import sys


class JobError(Exception):
    pass


def fail(reason):
    text = str(reason).replace("\r", " ").replace("\n", " ").strip() or "Blender job failed"
    print("TWK:error " + text, flush=True)
    sys.exit(1)


def parse_args(argv):
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    options = {"in": None, "blend": None, "glb": None}
    i = 0
    while i < len(args):
        name = args[i]
        if not name.startswith("--") or name[2:] not in options:
            raise JobError("unknown option '%s'" % name)
        if i + 1 >= len(args):
            raise JobError("missing value for %s" % name)
        options[name[2:]] = args[i + 1]
        i += 2
    for required in ("in", "blend"):
        if not options[required]:
            raise JobError("--%s is required" % required)
    return options


def finished(outcome, what):
    if "FINISHED" not in outcome:
        raise JobError("%s failed" % what)


def main(argv):
    options = parse_args(argv)
    source, blend, glb = options["in"], options["blend"], options["glb"]
    if not os.path.isfile(source):
        raise JobError("input not found: " + source)
    try:
        import bpy
    except ImportError:
        raise JobError("this script runs inside Blender")
    finished(bpy.ops.wm.read_factory_settings(use_empty=True), "resetting the scene")
    finished(bpy.ops.wm.obj_import(filepath=source), "OBJ import")
    finished(bpy.ops.wm.save_as_mainfile(filepath=blend), "saving " + blend)
    if not os.path.exists(blend):
        raise JobError("Blender wrote no file to " + blend)
    if glb:
        finished(bpy.ops.export_scene.gltf(filepath=glb, export_format="GLB"), "glTF export")
    print("TWK:result " + blend, flush=True)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except SystemExit:
        raise
    except JobError as e:
        fail(e)
    except BaseException as e:  # anything Blender raises ends the run with one error line
        fail("%s: %s" % (type(e).__name__, e))
