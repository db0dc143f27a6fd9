"""Builds a Farming Simulator 25 .i3d from a .glb inside Blender, with the GIANTS Blender I3D
exporter add-on.

Tarnwick runs it as:
    blender --background --factory-startup --python-exit-code 3 --python twk_blender_i3d.py \
        -- --in model.glb --out item.i3d

Only the arguments after "--" are read. Progress and failures are reported with the worker line
protocol ("TWK:progress <fraction> <text>", "TWK:result <path>", "TWK:error <reason>"); a failure
also ends the script with a non-zero exit code.
"""

import argparse
import os
import sys

ADDON_WORD = "i3d"


def emit(line):
    print(line, flush=True)


def fail(reason):
    emit("TWK:error " + reason)
    sys.exit(1)


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        fail("bad arguments: " + message)


def parse_args(argv):
    script_args = argv[argv.index("--") + 1:] if "--" in argv else []
    parser = _Parser(prog="twk_blender_i3d.py", add_help=False)
    parser.add_argument("--in", dest="input", required=True)
    parser.add_argument("--out", dest="output", required=True)
    return parser.parse_args(script_args)


def _find_dirs_containing(root, word, depth, found):
    """Folders below root whose lower-cased name holds word; a match is not descended."""
    if depth < 0 or not os.path.isdir(root):
        return
    try:
        entries = list(os.scandir(root))
    except OSError:
        return
    for entry in entries:
        try:
            if not entry.is_dir():
                continue
        except OSError:
            continue
        if word in entry.name.lower():
            found.append(entry.path)
        else:
            _find_dirs_containing(entry.path, word, depth - 1, found)


def _config_dir():
    for name in ("APPDATA", "XDG_CONFIG_HOME"):
        value = os.environ.get(name, "")
        if value and os.path.isabs(value):
            return value
    home = os.path.expanduser("~")
    return os.path.join(home, ".config") if os.path.isabs(home) else ""


def find_exporter_addon():
    """The add-on folder, searched where Tarnwick looks for it: the user's Blender
    configuration first, then the system-wide Blender folder."""
    found = []
    config = _config_dir()
    if config:
        _find_dirs_containing(os.path.join(config, "blender"), ADDON_WORD, 4, found)
    _find_dirs_containing("/usr/share/blender", ADDON_WORD, 5, found)
    for folder in found:
        if os.path.isfile(os.path.join(folder, "__init__.py")):
            return folder
        # an unpacked download may hold the add-on package one level down
        try:
            for entry in sorted(os.scandir(folder), key=lambda e: e.name):
                if entry.is_dir() and os.path.isfile(os.path.join(entry.path, "__init__.py")):
                    return entry.path
        except OSError:
            continue
    return ""


def enable_addon(folder):
    # --factory-startup leaves user add-ons off, so the exporter is switched on here.
    import addon_utils

    parent, module = os.path.split(os.path.normpath(folder))
    if parent not in sys.path:
        sys.path.insert(0, parent)
    try:
        mod = addon_utils.enable(module, default_set=True, persistent=False)
    except Exception as exc:  # the add-on's own import errors
        fail("cannot enable the GIANTS exporter add-on %s: %s" % (module, exc))
    if mod is None:
        fail("cannot enable the GIANTS exporter add-on " + module)
    return module


def clear_scene(bpy):
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)


def import_glb(bpy, path):
    # The importer keeps nodes without meshes as empties and keeps every node's name, which the
    # item XML's i3dMappings rely on.
    result = bpy.ops.import_scene.gltf(filepath=path)
    if "FINISHED" not in result:
        fail("glTF import failed: " + path)


def export_operators(bpy):
    """Export operators that the I3D add-on registered, the ones taking a file path first."""
    ops = []
    for ns_name in dir(bpy.ops):
        if ADDON_WORD not in ns_name.lower():
            continue
        namespace = getattr(bpy.ops, ns_name)
        for op_name in dir(namespace):
            if "export" in op_name.lower():
                ops.append(getattr(namespace, op_name))

    def takes_path(op):
        try:
            return "filepath" in op.get_rna_type().properties.keys()
        except Exception:
            return False

    return sorted(ops, key=lambda op: 0 if takes_path(op) else 1), takes_path


def point_settings_at(bpy, output):
    """Sets the add-on's scene settings that hold the export file, for exporters that read the
    target from there instead of an operator argument."""
    scene = bpy.context.scene
    for attr in dir(scene):
        if ADDON_WORD not in attr.lower():
            continue
        settings = getattr(scene, attr, None)
        rna = getattr(settings, "bl_rna", None)
        if rna is None:
            continue
        for prop in rna.properties:
            ident = prop.identifier.lower()
            if prop.type == "STRING" and ("file" in ident or "path" in ident):
                try:
                    setattr(settings, prop.identifier, output)
                except Exception:
                    pass


def identity(path):
    """What stands at path, enough to tell whether an export wrote it; None when nothing."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def export_i3d(bpy, output):
    ops, takes_path = export_operators(bpy)
    if not ops:
        fail("the GIANTS exporter add-on registered no export operator")
    point_settings_at(bpy, output)
    reasons = []
    for op in ops:
        # An .i3d left from an earlier run does not count as this operator's output.
        before = identity(output)
        try:
            result = op(filepath=output) if takes_path(op) else op()
        except Exception as exc:
            reasons.append(str(exc).strip().splitlines()[-1] if str(exc).strip() else type(exc).__name__)
            continue
        after = identity(output)
        if "FINISHED" in result and after is not None and after != before:
            return
        reasons.append("%s returned %s" % (op.idname_py(), ", ".join(sorted(result))))
    fail("GIANTS export failed: " + "; ".join(reasons))


def main(argv):
    args = parse_args(argv)
    source = os.path.abspath(args.input)
    output = os.path.abspath(args.output)
    if not os.path.isfile(source):
        fail("input not found: " + args.input)
    try:
        import bpy
    except ImportError:
        fail("Blender's Python module (bpy) is not available; run this script inside Blender")

    folder = find_exporter_addon()
    if not folder:
        fail("GIANTS Blender I3D exporter add-on not found")
    emit("TWK:progress 0.1 enabling " + os.path.basename(folder))
    enable_addon(folder)

    emit("TWK:progress 0.3 importing " + os.path.basename(source))
    clear_scene(bpy)
    import_glb(bpy, source)

    emit("TWK:progress 0.6 exporting " + os.path.basename(output))
    os.makedirs(os.path.dirname(output), exist_ok=True)
    export_i3d(bpy, output)
    emit("TWK:progress 1 done")
    emit("TWK:result " + output)


if __name__ == "__main__":
    main(sys.argv)
