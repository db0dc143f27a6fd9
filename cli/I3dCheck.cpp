/*
 * Loads one .i3d file and turns what it finds into a report of errors, warnings and information
 * lines. checkI3d drives the steps in order: a file that does not parse or has another root
 * element ends the check early, while later findings are added and the check goes on. The pass
 * over the file table fills the id set and the missing counter that the closing summary reads, so
 * it has to run before that line is built. Helpers get the report by reference and append to it.
 */
#include "cli/I3dCheck.h"

#include "core/TextUtil.h"
#include "export/XsdValidation.h"
#include "io/SafePath.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace twk::cli {
namespace fs = std::filesystem;
namespace {

constexpr const char* kI3dSchema = "i3d-1.6.xsd";

// Names inside .i3d files come from Windows tools, where "\" separates folders too.
std::string forwardSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// "\" separates folders like "/" in a name, while the game prefixes ("$data/", "$dataS/") are
// matched as written, as the game's own tools on Windows do.
std::string i3dReference(const std::string& name) {
    // The split keeps the prefix apart from the rest: "$data/maps\a.png" becomes
    // "$data/maps/a.png", while "$data\maps\a.png" holds no "/" and comes back unchanged.
    if (!name.starts_with('$')) return forwardSlashes(name);
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) return name;
    return name.substr(0, slash + 1) + forwardSlashes(name.substr(slash + 1));
}

void checkReferencedFiles(const XmlNode& root, const fs::path& folder, const Fs25Environment& env,
                          Fs25CheckReport& report, std::set<std::string>& fileIds, int& missing) {
    const XmlNode* files = root.child("Files");
    if (!files) return;
    for (const XmlNode* file : files->childrenNamed("File")) {
        // Ids go into a set, so the summary counts distinct ids, not <File> elements: a repeated
        // id counts once, and entries without a fileId share the one empty id.
        fileIds.insert(file->attributeOr("fileId", ""));
        const std::string name = file->attributeOr("filename", "");
        bool gameFile = false;
        // An empty result has two meanings, told apart by gameFile: with the flag set nothing is
        // reported, without it the name is listed as unresolvable. Warnings quote the name as
        // written in the file, so it can be searched for there.
        const std::string resolved = resolveFs25Path(i3dReference(name), folder.string(), "", env, &gameFile);
        if (!resolved.empty()) {
            if (!referencedFileExists(resolved)) {
                ++missing;
                report.warnings.push_back("referenced file not found: " + name);
            }
        } else if (!gameFile) {
            report.warnings.push_back("cannot resolve file " + name);
        }
    }
}

// Depth-first with an explicit stack, so deep files cannot exhaust the call stack. The walk
// order decides which of two equal ids is reported.
int walkSceneNodes(const XmlNode& scene, Fs25CheckReport& report) {
    std::vector<const XmlNode*> stack;
    // <Scene> itself is not counted, since the walk starts from its children. They are pushed in
    // file order and popped from the back, so the last sibling comes first: if A and then B share
    // a nodeId, B is recorded and the error names A's line.
    for (const auto& child : scene.children) stack.push_back(child.get());
    std::set<std::string, std::less<>> seen;
    int count = 0;
    while (!stack.empty()) {
        const XmlNode* node = stack.back();
        stack.pop_back();
        ++count;
        // A node without a nodeId still counts as a scene node but takes no part in the duplicate
        // test.
        if (const std::string* id = node->attribute("nodeId")) {
            if (!seen.insert(*id).second) {
                report.addError("duplicate nodeId " + *id + " (line " + std::to_string(node->line) + ")");
            }
        }
        for (const auto& child : node->children) stack.push_back(child.get());
    }
    return count;
}

} // namespace

bool referencedFileExists(const fs::path& path) {
    // The path as given wins, and the .dds twin is tried just for a missing .png; a missing .dds
    // is not looked up as .png.
    if (entryExists(path)) return true;
    if (toLower(path.extension().string()) != ".png") return false;
    fs::path dds = path;
    dds.replace_extension(".dds");
    return entryExists(dds);
}

Fs25CheckReport checkI3d(const std::string& path, const Fs25Environment& env) {
    Fs25CheckReport report;
    const I3dScene loaded = loadI3dScene(path);
    if (!loaded.root) {
        report.addError("not well-formed XML: " + loaded.error);
        return report;
    }
    const XmlNode& root = *loaded.root;
    if (root.name != "i3D") {
        report.addError("root element is <" + root.name + ">, expected <i3D>");
        return report;
    }
    report.info.push_back("i3D version " + root.attributeOr("version", "?"));

    // A validator that could not run gives a warning, so a machine without the schema or the tool
    // does not make a file invalid; a mismatch is an error.
    if (!env.schemaDir.empty()) {
        const XsdResult schema = validateXmlWithXsd(path, (fs::path(env.schemaDir) / kI3dSchema).string());
        if (!schema.ran) {
            report.warnings.push_back("schema validation did not run: " + schema.message);
        } else if (schema.valid) {
            report.info.push_back(std::string("valid against ") + kI3dSchema);
        } else {
            report.addError(std::string("does not match ") + kI3dSchema + ": " + schema.message);
        }
    } else {
        report.warnings.push_back("FS25 install not found: i3d was not validated against the schema");
    }

    // A missing scene does not end the check: the file table and shapes file are still examined,
    // and the node count below tests the pointer again and reports 0.
    if (!loaded.scene) report.addError("no <Scene> element");

    const fs::path folder = fs::path(path).parent_path();
    std::set<std::string> fileIds;
    int missing = 0;
    checkReferencedFiles(root, folder, env, report, fileIds, missing);

    if (const XmlNode* shapes = root.child("Shapes")) {
        const std::string name = shapes->attributeOr("externalShapesFile", "");
        // An absent or empty attribute means there is no external file to look for. A named one
        // that is missing is an error, unlike a missing referenced file, which is a warning.
        if (!name.empty() && !entryExists(folder / forwardSlashes(name))) {
            report.addError("shapes file '" + name + "' is missing next to the i3d (re-export from the GIANTS tool)");
        }
    }

    const int nodes = loaded.scene ? walkSceneNodes(*loaded.scene, report) : 0;
    report.info.push_back(std::to_string(nodes) + " scene nodes, " + std::to_string(fileIds.size()) + " files, " +
                          std::to_string(missing) + " referenced files missing");
    return report;
}

} // namespace twk::cli
