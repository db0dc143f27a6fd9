/*
 * Generates a building or a texture from a preset and writes files only when --output is given.
 * cmdGenerateBuilding builds the asset, validates a merged copy and exports the separate parts;
 * cmdGenerateTexture renders two images and replaces their files as one group. Both print their
 * summary last, so a failure on the way ends in args.fail without a success line before it.
 * buildingSpecFromArgs also serves the export command, which in turn lends exportOptionsFromArgs
 * to the building path.
 */
#include "cli/GenerateCommands.h"

#include "cli/ExportCommand.h"

#include "core/Assembly.h"
#include "core/MeshValidation.h"
#include "core/Png.h"
#include "core/TextUtil.h"
#include "core/TextureJob.h"
#include "export/EngineExport.h"
#include "io/SafePath.h"
#include "platform/AtomicWrite.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk::cli {

namespace {

// --device, auto when not given. False for a text that names no mode.
bool requestedMode(const Args& args, ComputeMode& mode) {
    // Set before the test, so that without --device the mode is auto whatever the caller passed
    // in; the parser is then not called at all.
    mode = ComputeMode::Auto;
    return !args.has("device") || parseComputeMode(args.getString("device", ""), mode);
}

} // namespace

// The preset supplies the defaults, so --width 12 changes the width and leaves length and height
// as the preset has them. For an unknown preset ok is false, no option is applied, and the spec
// must not be built.
BuildingSpec buildingSpecFromArgs(const Args& args, bool& ok) {
    BuildingSpec spec = buildingSpecForPreset(args.getString("preset", "modern-barn"), ok);
    if (ok) {
        spec.width = args.getFloat("width", spec.width);
        spec.length = args.getFloat("length", spec.length);
        spec.height = args.getFloat("height", spec.height);
        // The seed is 1 unless given, whatever the preset holds. A negative number wraps around:
        // -1 becomes 4294967295.
        spec.seed = static_cast<std::uint32_t>(args.getInt("seed", 1));
    }
    return spec;
}

int cmdGenerateBuilding(const Args& args) {
    bool ok = false;
    const BuildingSpec spec = buildingSpecFromArgs(args, ok);
    if (!ok) {
        return args.fail(2, "unknown building preset: " + args.getString("preset", ""));
    }
    ComputeMode mode = ComputeMode::Auto;
    if (!requestedMode(args, mode)) {
        return args.fail(2, "bad --device");
    }
    // The generator runs on the CPU; the choice is only reported. With no pixels to
    // render, auto always means the CPU for being too small, which needs no GPU backend,
    // so only an explicit gpu or hybrid asks the registry (and starts the backend).
    const ModeChoice choice = mode == ComputeMode::Auto ? smallJobAutoChoice() : chooseComputeMode(mode, 0);

    const GeneratedAsset asset = buildAsset(spec);
    // The merged mesh serves only the validation and the counts in the summary; the export gets
    // the asset with its parts still separate.
    const Mesh merged = mergeAssetMeshes(asset);
    for (const ValidationIssue& issue : validateMesh(merged)) {
        // Only level 1 stops the command, and does so before any file is written; issues of other
        // levels pass without a message.
        if (issue.level == 1) {
            return args.fail(1, "generated mesh invalid: " + issue.message);
        }
    }

    const std::string preset = args.getString("preset", "modern-barn");
    const std::string output = args.getString("output", "");
    const std::string engine = args.getString("engine", "generic");
    if (!output.empty()) {
        // Files are named after the folder, or after the preset for a folder
        // given with a trailing separator (either one) or ending in "." or "..";
        // an explicit --name gives way.
        const std::size_t cut = output.find_last_of("/\\");
        // For out/barn the cut is at 3 and the name is "barn"; for out/ nothing follows the cut,
        // so the preset name steps in below. Without a separator the whole text is the name.
        std::string name = cut == std::string::npos ? output : output.substr(cut + 1);
        if (name.empty() || name == "." || name == "..") {
            name = preset;
        }
        bool optionsOk = false;
        std::string message;
        // Brings in the remaining options, such as textures, LODs and scale. Its checks apply in
        // full, so an invalid --name still ends the command although the name is replaced below.
        ExportRequest request = exportOptionsFromArgs(args, optionsOk, message);
        if (!optionsOk) {
            return args.fail(2, message);
        }
        request.outputDir = std::filesystem::path(output);
        request.name = name;
        request.engine = engine;
        // Only these two engines get obj as their default here; for others an empty format is left
        // to the export to deal with.
        if (request.format.empty() && (engine == "generic" || engine == "fs25")) {
            request.format = "obj";
        }
        const ExportResult result = exportForEngine(asset, request);
        if (!result.ok) {
            return args.fail(1, result.error);
        }
        // Only warnings are shown, and on standard error, so that standard output holds just the
        // summary. With --json they are left out.
        if (!args.has("json")) {
            for (const ExportIssue& issue : result.issues) {
                if (issue.severity == 1) {
                    std::cerr << "warning: " << terminalSafe(issue.text) << '\n';
                }
            }
            std::cerr << std::flush;
        }
    }

    // Three indices make one triangle, so 36 indices count as 12.
    const std::size_t triangles = merged.indices.size() / 3;
    if (args.has("json")) {
        // deviceRequested is what --device asked for and deviceUsed what was chosen, so the two
        // can differ, as when auto ends up on the CPU.
        std::cout << "{\"ok\":true,\"preset\":\"" << jsonEscape(preset) << "\",\"triangles\":" << triangles
                  << ",\"vertices\":" << merged.positions.size() << ",\"engine\":\"" << jsonEscape(engine)
                  << "\",\"deviceRequested\":\"" << computeModeName(mode) << "\",\"deviceUsed\":\""
                  << computeModeName(choice.chosen) << "\",\"note\":\"" << jsonEscape(choice.note) << "\",\"output\":\""
                  << jsonEscape(output) << "\"}\n"
                  << std::flush;
        return 0;
    }
    // Counts the parts of the asset, not of the merged mesh, which is a single one.
    std::cout << "Generated " << preset << ": " << triangles << " triangles, " << asset.meshes.size() << " parts\n";
    if (!choice.note.empty()) {
        std::cout << "note: " << choice.note << '\n';
    }
    if (!output.empty()) {
        std::cout << "Wrote " << output << '\n';
    }
    std::cout << std::flush;
    return 0;
}

int cmdGenerateTexture(const Args& args) {
    if (std::string problem = args.controlCharacterProblem({"output"}); !problem.empty()) {
        return args.fail(2, problem);
    }
    TextureParams params;
    params.preset = args.getString("preset", "concrete");
    params.resolution = args.getInt("resolution", 1024);
    params.seed = static_cast<std::uint32_t>(args.getInt("seed", 1));
    ComputeMode mode = ComputeMode::Auto;
    if (!requestedMode(args, mode)) {
        return args.fail(2, "bad --device");
    }

    Image albedo;
    Image normal;
    // Runs before the output path is looked at, so the command also works without --output and
    // then just reports the time and the device.
    const TextureResult result = generateTexture(params, mode, albedo, &normal);
    if (!result.ok) {
        // A failed generation returns 2, like a bad argument, with the preset name added to the
        // error; failures while writing return 1.
        return args.fail(2, result.error + ": " + params.preset);
    }

    const std::string output = args.getString("output", "");
    if (!output.empty()) {
        const std::filesystem::path folder = std::filesystem::path(output);
        if (!isSafeRelativePath(folder)) {
            return args.fail(2, "unsafe output path");
        }

        // Both images or neither: a failure part-way leaves the old files.
        platform::ReplacingFileGroup group;
        std::string error;
        // The folder has to exist before files are added to the group, and it is created only
        // after the path has passed the check above.
        if (!group.createFolders(folder, error)) {
            return args.fail(1, error);
        }
        const std::string failed = "cannot write textures to " + output;
        // Each file is written as it is encoded: no copy of it is held beside the two images.
        for (const auto& [image, suffix] : {std::pair{&albedo, "_albedo.png"}, std::pair{&normal, "_normal.png"}}) {
            // The preset concrete gives concrete_albedo.png and concrete_normal.png. The group
            // hands out a pointer that is null on failure, with the reason in its message.
            platform::ReplacingFile* file = group.add(folder / (params.preset + suffix));
            if (!file) {
                return args.fail(1, failed + ": " + group.message());
            }
            // Returns here only when encoding failed while the file itself is still good. If the
            // file has failed, the loop goes on and the outcome is left to commit, whose message
            // is then added to the error.
            if (!writePngTo(*file, *image) && !file->failed()) {
                return args.fail(1, failed);
            }
        }
        // Nothing replaces the old files before this call, so it must come after both images are
        // written; each return above leaves the group uncommitted.
        if (group.commit() != platform::AtomicWriteStatus::ok) {
            return args.fail(1, failed + ": " + group.message());
        }
    }

    if (args.has("json")) {
        // The device reported is the one the generator says it used, not a choice made beforehand
        // as for buildings.
        std::cout << "{\"ok\":true,\"preset\":\"" << jsonEscape(params.preset)
                  << "\",\"resolution\":" << params.resolution << ",\"ms\":" << formatG(result.milliseconds)
                  << ",\"deviceRequested\":\"" << computeModeName(mode) << "\",\"deviceUsed\":\""
                  << computeModeName(result.modeUsed) << "\",\"note\":\"" << jsonEscape(result.note) << "\"}\n"
                  << std::flush;
        return 0;
    }
    std::cout << "Generated " << params.preset << ' ' << params.resolution << "px in " << formatG(result.milliseconds)
              << " ms (" << computeModeName(result.modeUsed) << ")\n";
    if (!result.note.empty()) {
        std::cout << "note: " << result.note << '\n';
    }
    std::cout << std::flush;
    return 0;
}

} // namespace twk::cli
