/*
 * Feeds small hand-written mod XML files and .i3d scenes to the Farming Simulator 25 checker and
 * compares its errors, warnings and info lines word for word, including their order. The full
 * check is tried with no install, with a fake install and with a mod root, since each changes
 * which checks can run and where references lead. Later tests take the parts on their own: index
 * paths into a scene, file reference resolution, scene loading and the report type. Expected line
 * numbers count the lines of the XML literals, so adding or removing a line there shifts them.
 */
#include "export/Fs25Check.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using twk::test::makeDirs;
using twk::test::writeFile;

// A fake install: data/, VERSION and our own placeable.xsd and vehicle.xsd.
twk::Fs25Environment makeInstall(const fs::path& dir) {
    makeDirs(dir / "data");
    const fs::path schema = dir / "shared/xml/schema";
    // The schema folder must exist before the copies below, because copy_file does not create
    // parent folders.
    makeDirs(schema);
    fs::copy_file(fs::path(TWK_TEST_DATA_DIR) / "fs25/schema/placeable.xsd", schema / "placeable.xsd");
    fs::copy_file(fs::path(TWK_TEST_DATA_DIR) / "fs25/schema/vehicle.xsd", schema / "vehicle.xsd");
    writeFile(dir / "VERSION", "1.2.0.0\n");
    // Filled in by hand rather than by running detection, so these tests do not depend on the
    // search for an install. Fields not set here keep their defaults.
    twk::Fs25Environment env;
    env.gameDir = dir.string();
    env.gameVersion = "1.2.0.0";
    env.schemaDir = schema.string();
    return env;
}

const char* kInstallMissing = "FS25 install not found: XML was not validated against the game's schema";

std::string placeableWithMapping(const std::string& price, const std::string& filename = "shed.i3d") {
    return "<?xml version=\"1.0\"?>\n"
           "<placeable type=\"simplePlaceable\">\n"
           "  <storeData>\n"
           "    <name>Shed</name>\n"
           "    <image>store.png</image>\n"
           "    <price>" +
           price +
           "</price>\n"
           "  </storeData>\n"
           "  <base><filename>" +
           filename +
           "</filename></base>\n"
           "  <i3dMappings><i3dMapping id=\"a\" node=\"0>0\"/></i3dMappings>\n"
           "  <x startNode=\"a\"/>\n"
           "</placeable>\n";
}

} // namespace

TEST(Fs25Check, MappingsPathsAndReferences) {
    twk::test::ScratchDir d;
    // Index paths count from zero: 0 is T, 0>0 is C, 0>0|0 is D and 0>0|1 is E.
    writeFile(d / "c/item2.i3d", "<i3D><Scene><T><C><D/><E/></C></T></Scene></i3D>");
    writeFile(d / "c/item2.xml", "<vehicle type=\"x\">\n"
                                 "  <base><filename> item2.i3d \n"
                                 "</filename></base>\n"
                                 "  <i3dMappings>\n"
                                 "    <i3dMapping id=\"m1\" node=\"0>0|1\"/>\n"
                                 "    <i3dMapping id=\"m2\" node=\"0>0|1|\"/>\n"
                                 "    <i3dMapping id=\"m3\" node=\"0>|1\"/>\n"
                                 "    <i3dMapping id=\"m4\" node=\"0>1||2\"/>\n"
                                 "    <i3dMapping id=\"m5\" node=\"0>\"/>\n"
                                 "    <i3dMapping id=\"m1\" node=\"0>9\"/>\n"
                                 "    <i3dMapping id=\"m6\"/>\n"
                                 "  </i3dMappings>\n"
                                 "  <a startNode=\"s1\"/>\n"
                                 "  <b startNode=\"s2\" linkNode=\"0>2|1\" node=\"ghost\"/>\n"
                                 "  <c repr=\"$moddir$x\" linkNode=\"m2\"/>\n"
                                 "</vehicle>\n");
    twk::Fs25CheckReport r = twk::checkFs25Xml(d / "c/item2.xml", "", twk::Fs25Environment{});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, (Lines{"duplicate i3dMapping id 'm1'", "i3dMapping without id/node (line 11)",
                               "i3dMapping 'm3' path '0>|1' does not exist in item2.i3d",
                               "i3dMapping 'm4' path '0>1||2' does not exist in item2.i3d",
                               "node 's2' (startNode, line 14) is not declared in <i3dMappings>",
                               "node 's1' (startNode, line 13) is not declared in <i3dMappings>"}));
    // An undeclared name in a node attribute only warns, while one in startNode is an error.
    EXPECT_EQ(r.warnings, (Lines{kInstallMissing, "node 'ghost' (node, line 14) is not declared in <i3dMappings>"}));
    // Five distinct ids have a path, m1 to m5; the repeated m1 and the m6 without a node are not
    // counted. m1, m2 (its trailing bar is accepted) and m5 (0> means T itself) resolve, while m3
    // and m4 have an empty step in the middle.
    EXPECT_EQ(r.info, (Lines{"root element <vehicle> type=x", "3 of 5 i3dMappings resolve in item2.i3d"}));

    // with a mod root the reference resolves there
    r = twk::checkFs25Xml(d / "c/item2.xml", d / "m", twk::Fs25Environment{});
    // Index 0 is still the missing install warning.
    EXPECT_EQ(r.warnings[1], "i3d not found (" + (d / "m/item2.i3d").string() +
                                 "): create it with the GIANTS tools; i3dMapping paths were not verified");
    EXPECT_EQ(r.info, (Lines{"root element <vehicle> type=x"}));
    // The two path errors for m3 and m4 drop out because there is no scene to test them against;
    // the duplicate, the incomplete mapping and the two undeclared nodes remain.
    EXPECT_EQ(r.errors.size(), 4u);

    // a mod root holding the .i3d; the first m1 (0>0|1) is the one resolved
    writeFile(d / "m/item2.i3d", "<i3D><Scene><T><C><D/><E/></C></T></Scene></i3D>");
    r = twk::checkFs25Xml(d / "c/item2.xml", d / "m", twk::Fs25Environment{});
    EXPECT_EQ(r.info.back(), "3 of 5 i3dMappings resolve in item2.i3d");
}

TEST(Fs25Check, I3dReferencesAndScenes) {
    twk::test::ScratchDir d;
    const twk::Fs25Environment install = makeInstall(d / "fs");
    // Writes a minimal vehicle whose only content is the file reference, and returns its path so
    // it can go straight into a check.
    auto item = [&](const std::string& name, const std::string& filename) {
        writeFile(d / "c" / name, "<vehicle><base><filename>" + filename + "</filename></base></vehicle>");
        return d / "c" / name;
    };
    const std::string tail = "): create it with the GIANTS tools; i3dMapping paths were not verified";

    fs::path xml = item("g.xml", "$data/vehicles/x.i3d");
    twk::Fs25CheckReport r = twk::checkFs25Xml(xml, "", twk::Fs25Environment{});
    EXPECT_TRUE(r.ok);
    // Without an install there is no folder to put in place of $data, so the message shows the
    // reference as written. With an install, as in the next check, it shows the full path.
    EXPECT_EQ(r.warnings, (Lines{kInstallMissing, "i3d not found ($data/vehicles/x.i3d" + tail}));
    r = twk::checkFs25Xml(xml, "", install);
    EXPECT_EQ(r.warnings, (Lines{"i3d not found (" + (d / "fs/data/vehicles/x.i3d").string() + tail}));
    // the vehicle schema wants storeData: not valid
    EXPECT_EQ(r.errors.size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the schema library's own wording out
    // of the comparison.
    EXPECT_EQ(r.errors[0].rfind("does not match vehicle.xsd: line 1: ", 0), 0u) << r.errors[0];

    writeFile(d / "fs/data/vehicles/x.i3d", "<i3D><Scene/></i3D>");
    r = twk::checkFs25Xml(xml, "", install);
    // Only the last info line is checked, since the schema error from above still applies. No
    // mappings gives 0 of 0, which is not reported as a problem.
    EXPECT_EQ(r.info.back(), "0 of 0 i3dMappings resolve in x.i3d");
    writeFile(d / "fs/dataS/y.i3d", "<i3D><Scene/></i3D>");
    r = twk::checkFs25Xml(item("s.xml", "$dataS/y.i3d"), "", install);
    EXPECT_EQ(r.info.back(), "0 of 0 i3dMappings resolve in y.i3d");
    r = twk::checkFs25Xml(item("o.xml", "$moddir$/x.i3d"), "", install);
    // $moddir$ is not turned into a path even with an install, so x.i3d is not searched for.
    EXPECT_EQ(r.warnings, (Lines{"i3d not found ($moddir$/x.i3d" + tail}));

    writeFile(d / "c/bad.i3d", "<i3D><Scene>");
    r = twk::checkFs25Xml(item("b.xml", "bad.i3d"), "", twk::Fs25Environment{});
    // A scene file that exists but cannot be used is an error, whereas one that is absent is only
    // a warning. The same holds for a well-formed file without a Scene, below.
    EXPECT_EQ(r.errors, (Lines{"cannot read " + (d / "c/bad.i3d").string() + ": line 1: missing </Scene>"}));
    writeFile(d / "c/ns.i3d", "<i3D><Files/></i3D>");
    r = twk::checkFs25Xml(item("n.xml", "ns.i3d"), "", twk::Fs25Environment{});
    EXPECT_EQ(r.errors, (Lines{"cannot read " + (d / "c/ns.i3d").string() + ": no <Scene>"}));

    // a leading line break is not trimmed; no filename at all is its own warning
    writeFile(d / "c/lead.i3d", "<i3D><Scene/></i3D>");
    r = twk::checkFs25Xml(item("l.xml", "\nlead.i3d  "), "", twk::Fs25Environment{});
    EXPECT_EQ(r.warnings[1], "i3d not found (" + (d / "c/\nlead.i3d").string() + tail);
    // Spaces, tabs and line breaks after the name are trimmed, so the file is found.
    r = twk::checkFs25Xml(item("t.xml", "lead.i3d \r\n\t"), "", twk::Fs25Environment{});
    EXPECT_EQ(r.info.back(), "0 of 0 i3dMappings resolve in lead.i3d");
    // Three ways to have no name: no base, a base without a filename, and a filename of nothing
    // but whitespace. All give the same warning and leave the report ok.
    for (const char* body :
         {"<vehicle/>", "<vehicle><base/></vehicle>", "<vehicle><base><filename> \n</filename></base></vehicle>"}) {
        writeFile(d / "c/nf.xml", body);
        r = twk::checkFs25Xml(d / "c/nf.xml", "", twk::Fs25Environment{});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.warnings,
                  (Lines{kInstallMissing, "no <base><filename> (extension or parent-based item): i3dMapping paths were "
                                          "not verified"}))
            << body;
    }
}

TEST(Fs25Check, SchemaOutcomes) {
    twk::test::ScratchDir d;
    twk::Fs25Environment env = makeInstall(d / "fs");
    writeFile(d / "i/shed.xml", placeableWithMapping("999"));
    // One child below the first node is enough for the mapping 0>0.
    writeFile(d / "i/shed.i3d", "<i3D><Scene><root><n/></root></Scene></i3D>");

    twk::Fs25CheckReport r = twk::checkFs25Xml(d / "i/shed.xml", "", env);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.warnings.empty());
    // With nothing wrong, the info lines follow the order of the checks: root element, schema,
    // then scene.
    EXPECT_EQ(r.info, (Lines{"root element <placeable> type=simplePlaceable",
                             "valid against placeable.xsd (FS25 1.2.0.0)", "1 of 1 i3dMappings resolve in shed.i3d"}));

    // without an install: the warning, still ok
    r = twk::checkFs25Xml(d / "i/shed.xml", "", twk::Fs25Environment{});
    EXPECT_TRUE(r.ok);
    // Only the schema step is lost; the rest of the file is still checked.
    EXPECT_EQ(r.warnings, (Lines{kInstallMissing}));

    writeFile(d / "i/bad.xml", placeableWithMapping("ten"));
    r = twk::checkFs25Xml(d / "i/bad.xml", "", env);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    // The wording comes from a helper instead of a literal, and 6 is the line of the price
    // element.
    EXPECT_EQ(r.errors[0],
              "does not match placeable.xsd: line 6: " +
                  twk::test::xmllintMessage(fs::path(env.schemaDir) / "placeable.xsd", d / "i/bad.xml", 6));

    // any other root: no schema line at all
    writeFile(d / "i/map.xml", "<map type=\"m\"/>");
    r = twk::checkFs25Xml(d / "i/map.xml", "", env);
    EXPECT_EQ(r.info, (Lines{"root element <map> type=m"}));
    EXPECT_EQ(r.errors.size(), 0u);
    EXPECT_EQ(r.warnings.size(), 1u); // no <base><filename>

    // a schema that cannot load is a warning
    fs::remove(fs::path(env.schemaDir) / "placeable.xsd");
    r = twk::checkFs25Xml(d / "i/shed.xml", "", env);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.warnings, (Lines{"schema validation did not run: cannot load schema " +
                                 (fs::path(env.schemaDir) / "placeable.xsd").string()}));

    // not well-formed: one error and nothing else
    writeFile(d / "i/broken.xml", "<placeable>\n<a>\n</b>\n");
    r = twk::checkFs25Xml(d / "i/broken.xml", "", env);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].rfind("not well-formed XML: line 3: ", 0), 0u) << r.errors[0];
    EXPECT_TRUE(r.info.empty());
    // placeable.xsd is already gone by now, so the absence of a warning shows that a parse failure
    // ends the check before the schema step.
    EXPECT_TRUE(r.warnings.empty());
    r = twk::checkFs25Xml(d / "i/none.xml", "", env);
    EXPECT_EQ(r.errors, (Lines{"not well-formed XML: cannot open " + (d / "i/none.xml").string()}));
}

TEST(Fs25Check, NodeReferenceRules) {
    twk::test::ScratchDir d;
    // The mapping's own linkNode and the startNode inside the nested i3dMappings name undeclared
    // nodes too, yet neither is reported: everything within such a block is skipped.
    writeFile(d / "r.xml",
              "<placeable>\n"
              "  <i3dMappings>\n"
              "    <i3dMapping id=\"known\" node=\"0>0\" linkNode=\"inside\"/>\n"
              "  </i3dMappings>\n"
              "  <p><i3dMappings><q startNode=\"deep\"/></i3dMappings></p>\n"
              "  <s startNode=\"myNode\" widthNode=\"w\" heightNode=\"h\" endNode=\"e\" repr=\"r\"/>\n"
              "  <t linkNode=\"myNode\" other=\"zz\" startNode=\"0>2|1\" endNode=\"$moddir$x\" repr=\"known\"/>\n"
              "  <u startNode=\"\" widthNode=\"1a\"><v node=\"n1\"/><v node=\"n2\"/></u>\n"
              "</placeable>\n");
    twk::Fs25CheckReport r = twk::checkFs25Xml(d / "r.xml", "", twk::Fs25Environment{});
    EXPECT_EQ(r.errors, (Lines{"node '1a' (widthNode, line 8) is not declared in <i3dMappings>",
                               "node 'myNode' (startNode, line 6) is not declared in <i3dMappings>",
                               "node 'w' (widthNode, line 6) is not declared in <i3dMappings>",
                               "node 'h' (heightNode, line 6) is not declared in <i3dMappings>",
                               "node 'e' (endNode, line 6) is not declared in <i3dMappings>",
                               "node 'r' (repr, line 6) is not declared in <i3dMappings>"}));
    // linkNode and node give warnings, while startNode, widthNode, heightNode, endNode and repr
    // give errors. The attribute named other is not a node attribute and is ignored.
    EXPECT_EQ(r.warnings, (Lines{kInstallMissing,
                                 "no <base><filename> (extension or parent-based item): i3dMapping paths were not "
                                 "verified",
                                 "node 'n2' (node, line 8) is not declared in <i3dMappings>",
                                 "node 'n1' (node, line 8) is not declared in <i3dMappings>",
                                 "node 'myNode' (linkNode, line 7) is not declared in <i3dMappings>"}));
}

TEST(Fs25Check, IndexPaths) {
    std::string error;
    auto root = twk::parseXmlText("<i3D><Scene><T><C><D/><E/></C></T><U/></Scene></i3D>", error);
    ASSERT_TRUE(root);
    // Points into the tree owned by root, so root must stay alive for the whole loop.
    const twk::XmlNode* scene = root->child("Scene");
    // The number before ">" picks a child of Scene, and each number after it, separated by "|",
    // goes one level deeper: 0>0|1 is T, then C, then E. A null name means the path must lead
    // nowhere. 4294967296 is 2^32, which cut down to 32 bits would become 0 and wrongly find T.
    const std::pair<const char*, const char*> cases[] = {
        {"0>0|1", "E"},
        {"0>0|1|", "E"},
        {"0>", "T"},
        {"0", "T"},
        {"1", "U"},
        {"0>0", "C"},
        {"00>0|0", "D"},
        {"0>|1", nullptr},
        {"a>1", nullptr},
        {">0", nullptr},
        {"0>1>2", nullptr},
        {"0>1||2", nullptr},
        {"2", nullptr},
        {"0>0|2", nullptr},
        {"", nullptr},
        {"0>0|-1", nullptr},
        {"4294967296", nullptr},
        {"0>4294967296", nullptr},
        {"0>0|1|0", nullptr},
        {"0>0 ", nullptr},
    };
    for (const auto& [path, name] : cases) {
        const twk::XmlNode* found = twk::resolveI3dIndexPath(scene, path);
        // A missing node is recorded as a failure in its own branch, so found is not dereferenced
        // when null and the remaining cases still run.
        if (!name)
            EXPECT_EQ(found, nullptr) << path;
        else if (!found)
            ADD_FAILURE() << path;
        else
            EXPECT_EQ(found->name, name) << path;
    }
    // A null scene is allowed and gives null, so a caller may pass on the result of a failed
    // lookup.
    EXPECT_EQ(twk::resolveI3dIndexPath(nullptr, "0"), nullptr);
}

// ---- Report, scenes and file references ----

namespace {

TEST(Fs25Check, ACancelGivesOnlyCancelled) {
    twk::test::ScratchDir d;
    writeFile(d / "c/item.xml", "<placeable type=\"x\"/>\n");
    // Set before the call, so the check has to notice it without any help from timing.
    const std::atomic<bool> cancel{true};
    const twk::Fs25CheckReport r = twk::checkFs25Xml(d / "c/item.xml", "", twk::Fs25Environment{}, &cancel);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, Lines{"cancelled"});
    // Without the cancel this file would give an install warning and a root element line, so empty
    // lists show that partial findings are dropped.
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.info.empty());
}

TEST(Fs25Check, AddErrorClearsOkAndWarningsDoNot) {
    twk::Fs25CheckReport report;
    // A report starts out ok, and only addError changes that here; pushing straight into warnings
    // or info has no effect on it.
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
    // A mod root replaces the base folder instead of being joined to it, and backslashes become
    // slashes. A reference starting with "$" counts as a game file even when no path can be given,
    // so an empty path with the flag set means a known location that cannot be resolved.
    const Case cases[] = {
        {"$data/vehicles/x.i3d", "/m/item", "", true, "/g/FS25/data/vehicles/x.i3d", true},
        {"$data/vehicles/x.i3d", "/m/item", "", false, "", true},
        {"$dataS/shaders/s.xml", "/m/item", "", true, "/g/FS25/dataS/shaders/s.xml", true},
        {"$dataS/a", "/m", "/root", false, "", true},
        {"$moddir$/x.dds", "/m", "", true, "", true},
        {"$data", "/m", "", true, "", true},   // no "/" after it: another "$" location
        {"$DATA/x", "/m", "", true, "", true}, // case matters
        {"tex/a.png", "/m/item", "", true, "/m/item/tex/a.png", false},
        {"tex/a.png", "/m/item", "/mods/M", true, "/mods/M/tex/a.png", false},
        {"tex\\sub\\B.PNG", "/m/item", "", false, "/m/item/tex/sub/B.PNG", false},
        {"$data/v\\x.i3d", "/m", "", true, "/g/FS25/data/v/x.i3d", true},
        {"a.dds", "", "", false, "a.dds", false},
        {" a.dds", "d", "", false, "d/ a.dds", false}, // names are not trimmed here
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails.
        bool gameFile = !c.gameFile;
        const std::string path =
            twk::resolveFs25Path(c.reference, c.base, c.modRoot, c.installed ? game : none, &gameFile);
        EXPECT_EQ(path, c.path) << c.reference;
        EXPECT_EQ(gameFile, c.gameFile) << c.reference;
    }
    EXPECT_EQ(twk::resolveFs25Path("x", "b", "", none), "b/x"); // the flag is optional
}

TEST(Fs25Check, LoadI3dSceneKeepsTheFirstSceneOfTheRoot) {
    twk::test::ScratchDir d;
    // The three files cover a root with two scenes, a Scene nested too deep, and a closing tag
    // that does not match.
    writeFile(d / "a.i3d", "<i3D><Files/><Scene><A/></Scene><Scene><B/></Scene></i3D>");
    writeFile(d / "noscene.i3d", "<i3D><Files><Scene/></Files></i3D>");
    writeFile(d / "bad.i3d", "<i3D><Scene></i3D>");

    twk::I3dScene first = twk::loadI3dScene((d / "a.i3d").string());
    twk::I3dScene moved = std::move(first); // scene points into the tree, which moves along
    ASSERT_TRUE(moved.root);
    ASSERT_NE(moved.scene, nullptr);
    // Exactly one child shows that the second scene was not merged into the first.
    ASSERT_EQ(moved.scene->children.size(), 1u);
    EXPECT_EQ(moved.scene->children[0]->name, "A");
    EXPECT_EQ(moved.error, "");

    const twk::I3dScene noScene = twk::loadI3dScene((d / "noscene.i3d").string());
    // The tree is kept although there is no scene, so code using the result must test scene and
    // not just root.
    EXPECT_TRUE(noScene.root);
    EXPECT_EQ(noScene.scene, nullptr); // only a direct child counts

    const twk::I3dScene bad = twk::loadI3dScene((d / "bad.i3d").string());
    EXPECT_FALSE(bad.root);
    EXPECT_EQ(bad.scene, nullptr);
    // A parse failure gives the parser's position and text without the file name; a file that
    // cannot be opened, below, gives its path.
    EXPECT_EQ(bad.error, "line 1: </i3D> does not match <Scene>");

    const twk::I3dScene missing = twk::loadI3dScene((d / "none.i3d").string());
    EXPECT_FALSE(missing.root);
    EXPECT_EQ(missing.error, "cannot open " + (d / "none.i3d").string());
}

} // namespace
