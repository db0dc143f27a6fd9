#pragma once
// Scratch folders and whole-file helpers for the io tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/TempDir.h"

namespace twk::test {

// The platform's private temporary folder, with "dir / name" for its files.
class TempDir : public platform::TempDir {
public:
    TempDir() : platform::TempDir("twk-io-") {}
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace twk::test
