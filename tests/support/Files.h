#pragma once
// Whole-file reads and writes for the tests, the sorted entries of a folder and a file's mode
// bits, and the build tree's folder for files a test leaves behind to be looked at.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace twk::test {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file, making its missing parent folders first; a write that
// fails is a test failure.
inline void writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    writeFile(path, bytes.data(), bytes.size());
}
inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    writeFile(path, bytes.data(), bytes.size());
}

// The lines of a text, without their line feeds; a last line without one counts too.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The names of the entries of a folder, sorted.
inline std::vector<std::string> listFolder(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The permission bits of a file (of a link itself, not what it names); 0 when it is missing.
inline unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// TWK_BINARY_DIR/tests/out/<sub>, made when missing.
inline std::filesystem::path outDir(const char* sub) {
    std::filesystem::path dir = std::filesystem::path(TWK_BINARY_DIR) / "tests" / "out" / sub;
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace twk::test
