#pragma once
// A fresh home for one Share asset test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// TMPDIR inside a new private folder, and in it the folder A that is shared (barn.obj
// with 3 vertices and 1 face, preview.png).

#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace twk::test {

inline const std::string kBarnObj = "o barn\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

inline std::string previewPng() { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p'); }

class ShareHome {
public:
    ShareHome()
        : home_("HOME", (root_ / "home").string()), config_("XDG_CONFIG_HOME", (root_ / "config").string()),
          data_("XDG_DATA_HOME", (root_ / "data").string()), tmp_("TMPDIR", tmp().string()) {
        for (const char* d : {"home", "config", "data", "tmp"}) std::filesystem::create_directories(root_ / d);
        writeFile(a() / "barn.obj", kBarnObj);
        writeFile(a() / "preview.png", previewPng());
    }

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path tmp() const { return root_ / "tmp"; }
    std::filesystem::path a() const { return root_ / "A"; }

    // The names in TMPDIR that begin with "twk_share_".
    std::vector<std::string> packagesLeft() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(tmp(), ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("twk_share_")) out.push_back(name);
        }
        return out;
    }

private:
    ScratchDir root_{"twk-share-"};
    ScopedEnv home_, config_, data_, tmp_;
};

// The entry names of a stored zip, in archive order (local headers walked from the start).
inline std::vector<std::string> zipNames(std::string_view zip) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at + 30 <= zip.size() && zip.substr(at, 4) == std::string_view("PK\x03\x04", 4)) {
        const std::size_t nameLen = u16(at + 26), extraLen = u16(at + 28), size = u32(at + 18);
        if (at + 30 + nameLen > zip.size()) break;
        names.emplace_back(zip.substr(at + 30, nameLen));
        at += 30 + nameLen + extraLen + size;
    }
    return names;
}

// Standard base64 (with padding) decoded; stops at the first byte outside the alphabet.
inline std::string base64Decode(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const std::size_t v = kAlphabet.find(c);
        if (v == std::string_view::npos) break;
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

} // namespace twk::test
