/*
 * Reads one model or project file and reports its contents as text or JSON. cmdInspect checks that
 * the path exists, picks a reader by file extension and gives it a JSON object and a Findings
 * record to fill. The object collects the facts in the order they are to appear, and the findings
 * collect what the reader or the mesh check complains about. Both output forms are then written
 * from these two, and the errors list alone decides between exit code 0 and 1.
 */
#include "cli/InspectCommand.h"

#include "core/MeshValidation.h"
#include "core/TextUtil.h"
#include "io/FileKinds.h"
#include "io/GltfReader.h"
#include "io/ObjReader.h"
#include "io/ProjectFile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace twk::cli {
namespace fs = std::filesystem;
namespace {

// Findings gathered while reading; they become "warnings" and "errors".
struct Findings {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
};

// The number is stored as a double, which holds whole values exactly up to 2^53, far above real
// vertex counts or file sizes.
JsonValue count(std::uint64_t value) { return JsonValue(static_cast<double>(value)); }

JsonValue vec3ToArray(const Vec3& v) {
    return JsonValue::array()
        .push(static_cast<double>(v.x))
        .push(static_cast<double>(v.y))
        .push(static_cast<double>(v.z));
}

// The counts are set even when reading failed, so the output then shows whatever the report held
// at that point beside the errors. The meshes themselves are not used here.
void inspectGltf(const std::string& path, JsonValue& doc, Findings& findings) {
    std::vector<Mesh> meshes;
    GltfReport report;
    std::string error;
    readGltf(path, meshes, report, error); // a failure is among the report's errors
    doc.set("nodes", count(report.nodes))
        .set("meshes", count(report.meshes))
        .set("primitives", count(report.primitives))
        .set("materials", count(report.materials))
        .set("textures", count(report.textures))
        .set("vertices", count(report.vertices))
        .set("triangles", count(report.triangles));
    if (report.hasBounds) doc.set("bounds", boundsToJson(Bounds{report.boundsMin, report.boundsMax}));
    // These moves replace the lists instead of adding to them, which is fine while this reader is
    // the first to touch the findings. Anything recorded earlier would be lost.
    findings.warnings = std::move(report.warnings);
    findings.errors = std::move(report.errors);
}

void inspectObj(const std::string& path, JsonValue& doc, Findings& findings) {
    std::vector<Mesh> meshes;
    std::string error;
    // The reader is given a triangle limit. On failure no counts are set, so the output keeps just
    // the file, type and bytes set by the caller, plus the error.
    if (!readObj(path, meshes, error, kObjTriangleLimit)) {
        findings.errors.push_back(error);
        return;
    }
    std::set<std::string> materials;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    bool hasBox = false;
    Bounds box;
    for (const Mesh& mesh : meshes) {
        // Counts distinct names: two meshes sharing a material add one, and an empty name counts
        // as a name too.
        materials.insert(mesh.material);
        vertices += mesh.positions.size();
        // Three indices make a triangle and the division drops a remainder, so 7 indices count as
        // 2 triangles.
        triangles += mesh.indices.size() / 3;
        // A mesh without vertices has no extent and must not reach the box, though its material
        // and indices are already counted.
        if (mesh.positions.empty()) continue;
        const Bounds b = mesh.bounds();
        // The first mesh with vertices seeds the box. Merging into a default box instead could
        // pull in corners that no mesh has. Meshes spanning x 2 to 3 and 5 to 6 give 2 to 6, a
        // size of 4.
        if (!hasBox) {
            box = b;
            hasBox = true;
            continue;
        }
        box.min = {std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z)};
        box.max = {std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z)};
    }
    doc.set("objects", count(meshes.size()))
        .set("materials", count(materials.size()))
        .set("vertices", count(vertices))
        .set("triangles", count(triangles));
    if (hasBox) doc.set("bounds", boundsToJson(box));
    for (const Mesh& mesh : meshes) {
        // Level 1 is an error and makes the file INVALID; other levels become warnings. The mesh
        // name goes in front because the findings of all meshes end up in the same lists.
        for (const ValidationIssue& issue : validateMesh(mesh)) {
            (issue.level == 1 ? findings.errors : findings.warnings).push_back(mesh.name + ": " + issue.message);
        }
    }
}

void inspectProject(const std::string& path, JsonValue& doc, Findings& findings) {
    Project project;
    std::string error;
    if (!loadProject(path, project, error)) {
        findings.errors.push_back(error);
        return;
    }
    doc.set("name", project.name)
        .set("preset", project.building.preset)
        .set("parts", count(project.parts.size()))
        .set("hasGraph", !project.graph.empty())
        .set("created", project.created)
        .set("modified", project.modified);
}

void printText(const JsonValue& doc, const Findings& findings) {
    // Strings are printed bare and other kinds as JSON, so bounds appear as one object on their
    // line.
    for (const JsonMember& member : doc.members) {
        // Values come from the file inspected (names, the reader's texts).
        std::cout << "  " << member.key << ": "
                  << terminalSafe(member.value.kind == JsonKind::String ? member.value.text : member.value.dump())
                  << '\n';
    }
    for (const std::string& text : findings.warnings) std::cout << "warning: " << terminalSafe(text) << '\n';
    for (const std::string& text : findings.errors) std::cout << "ERROR: " << terminalSafe(text) << '\n';
    // Warnings do not change the verdict, which uses the same test as the exit code in cmdInspect.
    std::cout << (findings.errors.empty() ? "OK" : "INVALID") << '\n' << std::flush;
}

} // namespace

JsonValue boundsToJson(const Bounds& bounds) {
    const Vec3 size{bounds.max.x - bounds.min.x, bounds.max.y - bounds.min.y, bounds.max.z - bounds.min.z};
    JsonValue doc = JsonValue::object();
    doc.set("min", vec3ToArray(bounds.min)).set("max", vec3ToArray(bounds.max)).set("size", vec3ToArray(size));
    return doc;
}

int cmdInspect(const Args& args) {
    if (args.positional.empty()) return args.fail(2, "inspect needs <file>");
    const std::string path = args.positional.front();
    std::error_code ec;
    // With the error_code form a missing file returns false and leaves ec clear, so testing ec
    // first separates a path that cannot be examined from one that is not there.
    const bool exists = fs::exists(path, ec);
    if (ec) return args.fail(1, "cannot read " + path + ": " + ec.message());
    if (!exists) return args.fail(1, "file not found: " + path);
    const std::uintmax_t bytes = fs::file_size(path, ec);
    if (ec) return args.fail(1, "cannot read " + path + ": " + ec.message());

    const std::string type = lowerExtension(path);
    JsonValue doc = JsonValue::object();
    doc.set("file", path).set("type", type).set("bytes", count(bytes));
    Findings findings;
    if (type == "glb" || type == "gltf") {
        inspectGltf(path, doc, findings);
    } else if (type == "obj") {
        inspectObj(path, doc, findings);
    } else if (type == "twkproj") {
        inspectProject(path, doc, findings);
    } else if (type == "fbx" || type == "blend") {
        // This is a warning and not an error, so an .fbx or .blend file still reports its size and
        // type and exits with 0.
        findings.warnings.push_back("." + type +
                                    " is a binary format this tool cannot read directly; convert it to "
                                    ".glb first (convert in.fbx out.glb) and inspect that");
    } else {
        // Reached after the path checks: an existing file of another type gives 2, a missing one
        // has already given 1.
        return args.fail(2, "inspect supports .glb .gltf .obj .twkproj");
    }

    if (args.has("json")) {
        // The lists are added last, and just for JSON, because printText takes them from the
        // findings and would otherwise print them twice.
        doc.set("ok", findings.errors.empty())
            .set("warnings", JsonValue::array(findings.warnings))
            .set("errors", JsonValue::array(findings.errors));
        std::cout << doc.dump() << '\n' << std::flush;
    } else {
        printText(doc, findings);
    }
    return findings.errors.empty() ? 0 : 1;
}

} // namespace twk::cli
