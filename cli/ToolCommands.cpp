/*
 * Puts the results of core and online services on standard output and turns them into exit codes.
 * Each command stands alone: it reads its options from Args, asks its service, prints and returns,
 * and nothing is kept here between commands. Where a command has a JSON form, the values go into
 * the document as they are, while the text form passes strings from outside, such as the update
 * headline or a tool's version, through terminalSafe.
 */
#include "cli/ToolCommands.h"

#include "cli/GenerateCommands.h"
#include "core/Assembly.h"
#include "core/Json.h"
#include "core/MeshValidation.h"
#include "core/TextUtil.h"
#include "core/Version.h"
#include "graph/ScriptTrust.h"
#include "online/ExtensionCatalogue.h"
#include "online/ExtensionRegistry.h"
#include "online/OptionalComponents.h"
#include "online/UpdateCheck.h"

#include <iostream>
#include <string>

namespace twk::cli {

namespace {

// The word goes into both the text line and the JSON status, so a change here shows in both. A
// level without its own case reads UNKNOWN and pairs with exit code 1 in updateExitCode.
const char* statusWord(UpdateLevel level) {
    switch (level) {
    case UpdateLevel::upToDate: return "GREEN";
    case UpdateLevel::available: return "YELLOW";
    case UpdateLevel::important: return "RED";
    default: return "UNKNOWN";
    }
}

// Codes 3 and 4 keep an offered update apart from 1, a failed check, and from 2, the usage error.
int updateExitCode(UpdateLevel level) {
    switch (level) {
    case UpdateLevel::upToDate: return 0;
    case UpdateLevel::available: return 3;
    case UpdateLevel::important: return 4;
    default: return 1;
    }
}

} // namespace

int cmdUpdate(const Args& args) {
    const UpdateStatus status = checkForUpdate(kProgramVersion, !args.has("no-beta"), "");
    if (args.has("json")) {
        JsonValue doc = JsonValue::object();
        doc.set("current", kProgramVersion)
            .set("status", statusWord(status.level))
            .set("headline", status.headline)
            .set("detail", status.detail)
            .set("url", status.url)
            .set("beta", status.isBeta);
        std::cout << doc.dump() << '\n';
    } else {
        // The texts come from the update server.
        std::cout << statusWord(status.level) << "  " << terminalSafe(status.headline) << '\n';
        if (!status.detail.empty()) {
            std::cout << "  " << terminalSafe(status.detail) << '\n';
        }
        // The JSON form carries the url at every level; the text shows it only with an offer.
        if (status.level == UpdateLevel::available || status.level == UpdateLevel::important) {
            std::cout << "  get it: " << terminalSafe(status.url) << '\n';
        }
    }
    std::cout << std::flush;
    return updateExitCode(status.level);
}

int cmdTrust(const Args& args) {
    if (args.positional.empty()) {
        return args.fail(2, "usage: trust <script.py>");
    }
    const std::string& script = args.positional.front();
    std::string error;
    if (!trustScript(script, error)) {
        return args.fail(1, args.has("json") ? error : terminalSafe(error));
    }
    std::cout << "Trusted " << terminalSafe(script) << " (sha256 recorded); editing the file revokes trust\n"
              << std::flush;
    return 0;
}

int cmdComponents(const Args& args) {
    // runComponents probes CUDA before this call, because recordCudaProbe is what fills the NVIDIA
    // row.
    const std::vector<OptionalComponent> table = optionalComponents();
    if (args.has("json")) {
        JsonValue doc = JsonValue::array();
        for (const OptionalComponent& row : table) {
            JsonValue item = JsonValue::object();
            item.set("id", row.id)
                .set("name", row.name)
                .set("found", row.found)
                .set("version", row.version)
                .set("path", row.path)
                .set("enables", row.enables)
                .set("url", row.url);
            doc.push(std::move(item));
        }
        std::cout << doc.dump() << '\n' << std::flush;
        return 0;
    }
    for (const OptionalComponent& row : table) {
        // Both tags are 14 characters wide, 11 + 3 and 9 + 5, so the names line up.
        std::cout << (row.found ? "[installed]   " : "[missing]     ") << row.name;
        if (!row.version.empty()) {
            std::cout << ' ' << terminalSafe(row.version); // as the tool itself printed it
        }
        std::cout << " - " << row.enables;
        if (!row.found) {
            std::cout << "  -> " << row.url;
        }
        std::cout << '\n';
    }
    std::cout << std::flush;
    return 0;
}

namespace detail {

int listExtensionsFor(const Args& args, std::int32_t imguiVersionNum) {
    const ExtensionRegistry registry(imguiVersionNum);
    if (args.has("json")) {
        JsonValue report;
        registry.writeReport(report);
        std::cout << report.dump(2) << '\n';
    } else {
        for (const ExtensionInfo& entry : extensionCatalogue()) {
            std::cout << '[' << extensionKindName(entry.kind) << "] " << entry.name << "  (" << entry.category << ')';
            if (entry.kind == ExtensionKind::integrated) {
                std::cout << "  " << entry.license << "  pin " << entry.pin;
                const ExtensionCheck* check = registry.findCheck(entry.id);
                // A missing check or level 0 adds nothing to the line. Otherwise only the first
                // message is shown, and "?" stands in when there is none, since front() needs a
                // non-empty list.
                if (check && check->level != 0) {
                    std::cout << "  COMPAT: " << (check->messages.empty() ? "?" : check->messages.front());
                }
            }
            std::cout << '\n';
        }
    }
    std::cout << std::flush;
    return registry.hasProblems() ? 1 : 0;
}

} // namespace detail

int cmdListExtensions(const Args& args) { return detail::listExtensionsFor(args, kRegistryImguiVersionNum); }

int cmdValidateBuilding(const Args& args) {
    bool known = false;
    const BuildingSpec spec = buildingSpecFromArgs(args, known);
    if (!known) {
        return args.fail(2, "unknown building preset");
    }
    bool errors = false;
    // The merged mesh holds every part, also the attachments that assembleAsset keeps out of the
    // LODs; the LODs and the collision boxes themselves are not checked.
    for (const ValidationIssue& issue : validateMesh(mergeAssetMeshes(buildAsset(spec)))) {
        errors = errors || issue.level == 1;
        std::cout << (issue.level == 1 ? "error: " : "warning: ") << issue.message << '\n';
    }
    // Warnings alone leave errors false: two warnings print two lines, then "valid", and the exit
    // code is 0.
    if (!errors) {
        std::cout << "valid\n";
    }
    std::cout << std::flush;
    return errors ? 1 : 0;
}

} // namespace twk::cli
