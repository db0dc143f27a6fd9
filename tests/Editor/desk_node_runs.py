#!/usr/bin/env python3
"""Graph runs, graph files and the trust button of the node editor in the panel
host under the desktop test aids. Run under tests/tools/with_xvfb.sh:

    desk_node_runs.py HOST

Each case gets a fresh folder. How long a run takes is the machine's affair: the
host's test action "await" holds a frame until the run's, the save's and the
graph reads' tasks have ended, so the frames dumped after it show the result
whatever the machine's speed."""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from desk_aids import check, finish, load_json, shots  # noqa: E402
import desk_aids  # noqa: E402

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import report  # noqa: E402  (the benchmark's row of a large graph)

HOST = os.path.abspath(sys.argv[1])
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
SCRIPTS = os.path.join(DATA, "scripts")


def run(tmp, args, env, script=None):
    full = {"APPDATA": os.path.join(tmp, "appdata"), "TMPDIR": os.path.join(tmp, "tmp"),
            "TWK_PYTHON": sys.executable}
    os.makedirs(full["TMPDIR"], exist_ok=True)
    full.update(env)
    return desk_aids.run(HOST, ["node-editor"] + args, full, script, tmp)


def editor(folder, frame):
    return load_json(folder, frame)["state"]["node-editor"]


def fresh(root, name):
    path = os.path.join(root, name)
    os.makedirs(path)
    return path


def in_order(lines, expected):
    at = 0
    for e in expected:
        try:
            at = lines.index(e, at) + 1
        except ValueError:
            return False
    return True


def case_export_runs(root):
    t = fresh(root, "runs")
    out_dir = os.path.join(t, "out")
    box = os.path.join(out_dir, "box.obj")
    with open(os.path.join(t, "g.twkgraph"), "w") as f:
        f.write("TWKGRAPH 1\nnode 1 geo.cube 0 0\nparam 1 sx 2 \nparam 1 sy 2 \nparam 1 sz 2 \n"
                "node 2 geo.export 300 0\nparam 2 folder 0 %s\nparam 2 name 0 box\nparam 2 overwrite 1 \n"
                "link 1 0 2 0\n" % out_dir)
    env = shots(t, [50, 110], 120)
    env["TWK_FRAME_LOG"] = os.path.join(t, "frames.txt")
    calls = ["--call", "2:open:" + os.path.join(t, "g.twkgraph"), "--call", "2:await", "--call", "3:run",
             "--call", "45:await",
             "--call", "60:run", "--call", "105:await"]
    # Once the second result is in, the inspector's button beside the file reveals it.
    rc, out, err = run(t, calls, env, "113 clickitem Node Editor/Open folder\n")
    check(rc == 0, "the run case exits 0 (%d: %s)" % (rc, err))
    lines = out.splitlines()
    check(in_order(lines, ["hook:log exported 2 file(s) to " + out_dir, "hook:log Graph: Finished (0 node(s) from cache)",
                           "hook:log Created: " + box, "hook:log Graph: Finished (1 node(s) from cache)"]),
          "the run lines in order: %s" % lines)
    check("hook:openPath " + box in lines, "Open folder hands the file to the shell: %s" % lines)
    check(not any(l.startswith("hook:showMeshes") for l in lines), "the cube feeds the export: nothing shown")
    shots_dir = env["TWK_SHOT_DIR"]
    first, second = editor(shots_dir, 50), editor(shots_dir, 110)
    check(first["status"] == "Finished (0 node(s) from cache), created 1 file(s)", "frame 50: %r" % first["status"])
    check(second["status"] == "Finished (1 node(s) from cache), created 1 file(s)", "frame 110: %r" % second["status"])
    for state in (first, second):
        check(state["createdFiles"] == [box], "createdFiles: %s" % state["createdFiles"])
        check(not state["running"] and state["hasResult"], "the result is shown")
    check([r["status"] for r in second["lastResult"]] == ["cached", "ok"], "cube cached, export ran: %s" %
          second["lastResult"])
    with open(box) as f:
        check(any(l.startswith("v ") for l in f), "box.obj has vertices")
    with open(env["TWK_FRAME_LOG"]) as f:
        rows = [l.split() for l in f.read().splitlines()]
    check([int(r[0]) for r in rows] == list(range(121)) and all(len(r) == 3 for r in rows),
          "the frame log has lines 0..120 of three fields (%d lines)" % len(rows))
    check(all(float(r[1]) > 0 for r in rows), "every frame's time is positive")
    times = [float(r[2]) for r in rows]
    check(all(b > a for a, b in zip(times, times[1:])), "the times since the start grow")


def case_files(root):
    t = fresh(root, "files")
    with open(os.path.join(t, "f"), "w") as f:
        f.write("a file")
    fifo = os.path.join(t, "fifo")
    os.mkfifo(fifo)
    saved = os.path.join(t, "c.twkgraph")
    under = os.path.join(t, "f", "x.twkgraph")
    env = shots(t, [4, 6, 9], 10)
    calls = ["--call", "2:example:1", "--call", "3:save:" + saved, "--call", "4:await", "--call", "5:save:" + under,
             "--call", "6:await", "--call", "8:load:" + fifo, "--call", "8:await"]
    rc, out, err = run(t, calls, env)
    check(rc == 0, "the files case exits 0 on its exit frame (%d: %s)" % (rc, err))
    shots_dir = env["TWK_SHOT_DIR"]
    check(editor(shots_dir, 4)["status"] == "Saved " + saved, "save: %r" % editor(shots_dir, 4)["status"])
    with open(saved) as f:
        lines = f.read().splitlines()
    check(lines[0] == "TWKGRAPH 1", "the header")
    check([l.split()[2] for l in lines if l.startswith("node ")] ==
          ["mat.noise", "mat.gradient", "mat.map", "mat.normal", "mat.output", "mat.output"], "the node types")
    check("param 1 resolution 1024 " in lines, "the resolution line with its trailing blank")
    check([l[5:] for l in lines if l.startswith("link ")] == ["1 0 2 0", "1 0 3 0", "3 0 4 0", "2 0 5 0", "4 0 6 0"],
          "the links")
    check(editor(shots_dir, 6)["status"] == "Cannot write " + under, "save under a file: %r" %
          editor(shots_dir, 6)["status"])
    loaded = editor(shots_dir, 9)
    check(loaded["status"] == "Cannot open " + fifo, "load of a FIFO: %r" % loaded["status"])
    check(loaded["undo"] == 0 and [l for l in loaded["graph"].splitlines() if l.startswith("node ")][0].split()[2] ==
          "mat.noise", "the graph stays")
    log = [l for l in out.splitlines() if l.startswith("hook:log")]
    check(log == ["hook:log Saved " + saved], "only the save is logged: %s" % log)


def case_checks_and_trust(root):
    t = fresh(root, "trust")
    script = os.path.join(t, "rec.py")
    with open(os.path.join(SCRIPTS, "rec.py")) as src, open(script, "w") as dst:
        dst.write(src.read())
    with open(os.path.join(t, "p.twkgraph"), "w") as f:
        f.write("TWKGRAPH 1\nnode 1 proc.python 0 0\nparam 1 script 0 %s\nparam 1 args 0 rec=%s\n"
                "node 2 geo.array 300 0\n" % (script, os.path.join(t, "rec.json")))
    env = shots(t, [3, 5, 12, 30], 30)
    # Without node 2's problem the run starts; the first refuses the script.
    with open(os.path.join(t, "q.twkgraph"), "w") as f:
        f.write("TWKGRAPH 1\nnode 1 proc.python 0 0\nparam 1 script 0 %s\nparam 1 args 0 rec=%s\n"
                "param 1 timeout 60 \n" % (script, os.path.join(t, "rec.json")))
    calls = ["--call", "2:open:" + os.path.join(t, "p.twkgraph"), "--call", "2:await", "--call", "2:validate",
             "--call", "4:run", "--call", "6:open:" + os.path.join(t, "q.twkgraph"), "--call", "6:await",
             "--call", "6:select:1", "--call", "7:run",
             "--call", "10:await", "--call", "12:trust-selected", "--call", "14:run", "--call", "20:await"]
    rc, out, err = run(t, calls, env)
    check(rc == 0 and err == "", "the trust case exits 0 (%d: %r)" % (rc, err))
    shots_dir = env["TWK_SHOT_DIR"]
    problem = "Array (#2): input 'geometry' is not connected"
    check(editor(shots_dir, 3)["status"] == problem, "validate: %r" % editor(shots_dir, 3)["status"])
    check(editor(shots_dir, 5)["status"] == "Cannot run: " + problem, "run: %r" % editor(shots_dir, 5)["status"])
    refused = editor(shots_dir, 12)
    check(refused["lastResult"][0]["status"] == "failed" and
          refused["lastResult"][0]["message"] == "UNTRUSTED: " + script, "refused: %s" % refused["lastResult"])
    check(refused["status"] == "Trusted " + script, "trust-selected: %r" % refused["status"])
    done = editor(shots_dir, 30)
    check(done["lastResult"][0]["status"] == "ok", "the trusted script ran: %s" % done["lastResult"])
    check(done["status"] == "Finished (0 node(s) from cache), showing the result in the viewport",
          "status: %r" % done["status"])
    lines = out.splitlines()
    check(in_order(lines, ["hook:log Graph: " + problem, "hook:log Cannot run: " + problem,
                           "hook:log Graph: Finished with 1 error(s)", "hook:log Trusted " + script,
                           "hook:showMeshes 1 meshes 1 triangles"]), "the lines in order: %s" % lines)


def case_unseen_and_huge_graphs(root):
    """A file whose export node the canvas cannot show (id -1, far off) is refused, and so is a
    graph of 50,000 nodes; a run afterwards writes nothing the canvas does not show. A graph whose
    export lies a million units off each way is shown whole once fitted."""
    t = fresh(root, "unseen")
    with open(os.path.join(DATA, "graphs", "hidden_export.twkgraph")) as src:
        hidden = src.read()
    with open(os.path.join(t, "hidden.twkgraph"), "w") as f:
        f.write(hidden)
    keep = os.path.join(t, "graph_output", "keep.obj")
    os.makedirs(os.path.dirname(keep))
    with open(keep, "w") as f:
        f.write("# the user's own file\n")
    with open(os.path.join(t, "huge.twkgraph"), "w") as f:
        f.write("TWKGRAPH 1\n" + "".join("node %d number.const %d 0\n" % (i, i) for i in range(1, 50001)))
    far = os.path.join(t, "far.twkgraph")
    with open(far, "w") as f:
        f.write(hidden.replace("node -1 geo.export 3e+38 3e+38", "node 2 geo.export 1e+06 -1e+06")
                .replace("param -1 ", "param 2 ").replace("link 1 0 -1 0", "link 1 0 2 0"))
    env = shots(t, [5, 12, 17], 17)
    calls = ["--call", "2:new", "--call", "3:open:" + os.path.join(t, "hidden.twkgraph"), "--call", "3:await",
             "--call", "3:load:" + os.path.join(t, "hidden.twkgraph"), "--call", "3:await",
             "--call", "4:open:" + os.path.join(t, "huge.twkgraph"), "--call", "4:await", "--call", "6:run",
             "--call", "8:await", "--call", "13:open:" + far, "--call", "13:await"]
    rc, out, err = run(t, calls, env)
    check(rc == 0, "the unseen-node case exits 0 (%d: %s)" % (rc, err))
    check(err.splitlines() == ["open failed: node -1 cannot be shown: ids start at 1",
                               "open failed: graph too large for the editor (50000 nodes, limit 10000)"],
          "both opens refused: %r" % err)
    shots_dir = env["TWK_SHOT_DIR"]
    refused = editor(shots_dir, 5)
    check(refused["graph"] == "TWKGRAPH 1\n" and refused["status"] ==
          "Load failed: node -1 cannot be shown: ids start at 1", "the empty graph stays: %r" % refused["status"])
    done = editor(shots_dir, 12)
    check(done["status"] == "Finished (0 node(s) from cache)", "the run ran nothing: %r" % done["status"])
    with open(keep) as f:
        check(f.read() == "# the user's own file\n", "keep.obj is the user's still")
    check(os.listdir(os.path.dirname(keep)) == ["keep.obj"], "nothing else written")
    fitted = editor(shots_dir, 17)
    cx, cy, cw, ch = fitted["canvas"]  # x, y, width, height
    rects = {n["id"]: n["rect"] for n in fitted["nodes"]}
    check(sorted(rects) == [1, 2] and all(r and cx <= r[0] and cy <= r[1] and r[0] + r[2] <= cx + cw and
                                          r[1] + r[3] <= cy + ch and r[2] >= 4 for r in rects.values()),
          "the far export is in view once fitted: canvas %s, nodes %s" % (fitted["canvas"], rects))


def case_ten_thousand_nodes(root):
    """The benchmark's row of a graph of 10,000 nodes and 5,000 links opened on frame 2: it
    checks that every node is shown once the view is fitted, and its frame times are printed
    (the benchmark holds their targets; a test asserts no time)."""
    rows, notes = [], []
    ok = report.desk_graph_load_row(rows, HOST, SOURCE, fresh(root, "large"), False, notes)
    check(ok and rows and not rows[0][1].startswith("n/a"), "the graph loads, every node shown: %s %s" % (rows, notes))
    for figure, ours, _, ratio, _, _ in rows:
        print("%s: %s %s" % (figure.strip(), ours, ratio))


def write_hostile_graph(path):
    """As costly a graph as the editor takes: 10,000 geo.export nodes (its limit), each with a
    6 KB name, about 60 MB of the 64 MiB file cap."""
    name = "n" * 6000
    with open(path, "w") as f:
        f.write("TWKGRAPH 1\n")
        for i in range(1, 10001):
            f.write("node %d geo.export %d %d\nparam %d name 0 %s\n" % (i, i % 100 * 300, i // 100 * 200, i, name))


def print_frames(what, rows):
    times = [ms for _, ms, _ in rows]
    print("%s: %d frames, median %.1f ms, longest %.1f ms" % (what, len(times), statistics.median(times), max(times)))


def case_hostile_graph(root):
    """The 60 MB graph is read on a task. Held in its parse, the toolbar shows its progress and
    the graph shown stays; Cancel drops it. Then a load without a hold: the frames while it
    reads are printed with the frame that takes it and the ones after (a test asserts no time)."""
    t = fresh(root, "hostile")
    path = os.path.join(t, "hostile.twkgraph")
    write_hostile_graph(path)
    env = shots(t, [1, 4, 12], 12)
    env["TWK_FRAME_LOG"] = os.path.join(t, "held.txt")
    rc, out, err = run(t, ["--call", "2:hold-read:5000", "--call", "2:open:" + path], env,
                       "6 clickitem Node Editor/Cancel##read\n9 await tasks\n")
    check(rc == 0 and err == "", "the held read exits 0 (%d: %r)" % (rc, err))
    shots_dir = env["TWK_SHOT_DIR"]
    before, held, after = editor(shots_dir, 1), load_json(shots_dir, 4), editor(shots_dir, 12)
    texts = [x for w in held["windows"] for x in w["texts"]]
    check(any(x.startswith("Opening hostile.twkgraph") for x in texts), "the progress shows: %s" % texts[:40])
    reading = held["state"]["node-editor"]["read"]
    check(reading and reading["path"] == path, "the state names the read: %s" % reading)
    check(held["state"]["node-editor"]["graph"] == before["graph"], "the graph shown stays while it is read")
    check(after["graph"] == before["graph"] and after["read"] is None and after["status"] == before["status"],
          "Cancel drops the read: %r, %s" % (after["status"], after["read"]))
    print_frames("held in its parse, frames 2 to 9", [r for r in report.frame_log(env["TWK_FRAME_LOG"]) if 2 <= r[0] < 9])

    log = os.path.join(t, "load.txt")
    rc, out, err = run(t, ["--call", "2:load:" + path],
                       {"TWK_FRAME_LOG": log, "TWK_EXIT_AFTER_FRAME": "10", "TWK_FIXED_DT": "1"}, "3 await tasks\n")
    check(rc == 0 and "hook:log Loaded " + path in out.splitlines(), "the graph loads (%d: %r)" % (rc, err[-300:]))
    rows = report.frame_log(log)
    held = [i for i, r in enumerate(rows) if r[0] == 3][:-1]  # then frame 3 itself, once the sign holds
    check(held and [r[0] for r in rows if r[0] != 3] == [0, 1, 2, 4, 5, 6, 7, 8, 9, 10],
          "the frame log has every frame and the held ones: %s" % [r[0] for r in rows])
    if held:
        opened, taken = rows[held[0] - 1], rows[held[-1]]
        print("the frame that opens it: %.1f ms" % opened[1])
        print_frames("the frames while it is read, the last one taking it", [rows[i] for i in held])
        print("from the open to the graph taken: %.0f ms" % (taken[2] - opened[2] + opened[1]))
        print("the frames after: " + ", ".join("%.1f" % r[1] for r in rows[held[-1] + 1:]) + " ms")


def case_cache_budget(root):
    """Thirteen runs of noise into a gradient map at 4096 x 4096, each with another seed, under
    a cache budget of two runs' images: after each run the cache holds at most that much, and
    the host's resident memory is printed."""
    t = fresh(root, "cache")
    image = 4096 * 4096 * 4
    budget = 4 * image + 4096
    calls = ["--call", "2:cache-budget:%d" % budget]
    frame = 3
    for seed in range(1, 14):
        path = os.path.join(t, "seed%d.twkgraph" % seed)
        with open(path, "w") as f:
            f.write("TWKGRAPH 1\nnode 1 mat.noise 0 0\nparam 1 resolution 4096 \nparam 1 seed %d \n"
                    "node 2 mat.gradient 300 0\nlink 1 0 2 0\n" % seed)
        calls += ["--call", "%d:load:%s" % (frame, path), "--call", "%d:await" % frame, "--call", "%d:run" % (frame + 1),
                  "--call", "%d:await" % (frame + 2), "--call", "%d:memory" % (frame + 4)]
        frame += 5
    rc, out, err = run(t, calls, shots(t, [], frame + 1))
    check(rc == 0, "the cache case exits 0 (%d: %s)" % (rc, err))
    lines = out.splitlines()
    memory = [l for l in lines if l.startswith("memory: ")]
    finished = [l for l in lines if l == "hook:log Graph: Finished (0 node(s) from cache)"]
    check(len(memory) == 13 and len(finished) == 13, "13 runs, each computed anew: %d, %d" %
          (len(memory), len(finished)))
    for n, l in enumerate(memory, 1):
        print("run %d: %s" % (n, l[len("memory: "):]))
        words = l.split()
        held, limit = int(words[5]), int(words[7])
        check(limit == budget and held <= budget, "run %d: the cache holds %d of %d bytes" % (n, held, limit))
    check(all(4 * image <= int(l.split()[5]) for l in memory[1:]),
          "from the second run on it holds two runs' images: %s" % [l.split()[5] for l in memory])


def main():
    with tempfile.TemporaryDirectory() as root:
        case_export_runs(root)
        case_files(root)
        case_checks_and_trust(root)
        case_unseen_and_huge_graphs(root)
        case_ten_thousand_nodes(root)
        case_hostile_graph(root)
        case_cache_budget(root)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
