/*
 * Turns a folder and a ZIP path into one packFolderZip call, then reports its two name lists or
 * its error text.
 */
#include "cli/PackAssetCommand.h"

#include "core/TextUtil.h"
#include "online/AssetPackage.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace twk::cli {

int cmdPackAsset(const Args& args) {
    // Positionals after the second are ignored rather than refused.
    if (args.positional.size() < 2) {
        return args.fail(2, "pack-asset needs <folder> <out.zip>");
    }
    const std::string& folder = args.positional[0];
    const std::string& zip = args.positional[1];
    std::vector<std::string> packed;
    std::vector<std::string> skipped;
    std::string error;
    if (!packFolderZip(std::filesystem::path(folder), std::filesystem::path(zip), packed, skipped, error)) {
        std::cerr << "error: " << terminalSafe(error) << '\n' << std::flush;
        return 1;
    }
    // The names in packed serve only for the count; the skipped ones are listed one by one, so a
    // user sees what the ZIP lacks.
    std::cout << "packed " << packed.size() << " files into " << zip << '\n';
    for (const std::string& name : skipped) {
        // Names found in the folder: an escape sequence in one must not reach the terminal.
        std::cout << "  skipped (not an asset file type): " << terminalSafe(name) << '\n';
    }
    std::cout << std::flush;
    return 0;
}

} // namespace twk::cli
