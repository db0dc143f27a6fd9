/*
 * Writes small scene files into a scratch directory, runs checkI3d on them and compares the
 * errors, warnings and info lines of the returned report. Texts and their order are mostly
 * compared exactly, so rewording a message or changing the walk order breaks these tests. The last
 * test calls referencedFileExists directly, the lookup rule that decides whether a referenced
 * texture counts as present.
 */
#include "cli/I3dCheck.h"

#include "tests/support/Files.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture for each test. dir must stay declared above d, because members
// are initialised in declaration order and d is read from dir.
struct I3dCheck : ::testing::Test {
    twk::test::ScratchDir dir{"twk_i3d_"};
    fs::path d = dir.path();

    // Names may contain folders, such as m/tex/a.dds, and the tests rely on writeFile to create
    // them.
    void write(const std::string& name, const std::string& text) { twk::test::writeFile(d / name, text); }
    twk::Fs25CheckReport check(const std::string& name, const twk::Fs25Environment& env = {}) {
        return twk::cli::checkI3d((d / name).string(), env);
    }
};

const std::string kNoInstall = "FS25 install not found: i3d was not validated against the schema";

TEST_F(I3dCheck, WalkReportsTheDuplicateTheStackReachesSecond) {
    // The walk takes the last element first and pushes children in document order: F, D, A, C,
    // E, B. So F and D are remembered, and A, the first in the file, is the reported duplicate.
    write("w.i3d", "<i3D version=\"1.6\"><Scene>\n"
                   "<A nodeId=\"1\">\n"
                   "  <B nodeId=\"2\"/>\n"
                   "  <C nodeId=\"1\"><E/></C>\n"
                   "</A>\n"
                   "<D nodeId=\"2\"/>\n"
                   "<F nodeId=\"1\"/>\n"
                   "</Scene></i3D>");
    const twk::Fs25CheckReport report = check("w.i3d");
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.errors,
              (Strings{"duplicate nodeId 1 (line 2)", "duplicate nodeId 1 (line 4)", "duplicate nodeId 2 (line 3)"}));
    EXPECT_EQ(report.info, (Strings{"i3D version 1.6", "6 scene nodes, 0 files, 0 referenced files missing"}));
    EXPECT_EQ(report.warnings, Strings{kNoInstall});
}

TEST_F(I3dCheck, DeepScenesDoNotExhaustTheStack) {
    std::string text = "<i3D><Scene>";
    for (int i = 0; i < 250; ++i) text += "<T nodeId=\"" + std::to_string(i % 200) + "\">";
    for (int i = 0; i < 250; ++i) text += "</T>";
    write("deep.i3d", text + "</Scene></i3D>");
    const twk::Fs25CheckReport report = check("deep.i3d");
    EXPECT_EQ(report.errors.size(), 50u);
    EXPECT_EQ(report.errors.front(), "duplicate nodeId 0 (line 1)");
    EXPECT_EQ(report.info.back(), "250 scene nodes, 0 files, 0 referenced files missing");
}

TEST_F(I3dCheck, FilesAreCountedByDistinctIdAndResolvedWithEitherSeparator) {
    write("m/tex/a.dds", "");
    write("m/sub/s.shapes", "");
    // References resolve from the folder of the i3d, here m. Both spellings of a.png are satisfied
    // by a.dds, and the two paths starting with $ give no warning here.
    write("m/x.i3d", "<i3D version=\"1\"><Files>"
                     "<File fileId=\"1\" filename=\"tex\\a.png\"/>"
                     "<File fileId=\"1\" filename=\"tex/a.Png\"/>"
                     "<File filename=\"tex/none.dds\"/>"
                     "<File fileId=\"\" filename=\"$dataS/x.dds\"/>"
                     "<File fileId=\"4\" filename=\"$moddir$x.dds\"/>"
                     "</Files><Files><File fileId=\"9\" filename=\"ignored.png\"/></Files>"
                     "<Shapes externalShapesFile=\"sub\\s.shapes\"/><Scene/></i3D>");
    const twk::Fs25CheckReport report = check("m/x.i3d");
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // the empty error list of a passing report.
    EXPECT_TRUE(report.ok) << report.errors.front();
    // ids 1, "" (absent and empty are one id) and 4; only the first Files element is read
    EXPECT_EQ(report.info.back(), "0 scene nodes, 3 files, 1 referenced files missing");
    EXPECT_EQ(report.warnings, (Strings{kNoInstall, "referenced file not found: tex/none.dds"}));
}

TEST_F(I3dCheck, GamePathsResolveIntoTheInstallOnly) {
    write("g/data/here.dds", "");
    write("g/data/sub/y.dds", "");
    write("x.i3d",
          "<i3D version=\"1\"><Files>"
          "<File fileId=\"1\" filename=\"$data/here.png\"/>"
          "<File fileId=\"2\" filename=\"$data/gone.dds\"/>"
          "<File fileId=\"3\" filename=\"$data/sub\\y.png\"/>"  // "\" separates below the prefix
          "<File fileId=\"4\" filename=\"$data\\sub\\y.dds\"/>" // but is no prefix: silent
          "</Files><Scene/></i3D>");
    twk::Fs25Environment env;
    // gameDir is the folder that holds data, so $data/here.png is looked up under g/data and found
    // as here.dds.
    env.gameDir = (d / "g").string();
    const twk::Fs25CheckReport report = check("x.i3d", env);
    // Setting gameDir alone does not lift the schema warning, which still comes first.
    EXPECT_EQ(report.warnings, (Strings{kNoInstall, "referenced file not found: $data/gone.dds"}));
    EXPECT_EQ(report.info.back(), "0 scene nodes, 4 files, 1 referenced files missing");
}

TEST_F(I3dCheck, StopsAfterAnUnreadableFileOrAWrongRoot) {
    write("r.i3d", "<I3D version=\"1.6\"><Scene/></I3D>");
    const twk::Fs25CheckReport root = check("r.i3d");
    EXPECT_EQ(root.errors, Strings{"root element is <I3D>, expected <i3D>"});
    EXPECT_TRUE(root.info.empty());
    // Even the missing install warning is absent, so the check returns before that step.
    EXPECT_TRUE(root.warnings.empty());

    write("empty.i3d", "");
    const twk::Fs25CheckReport empty = check("empty.i3d");
    ASSERT_EQ(empty.errors.size(), 1u);
    // rfind with position 0 is a prefix test; the parser's own wording after the prefix is left
    // open.
    EXPECT_EQ(empty.errors[0].rfind("not well-formed XML: ", 0), 0u) << empty.errors[0];
    EXPECT_TRUE(empty.info.empty());
}

TEST_F(I3dCheck, ReferencedFileExists) {
    write("t/a.dds", "");
    write("t/file.png", "");
    write("t/both.png", "");
    write("t/both.dds", "");
    write("t/plain", "");
    fs::create_directories(d / "t/folder.png");
    // A .png name in any letter case also matches a .dds of the same stem, but .jpg gets no such
    // fallback. The extension is replaced, not appended: t/a.dds.png looks for t/a.dds.dds and
    // fails. A folder counts as existing.
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"t/file.png", true},   {"t/a.png", true},      {"t/a.PNG", true},      {"t/a.pNg", true},
        {"t/both.png", true},   {"t/folder.png", true}, {"t/b.png", false},     {"t/a.jpg", false},
        {"t/a", false},         {"t/plain", true},      {"t/a.dds.png", false}, {"t/plain/x.png", false},
        {"t/a.png.dds", false},
    };
    for (const auto& c : cases) EXPECT_EQ(twk::cli::referencedFileExists(d / c.name), c.exists) << c.name;
    EXPECT_FALSE(twk::cli::referencedFileExists(d / std::string(5000, 'x'))); // ENAMETOOLONG is "not there"
}

} // namespace
