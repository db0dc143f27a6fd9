#include "export/Fs25Check.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using twktest::writeFile;

TEST(Fs25Check, AddErrorClearsOkAndWarningsDoNot) {
    twk::Fs25CheckReport report;
    EXPECT_TRUE(report.ok);
    report.warnings.push_back("w");
    report.info.push_back("i");
    EXPECT_TRUE(report.ok);
    report.addError("e1");
    report.addError("e2");
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.errors, (std::vector<std::string>{"e1", "e2"}));
}

TEST(Fs25Check, ResolveFs25PathTable) {
    twk::Fs25Environment none;
    twk::Fs25Environment game;
    game.gameDir = "/g/FS25";
    struct Case {
        const char* reference;
        const char* base;
        const char* modRoot;
        bool installed;
        const char* path;
        bool gameFile;
    };
    const Case cases[] = {
        {"$data/vehicles/x.i3d", "/m/item", "", true, "/g/FS25/data/vehicles/x.i3d", true},
        {"$data/vehicles/x.i3d", "/m/item", "", false, "", true},
        {"$dataS/shaders/s.xml", "/m/item", "", true, "/g/FS25/dataS/shaders/s.xml", true},
        {"$dataS/a", "/m", "/root", false, "", true},
        {"$moddir$/x.dds", "/m", "", true, "", true},
        {"$data", "/m", "", true, "", true},       // no "/" after it: another "$" location
        {"$DATA/x", "/m", "", true, "", true},     // case matters
        {"tex/a.png", "/m/item", "", true, "/m/item/tex/a.png", false},
        {"tex/a.png", "/m/item", "/mods/M", true, "/mods/M/tex/a.png", false},
        {"tex\\sub\\B.PNG", "/m/item", "", false, "/m/item/tex/sub/B.PNG", false},
        {"$data/v\\x.i3d", "/m", "", true, "/g/FS25/data/v/x.i3d", true},
        {"a.dds", "", "", false, "a.dds", false},
        {" a.dds", "d", "", false, "d/ a.dds", false}, // names are not trimmed here
    };
    for (const Case& c : cases) {
        bool gameFile = !c.gameFile;
        const std::string path = twk::resolveFs25Path(c.reference, c.base, c.modRoot, c.installed ? game : none,
                                                      &gameFile);
        EXPECT_EQ(path, c.path) << c.reference;
        EXPECT_EQ(gameFile, c.gameFile) << c.reference;
    }
    EXPECT_EQ(twk::resolveFs25Path("x", "b", "", none), "b/x"); // the flag is optional
}

TEST(Fs25Check, LoadI3dSceneKeepsTheFirstSceneOfTheRoot) {
    twktest::ScratchDir d;
    writeFile(d / "a.i3d", "<i3D><Files/><Scene><A/></Scene><Scene><B/></Scene></i3D>");
    writeFile(d / "noscene.i3d", "<i3D><Files><Scene/></Files></i3D>");
    writeFile(d / "bad.i3d", "<i3D><Scene></i3D>");

    twk::I3dScene first = twk::loadI3dScene((d / "a.i3d").string());
    twk::I3dScene moved = std::move(first); // scene points into the tree, which moves along
    ASSERT_TRUE(moved.root);
    ASSERT_NE(moved.scene, nullptr);
    ASSERT_EQ(moved.scene->children.size(), 1u);
    EXPECT_EQ(moved.scene->children[0]->name, "A");
    EXPECT_EQ(moved.error, "");

    const twk::I3dScene noScene = twk::loadI3dScene((d / "noscene.i3d").string());
    EXPECT_TRUE(noScene.root);
    EXPECT_EQ(noScene.scene, nullptr); // only a direct child counts

    const twk::I3dScene bad = twk::loadI3dScene((d / "bad.i3d").string());
    EXPECT_FALSE(bad.root);
    EXPECT_EQ(bad.scene, nullptr);
    EXPECT_EQ(bad.error, "line 1: </i3D> does not match <Scene>");

    const twk::I3dScene missing = twk::loadI3dScene((d / "none.i3d").string());
    EXPECT_FALSE(missing.root);
    EXPECT_EQ(missing.error, "cannot open " + (d / "none.i3d").string());
}

} // namespace
