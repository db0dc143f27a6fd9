/*
 * Turns the command line into an ExportRequest and a GeneratedAsset, passes both to
 * exportForEngine, and prints what comes back. cmdExport runs the steps in a fixed order and stops
 * at the first failure: options, output folder, source, name, export. Once the export has run,
 * success and failure both go through printExportResult. The helpers are shared with the generate
 * commands: cmdGenerateBuilding also calls exportOptionsFromArgs, and loadExportSource gets its
 * preset building from buildingSpecFromArgs.
 */
#include "cli/ExportCommand.h"

#include "cli/GenerateCommands.h"
#include "core/TextUtil.h"
#include "export/EngineExport.h"
#include "io/ProjectFile.h"
#include "io/SafePath.h"

#include <filesystem>
#include <iostream>

namespace twk::cli {

namespace {

// Severity 2 is an error and 1 a warning; any other number counts as info here and gets no prefix
// in severityPrefix.
const char* severityName(std::int32_t severity) { return severity == 2 ? "error" : severity == 1 ? "warning" : "info"; }

const char* severityPrefix(std::int32_t severity) {
    return severity == 2 ? "ERROR: " : severity == 1 ? "warning: " : "";
}

} // namespace

// The first problem found wins: each later check runs only while ok is still true, so a bad
// --device is not replaced by a complaint about --title. The request comes back in both cases, so
// callers must test ok before they use it.
ExportRequest exportOptionsFromArgs(const Args& args, bool& ok, std::string& message) {
    ok = true;
    ExportRequest request;
    request.engine = args.getString("engine", "generic");
    // Left empty when not given. cmdGenerateBuilding then fills in obj for some engines, while
    // cmdExport passes the empty text on to the export.
    request.format = args.getString("format", "");
    request.outputDir = std::filesystem::path(args.getString("output", ""));
    request.name = args.getString("name", "");
    request.overwrite = args.has("overwrite");
    request.textures = args.has("textures");
    request.textureResolution = args.getInt("texture-resolution", 512);
    if (args.has("device") && !parseComputeMode(args.getString("device", ""), request.device)) {
        ok = false;
        message = "bad --device";
    }
    // LODs and collision are on unless switched off, so a plain export carries both; textures and
    // overwriting work the other way round and must be asked for.
    request.lods = !args.has("no-lods");
    request.collision = !args.has("no-collision");
    request.scale = args.getFloat("scale", 1.0f);
    request.timeout = args.getInt("timeout", 300);
    request.kind = args.getString("kind", "placeable");
    request.title = args.getString("title", "");
    request.brand = args.getString("brand", "NONE");
    request.category = args.getString("category", "");
    request.price = args.getInt("price", 10000);
    // These texts go into file names and the files written; a control character or a
    // text that is not UTF-8 would make them invalid for other tools.
    if (std::string problem = args.controlCharacterProblem({"name", "output", "title", "brand", "category"});
        ok && !problem.empty()) {
        ok = false;
        message = std::move(problem);
    }
    for (const char* name : {"name", "title", "brand", "category"}) {
        if (ok && args.has(name) && !isValidUtf8(args.getString(name, ""))) {
            ok = false;
            message = std::string("--") + name + " is not valid UTF-8";
        }
    }
    // The name becomes file names, which the files written name in turn (U+FFFE and U+FFFF
    // would be U+FFFD in XML).
    if (ok && args.has("name") && !isFileNameText(request.name)) {
        ok = false;
        message = "invalid name";
    }
    return request;
}

// A project takes precedence over a preset: once a path is given, --preset and the size options
// are not read. asset and baseName are set only on the paths that return true.
bool loadExportSource(const Args& args, GeneratedAsset& asset, std::string& baseName, std::string& message) {
    const std::string projectPath =
        args.getString("project", args.positional.empty() ? std::string() : args.positional.front());
    if (!projectPath.empty()) {
        Project project;
        if (!loadProject(projectPath, project, message)) {
            return false;
        }
        // A project with parts is assembled from them and its building is ignored; the building
        // counts only when the list of parts is empty.
        asset = project.parts.empty() ? buildAsset(project.building) : assembleAsset(project.parts);
        // A project without a name takes that of its file, so farm/barn.json gives "barn".
        baseName = project.name.empty() ? std::filesystem::path(projectPath).stem().string() : project.name;
        return true;
    }
    bool ok = false;
    const BuildingSpec spec = buildingSpecFromArgs(args, ok);
    if (!ok) {
        message = "unknown building preset: " + args.getString("preset", "modern-barn");
        return false;
    }
    asset = buildAsset(spec);
    baseName = spec.preset;
    return true;
}

// The request supplies only the engine name; the format is read from the result.
void printExportResult(const Args& args, const ExportResult& result, const ExportRequest& request) {
    if (args.has("json")) {
        std::cout << "{\"ok\":" << (result.ok ? "true" : "false") << ",\"engine\":\"" << jsonEscape(request.engine)
                  << "\",\"format\":\"" << jsonEscape(result.format) << "\",\"error\":\"" << jsonEscape(result.error)
                  << "\",\"files\":[";
        // The comma goes in front of each entry but the first, so three files give two commas and
        // an empty list stays [].
        for (std::size_t i = 0; i < result.files.size(); ++i) {
            std::cout << (i ? "," : "") << '"' << jsonEscape(result.files[i].generic_string()) << '"';
        }
        std::cout << "],\"issues\":[";
        for (std::size_t i = 0; i < result.issues.size(); ++i) {
            std::cout << (i ? "," : "") << "{\"severity\":\"" << severityName(result.issues[i].severity)
                      << "\",\"text\":\"" << jsonEscape(result.issues[i].text) << "\"}";
        }
        std::cout << "]}\n" << std::flush;
        return;
    }
    if (!result.ok && !result.error.empty()) {
        std::cerr << "error: " << terminalSafe(result.error) << '\n' << std::flush;
    }
    // Files and issues are printed after a failure too, since the issues may explain it.
    for (const std::filesystem::path& file : result.files) {
        std::cout << "wrote " << terminalSafe(file.string()) << '\n';
    }
    for (const ExportIssue& issue : result.issues) {
        std::cout << severityPrefix(issue.severity) << terminalSafe(issue.text) << '\n';
    }
    std::cout << std::flush;
}

int cmdExport(const Args& args) {
    bool ok = false;
    std::string message;
    ExportRequest request = exportOptionsFromArgs(args, ok, message);
    if (!ok) {
        return args.fail(2, message);
    }
    if (request.outputDir.empty()) {
        return args.fail(2, "export needs --output DIR");
    }
    GeneratedAsset asset;
    std::string baseName;
    if (!loadExportSource(args, asset, baseName, message)) {
        return args.fail(1, message);
    }
    // Only the fallback is rewritten: a project called "Old Barn 2" becomes Old_Barn_2, while a
    // --name has passed isFileNameText and is used as typed.
    if (request.name.empty()) {
        // A name from a project file becomes file names: path characters, spaces and whatever
        // no file name may hold become '_', in the files and in every reference to them alike.
        request.name = withPlainCharacters(baseName, " /:\\");
    }
    const ExportResult result = exportForEngine(asset, request);
    printExportResult(args, result, request);
    return result.ok ? 0 : 1;
}

} // namespace twk::cli
