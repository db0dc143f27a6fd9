#pragma once
// Scratch folders for the io tests, and the shared whole-file helpers.

#include <filesystem>
#include <string>

#include "platform/TempDir.h"
#include "tests/support/Files.h"

namespace twk::test {

// The platform's private temporary folder, with "dir / name" for its files.
class TempDir : public platform::TempDir {
public:
    TempDir() : platform::TempDir("twk-io-") {}
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

} // namespace twk::test
