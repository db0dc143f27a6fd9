#pragma once
// Names that no output may turn into a file name, shared by the tests of every place that
// names a file after a user's text.

#include <string>
#include <vector>

namespace twk::test {

// A NUL (the file system would cut the name there), control bytes, separators, a drive
// colon, the two dot names, and one too long.
inline std::vector<std::string> unplainNames() {
    return {std::string("tex\0evil", 8),
            std::string("graph_asset.obj\0x", 17),
            "a\nb",
            "a\x1b[31mRED",
            "a\rb",
            "a\x7f",
            "a/b",
            "a\\b",
            "c:d",
            ".",
            "..",
            std::string(300, 'x')};
}

} // namespace twk::test
