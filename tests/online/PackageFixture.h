#pragma once
// The folder that the package and upload tests pack: files that are packed, skipped
// and ignored (hidden ones, a link to a file and a link to a folder).

#include "tests/support/Files.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace twk::test {

// What a package of the folder holds, in archive order. Skipped: notes, archive.zip,
// tool.exe.
inline const std::vector<std::string> kPacked = {"Barn.mtl", "COPYING", "Größe.png", "Licence",
                                                 "README",   "a.png",   "empty.txt", "models/Barn.obj"};

// a.png's bytes.
inline std::string fixturePng() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p'); }

// Makes the folder `f` (its files written in reverse order when `reverse`) and, beside
// it, the folder that its link "linkdir" points to.
inline void makeFixture(const std::filesystem::path& f, bool reverse = false) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"models/Barn.obj", "o Barn\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"Barn.mtl", "newmtl wood\nKd 0.5 0.3 0.1\n"},
        {"a.png", fixturePng()},
        {"README", "Barn by Ada\r\n"},
        {"Licence", "CC0\n"},
        {"COPYING", std::string(70000, 'c')},
        {"empty.txt", ""},
        {"Größe.png", "umlaut"},
        {"notes", "n"},
        {"archive.zip", "PK"},
        {"tool.exe", "MZ"},
        {".git/x.png", "x"},
        {".hidden.png", "h"},
        {"sub/.cache/y.png", "y"},
    };
    if (reverse) std::reverse(files.begin(), files.end());
    for (const auto& [name, bytes] : files) writeFile(f / name, bytes);
    // Links are neither packed nor skipped: one to a file, one to a folder outside F.
    const std::filesystem::path outside = f.parent_path() / (f.filename().string() + "-outside");
    writeFile(outside / "z.png", "z");
    std::filesystem::create_symlink(f / "a.png", f / "link.png");
    std::filesystem::create_directory_symlink(outside, f / "linkdir");
}

} // namespace twk::test
