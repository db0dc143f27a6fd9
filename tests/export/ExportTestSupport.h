#pragma once
// Shared helpers of the engine export tests: assets of the presets, profiles and issues,
// and the JSON chunk of a written GLB.

#include "core/Assembly.h"
#include "core/Building.h"
#include "core/Json.h"
#include "export/EngineProfiles.h"
#include "export/ExportRequest.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace twk::test {

inline twk::GeneratedAsset presetAsset(const std::string& preset) {
    bool ok = false;
    const twk::BuildingSpec spec = twk::buildingSpecForPreset(preset, ok);
    EXPECT_TRUE(ok) << preset;
    return twk::buildAsset(spec);
}

// A one-triangle mesh with normals and uvs.
inline twk::Mesh triangle(const std::string& name, const std::string& material, float offset = 0.0f) {
    twk::Mesh m;
    m.name = name;
    m.material = material;
    m.positions = {{offset, 0.0f, 0.0f}, {offset + 1.0f, 0.0f, 0.0f}, {offset, 1.0f, 0.0f}};
    m.normals = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
    m.uvs = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
    m.indices = {0, 1, 2};
    return m;
}

// The parsed JSON chunk of a GLB file (a null value when it cannot be read).
inline twk::JsonValue glbJson(const std::filesystem::path& path) {
    const std::string bytes = twk::test::readFile(path);
    twk::JsonValue json;
    if (bytes.size() < 20) return json;
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    if (bytes.size() < 20 + std::size_t(length)) return json;
    std::string error;
    EXPECT_TRUE(twk::parseJson(std::string_view(bytes).substr(20, length), json, error)) << error;
    return json;
}

// The engine profile `id`; one that is not known fails the test.
inline const twk::EngineProfile& engineProfile(const std::string& id) {
    const twk::EngineProfile* p = twk::findEngineProfile(id);
    EXPECT_NE(p, nullptr) << id;
    return *p;
}

// Each issue as "SEVERITY text".
inline std::vector<std::string> issueTexts(const std::vector<twk::ExportIssue>& issues) {
    std::vector<std::string> out;
    for (const twk::ExportIssue& i : issues) out.push_back(std::to_string(i.severity) + " " + i.text);
    return out;
}

// dir / name for each of `names`.
inline std::vector<std::filesystem::path> pathsUnder(const std::filesystem::path& dir,
                                                     const std::vector<std::string>& names) {
    std::vector<std::filesystem::path> out;
    for (const std::string& n : names) out.push_back(dir / n);
    return out;
}

inline twk::JsonValue parseJsonFile(const std::filesystem::path& path) {
    twk::JsonValue json;
    std::string error;
    EXPECT_TRUE(twk::parseJson(twk::test::readFile(path), json, error)) << error;
    return json;
}

} // namespace twk::test
