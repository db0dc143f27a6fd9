#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

const std::string kScript = std::string(TWK_SOURCE_DIR) + "/python/builtin/twk_blender_i3d.py";

// The code stays -1 when the shell could not be started or was ended by a signal; otherwise it is
// the command's exit code.
struct ShellRun {
    int code = -1;
    std::string out;
};

// Runs a shell command line built only from the test's own fixed texts.
ShellRun run(const std::string& cmd) {
    ShellRun r;
    // Standard error is merged into the output, so the exact comparisons also catch a stray
    // warning or traceback.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

TEST(BlenderI3dScript, CompilesAndReadsItsArgumentsAfterTheSeparator) {
    twk::test::ScratchDir d;
    // Only parses the source, so a syntax error shows up without running the script.
    ShellRun compiled = run("python3 -c \"import ast,sys; ast.parse(open(sys.argv[1]).read())\" '" + kScript + "'");
    EXPECT_EQ(compiled.code, 0) << compiled.out;

    // Blender's own options before "--" are not the script's
    ShellRun r = run("python3 '" + kScript + "' --in '" + kScript + "' -- --in '" + d.str() + "/nope.glb' --out x.i3d");
    EXPECT_EQ(r.code, 1);
    // The "--in" before the separator names a file that does exist. That the message is about
    // nope.glb proves that the later one was read.
    EXPECT_EQ(r.out, "TWK:error input not found: " + d.str() + "/nope.glb\n");

    twk::test::writeFile(d / "in.glb", "glTF");
    r = run("python3 '" + kScript + "' -- --in '" + d.str() + "/in.glb' --out '" + d.str() + "/o.i3d'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("TWK:error ", 0), 0u) << r.out; // no bpy outside Blender

    r = run("python3 '" + kScript + "' -- --in '" + d.str() + "/in.glb'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "TWK:error bad arguments: the following arguments are required: --out\n");
}

TEST(BlenderI3dScript, AnExportCountsOnlyWhenItWroteTheI3dAnew) {
    // The script's export step with a stand-in for the add-on's operator, which either
    // writes the file or leaves the one from an earlier run alone.
    twk::test::ScratchDir d;
    // Its arguments are the script's path, the output path and the mode. Both modes return
    // FINISHED, so the operator's answer alone cannot tell a real export from one that wrote
    // nothing.
    twk::test::writeFile(
        d / "check.py",
        "import os, sys, types\n"
        "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
        "import twk_blender_i3d as script\n"
        "class Export:\n"
        "    def get_rna_type(self): return types.SimpleNamespace(properties={'filepath': 1})\n"
        "    def idname_py(self): return 'i3d.export'\n"
        "    def __call__(self, filepath):\n"
        "        if sys.argv[3] == 'writes': open(filepath, 'w').write('new')\n"
        "        return {'FINISHED'}\n"
        "ops = types.SimpleNamespace(i3d=types.SimpleNamespace(export=Export()))\n"
        "bpy = types.SimpleNamespace(ops=ops, context=types.SimpleNamespace(scene=types.SimpleNamespace()))\n"
        "script.export_i3d(bpy, sys.argv[2])\n"
        "print('exported')\n");
    const std::string out = d.str() + "/old.i3d";
    twk::test::writeFile(out, "old");
    // With -B Python leaves no __pycache__ folder beside the script in the source tree.
    const std::string call = "python3 -B '" + d.str() + "/check.py' '" + kScript + "' '" + out + "' ";
    ShellRun r = run(call + "idle");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "TWK:error GIANTS export failed: i3d.export returned FINISHED\n");
    // The failed export must not have removed or changed the file from the earlier run.
    EXPECT_EQ(twk::test::readFile(out), "old");
    r = run(call + "writes");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "exported\n");
    EXPECT_EQ(twk::test::readFile(out), "new");
}

TEST(BlenderI3dScript, ToolsGuideNamesTheVariables) {
    std::string guide = twk::test::readFile(std::string(TWK_SOURCE_DIR) + "/docs/TOOLS.md");
    for (const char* name : {"TWK_BLENDER", "TWK_FS25_DIR", "TWK_GIANTS_EDITOR"})
        EXPECT_NE(guide.find(name), std::string::npos) << name;
}
