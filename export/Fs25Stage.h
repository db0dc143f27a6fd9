#pragma once
// Files that help a user turn a generated asset into an FS25 mod item with the GIANTS tools: the
// intermediate stage (OBJ, collision OBJ and the _fs25.json manifest) and the next-steps text.

#include "core/Assembly.h"
#include "export/Fs25Environment.h"
#include "export/Fs25Item.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace twk {
namespace platform {
class ReplacingFileGroup;
}

// Writes folder/name.obj + .mtl (the asset's meshes), folder/name_collision.obj + .mtl (the
// collision mesh alone) and folder/name_fs25.json (units, axis, files, LOD triangle counts, bounds
// of LOD 0), all or none. Without `overwrite` an existing name.obj refuses, also one that another
// run puts there while this one writes: the whole stage then backs out and replaces nothing; the
// other files are replaced. Returns false with `error` set ("unsafe output path", "output exists;
// refusing to overwrite without --overwrite", the OBJ writer's texts, "cannot write manifest:
// <reason>", "cancelled" once `cancel` (may be null) turned true, which the writers look at
// between files and between meshes); every old file then stays as it was.
bool writeFs25Stage(const GeneratedAsset& asset, const std::filesystem::path& folder, const std::string& name,
                    bool overwrite, std::string& error, const std::atomic<bool>* cancel = nullptr);

// The same files as part of a larger output: they appear when the caller commits `group`, which
// decides whether they may replace files (ReplacingFileGroup::keepExisting).
bool writeFs25Stage(const GeneratedAsset& asset, const std::filesystem::path& folder, const std::string& name,
                    bool overwrite, platform::ReplacingFileGroup& group, std::string& error,
                    const std::atomic<bool>* cancel = nullptr);

// The 26-line FS25_NEXT_STEPS.txt text for the item (its kind and name) and the tools found, each
// line ending in a line feed. Never fails.
std::string fs25NextStepsText(const Fs25Item& item, const Fs25Environment& environment);

} // namespace twk
