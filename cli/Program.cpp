#include "cli/Program.h"

#include "cli/Args.h"
#include "cli/BatchRunner.h"
#include "cli/ConvertCommand.h"
#include "cli/ExportCommand.h"
#include "cli/Fs25Command.h"
#include "cli/GenerateCommands.h"
#include "cli/InspectCommand.h"
#include "cli/LibraryCommand.h"
#include "cli/ListCommands.h"
#include "cli/PackAssetCommand.h"
#include "cli/ToolCommands.h"
#include "cli/Usage.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/CudaBackend.h"
#include "core/compute/Dx12Backend.h"
#include "core/compute/VramBudget.h"
#include "online/OptionalComponents.h"

#include <cstdint>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace twk::cli {

namespace {

using Handler = int (*)(const std::string& word, const Args& args);

// The CUDA probe loads the CUDA driver, so it runs once, when the run first needs the GPU
// backends (the deferred start) or the component table. A missing CUDA device is no error of
// the program: the backend is simply not registered, so the reason is not shown.
void probeCudaOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string probeError;
        recordCudaProbe(initCudaBackend(probeError));
    });
}

// One row of the dispatch table: the command word, the first positional
// argument it needs (empty: any) and its handler.
struct Command {
    std::string_view word;
    std::string_view subcommand;
    Handler run;
};

int runList(const std::string& word, const Args& args) { return cmdList(word, args); }
int runExport(const std::string&, const Args& args) { return cmdExport(args); }
int runBenchmark(const std::string&, const Args& args) { return cmdBenchmark(args); }
int runFs25(const std::string&, const Args& args) { return cmdFs25(args); }
int runConvert(const std::string&, const Args& args) { return cmdConvert(args); }
int runInspect(const std::string&, const Args& args) { return cmdInspect(args); }
int runGenerateBuilding(const std::string&, const Args& args) { return cmdGenerateBuilding(args); }
int runGenerateTexture(const std::string&, const Args& args) { return cmdGenerateTexture(args); }
int runListExtensions(const std::string&, const Args& args) { return cmdListExtensions(args); }
int runComponents(const std::string&, const Args& args) {
    probeCudaOnce(); // the table's NVIDIA row
    return cmdComponents(args);
}
int runPackAsset(const std::string&, const Args& args) { return cmdPackAsset(args); }
int runUpdate(const std::string&, const Args& args) { return cmdUpdate(args); }
int runTrust(const std::string&, const Args& args) { return cmdTrust(args); }
int runValidateBuilding(const std::string&, const Args& args) { return cmdValidateBuilding(args); }
int runBatch(const std::string&, const Args& args) { return cmdBatch(args); }
int runLibrary(const std::string&, const Args& args) { return cmdLibrary(args); }

// Tested in order; the first matching row handles the command.
constexpr Command kCommands[] = {
    {"list-generators", "", runList},
    {"list-engines", "", runList},
    {"list-devices", "", runList},
    {"list-plugins", "", runList},
    {"benchmark", "", runBenchmark},
    {"export", "", runExport},
    {"fs25", "", runFs25},
    {"list-extensions", "", runListExtensions},
    {"components", "", runComponents},
    {"convert", "", runConvert},
    {"inspect", "", runInspect},
    {"pack-asset", "", runPackAsset},
    {"update", "", runUpdate},
    {"trust", "", runTrust},
    {"generate", "building", runGenerateBuilding},
    {"generate", "texture", runGenerateTexture},
    {"validate", "building", runValidateBuilding},
    {"batch", "", runBatch},
    {"library", "", runLibrary},
};

} // namespace

void recordCudaProbe(bool found) {
    const std::optional<ComputeBackend> selected = found ? currentBackendSnapshot() : std::nullopt;
    setCudaComponentStatus(found, selected ? selected->name : std::string());
}

int runProgram(int argc, const char* const* argv) {
    if (argc < 2) {
        printUsage();
        return 2;
    }
    const std::string word = argv[1];
    const Args args = parseArgs(argc, argv, 2);

    // The backends start when the run first needs a GPU backend or their list, CUDA first so
    // that it is current when both are there, so that a command that asks for no GPU never
    // loads a GPU driver; the GPU options below need them at once. A missing Vulkan driver is
    // no error either: a failed start registers nothing.
    const std::int32_t adapter = args.has("adapter") ? args.getInt("adapter", -1) : -1;
    deferBackendStart([adapter] {
        probeCudaOnce();
        std::string startError;
        registerDx12Backend(adapter, startError);
    });
    if (args.has("vram-budget") || args.has("gpu-backend")) runDeferredBackendStart();

    if (args.has("vram-budget")) {
        const std::int32_t megabytes = args.getInt("vram-budget", 0);
        if (megabytes < 0) {
            return args.fail(2, "bad --vram-budget");
        }
        setVramBudgetLimit(static_cast<std::uint64_t>(static_cast<std::int64_t>(megabytes) * 1048576));
    }
    if (args.has("gpu-backend")) {
        const std::string id = args.getString("gpu-backend", "");
        if (!selectBackend(id)) {
            std::cerr << "warning: GPU backend '" << id << "' is not available; using the default\n" << std::flush;
        }
    }

    if (word == "help" || word == "--help") {
        printUsage();
        return 0;
    }
    if (word == "version" || word == "--version") {
        printVersion();
        return 0;
    }
    for (const Command& command : kCommands) {
        if (word != command.word) {
            continue;
        }
        if (!command.subcommand.empty() && (args.positional.empty() || args.positional.front() != command.subcommand)) {
            continue;
        }
        return command.run(word, args);
    }
    printUsage();
    return 2;
}

} // namespace twk::cli
