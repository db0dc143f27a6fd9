// The optional-component table on a machine of fakes: a Python and a Blender named by
// their variables, an FS25 folder tree, a GIANTS Editor file and an exporter add-on.

#include "online/OptionalComponents.h"

#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using twk::OptionalComponent;
using twk::test::ScopedEnv;

// Digits and dots right after a marker in the path form the version. "Blender 4.2.1-beta" stops at
// the hyphen and gives 4.2.1. "Python312" gets a dot after its first digit, giving 3.12, while the
// two digits of "Python39" stay undivided. The marker is case-sensitive, so "python312" gives
// nothing.
TEST(VersionFromPath, FolderNamesGiveTheVersion) {
    struct Case {
        const char* path;
        const char* version;
    };
    for (const Case& c : {Case{"/opt/Blender Foundation/Blender 4.2/blender", "4.2"},
                          {"/x/Blender 4.2.1-beta/blender", "4.2.1"},
                          {"/x/Python312/python3", "3.12"},
                          {"/x/Python39/python3", "39"},
                          {"/x/Python3.12/bin/python3", "3.12"},
                          {"/x/Python/python3", ""},
                          {"/x/python312/python3", ""},
                          {"/usr/bin/python3", ""},
                          {"", ""}})
        EXPECT_EQ(c.version, twk::versionFromPath(c.path)) << c.path;
    EXPECT_EQ("4.2.1", twk::versionAfter("Blender 4.2.1-beta", "Blender "));
    // With the marker present twice, the text after the last one counts: 2, not 1.
    EXPECT_EQ("2", twk::versionAfter("Blender 1 Blender 2", "Blender "));
    EXPECT_EQ("", twk::versionAfter("blender 4.2", "Blender "));
}

// The fakes of one machine, in a private folder, named by the environment for the test.
class OptionalComponents : public ::testing::Test {
protected:
    // The fakes hold next to nothing, so the versions expected later must come from names and
    // text: 3.12 from the folder Python312, 4.2 from "Blender 4.2", and the game's from its
    // VERSION file.
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty()) << tmp.error();
        const fs::path d = tmp.path();
        python = (d / "Python312" / "python3").string();
        blender = (d / "Blender Foundation" / "Blender 4.2" / "blender").string();
        game = (d / "fs").string();
        editor = (d / "GE.exe").string();
        exporter = (d / "appdata" / "blender" / "4.2" / "scripts" / "addons" / "io_export_i3d").string();
        twk::test::writeFile(python, std::string("#!/bin/sh\n"));
        twk::test::writeFile(blender, std::string("#!/bin/sh\n"));
        twk::test::writeFile(editor, std::string("MZ"));
        twk::test::writeFile(fs::path(game) / "VERSION", std::string("1.4.0.0\r\n"));
        fs::create_directories(fs::path(game) / "data");
        fs::create_directories(fs::path(game) / "shared" / "xml" / "schema");
        fs::create_directories(exporter);
        fs::create_directories(d / "home");

        set("TWK_PYTHON", python);
        set("TWK_BLENDER", blender);
        set("TWK_FS25_DIR", game);
        set("TWK_GIANTS_EDITOR", editor);
        set("APPDATA", (d / "appdata").string());
        set("HOME", (d / "home").string());
        set("PATH", "/nonexistent");
        // Pushed directly because set() takes a std::string, which cannot carry the null pointer.
        env.push_back(std::make_unique<ScopedEnv>("WINEPREFIX", nullptr));
        // Gives each test the same start, without a status that an earlier test in the process may
        // have left.
        twk::setCudaComponentStatus(false, "");
    }
    // The entry stays in `env`, so the setting outlives this call and lasts through the test body.
    void set(const char* name, const std::string& value) {
        env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    }
    // The reference points into `table`. When a temporary vector is passed, use the row within the
    // same expression or copy it.
    static const OptionalComponent& row(const std::vector<OptionalComponent>& table, const char* id) {
        for (const OptionalComponent& r : table)
            if (r.id == id) return r;
        // Static, so the returned reference stays valid. ADD_FAILURE does not stop the test, and
        // the caller goes on with this default row.
        static const OptionalComponent none;
        ADD_FAILURE() << "no row " << id;
        return none;
    }

    // Members are destroyed in reverse order, so the environment entries go before the folder that
    // their values point into.
    twk::test::ScratchDir tmp{"twk-components-"};
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::string python, blender, game, editor, exporter;
};

TEST_F(OptionalComponents, FindsEveryFakeButTheGpu) {
    const std::vector<OptionalComponent> table = twk::optionalComponents();
    struct Expected {
        const char* id;
        bool found;
        std::string path, version;
        const char* url;
    };
    // Rows are compared by index, so their order is checked too. The exporter has no version
    // although its path contains 4.2.
    const std::vector<Expected> expected = {
        {"python", true, python, "3.12", "https://www.python.org/downloads/"},
        {"blender", true, blender, "4.2", "https://www.blender.org/download/"},
        {"nvidia", false, "", "", "https://www.nvidia.com/Download/index.aspx"},
        {"fs25", true, game, "1.4.0.0", "https://www.farming-simulator.com/"},
        {"giants-exporter", true, exporter, "", "https://gdn.giants-software.com/downloads.php"},
        {"giants-editor", true, editor, "", "https://gdn.giants-software.com/downloads.php"},
    };
    // Fatal, because the loop below would index past the end of a shorter table.
    ASSERT_EQ(expected.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(e.id, table[i].id);
        EXPECT_EQ(e.found, table[i].found) << e.id;
        EXPECT_EQ(e.path, table[i].path) << e.id;
        EXPECT_EQ(e.version, table[i].version) << e.id;
        EXPECT_EQ(e.url, table[i].url) << e.id;
        EXPECT_FALSE(table[i].name.empty() || table[i].enables.empty() || table[i].hint.empty()) << e.id;
    }
    // The texts that would name Windows say what runs here.
    EXPECT_EQ("Install Python 3.10 or newer. Make sure python3 is on PATH, or set TWK_PYTHON.", table[0].hint);
    EXPECT_EQ("CUDA GPU backend (Vulkan compute works on any GPU without it)", table[2].enables);
    EXPECT_TRUE(twk::isComponentAvailable("giants-editor"));
    EXPECT_FALSE(twk::isComponentAvailable("nvidia"));
    EXPECT_FALSE(twk::isComponentAvailable("nope"));
}

TEST_F(OptionalComponents, CudaStatusIsKeptAcrossRefreshes) {
    twk::setCudaComponentStatus(true, "Fake RTX");
    EXPECT_TRUE(row(twk::optionalComponents(), "nvidia").found);
    // A refresh must keep the status handed in by setCudaComponentStatus, whose text appears as
    // the row's path.
    twk::refreshOptionalComponents();
    EXPECT_EQ("Fake RTX", row(twk::optionalComponents(), "nvidia").path);
    EXPECT_EQ("", twk::componentHint("nvidia"));

    // Takes effect without a refresh and clears the old path.
    twk::setCudaComponentStatus(false, "");
    const OptionalComponent nvidia = row(twk::optionalComponents(), "nvidia");
    EXPECT_FALSE(nvidia.found);
    EXPECT_EQ("", nvidia.path);
    EXPECT_EQ("Needs NVIDIA GPU + driver (CUDA) (Help > Optional components)", twk::componentHint("nvidia"));
}

TEST_F(OptionalComponents, ARefreshReplacesTheTableNotEarlierCopies) {
    twk::refreshOptionalComponents();
    // A copy taken while everything is found, compared again after the refresh.
    const std::vector<OptionalComponent> before = twk::optionalComponents();
    EXPECT_EQ("", twk::componentHint("python"));

    // PATH names a folder that does not exist and HOME is empty, so without these variables
    // neither component is found.
    env.push_back(std::make_unique<ScopedEnv>("TWK_PYTHON", nullptr));
    env.push_back(std::make_unique<ScopedEnv>("TWK_FS25_DIR", nullptr));
    EXPECT_TRUE(twk::isComponentAvailable("python")); // nothing is detected again until asked
    twk::refreshOptionalComponents();

    EXPECT_FALSE(twk::isComponentAvailable("python"));
    EXPECT_EQ("Needs Python 3 (Help > Optional components)", twk::componentHint("python"));
    EXPECT_EQ("", twk::componentHint("blender"));
    // An unknown id gives an empty hint as well, so an empty hint alone does not mean that a
    // component is available.
    EXPECT_EQ("", twk::componentHint("nope"));
    // A row that is no longer found loses its path and version but stays in the table.
    const OptionalComponent fs25 = row(twk::optionalComponents(), "fs25");
    EXPECT_FALSE(fs25.found);
    EXPECT_EQ("", fs25.path);
    EXPECT_EQ("", fs25.version);

    EXPECT_TRUE(row(before, "python").found);
    EXPECT_EQ(python, row(before, "python").path);
    EXPECT_TRUE(row(before, "fs25").found);
}

} // namespace
