/*
 * Runs twk::stageIntoModFolder on real files in a scratch folder and checks what lands in the mod
 * folder, the exact error text and the failure kind. Before each test the fixture builds an
 * exported item with two files and an empty subfolder, next to an empty mod folder. Tests then
 * plant old files, links or folders and stage again, so later steps build on what earlier ones
 * left on disk. The recurring rule is that a refusal comes before the first copy.
 */
#include "export/ModStaging.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

namespace {

namespace fs = std::filesystem;
using twk::test::readFile;
using twk::test::writeFile;

struct ModStaging : ::testing::Test {
    twk::test::ScratchDir d;
    // Both paths are built from d, and members are initialised in the order they are declared, so
    // d has to stay above them.
    std::string exp = (d / "exp").string(), mod = (d / "mod").string();
    std::string error;

    void SetUp() override {
        writeFile(d / "exp/placeables/g/g.xml", "<placeable/>");
        writeFile(d / "exp/placeables/g/sub/a.txt", "new a");
        fs::create_directories(d / "exp/placeables/g/empty/deeper");
        fs::create_directories(d / "mod");
    }
    // Clears error so that a message from an earlier call cannot satisfy a later check. failure
    // keeps its old value, which lets a test see that a success sets it to none.
    bool stage(const std::string& item, bool overwrite = false) {
        error.clear();
        return twk::stageIntoModFolder(exp, item, mod, overwrite, error, nullptr, &failure);
    }
    twk::StageFailure failure = twk::StageFailure::other;
};

TEST_F(ModStaging, CopiesTheItemFolderWithSameBytes) {
    ASSERT_TRUE(stage("placeables/g")) << error;
    EXPECT_EQ(readFile(d / "mod/placeables/g/g.xml"), "<placeable/>");
    EXPECT_EQ(readFile(d / "mod/placeables/g/sub/a.txt"), "new a");
    EXPECT_FALSE(fs::exists(d / "mod/placeables/g/empty")); // empty folders are not recreated
    // again without overwrite: refused on the first existing target
    EXPECT_FALSE(stage("placeables/g"));
    // Both files are in place by now and either may be met first, so the message is compared up to
    // the folder alone.
    EXPECT_NE(error.find("would overwrite " + (d / "mod/placeables/g/").string()), std::string::npos) << error;
    EXPECT_TRUE(stage("placeables\\g", true)) << error; // both separators divide the item folder
}

TEST_F(ModStaging, ACancelStagesNothing) {
    writeFile(d / "mod/placeables/g/g.xml", "old");
    const std::atomic<bool> cancel{true};
    // Overwrite is on, so the g.xml already there cannot be the cause of the refusal.
    EXPECT_FALSE(twk::stageIntoModFolder(exp, "placeables/g", mod, true, error, &cancel, &failure));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(failure, twk::StageFailure::cancelled);
    EXPECT_EQ(readFile(d / "mod/placeables/g/g.xml"), "old");
    EXPECT_FALSE(fs::exists(d / "mod/placeables/g/sub"));
}

TEST_F(ModStaging, RefusesBeforeCopyingAnythingThenOverwritesOnRequest) {
    writeFile(d / "mod/placeables/g/sub/a.txt", "old a");
    writeFile(d / "mod/placeables/g/extra.txt", "mine");
    EXPECT_FALSE(stage("placeables/g"));
    // a.txt is the one file present on both sides. extra.txt has no counterpart in the export and
    // so is no conflict.
    EXPECT_EQ(error,
              "would overwrite " + (d / "mod/placeables/g/sub/a.txt").string() + " (confirm overwrite to replace it)");
    EXPECT_EQ(failure, twk::StageFailure::wouldOverwrite);
    // The target of g.xml was free, yet it was not copied: conflicts are looked for before the
    // first write.
    EXPECT_FALSE(fs::exists(d / "mod/placeables/g/g.xml"));
    EXPECT_EQ(readFile(d / "mod/placeables/g/sub/a.txt"), "old a");

    ASSERT_TRUE(stage("placeables/g", true)) << error;
    EXPECT_EQ(failure, twk::StageFailure::none);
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
    // The ".." checks go by the text: placeables/a..b is refused although its dots are part of a
    // name, and m/../mod although it leads back to the existing mod folder. The last rows depend
    // on the disk: the mod path must be a folder and not a file, and the same holds for the item.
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
        twk::StageFailure kind = twk::StageFailure::none;
        // Without overwrite too: none of these is the refusal that asks.
        EXPECT_FALSE(twk::stageIntoModFolder(exp, c.item, c.mod, false, err, nullptr, &kind)) << c.item;
        EXPECT_EQ(err, c.error) << c.item;
        EXPECT_EQ(kind, twk::StageFailure::other) << c.item;
    }
    EXPECT_TRUE(fs::is_empty(d / "mod"));
}

TEST_F(ModStaging, EmptyItemFolderSucceedsAndCopyFailureIsReported) {
    fs::create_directories(d / "exp/vehicles/t/only/empty");
    ASSERT_TRUE(stage("vehicles/t")) << error;
    // With no file to copy, not even the parent folder vehicles is made.
    EXPECT_FALSE(fs::exists(d / "mod/vehicles"));

    // a folder where a target file must go fails the staging, and then nothing is copied
    fs::create_directories(d / "mod/placeables/g/sub/a.txt");
    EXPECT_FALSE(stage("placeables/g", true));
    EXPECT_EQ(error, "cannot replace " + mod + "/placeables/g/sub/a.txt: is a folder");
    EXPECT_FALSE(fs::exists(d / "mod/placeables/g/g.xml"));

    // a source that cannot be read
    fs::remove(d / "mod/placeables/g/sub/a.txt");
    fs::create_symlink(d / "gone", d / "exp/placeables/g/sub/b.txt");
    fs::create_directories(d / "exp/placeables/g/sub/c.txt.d");
    EXPECT_TRUE(stage("placeables/g", true)) << error; // a dangling link is no regular file: skipped
    ::mkfifo((d / "exp/placeables/g/fifo").c_str(), 0600);
    // Opening a FIFO for reading blocks until there is a writer, so a stage that tried to copy it
    // would hang here.
    EXPECT_TRUE(stage("placeables/g", true)) << error; // nor is a FIFO
}

TEST_F(ModStaging, LinksInTheModFolderAreNeverFollowed) {
    // A link at a target: the link itself is replaced, the file it points to stays.
    writeFile(d / "victim.txt", "precious");
    fs::create_directories(d / "mod/placeables/g");
    // A relative link resolves from its own folder: three steps up from mod/placeables/g is the
    // scratch folder that holds victim.txt.
    fs::create_symlink("../../../victim.txt", d / "mod/placeables/g/g.xml");
    ASSERT_TRUE(stage("placeables/g", true)) << error;
    EXPECT_EQ(readFile(d / "victim.txt"), "precious");
    EXPECT_FALSE(fs::is_symlink(d / "mod/placeables/g/g.xml"));
    EXPECT_EQ(readFile(d / "mod/placeables/g/g.xml"), "<placeable/>");

    // A linked folder on the way is refused before anything is written.
    fs::create_directories(d / "elsewhere");
    fs::remove_all(d / "mod/placeables/g/sub");
    fs::create_symlink(d / "elsewhere", d / "mod/placeables/g/sub");
    // New source text makes a partial copy visible: had g.xml been copied before the link was
    // found, the old text checked below would be gone.
    writeFile(d / "exp/placeables/g/g.xml", "<placeable>2</placeable>");
    EXPECT_FALSE(stage("placeables/g", true));
    EXPECT_EQ(error, mod + "/placeables/g/sub is a symbolic link; refusing to stage through it");
    EXPECT_TRUE(fs::is_empty(d / "elsewhere"));
    EXPECT_EQ(readFile(d / "mod/placeables/g/g.xml"), "<placeable/>");

    fs::remove(d / "mod/placeables/g/sub");
    fs::remove_all(d / "mod/placeables");
    fs::create_symlink(d / "elsewhere", d / "mod/placeables");
    EXPECT_FALSE(stage("placeables/g", false));
    EXPECT_EQ(error, mod + "/placeables is a symbolic link; refusing to stage through it");
    EXPECT_TRUE(fs::is_empty(d / "elsewhere"));
}

} // namespace
