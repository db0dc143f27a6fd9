#pragma once
// Shared helpers of the export tests: folders, xmllint's wording; scratch folders, files and
// environment from tests/support.

#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace twk::test {

inline void makeDirs(const std::filesystem::path& p) { std::filesystem::create_directories(p); }

// xmllint's own message for `line` of `xml` checked against `schema`, the cross-check of the
// validation's wording; empty when xmllint reports nothing for that line.
inline std::string xmllintMessage(const std::filesystem::path& schema, const std::filesystem::path& xml, int line) {
    const std::string cmd = "xmllint --noout --schema '" + schema.string() + "' '" + xml.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    const std::string label = "Schemas validity error : ";
    const size_t at = out.find(":" + std::to_string(line) + ": ");
    const size_t msg = at == std::string::npos ? at : out.find(label, at);
    if (msg == std::string::npos) return "";
    return out.substr(msg + label.size(), out.find('\n', msg) - msg - label.size());
}

} // namespace twk::test
