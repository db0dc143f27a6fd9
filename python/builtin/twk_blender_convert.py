"""Model conversion inside Blender, run by Tarnwick:

    blender --background --factory-startup --disable-autoexec --python-exit-code 3 \
        --python twk_blender_convert.py -- --in IN --out OUT [--engine ID] [--embed-textures 1|0]

The kinds follow the file extensions:
    read:  .fbx, .glb, .gltf, .obj, .blend
    write: .fbx, .glb, .gltf (with its .bin and textures beside it), .obj, .blend

A .blend input is opened without its UI and with its stored scripts switched off;
every other input is imported into an empty scene.

--engine changes only an FBX export (the other writers have one convention):
    generic  Blender's FBX defaults: -Z forward, Y up, scale 1, no scale applied
    unity    -Z forward, Y up, scale applied to everything (FBX_SCALE_ALL), so
             objects arrive at scale 1 instead of 100
    unreal   X forward, Z up, unit scale written so Unreal reads centimetres
    godot    -Z forward, Y up, FBX_SCALE_ALL
    fs25     -Z forward, Y up, FBX_SCALE_ALL (the GIANTS tools read Y-up metres)
--embed-textures 1 copies the textures into the FBX file (path_mode COPY with
embedded textures); 0 (the default) keeps references to the texture files.

Protocol: success prints "TWK:result <out>"; any failure prints one
"TWK:error <reason>" line and exits with 1.  Uses only operators that Blender
3.4 and the 4.x and 5.x lines all have.
"""

import os
import sys

ENGINES = {
    "generic": {"axis_forward": "-Z", "axis_up": "Y", "apply_scale_options": "FBX_SCALE_NONE"},
    "unity": {"axis_forward": "-Z", "axis_up": "Y", "apply_scale_options": "FBX_SCALE_ALL"},
    "unreal": {"axis_forward": "X", "axis_up": "Z", "apply_scale_options": "FBX_SCALE_NONE"},
    "godot": {"axis_forward": "-Z", "axis_up": "Y", "apply_scale_options": "FBX_SCALE_ALL"},
    "fs25": {"axis_forward": "-Z", "axis_up": "Y", "apply_scale_options": "FBX_SCALE_ALL"},
}

IMPORTS = ("fbx", "glb", "gltf", "obj", "blend")
EXPORTS = ("fbx", "glb", "gltf", "obj", "blend")


class ConvertError(Exception):
    pass


def fail(reason):
    text = str(reason).replace("\r", " ").replace("\n", " ").strip() or "conversion failed"
    print("TWK:error " + text, flush=True)
    sys.exit(1)


def parse_args(argv):
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    options = {"in": None, "out": None, "engine": "generic", "embed-textures": "0"}
    i = 0
    while i < len(args):
        name = args[i]
        if not name.startswith("--") or name[2:] not in options:
            raise ConvertError("unknown option '%s'" % name)
        if i + 1 >= len(args):
            raise ConvertError("missing value for %s" % name)
        options[name[2:]] = args[i + 1]
        i += 2
    for required in ("in", "out"):
        if not options[required]:
            raise ConvertError("--%s is required" % required)
    if options["engine"] not in ENGINES:
        raise ConvertError("unknown engine '%s'" % options["engine"])
    if options["embed-textures"] not in ("0", "1"):
        raise ConvertError("--embed-textures must be 1 or 0")
    return options


def extension(path):
    return os.path.splitext(path)[1][1:].lower()


def finished(outcome, what):
    if "FINISHED" not in outcome:
        raise ConvertError("%s failed" % what)


def load(bpy, path):
    kind = extension(path)
    if kind == "blend":
        # No UI and no scripts stored in the file: opening a scene must not run code.
        finished(bpy.ops.wm.open_mainfile(filepath=path, load_ui=False, use_scripts=False), "opening " + path)
        return
    finished(bpy.ops.wm.read_factory_settings(use_empty=True), "resetting the scene")
    if kind == "fbx":
        finished(bpy.ops.import_scene.fbx(filepath=path), "FBX import")
    elif kind in ("glb", "gltf"):
        finished(bpy.ops.import_scene.gltf(filepath=path), "glTF import")
    elif kind == "obj":
        finished(bpy.ops.wm.obj_import(filepath=path), "OBJ import")


def save(bpy, path, engine, embed):
    kind = extension(path)
    if kind == "fbx":
        settings = dict(ENGINES[engine])
        finished(bpy.ops.export_scene.fbx(
            filepath=path,
            global_scale=1.0,
            apply_unit_scale=True,
            path_mode="COPY" if embed else "AUTO",
            embed_textures=embed,
            **settings), "FBX export")
    elif kind in ("glb", "gltf"):
        finished(bpy.ops.export_scene.gltf(
            filepath=path, export_format="GLB" if kind == "glb" else "GLTF_SEPARATE"), "glTF export")
    elif kind == "obj":
        finished(bpy.ops.wm.obj_export(filepath=path), "OBJ export")
    elif kind == "blend":
        finished(bpy.ops.wm.save_as_mainfile(filepath=path), "saving " + path)


def main(argv):
    options = parse_args(argv)
    source, target = options["in"], options["out"]
    if extension(source) not in IMPORTS:
        raise ConvertError("cannot read '%s' files" % extension(source))
    if extension(target) not in EXPORTS:
        raise ConvertError("cannot write '%s' files" % extension(target))
    if not os.path.isfile(source):
        raise ConvertError("input not found: " + source)
    try:
        import bpy
    except ImportError:
        raise ConvertError("this script runs inside Blender")
    load(bpy, source)
    save(bpy, target, options["engine"], options["embed-textures"] == "1")
    if not os.path.exists(target):
        raise ConvertError("Blender wrote no output to " + target)
    print("TWK:result " + target, flush=True)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except SystemExit:
        raise
    except ConvertError as e:
        fail(e)
    except BaseException as e:  # anything Blender raises ends the run with one error line
        fail("%s: %s" % (type(e).__name__, e))
