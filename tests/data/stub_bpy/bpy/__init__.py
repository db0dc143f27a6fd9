"""Test stand-in for Blender's bpy module: every bpy.ops call is recorded as one JSON
line in the file named by TWK_STUB_BPY_LOG, export calls write their filepath, and
every call reports {'FINISHED'}."""

import json
import os

_WRITERS = {"export_scene.fbx", "export_scene.gltf", "wm.obj_export", "wm.save_as_mainfile"}


class _Operator:
    def __init__(self, name):
        self._name = name

    def __call__(self, **kwargs):
        with open(os.environ["TWK_STUB_BPY_LOG"], "a") as log:
            log.write(json.dumps({"op": self._name, "args": kwargs}, sort_keys=True) + "\n")
        if self._name in _WRITERS:
            with open(kwargs["filepath"], "w") as out:
                out.write("stub output\n")
        return {"FINISHED"}


class _Group:
    def __init__(self, name):
        self._name = name

    def __getattr__(self, name):
        return _Operator(self._name + "." + name)


class _Ops:
    def __getattr__(self, name):
        return _Group(name)


ops = _Ops()


class app:
    version = (4, 2, 0)
