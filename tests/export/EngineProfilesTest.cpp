/*
 * Flattens each engine profile into one line of text and compares it with an ordered list, then
 * pins a few longer fields by row index. The other tests compare addresses instead of contents:
 * calls from several threads must yield the same table, and a lookup must point into it. Row order
 * matters throughout, since index 1 is read as unity and index 4 as fs25.
 */
#include "export/EngineProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// The comma depends on the text built so far, so {"glb", "obj"} gives "glb,obj" and an empty list
// gives "".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : ",") + s;
    return text;
}

TEST(EngineProfiles, FiveRowsInOrderWithTheirListedFields) {
    // id - name [formats] default | axes and unit, as the engine listing prints them.
    const std::vector<std::string> expected = {
        "generic - Generic 3D [glb,gltf,obj] default glb | Y-up, right-handed, 1 unit = 1 m",
        "unity - Unity [glb,gltf,fbx,obj] default fbx | Y-up, left-handed, 1 unit = 1 m",
        "unreal - Unreal Engine [fbx,glb,gltf,obj] default fbx | Z-up, left-handed, 1 unit = 1 cm",
        "godot - Godot 4 [glb,gltf,obj] default glb | Y-up, right-handed, 1 unit = 1 m",
        "fs25 - Farming Simulator 25 [glb,obj] default glb | Y-up, left-handed, 1 unit = 1 m",
    };
    const auto& table = twk::engineProfiles();
    // Must stop the test on a mismatch, because the loop indexes expected[i] and later lines read
    // table[4].
    ASSERT_EQ(table.size(), 5u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const twk::EngineProfile& p = table[i];
        EXPECT_EQ(p.id + " - " + p.name + " [" + joined(p.formats) + "] default " + p.defaultFormat + " | " + p.upAxis +
                      "-up, " + p.handedness + "-handed, " + p.unit,
                  expected[i]);
        EXPECT_NE(std::find(p.formats.begin(), p.formats.end(), p.defaultFormat), p.formats.end()) << p.id;
        EXPECT_EQ(p.singleVisualNode, p.id == "unreal") << p.id;
        EXPECT_EQ(p.lodStyle, p.id == "godot" ? 0 : p.id == "unreal" ? 2 : 1) << p.id;
        EXPECT_FALSE(p.checks.empty()) << p.id;
        EXPECT_FALSE(p.importNotes.empty()) << p.id;
        // Plain char may be signed, which would make bytes from 0x80 up negative and let them
        // pass; the cast keeps this ASCII check effective.
        for (const std::string* text : {&p.scale, &p.collision, &p.lods, &p.materials, &p.importNotes})
            for (const char c : *text) EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << p.id;
    }
    EXPECT_TRUE(table[0].needs.empty());
    EXPECT_EQ(table[2].collision,
              "UCX_<name>_00 (convex collision), recognised by the FBX importer when the main mesh is called <name>");
    EXPECT_EQ(joined(table[1].needs),
              "Unity 2021.3+ (to import),glTFast or UnityGLTF package for .glb/.gltf,Blender (only to write .fbx)");
    EXPECT_EQ(table[4].importNotes, "Import the OBJ/GLB into Blender, export with the GIANTS I3D exporter, then "
                                    "author the placeable XML. Not an .i3d.");
}

TEST(EngineProfiles, OneTableForEveryCallerAndThread) {
    std::vector<const std::vector<twk::EngineProfile>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own preallocated slot, so no lock is needed; i is captured by value
    // because the loop changes it.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &twk::engineProfiles(); });
    for (std::thread& t : threads) t.join();
    for (const auto* table : seen) EXPECT_EQ(table, &twk::engineProfiles());
}

TEST(EngineProfiles, LookupIsExactAndCaseSensitive) {
    ASSERT_NE(twk::findEngineProfile("unity"), nullptr);
    EXPECT_EQ(twk::findEngineProfile("unity"), &twk::engineProfiles()[1]);
    // Covers wrong case, a trailing space, and "fs", which is only a prefix of "fs25".
    for (const char* id : {"Unity", "UNREAL", "", "godot ", "fs"}) EXPECT_EQ(twk::findEngineProfile(id), nullptr) << id;
}

} // namespace
