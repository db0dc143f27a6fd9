"""Helpers for scripts that Tarnwick runs as outside tools.

Tarnwick reads the script's standard output (and standard error) line by line.
Lines starting with "TWK:progress ", "TWK:result " or "TWK:error " are protocol
lines; every other line shows up in the log.  This folder also marks where the
bundled scripts live: Tarnwick looks for it beside its programs.

A graph's Python node runs a script as

    python -I -B script.py --out OUT.obj --param a=0.000000 --param b=0.000000 [--param key=value ...]

isolated (its own folder is searched last, after the standard library and the installed
packages, so a helper module beside it needs a name of its own), with the environment
variable TWK_SDK naming this folder, so a script starts with

    import os, sys
    sys.path.insert(0, os.environ["TWK_SDK"])
    import twk_sdk

    out, params = twk_sdk.parse_args()
    length = twk_sdk.number(params, "length", 12.0)
    twk_sdk.write_obj(out, [{"name": "post", "material": "wood",
                             "positions": [(0, 0, 0), (1, 0, 0), (0, 1, 0)], "faces": [(0, 1, 2)]}])

and the node reads the meshes back from OUT.obj (metres, +Y up).
"""

import math
import os
import sys

__all__ = ["progress", "result", "error", "log", "parse_args", "number", "write_obj", "ArgumentError"]


def _line(text):
    # One protocol line must stay one line.
    return str(text).replace("\r", " ").replace("\n", " ")


def progress(fraction, message=""):
    """Report progress: fraction from 0 to 1 and a short message."""
    print("TWK:progress %r %s" % (float(fraction), _line(message)), flush=True)


def result(text):
    """Report the result (the last one written counts)."""
    print("TWK:result " + _line(text), flush=True)


def error(text):
    """Report a failure (the first one written counts)."""
    print("TWK:error " + _line(text), flush=True)


def log(text):
    """Write a plain log line."""
    print(_line(text), flush=True)


class ArgumentError(ValueError):
    """The command line is not what the Python node passes."""


def parse_args(argv=None):
    """Read "--out PATH" and every "--param key=value" of the command line
    (sys.argv[1:] when argv is None).  Returns (out, params): the output path
    and a dict of the parameter texts, a later key replacing an earlier one.
    Raises ArgumentError for anything else or a missing --out."""
    args = sys.argv[1:] if argv is None else list(argv)
    out = None
    params = {}
    i = 0
    while i < len(args):
        name = args[i]
        if name not in ("--out", "--param"):
            raise ArgumentError("unknown argument '%s'" % name)
        if i + 1 >= len(args):
            raise ArgumentError("missing value for %s" % name)
        value = args[i + 1]
        if name == "--out":
            out = value
        else:
            key, sep, text = value.partition("=")
            if not sep:
                raise ArgumentError("--param needs key=value, got '%s'" % value)
            params[key] = text
        i += 2
    if not out:
        raise ArgumentError("--out is required")
    return out, params


def number(params, key, default):
    """The parameter `key` as a finite float, or `default` when it is missing;
    raises ArgumentError when it is not a finite number."""
    if key not in params:
        return float(default)
    try:
        value = float(params[key])
    except ValueError:
        raise ArgumentError("%s must be a number, got '%s'" % (key, params[key]))
    if not math.isfinite(value):
        raise ArgumentError("%s must be a finite number" % key)
    return value


def _name(text, fallback):
    # A group or material name is one word on its OBJ line.
    text = "".join(c if c.isprintable() and not c.isspace() else "_" for c in str(text))
    return text or fallback


def write_obj(path, meshes):
    """Write meshes as a Wavefront OBJ file to `path` (the --out path).
    Each mesh is a dict with "positions" (a list of (x, y, z)), "faces" (a list
    of index tuples into its own positions, 0-based, three or more each) and
    optionally "name" and "material" (a row of the export palette such as
    "wood" or "metal").  Raises ValueError for an index out of range."""
    lines = []
    base = 1
    for n, mesh in enumerate(meshes):
        positions = list(mesh.get("positions", ()))
        faces = list(mesh.get("faces", ()))
        lines.append("g " + _name(mesh.get("name"), "mesh%d" % n))
        lines.append("usemtl " + _name(mesh.get("material"), "default"))
        for x, y, z in positions:
            lines.append("v %r %r %r" % (float(x), float(y), float(z)))
        for face in faces:
            if len(face) < 3 or any(not 0 <= int(i) < len(positions) for i in face):
                raise ValueError("face %r of mesh %d is out of range" % (tuple(face), n))
            lines.append("f " + " ".join(str(int(i) + base) for i in face))
        base += len(positions)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("# written by twk_sdk\n" + "\n".join(lines) + "\n")
