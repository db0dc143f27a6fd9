/*
 * Converts between a Project record and its JSON document, and moves that document to and from
 * disk. Loading runs from file text through parseJson to parseProject, which fills a local record
 * and hands it over only after the last check. Saving stamps the record, checks it, builds the
 * text with projectToJson and then replaces the file. Both directions share checkFinite and the
 * known top-level keys, so a value refused at save is also refused at open, and unknown members
 * survive a load and a save.
 */
#include "io/ProjectFile.h"

#include "core/TextUtil.h"
#include "io/JsonNumbers.h"
#include "platform/AtomicWrite.h"
#include "platform/Os.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace twk {
namespace {

// Written by projectToJson and compared by parseProject. Raising it makes files with the former
// number fail as "invalid project version" unless the lower bound there changes as well.
constexpr int kFormatVersion = 1;
// Checked before parseProject reserves memory for the parts: 100000 objects pass, 100001 refuse
// the document.
constexpr size_t kMaxParts = 100000;

// Widening to double is exact, so the document holds the float's own value: 0.1f becomes about
// 0.10000000149, not 0.1.
JsonValue number(float f) { return JsonValue(static_cast<double>(f)); }

// Only a bad position or size refuses a part. An unknown kind becomes a box, and other members
// fall back to defaults. Infinite values get through here and are caught by checkFinite once the
// whole document is read.
bool readPart(const JsonValue& item, ScenePart& part, std::string& error) {
    part = ScenePart{};
    part.size = {1.0f, 1.0f, 1.0f};
    part.overhang = 0.5f;
    part.name = item.getString("name", "part");
    part.material = item.getString("material", "default");
    part.shape = partShapeFromName(item.getString("kind", ""));
    // readVec3 accepts the null that find gives for an absent member, so a missing position and a
    // malformed one end in the same error. The name is read before this because the message needs
    // it.
    if (!readVec3(item.find("pos"), part.position) || !readVec3(item.find("size"), part.size)) {
        error = "object '" + part.name + "' has a bad position or size";
        return false;
    }
    part.overhang = jsonToFloat(item.getNumber("overhang", 0.5));
    // The result is ignored on purpose of the format: projectToJson leaves the member out for a
    // zero rotation, and a malformed one leaves rotationDeg as the reset above set it.
    if (const JsonValue* rotation = item.find("rotation")) readVec3(rotation, part.rotationDeg);
    return true;
}

// Each current value of b is passed as its own fallback, so a member absent from the file keeps
// what BuildingSpec started with. No ranges are checked here; checkFinite later tests just the
// floats for being finite.
void readParams(const JsonValue& params, BuildingSpec& b) {
    b.preset = params.getString("preset", b.preset);
    b.width = jsonToFloat(params.getNumber("width", b.width));
    b.length = jsonToFloat(params.getNumber("length", b.length));
    b.height = jsonToFloat(params.getNumber("height", b.height));
    b.roofPitchDeg = jsonToFloat(params.getNumber("roofPitchDeg", b.roofPitchDeg));
    b.wallThickness = jsonToFloat(params.getNumber("wallThickness", b.wallThickness));
    b.foundationHeight = jsonToFloat(params.getNumber("foundationHeight", b.foundationHeight));
    b.doors = jsonToInt32(params.getNumber("doors", b.doors));
    b.windows = jsonToInt32(params.getNumber("windows", b.windows));
    // A seed may use all 32 unsigned bits. jsonToInt32 could not carry one above 2147483647, such
    // as 4000000000.
    b.seed = jsonToUint32Bits(params.getNumber("seed", b.seed));
}

bool finite(float f) { return std::isfinite(f); }

bool finite(const Vec3& v) { return finite(v.x) && finite(v.y) && finite(v.z); }

// A float that is not finite cannot be written as a JSON number (and 1e39 reads as one):
// the record is refused, at open and at save alike, naming the first such field.
bool checkFinite(const Project& p, std::string& error) {
    const BuildingSpec& b = p.building;
    // The first bad entry in this order is the one named in the error. A new float field of
    // BuildingSpec needs a row here, or a non-finite value in it would reach the file.
    const std::pair<const char*, float> params[] = {{"width", b.width},
                                                    {"length", b.length},
                                                    {"height", b.height},
                                                    {"roofPitchDeg", b.roofPitchDeg},
                                                    {"wallThickness", b.wallThickness},
                                                    {"foundationHeight", b.foundationHeight}};
    for (const auto& [key, value] : params) {
        if (!finite(value)) {
            error = std::string("the building's ") + key + " is not a finite number";
            return false;
        }
    }
    for (const ScenePart& part : p.parts) {
        // The wording matches readPart's, so a size of 1e39 and a missing size are reported alike.
        // A part that is also bad in rotation or overhang gets this message, as this test comes
        // first.
        if (!finite(part.position) || !finite(part.size)) {
            error = "object '" + part.name + "' has a bad position or size";
            return false;
        }
        if (!finite(part.rotationDeg) || !finite(part.overhang)) {
            error = "object '" + part.name + "' has a bad rotation or overhang";
            return false;
        }
    }
    // The lambda picks the float overload; the bare name finite is overloaded and could not be
    // deduced as the algorithm's argument.
    if (!std::all_of(p.transform.begin(), p.transform.end(), [](float f) { return finite(f); })) {
        error = "the scene transform is not a finite matrix";
        return false;
    }
    return true;
}

// Works like readParams, with the record's own values as fallbacks. The resolution and mode are
// stored without a range check, so code that uses them has to expect any int32.
void readSettings(const JsonValue& s, Project& p) {
    p.texPreset = s.getString("texPreset", p.texPreset);
    p.texResolution = jsonToInt32(s.getNumber("texResolution", p.texResolution));
    p.processingMode = jsonToInt32(s.getNumber("processingMode", p.processingMode));
    p.texSeed = jsonToUint32Bits(s.getNumber("texSeed", p.texSeed));
    p.exportFolder = s.getString("exportFolder", p.exportFolder);
    p.exportOverwrite = s.getBool("exportOverwrite", p.exportOverwrite);
}

} // namespace

// ---- Loading and saving -------------------------------------------------------------------------

bool loadProject(const std::string& path, Project& project, std::string& error) {
    std::string text;
    std::string reason;
    platform::ReadStatus status = platform::ReadStatus::ok;
    // The message below is made from status and the same size limit that is passed here; reason is
    // not shown.
    if (!platform::readRegularFile(path, platform::kInputFileLimit, text, reason, &status)) {
        error = "cannot open " + path + platform::refusalSuffix(status, platform::kInputFileLimit);
        return false;
    }
    JsonValue json;
    std::string parseError;
    if (!parseJson(text, json, parseError)) {
        error = "invalid project file: " + parseError;
        return false;
    }
    return parseProject(json, project, error);
}

// Checks go from the format to the version to the body, so a newer file is reported as newer
// before its contents, which may be laid out differently, are judged.
bool parseProject(const JsonValue& json, Project& project, std::string& error) {
    if (json.kind != JsonKind::Object || json.getString("format", "") != "twkproj") {
        error = "not a Tarnwick project";
        return false;
    }
    // A missing version reads as 0 and falls below kFormatVersion, so it is refused as invalid;
    // version 2 gets the message about a newer version instead.
    const int32_t version = jsonToInt32(json.getNumber("version", 0));
    if (version < kFormatVersion) {
        error = "invalid project version";
        return false;
    }
    if (version > kFormatVersion) {
        error = "this project was saved by a newer version (format v" + std::to_string(version) +
                "); update Tarnwick to open it";
        return false;
    }

    // Everything is collected here and not in project, which is what lets each early return leave
    // the caller's record untouched.
    Project p;
    // Without a "meta" member the defaults of Project stand, and they equal the fallbacks used
    // here. The "app" member is not read; each save writes this build's own.
    if (const JsonValue* meta = json.find("meta")) {
        p.name = meta->getString("name", "Untitled");
        p.created = meta->getString("created", "");
        p.modified = meta->getString("modified", "");
    }
    const JsonValue* building = json.find("building");
    // The section itself is required, but its members are optional: absent "params", "specs" or
    // "transform" leave the default building, no parts and the identity matrix.
    if (building == nullptr || building->kind != JsonKind::Object) {
        error = "project has no building section";
        return false;
    }
    if (const JsonValue* params = building->find("params")) readParams(*params, p.building);
    if (const JsonValue* specs = building->find("specs"); specs && specs->kind == JsonKind::Array) {
        if (specs->items.size() > kMaxParts) {
            error = "too many objects";
            return false;
        }
        p.parts.reserve(specs->items.size());
        for (const JsonValue& item : specs->items) {
            ScenePart part;
            // One bad object refuses the whole document; readPart has already set the error.
            if (!readPart(item, part, error)) return false;
            p.parts.push_back(std::move(part));
        }
    }
    // Taken only as an array of exactly 16 entries, otherwise the identity stays. Inside such an
    // array an entry that is not a number counts as 0, while 1e39 turns infinite and is refused
    // below.
    if (const JsonValue* t = building->find("transform");
        t && t->kind == JsonKind::Array && t->items.size() == p.transform.size()) {
        for (size_t i = 0; i < p.transform.size(); ++i)
            p.transform[i] = t->items[i].kind == JsonKind::Number ? jsonToFloat(t->items[i].number) : 0.0f;
    }
    if (const JsonValue* g = json.find("graph"); g && g->kind == JsonKind::String) p.graph = g->text;
    if (const JsonValue* settings = json.find("settings")) readSettings(*settings, p);
    // Has to follow all the readers above, since they store floats without testing them.
    if (!checkFinite(p, error)) return false;

    const auto& known = projectTopLevelKeys();
    // The document's keys are unique, so unknown ones are appended as they are: a set per
    // key would search every member kept so far.
    for (const JsonMember& m : json.members) {
        if (known.find(m.key) != known.end()) continue;
        if (p.extra.kind != JsonKind::Object) p.extra = JsonValue::object();
        // The member is copied with its whole value, in file order, so projectToJson can write it
        // back.
        p.extra.members.push_back(m);
    }

    project = std::move(p);
    return true;
}

// The counterpart of parseProject, under the same member names. A field added to only one of the
// two is lost at save or falls back to its default at load. Nothing is validated here; saveProject
// runs checkFinite before calling it.
JsonValue projectToJson(const Project& project) {
    JsonValue meta = JsonValue::object();
    meta.set("name", project.name)
        .set("created", project.created)
        .set("modified", project.modified)
        .set("app", kProjectAppName);

    const BuildingSpec& b = project.building;
    JsonValue params = JsonValue::object();
    params.set("preset", b.preset)
        .set("width", number(b.width))
        .set("length", number(b.length))
        .set("height", number(b.height))
        .set("roofPitchDeg", number(b.roofPitchDeg))
        .set("wallThickness", number(b.wallThickness))
        .set("foundationHeight", number(b.foundationHeight))
        .set("doors", JsonValue(b.doors))
        .set("windows", JsonValue(b.windows))
        .set("seed", JsonValue(b.seed));

    JsonValue specs = JsonValue::array();
    for (const ScenePart& part : project.parts) {
        JsonValue o = JsonValue::object();
        o.set("name", part.name)
            .set("material", part.material)
            .set("kind", partShapeName(part.shape))
            .set("pos", vec3ToJson(part.position))
            .set("size", vec3ToJson(part.size))
            .set("overhang", number(part.overhang));
        // A NaN compares unequal and is written (as null); -0 counts as 0.
        const Vec3& r = part.rotationDeg;
        // A rotation of (0, 0, 90) is written and (0, 0, 0) is left out, which readPart accepts as
        // a part without the member.
        if (r.x != 0.0f || r.y != 0.0f || r.z != 0.0f) o.set("rotation", vec3ToJson(r));
        specs.push(std::move(o));
    }
    JsonValue transform = JsonValue::array();
    for (float f : project.transform) transform.push(number(f));

    JsonValue building = JsonValue::object();
    building.set("params", std::move(params)).set("specs", std::move(specs)).set("transform", std::move(transform));

    JsonValue settings = JsonValue::object();
    settings.set("texPreset", project.texPreset)
        .set("texResolution", JsonValue(project.texResolution))
        .set("processingMode", JsonValue(project.processingMode))
        .set("texSeed", JsonValue(project.texSeed))
        .set("exportFolder", project.exportFolder)
        .set("exportOverwrite", project.exportOverwrite);

    JsonValue doc = JsonValue::object();
    doc.set("format", "twkproj")
        .set("version", JsonValue(kFormatVersion))
        .set("meta", std::move(meta))
        .set("building", std::move(building));
    // Leaving out an empty graph loses nothing, because a missing member loads as an empty string.
    if (!project.graph.empty()) doc.set("graph", project.graph);
    doc.set("settings", std::move(settings));
    if (project.extra.kind == JsonKind::Object) {
        // parseProject filters these keys too, but any holder of a Project can fill extra. Without
        // this test a "meta" in it would appear twice in the document. A "graph" in it is dropped
        // even when the record's own is empty.
        const auto& known = projectTopLevelKeys();
        // Keys of an object are unique and none of these is one of the document's own.
        for (const JsonMember& m : project.extra.members)
            if (known.find(m.key) == known.end()) doc.members.push_back(m);
    }
    return doc;
}

bool saveProject(const std::string& path, Project& project, std::string& error) {
    // If isoUtcNow fails, created stays empty and the next save tries again. The clock is read
    // twice, so on a first save modified can be a second later than created.
    if (project.created.empty()) project.created = isoUtcNow();
    project.modified = isoUtcNow();
    // Written, such a value would be null, and the file would not open again.
    if (!checkFinite(project, error)) return false;
    // The whole text is built before the disk is touched, so the size test can refuse it with
    // nothing written. Text of exactly the limit passes.
    const std::string text = projectToJson(project).dump(2);
    // loadProject would refuse the file: the old one stays.
    if (text.size() > platform::kInputFileLimit) {
        error = tooLargeToSave("project", text.size(), platform::kInputFileLimit);
        return false;
    }

    const std::filesystem::path target(path);
    // A bare file name has no parent and needs no folder.
    if (target.has_parent_path()) {
        std::error_code ec;
        // The error code keeps a file system failure from throwing and is not examined: if the
        // folder could not be made, the write below fails and supplies the reason.
        std::filesystem::create_directories(target.parent_path(), ec);
    }
    std::string reason;
    // Cases that break share the "cannot replace" message after the switch; the others return from
    // here.
    switch (platform::writeFileReplacingStatus(target, text, &reason)) {
    case platform::AtomicWriteStatus::ok: return true;
    case platform::AtomicWriteStatus::cannotOpen: error = "cannot write " + path + ": " + reason; return false;
    case platform::AtomicWriteStatus::writeFailed: error = "write failed (disk full?): " + reason; return false;
    case platform::AtomicWriteStatus::cannotReplace:
    case platform::AtomicWriteStatus::exists: break; // a single replacing write never keeps an existing file
    }
    error = "cannot replace " + path + ": " + reason;
    return false;
}

// ---- Helpers ------------------------------------------------------------------------------------

std::string isoUtcNow() {
    using namespace std::chrono;
    // The standard lets to_time_t round or truncate. Casting to whole seconds first settles it:
    // 12:00:00.9 gives 12:00:00.
    const time_t now = system_clock::to_time_t(time_point_cast<seconds>(system_clock::now()));
    tm utc{};
    char buf[32] = {};
    // gmtime_r fills the local tm, where gmtime would use a buffer shared between threads. The
    // stamp needs 20 characters and a terminator for a four-digit year; if either call fails the
    // result is an empty string.
    if (gmtime_r(&now, &utc) == nullptr || strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
    return buf;
}

// Must stay in step with partShapeName: a shape known to only one of them comes back from a file
// as a box. Case counts, so "Cone" is a box, as is the empty text readPart passes when "kind" is
// missing.
PartShape partShapeFromName(std::string_view name) {
    if (name == "gable_roof") return PartShape::GableRoof;
    if (name == "cylinder") return PartShape::Cylinder;
    if (name == "sphere") return PartShape::Sphere;
    if (name == "cone") return PartShape::Cone;
    return PartShape::Box;
}

const char* partShapeName(PartShape shape) {
    switch (shape) {
    case PartShape::GableRoof: return "gable_roof";
    case PartShape::Cylinder: return "cylinder";
    case PartShape::Sphere: return "sphere";
    case PartShape::Cone: return "cone";
    default: return "box";
    }
}

const std::set<std::string, std::less<>>& projectTopLevelKeys() {
    // A top-level member added to projectToJson needs its key here as well. Otherwise parseProject
    // would also keep it in extra, and the next save would write it twice.
    static const std::set<std::string, std::less<>> keys = {"format",   "version", "meta",
                                                            "building", "graph",   "settings"};
    return keys;
}

// All three kinds are checked before out is assigned, so [1, 2, "x"] changes nothing. Finiteness
// is not tested: 1e39 is accepted as infinity and left to checkFinite.
bool readVec3(const JsonValue* value, Vec3& out) {
    if (value == nullptr || value->kind != JsonKind::Array || value->items.size() != 3) return false;
    for (const JsonValue& item : value->items)
        if (item.kind != JsonKind::Number) return false;
    out = {jsonToFloat(value->items[0].number), jsonToFloat(value->items[1].number),
           jsonToFloat(value->items[2].number)};
    return true;
}

// The order x, y, z is the one readVec3 expects. A component that is not finite would be written
// as null, which readVec3 rejects.
JsonValue vec3ToJson(const Vec3& v) {
    JsonValue a = JsonValue::array();
    a.push(number(v.x)).push(number(v.y)).push(number(v.z));
    return a;
}

} // namespace twk
