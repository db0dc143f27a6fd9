#!/usr/bin/env python3
"""Graph runs, graph files and the trust button of the node editor in the panel
host under the desktop test aids. Run under tests/tools/with_xvfb.sh:

    desk_node_runs.py HOST

Each case gets a fresh folder. How long a run takes is the machine's affair: the
host's test action "await" holds a frame until the run's and the save's tasks
have ended, so the
frames dumped after it show the result whatever the machine's speed."""
import os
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
    calls = ["--call", "2:open:" + os.path.join(t, "g.twkgraph"), "--call", "3:run", "--call", "45:await",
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
             "--call", "6:await", "--call", "8:load:" + fifo]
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
    calls = ["--call", "2:open:" + os.path.join(t, "p.twkgraph"), "--call", "2:validate", "--call", "4:run",
             "--call", "6:open:" + os.path.join(t, "q.twkgraph"), "--call", "6:select:1", "--call", "7:run",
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
    graph of 50,000 nodes; a run afterwards writes nothing the canvas does not show."""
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
    env = shots(t, [5, 12], 12)
    calls = ["--call", "2:new", "--call", "3:open:" + os.path.join(t, "hidden.twkgraph"), "--call",
             "3:load:" + os.path.join(t, "hidden.twkgraph"), "--call", "4:open:" + os.path.join(t, "huge.twkgraph"),
             "--call", "6:run", "--call", "8:await"]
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


def case_ten_thousand_nodes(root):
    """The benchmark's row of a graph of 10,000 nodes and 5,000 links opened on frame 2: it
    checks that every node is shown once the view is fitted, and its frame times are printed
    (the benchmark holds their targets; a test asserts no time)."""
    rows, notes = [], []
    ok = report.desk_graph_load_row(rows, HOST, SOURCE, fresh(root, "large"), False, notes)
    check(ok and rows and not rows[0][1].startswith("n/a"), "the graph loads, every node shown: %s %s" % (rows, notes))
    for figure, ours, _, ratio, _, _ in rows:
        print("%s: %s %s" % (figure.strip(), ours, ratio))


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
        calls += ["--call", "%d:load:%s" % (frame, path), "--call", "%d:run" % (frame + 1),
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
        case_cache_budget(root)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
