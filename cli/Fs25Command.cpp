/*
 * Handles the fs25 subcommands. cmdFs25 detects the installed environment once, then hands over to
 * one handler, whose return value becomes the exit code: 2 for missing or bad arguments, 1 for a
 * failed check, build or staging, 0 otherwise. The subcommand itself is the first positional
 * argument, so a handler finds its input file in the second. The checks report through
 * printCheckReport, building and staging through printDone, and each form of output has a JSON
 * variant chosen by --json.
 */
#include "cli/Fs25Command.h"

#include "cli/I3dCheck.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "core/ToolDiscovery.h"
#include "export/Fs25Environment.h"
#include "export/I3dBuild.h"
#include "export/ModStaging.h"
#include "io/SafePath.h"

#include <iostream>

namespace twk::cli {
namespace {

// Returns 0 even when nothing was found, because a missing tool is an answer and not a failure.
// Blender is looked up separately, as its path is not taken from env.
int printTools(const Args& args, const Fs25Environment& env) {
    const std::string blender = findBlender();
    if (args.has("json")) {
        JsonValue doc = JsonValue::object();
        // A tool that was not found keeps its key with an empty string here, where the text form
        // prints "not found".
        doc.set("gameDir", env.gameDir)
            .set("gameVersion", env.gameVersion)
            .set("schemaDir", env.schemaDir)
            .set("sdkDir", env.sdkDir)
            .set("giantsEditor", env.giantsEditor)
            .set("blenderExporter", env.blenderExporter)
            .set("blender", blender)
            .set("modsDir", env.modsDir);
        std::cout << doc.dump() << '\n' << std::flush;
        return 0;
    }
    // Without a folder an empty value is passed, so the line reads "not found" and not " (version
    // )".
    printToolLine("FS25 install", env.gameDir.empty() ? "" : env.gameDir + " (version " + env.gameVersion + ")");
    printToolLine("XSD schemas", env.schemaDir);
    printToolLine("SDK docs", env.sdkDir);
    printToolLine("GIANTS Editor", env.giantsEditor);
    printToolLine("Blender I3D exporter", env.blenderExporter);
    printToolLine("Blender", blender);
    printToolLine("Mods folder", env.modsDir);
    std::cout << std::flush;
    return 0;
}

// Called only after success, which is why the JSON is fixed. With --json the text is dropped, so
// the written or staged path appears only in the plain form.
int printDone(const Args& args, const std::string& text) {
    std::cout << (args.has("json") ? std::string("{\"ok\":true}") : text) << '\n' << std::flush;
    return 0;
}

int runCheck(const Args& args, const Fs25Environment& env) {
    // The subcommand is counted as well: "fs25 check" alone has size 1, and positional[1] may be
    // read only from size 2 on.
    if (args.positional.size() < 2) {
        return args.fail(2, "fs25 check needs <placeable-or-vehicle.xml> [--mod-root DIR]");
    }
    const Fs25CheckReport report = checkFs25Xml(args.positional[1], args.getString("mod-root", ""), env);
    printCheckReport(args, report);
    // The exit code follows report.ok alone; the lists of warnings and info are not looked at.
    return report.ok ? 0 : 1;
}

int runCheckI3d(const Args& args, const Fs25Environment& env) {
    if (args.positional.size() < 2) return args.fail(2, "fs25 check-i3d needs <file.i3d>");
    const Fs25CheckReport report = checkI3d(args.positional[1], env);
    printCheckReport(args, report);
    return report.ok ? 0 : 1;
}

// Needs no Fs25Environment, unlike the checks. The time limit for the Blender run defaults to 300.
int runBuildI3d(const Args& args) {
    if (args.positional.size() < 2 || !args.has("out")) {
        return args.fail(2, "fs25 build-i3d needs <input.glb> --out <file.i3d> [--overwrite]");
    }
    const std::string out = args.getString("out", "");
    std::string error;
    bool wroteShapes = false;
    if (!buildI3dWithBlender(args.positional[1], out, args.has("overwrite"), args.getInt("timeout", 300), error,
                             &wroteShapes)) {
        return args.fail(1, error);
    }
    // wroteShapes starts false and is filled in by the build, so the suffix appears only when a
    // .shapes file was written too.
    return printDone(args, "wrote " + out + (wroteShapes ? " (+ .shapes)" : ""));
}

// The three texts are tested for being empty, which catches an option left out as well as one
// given without content.
int runStage(const Args& args) {
    const std::string from = args.getString("from", "");
    const std::string mod = args.getString("mod", "");
    const std::string name = args.getString("name", "");
    if (from.empty() || mod.empty() || name.empty()) {
        return args.fail(2, "fs25 stage needs --from EXPORT_DIR --mod MOD_DIR --name NAME "
                            "[--kind placeable|trailer] [--overwrite]");
    }
    // The item's folder in the mod, named in its XML in turn.
    if (!isPlainFileName(name)) return args.fail(2, "invalid name");
    // The path is relative to the mod folder: the name Tipper gives vehicles/Tipper with --kind
    // trailer and placeables/Tipper by default. The name must have passed isPlainFileName first,
    // since it is appended as it stands.
    const std::string item = (args.getString("kind", "placeable") == "trailer" ? "vehicles/" : "placeables/") + name;
    std::string error;
    if (!stageIntoModFolder(from, item, mod, args.has("overwrite"), error)) return args.fail(1, error);
    return printDone(args, "staged " + item + " into " + mod);
}

} // namespace

// Does not flush; printTools does so once after its last line. The value is made fit for the
// terminal, while the labels are literals from this program.
void printToolLine(const std::string& label, const std::string& value) {
    std::cout << "  " << label << ": " << (value.empty() ? std::string("not found") : terminalSafe(value)) << '\n';
}

// Text output goes from least to most serious, so the errors stand directly above the verdict and
// stay in view after a long report.
void printCheckReport(const Args& args, const Fs25CheckReport& report) {
    if (args.has("json")) {
        JsonValue doc = JsonValue::object();
        doc.set("ok", report.ok)
            .set("errors", JsonValue::array(report.errors))
            .set("warnings", JsonValue::array(report.warnings))
            .set("info", JsonValue::array(report.info));
        std::cout << doc.dump() << '\n' << std::flush;
        return;
    }
    // The lines quote the files checked: node names, paths, the reader's texts.
    for (const std::string& line : report.info) std::cout << "  " << terminalSafe(line) << '\n';
    for (const std::string& line : report.warnings) std::cout << "warning: " << terminalSafe(line) << '\n';
    for (const std::string& line : report.errors) std::cout << "ERROR: " << terminalSafe(line) << '\n';
    // The verdict is the checker's own flag, the same one that decides the exit code, and is not
    // worked out from the lists above.
    std::cout << (report.ok ? "OK" : "FAILED") << '\n' << std::flush;
}

// Subcommands are matched exactly, including case. Detection runs before the match, so handlers
// can share one environment by reference.
int cmdFs25(const Args& args) {
    const std::string sub = args.positional.empty() ? "tools" : args.positional.front();
    const Fs25Environment env = detectFs25Environment();
    if (sub == "tools") return printTools(args, env);
    if (sub == "check") return runCheck(args, env);
    if (sub == "check-i3d") return runCheckI3d(args, env);
    if (sub == "build-i3d") return runBuildI3d(args);
    if (sub == "stage") return runStage(args);
    return args.fail(2, "fs25 subcommands: tools | check <xml> | check-i3d <i3d> | stage");
}

} // namespace twk::cli
