#pragma once
// Building a Farming Simulator 25 .i3d from a .glb by running Blender with the GIANTS
// Blender I3D exporter add-on.

#include <atomic>
#include <cstdint>
#include <string>

namespace twk {

// Runs Blender in the background on the shipped script builtin/twk_blender_i3d.py, which
// imports `inputPath` (a .glb, empties and names kept) and writes `outputPath` (plus the
// exporter's ".shapes" file beside it). `outputPath` must be free of ".." elements and end in
// ".i3d" (any case); without `overwrite` neither it nor its ".shapes" companion may exist.
// `timeoutSeconds` is clamped to 5..3600. Blocks until Blender ends; returns true when it
// succeeded and wrote the .i3d during this run, else false with the reason in `error`: an
// .i3d left from an earlier run that Blender did not replace gives "Blender finished but wrote
// no output" and stays as it was. `wroteShapes` (optional) tells whether the ".shapes" file
// was written during the run too. `cancel` (may be null) turning true stops Blender and its
// children through the worker runner: false with "cancelled".
bool buildI3dWithBlender(const std::string& inputPath, const std::string& outputPath, bool overwrite,
                         int32_t timeoutSeconds, std::string& error, bool* wroteShapes = nullptr,
                         const std::atomic<bool>* cancel = nullptr);

namespace detail {
// The same with the scripts folder given instead of found beside the program (for tests).
bool buildI3dWithBlenderUsing(const std::string& inputPath, const std::string& outputPath, bool overwrite,
                              int32_t timeoutSeconds, const std::string& scriptsDir, std::string& error,
                              bool* wroteShapes = nullptr, const std::atomic<bool>* cancel = nullptr);
} // namespace detail

} // namespace twk
