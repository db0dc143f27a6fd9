/*
 * Checks how a Project is read from JSON, written back and kept on disk. Most tests build a
 * document or a record, pass it through parseProject, projectToJson, loadProject or saveProject,
 * and compare the outcome with sampleProject or a default Project through expectSameProject.
 * Refusals are checked twice over: by the exact error text, and by what must stay as it was,
 * either the caller's record or the file on disk. The saving tests work in their own ScratchDir
 * and often count its entries afterwards, which is how a leftover temporary file would show.
 */
#include "io/ProjectFile.h"

#include "io/JsonNumbers.h"

#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace twk {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScratchDir;
using test::writeFile;

// Uses EXPECT rather than ASSERT because gtest's fatal checks need a function returning void;
// after a failure the caller goes on with whatever the parser left in v. The message is cut to 200
// characters since some documents here hold 100001 parts, about 3 MB of text.
JsonValue parsed(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(parseJson(text, v, error)) << error << " in " << text.substr(0, 200);
    return v;
}

// Gives the keys in the order the members are stored, so comparing the result with a list checks
// order and completeness at once: a moved, missing or additional key fails alike.
std::vector<std::string> keysOf(const JsonValue& v) {
    std::vector<std::string> out;
    for (const JsonMember& m : v.members) out.push_back(m.key);
    return out;
}

// A record different from the default in every field, so an accidental change shows.
Project sampleProject() {
    Project p;
    p.name = "Hof \xc3\xbc";
    p.created = "2024-01-02T03:04:05Z";
    p.modified = "2024-05-01T09:30:00Z";
    // The numbers are picked to strain the text form. 0.1f, 1e-7f and 123456.789f have no short
    // exact decimal, 3.0e38f lies just under the float limit, and windows and seed hold the
    // largest int32 and uint32 values. A writer with too few digits or a narrower integer type
    // would fail the round trip.
    p.building.preset = "garage";
    p.building.width = 8.25f;
    p.building.length = 0.1f;
    p.building.height = 1e-7f;
    p.building.roofPitchDeg = 123456.789f;
    p.building.wallThickness = -0.3f;
    p.building.foundationHeight = 3.0e38f;
    p.building.doors = -2;
    p.building.windows = 2147483647;
    p.building.seed = 4294967295u;
    ScenePart a;
    a.name = "roof";
    a.material = "roofing";
    a.shape = PartShape::GableRoof;
    a.position = {1.5f, -2.25f, 1.0f / 3.0f};
    a.size = {10, 2, 20};
    a.overhang = 0.75f;
    a.rotationDeg = {0, 0, 0.5f};
    ScenePart b;
    b.name = "attach_hitch";
    b.material = "metal";
    b.shape = PartShape::Cone;
    b.position = {0, 0, 0};
    b.size = {1, 1, 1};
    b.overhang = 0;
    p.parts = {a, b};
    // Entry i is i * 0.1 - 0.7, running from about -0.7 to 0.8. Sixteen different values make a
    // transposed or shifted matrix show up, which an identity would hide.
    for (size_t i = 0; i < 16; ++i) p.transform[i] = static_cast<float>(i) * 0.1f - 0.7f;
    p.graph = "graph v1\nnode a\n";
    p.texPreset = "wood";
    p.texResolution = 512;
    p.processingMode = 7;
    p.texSeed = 99;
    p.exportFolder = "/tmp/out";
    p.exportOverwrite = true;
    // The keys are set in reverse alphabetical order, so code that sorted the unknown members
    // would be noticed.
    p.extra.set("zeta", JsonValue(1)).set("alpha", JsonValue::array().push(JsonValue("x")));
    return p;
}

void expectSameVec(const Vec3& a, const Vec3& b, const std::string& what) {
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.z, b.z) << what;
}

// Compares field by field with exact equality, floats included, because a saved number must come
// back as the same float. A field added to Project has to be added here too, or the tests that
// rely on this helper will not notice when it is lost.
void expectSameProject(const Project& a, const Project& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.created, b.created);
    EXPECT_EQ(a.modified, b.modified);
    EXPECT_EQ(a.building.preset, b.building.preset);
    EXPECT_EQ(a.building.width, b.building.width);
    EXPECT_EQ(a.building.length, b.building.length);
    EXPECT_EQ(a.building.height, b.building.height);
    EXPECT_EQ(a.building.roofPitchDeg, b.building.roofPitchDeg);
    EXPECT_EQ(a.building.wallThickness, b.building.wallThickness);
    EXPECT_EQ(a.building.foundationHeight, b.building.foundationHeight);
    EXPECT_EQ(a.building.doors, b.building.doors);
    EXPECT_EQ(a.building.windows, b.building.windows);
    EXPECT_EQ(a.building.seed, b.building.seed);
    // Stops before the loop can index past the shorter list. A failed ASSERT leaves only this
    // helper, so the calling test carries on with its next line.
    ASSERT_EQ(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < a.parts.size(); ++i) {
        const ScenePart& p = a.parts[i];
        const ScenePart& q = b.parts[i];
        EXPECT_EQ(p.name, q.name);
        EXPECT_EQ(p.material, q.material);
        EXPECT_EQ(p.shape, q.shape);
        expectSameVec(p.position, q.position, "position of " + p.name);
        expectSameVec(p.size, q.size, "size of " + p.name);
        EXPECT_EQ(p.overhang, q.overhang);
        expectSameVec(p.rotationDeg, q.rotationDeg, "rotation of " + p.name);
    }
    EXPECT_EQ(a.transform, b.transform);
    EXPECT_EQ(a.graph, b.graph);
    EXPECT_EQ(a.texPreset, b.texPreset);
    EXPECT_EQ(a.texResolution, b.texResolution);
    EXPECT_EQ(a.processingMode, b.processingMode);
    EXPECT_EQ(a.texSeed, b.texSeed);
    EXPECT_EQ(a.exportFolder, b.exportFolder);
    EXPECT_EQ(a.exportOverwrite, b.exportOverwrite);
    // The unknown members are compared as dumped text, which covers nested values in one step.
    EXPECT_EQ(a.extra.dump(), b.extra.dump());
}

// Malformed JSON would already fail inside parsed, so a refusal expected from this helper comes
// from parseProject judging a document that did parse.
bool parseText(const std::string& text, Project& p, std::string& error) { return parseProject(parsed(text), p, error); }

// Builds a JSON array of n parts holding just pos and size, the two fields a part cannot do
// without. With n = 0 it gives "[]"; the comma goes before each element but the first.
std::string specsOf(size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string("{\"pos\":[0,0,0],\"size\":[1,1,1]}");
    return s + "]";
}

// The shape YYYY-MM-DDTHH:MM:SSZ, digit for digit.
bool isStamp(const std::string& s) {
    // In the pattern a 'd' stands for one digit and the other characters must match literally.
    // Only the shape is checked, so "9999-99-99T99:99:99Z" would pass.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != shape.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
    }
    return true;
}

TEST(ProjectFile, LoadAndSaveKeepsKnownOrderAndUnknownMembers) {
    ScratchDir tmp;
    const std::string in = (tmp / "in.twkproj").string();
    const std::string out = (tmp / "out.twkproj").string();
    // Each oddity here has a check below: version 1.9, unknown keys on both sides of "building", a
    // seed of -1, fractional doors, a capitalised kind, a rotation of two numbers, a texSeed of
    // 2^32 and an unknown key inside settings. There is no meta section at all.
    writeFile(in, R"({"format":"twkproj","version":1.9,"zeta":1,"building":{"params":{"seed":-1,"doors":2.9},)"
                  R"("specs":[{"pos":[0,0,0],"size":[1,2,3],"kind":"Sphere","rotation":[1,2]}]},"alpha":{"x":[1]},)"
                  R"("settings":{"texSeed":4294967296,"foo":1}})");
    Project p;
    std::string error;
    ASSERT_TRUE(loadProject(in, p, error)) << error;
    ASSERT_TRUE(saveProject(out, p, error)) << error;

    const std::string text = readFile(out);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
    // The input said 1.9, but the writer puts its own version number. The line breaks in the
    // search text also fix the layout: one member per line, indented by two spaces.
    EXPECT_NE(text.find("\n  \"version\": 1,\n"), std::string::npos);
    EXPECT_NE(text.find("\"app\": \"Tarnwick 0.1.0\""), std::string::npos);
    // The default 0.3f is written with nine significant digits, enough to bring any finite float
    // back unchanged. A shorter "0.3" would fail this check even though it reads back the same.
    EXPECT_NE(text.find("\"wallThickness\": 0.300000012,"), std::string::npos);

    const JsonValue doc = parsed(text);
    // Known sections come first in a fixed order, then the unknown ones in the order they were
    // read: zeta follows settings although it stood before building in the input. There is no
    // "graph" key because the graph is empty.
    EXPECT_EQ(keysOf(doc),
              (std::vector<std::string>{"format", "version", "meta", "building", "settings", "zeta", "alpha"}));
    const JsonValue* meta = doc.find("meta");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(keysOf(*meta), (std::vector<std::string>{"name", "created", "modified", "app"}));
    EXPECT_EQ(meta->getString("name"), "Untitled");
    // The input had no creation time, so this one was filled in by the save.
    EXPECT_TRUE(isStamp(meta->getString("created"))) << meta->getString("created");
    EXPECT_TRUE(isStamp(meta->getString("modified")));

    const JsonValue* building = doc.find("building");
    ASSERT_NE(building, nullptr);
    EXPECT_EQ(keysOf(*building), (std::vector<std::string>{"params", "specs", "transform"}));
    const JsonValue* params = building->find("params");
    EXPECT_EQ(keysOf(*params),
              (std::vector<std::string>{"preset", "width", "length", "height", "roofPitchDeg", "wallThickness",
                                        "foundationHeight", "doors", "windows", "seed"}));
    // -1 wraps to the unsigned 32-bit value 4294967295, while doors loses its fraction and turns
    // from 2.9 into 2.
    EXPECT_EQ(params->getNumber("seed"), 4294967295.0);
    EXPECT_EQ(params->getNumber("doors"), 2.0);
    const JsonValue* specs = building->find("specs");
    ASSERT_EQ(specs->items.size(), 1u);
    const JsonValue& part = specs->items[0];
    // No "rotation" key: the two-number rotation was dropped on reading, and a zero rotation is
    // not written.
    EXPECT_EQ(keysOf(part), (std::vector<std::string>{"name", "material", "kind", "pos", "size", "overhang"}));
    EXPECT_EQ(part.getString("name"), "part");
    EXPECT_EQ(part.getString("material"), "default");
    EXPECT_EQ(part.getString("kind"), "box");
    EXPECT_EQ(part.getNumber("overhang"), 0.5);
    EXPECT_EQ(part.find("size")->dump(), "[1,2,3]");
    EXPECT_EQ(building->find("transform")->dump(), "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]");

    const JsonValue* settings = doc.find("settings");
    // The unknown "foo" is gone. Unknown members survive at the top level only, not inside
    // settings.
    EXPECT_EQ(keysOf(*settings), (std::vector<std::string>{"texPreset", "texResolution", "processingMode", "texSeed",
                                                           "exportFolder", "exportOverwrite"}));
    // 4294967296 is 2^32, whose low 32 bits are 0. The fallback of -1 keeps a missing key from
    // passing as that 0.
    EXPECT_EQ(settings->getNumber("texSeed", -1), 0.0);
    EXPECT_EQ(doc.find("zeta")->dump(), "1");
    EXPECT_EQ(doc.find("alpha")->dump(), R"({"x":[1]})");
}

TEST(ProjectFile, MinimalFileGivesTheDefaultRecord) {
    // Starts from the filled sample, not from an empty record, so a field that parseProject failed
    // to reset would keep its sample value and fail the comparison.
    Project p = sampleProject();
    std::string error;
    ASSERT_TRUE(parseText(R"({"format":"twkproj","version":1,"building":{}})", p, error)) << error;
    expectSameProject(p, Project());
    // The literal values below pin the defaults themselves. Comparing with Project() alone would
    // still pass if a default were changed, although files that leave the field out would then
    // open differently.
    EXPECT_EQ(p.name, "Untitled");
    EXPECT_EQ(p.building.preset, "modern-barn");
    EXPECT_EQ(p.building.width, 30.0f);
    EXPECT_EQ(p.building.wallThickness, 0.3f);
    EXPECT_EQ(p.building.seed, 1u);
    EXPECT_TRUE(p.parts.empty());
    EXPECT_EQ(p.transform[0], 1.0f);
    EXPECT_EQ(p.transform[12], 0.0f);
    EXPECT_EQ(p.transform[15], 1.0f);
    EXPECT_EQ(p.texPreset, "concrete");
    EXPECT_EQ(p.texResolution, 1024);
    EXPECT_EQ(p.processingMode, 3);
    EXPECT_EQ(p.texSeed, 1u);
    EXPECT_TRUE(p.exportFolder.empty());
    EXPECT_FALSE(p.exportOverwrite);
    EXPECT_EQ(p.extra.kind, JsonKind::Object);
    EXPECT_TRUE(p.extra.members.empty());
}

TEST(ProjectFile, RefusedDocumentsLeaveTheRecordUntouched) {
    // A valid beginning left open after its comma. The cases built on it can only be refused for
    // what they append.
    const std::string head = R"({"format":"twkproj","version":1,)";
    struct Case {
        std::string json, error;
    };
    // Versions are cut to whole numbers before they are judged: 0.99 counts as 0 and is invalid,
    // 2.5 is reported as v2. A part without a name appears in its message as 'part'. The list of
    // 100001 parts is one over the limit and each part in it is valid, so only the count can be
    // the reason. Positions need exactly three numbers; two and four are both refused.
    const std::vector<Case> cases = {
        {R"({"format":"TWKPROJ","version":1,"building":{}})", "not a Tarnwick project"},
        {R"({"version":1,"building":{}})", "not a Tarnwick project"},
        {R"({"format":5,"version":1,"building":{}})", "not a Tarnwick project"},
        {R"([{"format":"twkproj"}])", "not a Tarnwick project"},
        {R"({"format":"twkproj","version":"1","building":{}})", "invalid project version"},
        {R"({"format":"twkproj","building":{}})", "invalid project version"},
        {R"({"format":"twkproj","version":0.99,"building":{}})", "invalid project version"},
        {R"({"format":"twkproj","version":1e12,"building":{}})", "invalid project version"},
        {R"({"format":"twkproj","version":-nan,"building":{}})", "invalid project version"},
        {R"({"format":"twkproj","version":3,"building":{}})",
         "this project was saved by a newer version (format v3); update Tarnwick to open it"},
        {R"({"format":"twkproj","version":2.5,"building":{}})",
         "this project was saved by a newer version (format v2); update Tarnwick to open it"},
        {head + R"("building":[]})", "project has no building section"},
        {head + R"("building":"x"})", "project has no building section"},
        {head + R"("meta":{"name":"n"}})", "project has no building section"},
        {head + R"("building":{"specs":)" + specsOf(100001) + "}}", "too many objects"},
        {head + R"("building":{"specs":[{"pos":[1,2],"size":[1,1,1]}]}})", "object 'part' has a bad position or size"},
        {head + R"("building":{"specs":[{"name":"wall","pos":[1,2,3],"size":[1,"a",1]}]}})",
         "object 'wall' has a bad position or size"},
        {head + R"("building":{"specs":[{"name":"w","pos":[1,2,3]}]}})", "object 'w' has a bad position or size"},
        {head + R"("building":{"specs":[{"pos":[0,0,0],"size":[1,1,1]},5]}})",
         "object 'part' has a bad position or size"},
        {head + R"("building":{"specs":[{"pos":[1,2,3,4],"size":[1,1,1]}]}})",
         "object 'part' has a bad position or size"},
        // Beyond the float range: an infinity once read, which no JSON number can hold.
        {head + R"("building":{"params":{"width":1e39}}})", "the building's width is not a finite number"},
        {head + R"("building":{"params":{"width":-1e39}}})", "the building's width is not a finite number"},
        {head + R"("building":{"params":{"foundationHeight":1e300}}})",
         "the building's foundationHeight is not a finite number"},
        {head + R"("building":{"specs":[{"name":"foundation","pos":[0,0,0],"size":[1e39,-5,0]}]}})",
         "object 'foundation' has a bad position or size"},
        {head + R"("building":{"specs":[{"name":"foundation","pos":[-1e39,0,0],"size":[1,1,1]}]}})",
         "object 'foundation' has a bad position or size"},
        {head + R"("building":{"specs":[{"name":"spin","pos":[0,0,0],"size":[1,1,1],"rotation":[1e39,0,0]}]}})",
         "object 'spin' has a bad rotation or overhang"},
        {head + R"("building":{"specs":[{"name":"roof","pos":[0,0,0],"size":[1,1,1],"overhang":-1e39}]}})",
         "object 'roof' has a bad rotation or overhang"},
        {head + R"("building":{"transform":[1e39,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}})",
         "the scene transform is not a finite matrix"},
    };
    for (const Case& c : cases) {
        // A fresh sample for each case, so a record damaged by one refusal cannot spoil the checks
        // of the next.
        Project p = sampleProject();
        std::string error;
        EXPECT_FALSE(parseText(c.json, p, error)) << c.json.substr(0, 120);
        EXPECT_EQ(error, c.error) << c.json.substr(0, 120);
        // Part-way results must not leak out: a document refused at its last part or at its
        // transform still leaves every compared field of the caller's record unchanged.
        expectSameProject(p, sampleProject());
    }
}

TEST(ProjectFile, LenientFieldsFallBackWithoutError) {
    const std::string head = R"({"format":"twkproj","version":1.9,)";
    std::string error;

    Project p;
    // Exactly at the limit, the counterpart of the refused 100001 above. Together the two fix the
    // boundary on both sides.
    ASSERT_TRUE(parseText(head + R"("building":{"specs":)" + specsOf(100000) + "}}", p, error)) << error;
    EXPECT_EQ(p.parts.size(), 100000u);

    p = Project();
    // Kinds are matched by exact lower-case text, so "Sphere" and "" both become Box. A rotation
    // that is not three numbers falls back to zero, whereas a bad position or size refuses the
    // file. The transform has 15 numbers instead of 16 and is ignored as a whole, and a graph that
    // is not text reads as empty.
    ASSERT_TRUE(parseText(head + R"("building":{"specs":[
        {"pos":[0,0,0],"size":[1,1,1],"kind":"Sphere","rotation":[1,2]},
        {"pos":[0,0,0],"size":[1,1,1],"kind":"cone","material":"metal","overhang":0},
        {"pos":[0,0,0],"size":[1,1,1],"kind":"gable_roof","rotation":[10,20,30]},
        {"pos":[0,0,0],"size":[1,1,1],"kind":"sphere","rotation":"x"},
        {"pos":[0,0,0],"size":[1,1,1],"kind":"cylinder"},
        {"pos":[0,0,0],"size":[1,1,1],"kind":""}],
        "transform":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]},
        "graph":5})",
                          p, error))
        << error;
    ASSERT_EQ(p.parts.size(), 6u);
    const PartShape shapes[] = {PartShape::Box,    PartShape::Cone,     PartShape::GableRoof,
                                PartShape::Sphere, PartShape::Cylinder, PartShape::Box};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p.parts[i].shape, shapes[i]) << i;
    expectSameVec(p.parts[0].rotationDeg, {0, 0, 0}, "short rotation");
    expectSameVec(p.parts[2].rotationDeg, {10, 20, 30}, "full rotation");
    expectSameVec(p.parts[3].rotationDeg, {0, 0, 0}, "text rotation");
    EXPECT_EQ(p.parts[0].material, "default");
    EXPECT_EQ(p.parts[0].overhang, 0.5f);
    EXPECT_EQ(p.parts[1].material, "metal");
    // An overhang of 0 given in the file is kept; the default of 0.5 applies only where the field
    // is missing, as in the first part.
    EXPECT_EQ(p.parts[1].overhang, 0.0f);
    EXPECT_EQ(p.transform, Project().transform);
    EXPECT_TRUE(p.graph.empty());

    p = Project();
    // Here the transform has its 16 entries but one of them is text. Unlike the short array above
    // it is still used: entries 1 and 15 are read, and entry 2 ends up as 0.
    ASSERT_TRUE(parseText(head + R"("building":{"params":{"seed":-1,"doors":-2.9,"windows":1e300,"width":"wide",)"
                                 R"("height":null},"transform":[1,2,"x",4,5,6,7,8,9,10,11,12,13,14,15,16]},)"
                                 R"("settings":{"texSeed":4294967296,"texResolution":-5,"processingMode":9,"foo":1},)"
                                 R"("meta":{"name":"Farm","extra":1}})",
                          p, error))
        << error;
    EXPECT_EQ(p.building.seed, 4294967295u);
    EXPECT_EQ(p.building.doors, -2);
    // 1e300 does not fit an int32 and becomes the lowest value, not the highest. Text and null
    // count as missing, so width and height below keep their defaults.
    EXPECT_EQ(p.building.windows, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(p.building.width, 30.0f);
    EXPECT_EQ(p.building.height, 12.0f);
    EXPECT_EQ(p.transform[1], 2.0f);
    EXPECT_EQ(p.transform[2], 0.0f);
    EXPECT_EQ(p.transform[15], 16.0f);
    EXPECT_EQ(p.texSeed, 0u);
    // Integers are taken as they stand, with no range check on reading: a negative resolution and
    // a processing mode of 9 both get through to the record. Code that uses these fields cannot
    // rely on the reader to limit them.
    EXPECT_EQ(p.texResolution, -5);
    EXPECT_EQ(p.processingMode, 9);
    EXPECT_EQ(p.name, "Farm");
}

TEST(ProjectFile, NumberConversionsAreTotal) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int32_t low = std::numeric_limits<int32_t>::min();
    struct I32 {
        double in;
        int32_t out;
    };
    // The fraction is cut off first and the range judged afterwards: 2147483647.9 still fits as
    // 2147483647, while 2147483648.0 gives the lowest int32, as do NaN and the infinities. The
    // range has to be tested before the cast, since converting a double that does not fit is
    // undefined behaviour in C++.
    for (const I32& c : std::vector<I32>{{2.9, 2},
                                         {-2.9, -2},
                                         {2147483647.9, 2147483647},
                                         {2147483648.0, low},
                                         {-2147483648.9, low},
                                         {-2147483649.0, low},
                                         {1e12, low},
                                         {nan, low},
                                         {inf, low},
                                         {-inf, low}})
        EXPECT_EQ(jsonToInt32(c.in), c.out) << c.in;
    struct U32 {
        double in;
        uint32_t out;
    };
    // Values wrap modulo 2^32 after the fraction is cut: 4294967297.5 becomes 4294967297 and then
    // 1, and -4294967295 also gives 1. 9.3e18 is past the int64 range (about 9.22e18) and gives a
    // plain 0, not its remainder.
    for (const U32& c : std::vector<U32>{{-1, 4294967295u},
                                         {4294967296.0, 0},
                                         {4294967297.5, 1},
                                         {-4294967295.0, 1},
                                         {9.3e18, 0},
                                         {-9.3e18, 0},
                                         {nan, 0},
                                         {inf, 0},
                                         {-inf, 0}})
        EXPECT_EQ(jsonToUint32Bits(c.in), c.out) << c.in;
    EXPECT_EQ(jsonToFloat(0.3), 0.3f);
    EXPECT_EQ(jsonToFloat(1e39), std::numeric_limits<float>::infinity());
    EXPECT_EQ(jsonToFloat(-1e300), -std::numeric_limits<float>::infinity());
    // As a double this literal is slightly above the largest float, yet it rounds to that float
    // and not to infinity. A simple "greater than max" test would wrongly refuse it.
    EXPECT_EQ(jsonToFloat(3.4028235e38), std::numeric_limits<float>::max());
    EXPECT_TRUE(std::isnan(jsonToFloat(nan)));
}

TEST(ProjectFile, WriterOmitsZeroRotationAndEmptyGraph) {
    Project p;
    ScenePart part;
    part.name = "a";
    // -0.0f compares equal to zero, so this rotation counts as none and is left out.
    part.rotationDeg = {0.0f, -0.0f, 0.0f};
    p.parts.push_back(part);
    part.name = "b";
    part.rotationDeg = {0.0f, 0.0f, 0.5f};
    p.parts.push_back(part);
    part.name = "c";
    // NaN is unequal to zero, so the rotation is written, with null in place of the number.
    // projectToJson itself does not refuse such a record; saveProject does, as a later test shows.
    part.rotationDeg = {std::nanf(""), 0.0f, 0.0f};
    p.parts.push_back(part);
    // Two of these keys belong to the format itself. They must not be copied from extra: "format"
    // would clash with the real member, and "graph" would be read as the project's graph when the
    // file is opened again.
    p.extra.set("graph", JsonValue("hidden")).set("format", JsonValue(2)).set("mine", JsonValue(true));

    const JsonValue doc = projectToJson(p);
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"format", "version", "meta", "building", "settings", "mine"}));
    EXPECT_EQ(doc.getString("format"), "twkproj");
    const auto& specs = doc.find("building")->find("specs")->items;
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].find("rotation"), nullptr);
    ASSERT_NE(specs[1].find("rotation"), nullptr);
    EXPECT_EQ(specs[1].find("rotation")->dump(), "[0,0,0.5]");
    ASSERT_NE(specs[2].find("rotation"), nullptr);
    EXPECT_EQ(specs[2].find("rotation")->dump(), "[null,0,0]");

    // With text in it, the graph takes its fixed place between building and settings, and the
    // record's value wins over the "graph" held in extra.
    p.graph = "g";
    EXPECT_EQ(keysOf(projectToJson(p)),
              (std::vector<std::string>{"format", "version", "meta", "building", "graph", "settings", "mine"}));
    EXPECT_EQ(projectToJson(p).getString("graph"), "g");

    // Values outside the enum still give a valid kind name, so the written part can be read back.
    EXPECT_EQ(partShapeName(static_cast<PartShape>(9)), std::string("box"));
    EXPECT_EQ(partShapeName(static_cast<PartShape>(-1)), std::string("box"));
    // Six known keys: format, version, meta, building, graph and settings. A new section must join
    // this list, or it would be treated as unknown.
    EXPECT_EQ(projectTopLevelKeys().size(), 6u);
}

// The part lists compare as their written text does, without writing it.
TEST(ProjectFile, RoundTripGivesAnEqualRecord) {
    ScratchDir tmp;
    const std::string path = (tmp / "deep" / "er" / "scene.twkproj").string();
    Project p = sampleProject();
    std::string error;
    ASSERT_TRUE(saveProject(path, p, error)) << error; // the folders are created
    EXPECT_EQ(p.created, "2024-01-02T03:04:05Z");
    EXPECT_TRUE(isStamp(p.modified));
    Project back;
    ASSERT_TRUE(loadProject(path, back, error)) << error;
    // Compared with p and not with a new sample, because saving has replaced p.modified with the
    // current time.
    expectSameProject(back, p);
    EXPECT_EQ(keysOf(back.extra), (std::vector<std::string>{"zeta", "alpha"}));
}

TEST(ProjectFile, SaveStampsCreatedOnceAndModifiedAlways) {
    ScratchDir tmp;
    const std::string path = (tmp / "s.twkproj").string();
    Project p;
    std::string error;
    ASSERT_TRUE(saveProject(path, p, error)) << error;
    EXPECT_TRUE(isStamp(p.created));
    EXPECT_TRUE(isStamp(p.modified));
    // Neither text looks like a time stamp. A created value that is not empty is kept as it is,
    // without a check of its form, while "old" must be replaced. Using a marker also spares the
    // test from waiting a second for the clock to move.
    p.created = "first";
    p.modified = "old";
    ASSERT_TRUE(saveProject(path, p, error)) << error;
    EXPECT_EQ(p.created, "first");
    EXPECT_TRUE(isStamp(p.modified));
    const JsonValue doc = parsed(readFile(path));
    const JsonValue* meta = doc.find("meta");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->getString("created"), "first");
    // The record and the file carry the same stamp, so the caller need not load the file again
    // after a save.
    EXPECT_EQ(meta->getString("modified"), p.modified);
}

// A number beyond the float range reads as an infinity (refused at open, above); a record
// holding one is never saved, so every file written opens again.
TEST(ProjectFile, NonFiniteNumbersAreNeverSaved) {
    const std::string head = R"({"format":"twkproj","version":1,"building":{)";
    // The largest finite float and a null rotation (written by older builds) still open.
    Project edge;
    std::string error;
    // The null rotation is what projectToJson writes for a NaN. It reads back as no rotation,
    // while an infinity from an oversized number is refused.
    ASSERT_TRUE(parseProject(parsed(head + R"("params":{"width":3.4028235e38},)" +
                                    R"("specs":[{"name":"a","pos":[0,0,0],"size":[1,1,1],"rotation":[null,0,0]}]}})"),
                             edge, error))
        << error;
    EXPECT_EQ(edge.building.width, std::numeric_limits<float>::max());
    expectSameVec(edge.parts.at(0).rotationDeg, {0, 0, 0}, "a null rotation");

    // A record holding one is never written: the old file stays as it was.
    ScratchDir tmp;
    const std::string path = (tmp / "nf.twkproj").string();
    Project p;
    ScenePart spin;
    spin.name = "spin";
    spin.size = {1, 1, 1};
    p.parts.push_back(spin);
    ASSERT_TRUE(saveProject(path, p, error)) << error;
    const std::string saved = readFile(path);
    // Each entry spoils one number of a valid record. The expected messages have the wording used
    // when opening a file, so both directions name the fault alike. The lambdas capture nothing,
    // which lets them convert to plain function pointers.
    const struct {
        const char* what;
        void (*spoil)(Project&);
        std::string error;
    } unsaved[] = {
        {"rotation", [](Project& q) { q.parts[0].rotationDeg.x = std::numeric_limits<float>::infinity(); },
         "object 'spin' has a bad rotation or overhang"},
        {"position", [](Project& q) { q.parts[0].position.y = std::nanf(""); },
         "object 'spin' has a bad position or size"},
        {"height", [](Project& q) { q.building.height = -std::numeric_limits<float>::infinity(); },
         "the building's height is not a finite number"},
        {"transform", [](Project& q) { q.transform[13] = std::nanf(""); },
         "the scene transform is not a finite matrix"},
    };
    for (const auto& c : unsaved) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so each case has exactly one bad number; spoiling p itself would let an
        // earlier fault answer for a later one.
        Project q = p;
        c.spoil(q);
        EXPECT_FALSE(saveProject(path, q, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(readFile(path), saved);
        // One entry, the saved file: a refused save leaves no temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

// Saving through a symbolic link replaces the file it names; the link stays.
TEST(ProjectFile, SavingThroughALinkWritesTheFileItNames) {
    ScratchDir tmp;
    fs::create_directories(tmp / "real");
    Project p = sampleProject();
    std::string error;
    ASSERT_TRUE(saveProject((tmp / "real" / "farm.twkproj").string(), p, error)) << error;
    // A relative link is resolved from the folder holding the link, here the scratch folder, and
    // not from the working directory of the test.
    fs::create_symlink("real/farm.twkproj", tmp / "farm.twkproj");
    Project opened;
    ASSERT_TRUE(loadProject((tmp / "farm.twkproj").string(), opened, error)) << error;
    opened.name = "renamed";
    ASSERT_TRUE(saveProject((tmp / "farm.twkproj").string(), opened, error)) << error;
    // Renaming a new file onto the link's own path would turn the link into a regular file and
    // leave the real one with its old content. This check and the load below rule out both.
    EXPECT_TRUE(fs::is_symlink(tmp / "farm.twkproj"));
    Project back;
    ASSERT_TRUE(loadProject((tmp / "real" / "farm.twkproj").string(), back, error)) << error;
    EXPECT_EQ(back.name, "renamed");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "real"), fs::directory_iterator()), 1);
}

TEST(ProjectFile, LoadReportsUnreadableAndBrokenFiles) {
    ScratchDir tmp;
    Project p = sampleProject();
    std::string error;
    const std::string missing = (tmp / "missing.twkproj").string();
    EXPECT_FALSE(loadProject(missing, p, error));
    EXPECT_EQ(error, "cannot open " + missing);
    // A folder is reported like a missing file, not as broken JSON.
    EXPECT_FALSE(loadProject(tmp.path().string(), p, error));
    EXPECT_EQ(error, "cannot open " + tmp.path().string());

    const std::string broken = (tmp / "broken.twkproj").string();
    writeFile(broken, R"({"format":"twkproj",)");
    EXPECT_FALSE(loadProject(broken, p, error));
    // rfind with position 0 tests for a prefix. The parser's own detail must follow it, but its
    // wording is left open.
    EXPECT_EQ(error.rfind("invalid project file: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("invalid project file: ").size());
    expectSameProject(p, sampleProject());
}

TEST(ProjectFile, SavingNeverReplacesAFileTheUserMayNotWrite) {
    ScratchDir tmp;
    const std::string target = (tmp / "ro.twkproj").string();
    writeFile(target, "read-only project");
    // Replacing a file by rename needs write permission on the folder only, so a rename alone
    // would succeed here. The refusal has to come from looking at the target's own permissions.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0); // the unprivileged child could write the folder
    // Permission bits do not bind root, so the save runs as an ordinary user even if the tests run
    // as root. The lambda reports through its return value, because a failed EXPECT in a child
    // process would not count in this one.
    EXPECT_TRUE(twk::test::inChildAsUser([&] {
        Project p;
        std::string error;
        return !saveProject(target, p, error) && error == "cannot replace " + target + ": Permission denied";
    }));
    EXPECT_EQ(readFile(target), "read-only project");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 1);

    // A file that may be replaced keeps its permission bits.
    const std::string own = (tmp / "own.twkproj").string();
    writeFile(own, "old");
    // 0600 differs from the 0644 a new file gets under the common umask of 022, so losing the old
    // file's bits would show. For a private project that loss would open it to other users.
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    Project p;
    std::string error;
    ASSERT_TRUE(saveProject(own, p, error)) << error;
    struct stat st;
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ProjectFile, FailedSaveLeavesTargetAndNoTemporary) {
    ScratchDir tmp;
    std::string error;

    // The target's name is taken by a non-empty folder: the rename cannot replace it.
    const std::filesystem::path folder = tmp / "busy.twkproj";
    std::filesystem::create_directories(folder);
    writeFile(folder / "keep.txt", "keep");
    Project p;
    // The folder must survive with its content, so saving may not clear the way by deleting what
    // holds the name.
    EXPECT_FALSE(saveProject(folder.string(), p, error));
    EXPECT_EQ(error, "cannot replace " + folder.string() + ": is a folder");
    EXPECT_TRUE(isStamp(p.created)); // stamps stay in the caller's record
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(readFile(folder / "keep.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(folder.string() + ".tmp"));

    // The parent is a file, so neither the folder nor the temporary file can be made.
    writeFile(tmp / "plain", "x");
    const std::string under = (tmp / "plain" / "p.twkproj").string();
    EXPECT_FALSE(saveProject(under, p, error));
    EXPECT_EQ(error, "cannot write " + under + ": Not a directory");

    // Writing fails part-way: a file-size limit below the text's size, in a child process.
    const std::string target = (tmp / "full.twkproj").string();
    writeFile(target, "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with EFBIG instead and saveProject can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // 16 bytes is less than the first member of the text needs. The limit is set in the child
        // because the hard limit is lowered too, and an unprivileged process cannot raise that
        // again.
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string childError;
        Project q;
        const bool saved = saveProject(target, q, childError);
        // _exit leaves at once, without running exit handlers or flushing output buffers copied
        // from the parent, and keeps the child from going on with the rest of the tests. The exit
        // code carries the result: 0 only for a failed save with the expected message.
        _exit(!saved && childError == "write failed (disk full?): File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The old text survives because the new one is written to a temporary file first; writing
    // straight into the target would have cut it short.
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 3)
        << "busy.twkproj, plain and full.twkproj only";
}

TEST(ProjectFile, ATextPastTheReadersLimitIsNotSaved) {
    ScratchDir tmp;
    const std::string target = (tmp / "big.twkproj").string();
    writeFile(target, "old");
    // Control bytes are written as \u0001: a 43 MiB name makes a text of 258 MiB.
    Project p;
    p.name.assign(std::size_t{43} << 20, '\x01');
    std::string error;
    EXPECT_FALSE(saveProject(target, p, error));
    // The name alone takes 43 * 6 = 258 MiB. The rest of the document adds a little more, and the
    // size is rounded up to 259. A text over the reader's limit could not be opened again, so it
    // is refused before the old file is touched.
    EXPECT_EQ(error, "project too large to save (259 MiB, limit 256 MiB)");
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 1);
}

} // namespace
} // namespace twk
