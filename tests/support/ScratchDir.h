#pragma once
// A fresh private folder for one test, removed with everything in it at the end of the scope:
// the one scratch folder of every test program.

#include "platform/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace twk::test {

// Its path is canonical so that it compares equal to paths the code under test builds from it.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix = "twk_test_") : dir_(prefix) {
        if (dir_.path().empty())
            ADD_FAILURE() << dir_.error();
        else
            path_ = std::filesystem::canonical(dir_.path());
    }
    const std::filesystem::path& path() const { return path_; }
    // Why the folder could not be made; empty when it was.
    const std::string& error() const { return dir_.error(); }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& leaf) const { return path_ / leaf; }

private:
    twk::platform::TempDir dir_;
    std::filesystem::path path_;
};

} // namespace twk::test
