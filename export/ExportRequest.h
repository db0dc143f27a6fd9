#pragma once
// The request that drives one engine export, the result it answers with, and
// the findings of its checks.

#include "core/TextureJob.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// One export. A new request holds the defaults below.
struct ExportRequest {
    std::string engine = "generic"; // profile id
    std::string format;             // "glb", "gltf", "obj", "fbx"; empty = the profile's default
    std::filesystem::path outputDir;
    std::string name = "asset"; // base name of every file and of the root node
    bool overwrite = false;
    bool textures = false;                  // generate material textures
    std::int32_t textureResolution = 512;   // valid 16..8192, checked even without textures
    ComputeMode device = ComputeMode::Auto; // where textures are generated
    bool lods = true;
    bool collision = true;
    float scale = 1.0f;             // valid (0, 1000]
    std::int32_t timeout = 300;     // seconds for the Blender conversion (fbx)
    std::string kind = "placeable"; // FS25 item kind
    std::string title;              // FS25 store title
    std::string brand = "NONE";
    std::string category;
    std::int32_t price = 10000;
    // Set by another thread (may be null): the export ends at its next step, its texture
    // job or Blender run included, with "cancelled", and writes nothing.
    const std::atomic<bool>* cancel = nullptr;
};

// One finding. Note the scale: 2 is an error here, unlike ValidationIssue.
struct ExportIssue {
    std::int32_t severity = 0; // 0 info, 1 warning, 2 error
    std::string text;
};

struct ExportResult {
    bool ok = false;
    std::string error;                        // empty on success
    std::string format;                       // the format used, once it passed its check
    std::vector<std::filesystem::path> files; // in the order written
    std::vector<ExportIssue> issues;          // in the order found
};

// ---- Names and issues ----

// True when name is 1 to 64 bytes, holds none of / \ : * ? " < > | and no ".."
// anywhere. Used for the asset name and for every node name. Safe on any text.
bool isValidAssetName(std::string_view name);

// Appends {severity, text} to issues.
void addExportIssue(std::vector<ExportIssue>& issues, std::int32_t severity, std::string text);

// True when any issue of the result has severity 2.
bool hasExportErrors(const ExportResult& result);

// Same test on a bare list.
bool hasExportErrors(const std::vector<ExportIssue>& issues);

} // namespace twk
