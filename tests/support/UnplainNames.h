#pragma once
// Names that no output may turn into a file name, shared by the tests of every place that
// names a file after a user's text.

#include <string>
#include <vector>

namespace twk::test {

// A NUL (the file system would cut the name there), control bytes, separators, a drive
// colon, the two dot names, one too long, and text that is not UTF-8 (a Latin-1 byte, an
// overlong "/") or holds U+FFFE or U+FFFF, which the JSON or XML naming the file would
// give as another name.
inline std::vector<std::string> unplainNames() {
    return {std::string("tex\0evil", 8),
            "caf\xe9",
            "a\xC0\xAF"
            "b",
            "n\xEF\xBF\xBF"
            "b",
            "n\xEF\xBF\xBE"
            "b",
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
