#include "export/ModStaging.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using twktest::readFile;
using twktest::writeFile;

struct ModStaging : ::testing::Test {
    twktest::ScratchDir d;
    std::string exp = (d / "exp").string(), mod = (d / "mod").string();
    std::string error;

    void SetUp() override {
        writeFile(d / "exp/placeables/g/g.xml", "<placeable/>");
        writeFile(d / "exp/placeables/g/sub/a.txt", "new a");
        fs::create_directories(d / "exp/placeables/g/empty/deeper");
        fs::create_directories(d / "mod");
    }
    bool stage(const std::string& item, bool overwrite = false) {
        error.clear();
        return twk::stageIntoModFolder(exp, item, mod, overwrite, error);
    }
};

TEST_F(ModStaging, CopiesTheItemFolderWithSameBytes) {
    ASSERT_TRUE(stage("placeables/g")) << error;
    EXPECT_EQ(readFile(d / "mod/placeables/g/g.xml"), "<placeable/>");
    EXPECT_EQ(readFile(d / "mod/placeables/g/sub/a.txt"), "new a");
    EXPECT_FALSE(fs::exists(d / "mod/placeables/g/empty")); // empty folders are not recreated
    // again without overwrite: refused on the first existing target
    EXPECT_FALSE(stage("placeables/g"));
    EXPECT_NE(error.find("would overwrite " + (d / "mod/placeables/g/").string()), std::string::npos) << error;
    EXPECT_TRUE(stage("placeables\\g", true)) << error; // both separators divide the item folder
}

TEST_F(ModStaging, RefusesBeforeCopyingAnythingThenOverwritesOnRequest) {
    writeFile(d / "mod/placeables/g/sub/a.txt", "old a");
    writeFile(d / "mod/placeables/g/extra.txt", "mine");
    EXPECT_FALSE(stage("placeables/g"));
    EXPECT_EQ(error, "would overwrite " + (d / "mod/placeables/g/sub/a.txt").string() +
                         " (confirm overwrite to replace it)");
    EXPECT_FALSE(fs::exists(d / "mod/placeables/g/g.xml"));
    EXPECT_EQ(readFile(d / "mod/placeables/g/sub/a.txt"), "old a");

    ASSERT_TRUE(stage("placeables/g", true)) << error;
    EXPECT_EQ(readFile(d / "mod/placeables/g/g.xml"), "<placeable/>");
    EXPECT_EQ(readFile(d / "mod/placeables/g/sub/a.txt"), "new a");
    EXPECT_EQ(readFile(d / "mod/placeables/g/extra.txt"), "mine");
}

TEST_F(ModStaging, RefusalsAndTheirOrder) {
    writeFile(d / "file", "x");
    struct Case {
        std::string item, mod, error;
    };
    const std::string m = mod;
    const Case cases[] = {
        {"", m, "unsafe relative folder"},
        {"../x", m, "unsafe relative folder"},
        {"placeables/../x", m, "unsafe relative folder"},
        {"placeables/a..b", m, "unsafe relative folder"},
        {"C:/x", m, "unsafe relative folder"},
        {"c:\\x", m, "unsafe relative folder"},
        {"/x", m, "unsafe relative folder"},
        {"\\x", m, "unsafe relative folder"},
        {"\\\\srv\\x", m, "unsafe relative folder"},
        {"placeables/g", "", "unsafe mod folder"},
        {"placeables/g", m + "/../mod", "unsafe mod folder"},
        {"placeables/g", (d / "missing").string(), "mod folder does not exist: " + (d / "missing").string()},
        {"placeables/g", (d / "file").string(), "mod folder does not exist: " + (d / "file").string()},
        {"placeables/none", m, "nothing staged at " + exp + "/placeables/none"},
        {"placeables/g/g.xml", m, "nothing staged at " + exp + "/placeables/g/g.xml"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(twk::stageIntoModFolder(exp, c.item, c.mod, true, err)) << c.item;
        EXPECT_EQ(err, c.error) << c.item;
        EXPECT_EQ(err.find("overwrite"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(d / "mod"));
}

TEST_F(ModStaging, EmptyItemFolderSucceedsAndCopyFailureIsReported) {
    fs::create_directories(d / "exp/vehicles/t/only/empty");
    ASSERT_TRUE(stage("vehicles/t")) << error;
    EXPECT_FALSE(fs::exists(d / "mod/vehicles"));

    // a folder where a target file must go makes the copy fail, with the files before it kept
    fs::create_directories(d / "mod/placeables/g/sub/a.txt");
    EXPECT_FALSE(stage("placeables/g", true));
    EXPECT_EQ(error.rfind("cannot copy " + exp + "/placeables/g/", 0), 0u) << error;
}

} // namespace
