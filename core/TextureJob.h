#pragma once
// Texture jobs: the one entry through which the system makes a material
// texture. Decides where the work runs (CPU, current GPU backend, or both),
// falls back to the CPU when the GPU fails and optionally adds a normal map.

#include "core/Mesh.h"
#include "core/Texture.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace twk {

// Stored as its number in project files and graph run options.
enum class ComputeMode : std::int32_t {
    // "auto" is a C++ keyword, so the names are capitalised.
    Cpu = 0,
    Gpu = 1,
    Hybrid = 2,
    Auto = 3,
};

struct ModeChoice {
    ComputeMode requested = ComputeMode::Cpu;
    ComputeMode chosen = ComputeMode::Cpu;
    std::string note; // shown to the user; empty when there is nothing to say
};

struct TextureResult {
    bool ok = false;
    std::string error; // set only when ok is false
    ComputeMode modeUsed = ComputeMode::Cpu;
    std::string note;          // the mode-choice note or the fallback note
    double milliseconds = 0.0; // rendering plus normal map
};

// ---- Modes ----

// "cpu", "gpu", "hybrid", "auto"; "?" for any other value.
const char* computeModeName(ComputeMode mode);

// Where a job of this many pixels runs, with the note for the user. Reads the
// registry's current backend (starting a deferred one) unless cpu is requested:
// without a backend every mode becomes cpu. auto takes the GPU for 512 x 512 pixels
// and more, unless the backend is a software renderer: then the CPU, with the note
// "auto: chose CPU (the only GPU device, <its name>, is a software renderer)".
ModeChoice chooseComputeMode(ComputeMode requested, std::uint64_t pixels);

// What auto chooses for a job too small to benefit from a GPU: the CPU, with the note
// "auto: chose CPU (job too small to benefit from GPU)". Reads no registry.
ModeChoice smallJobAutoChoice();

// ---- Jobs ----

// Renders params into image (resized to resolution x resolution) in the chosen
// mode; a failing GPU is finished on the CPU, so only an invalid request fails
// (ok false, image untouched). normalOut, when not null, receives the normal
// map at strength 2. `cancel` (may be null) turning true ends the job between bands of
// about a million pixels and before the normal map: ok false with "cancelled", the image
// partly drawn. Without a flag the rows are drawn in one pass, as always. Never throws;
// any thread may run a job.
TextureResult generateTexture(const TextureParams& params, ComputeMode requested, Image& image,
                              Image* normalOut = nullptr, const std::atomic<bool>* cancel = nullptr);

} // namespace twk
