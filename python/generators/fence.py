"""Sample generator for the graph's Python node: a fence of posts and two rails.

Parameters (--param key=value):
    length  fence length in metres along x (default 12, at least 0.5)
    posts   number of posts (default 7, 2 to 200)
    height  post height in metres (default 1.2, at least 0.3)

The fence stands on y = 0, centred on the origin; posts and rails use the
"wood" material.  Like any script it runs only once it has been approved
("Tarnwick.CLI trust fence.py" or the node editor's trust button).
"""

import os
import sys

sys.path.insert(0, os.environ.get("TWK_SDK", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))
import twk_sdk  # noqa: E402

# The corners of a unit box and its six quads, outward-facing.
CORNERS = [(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
QUADS = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]


def box(name, lo, hi):
    positions = [tuple(lo[i] + c[i] * (hi[i] - lo[i]) for i in range(3)) for c in CORNERS]
    return {"name": name, "material": "wood", "positions": positions, "faces": QUADS}


def fence(length, posts, height):
    post = 0.12
    half = length / 2.0
    meshes = []
    for i in range(posts):
        x = -half + length * i / (posts - 1)
        meshes.append(box("post%d" % i, (x - post / 2, 0.0, -post / 2), (x + post / 2, height, post / 2)))
    for n, y in enumerate((0.35 * height, 0.8 * height)):
        meshes.append(box("rail%d" % n, (-half, y, post / 2), (half, y + 0.1, post / 2 + 0.04)))
    return meshes


def main():
    out, params = twk_sdk.parse_args()
    length = max(0.5, twk_sdk.number(params, "length", 12.0))
    posts = int(min(200.0, max(2.0, twk_sdk.number(params, "posts", 7.0))))
    height = max(0.3, twk_sdk.number(params, "height", 1.2))
    twk_sdk.progress(0.5, "building %d posts over %g m" % (posts, length))
    twk_sdk.write_obj(out, fence(length, posts, height))
    twk_sdk.result(out)


if __name__ == "__main__":
    try:
        main()
    except (twk_sdk.ArgumentError, ValueError, OSError) as e:
        twk_sdk.error(e)
        sys.exit(1)
