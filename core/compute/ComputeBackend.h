#pragma once
// The process-wide list of GPU compute backends that render texture rows and
// normal maps, with one of them current. The CPU is not listed: it is always
// there and used directly. Every call takes the registry's one lock, so any
// thread may register, select and read.

#include "core/Mesh.h"
#include "core/Texture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace twk {

// Renders rows y0..y1-1 of an image already sized resolution x resolution and
// touches no other row. Returns true, or false with the reason in error.
// Called from any thread, possibly while the CPU writes other rows of image.
using TextureRowsHook = bool (*)(const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1,
                                 std::string& error);

// Fills out (width, height, pixels of the source's size) with the normal map
// of source and returns true, or false with the reason (out is then not used).
using NormalMapHook = bool (*)(const Image& source, float strength, Image& out, std::string& error);

// True when rows y0..y1-1 of image can be rendered for params: a known preset and
// resolution, an image of exactly resolution x resolution RGBA pixels, and
// 0 <= y0, y1 <= resolution. Fills palette from the preset. Safe on any input.
bool textureRowsRequestValid(const TextureParams& params, const Image& image, std::int32_t y0, std::int32_t y1,
                             noise::Palette& palette);

// True when source can go to a normal-map hook: width and height above 0 and exactly
// width x height RGBA pixels. Otherwise false with "empty image" (no pixels) or
// "invalid image" in error. Safe on any input.
bool normalMapSourceValid(const Image& source, std::string& error);

// One registered backend.
struct ComputeBackend {
    std::string name;   // device name shown to users
    std::string vendor; // device maker
    std::string id;     // "dx12" or "cuda"; at most one record per id
    std::uint64_t memoryBytes = 0;
    // The device is a software renderer (Vulkan's CPU device type: llvmpipe, lavapipe): it
    // runs gpu and hybrid jobs when asked, but auto does not count it as a GPU.
    bool software = false;
    TextureRowsHook textureRows = nullptr; // required
    NormalMapHook normalMap = nullptr;     // null: normal maps are made on the CPU
};

// ---- Registration and selection ----

// Adds a copy of backend. A record with the same id (exact comparison) takes the
// new name, vendor, memory size, software flag and hooks and keeps its place in the list.
// backend.textureRows must not be null.
void registerBackend(const ComputeBackend& backend);

// Makes the first record with exactly this id current and returns true; false
// (selection kept) when no record has it.
bool selectBackend(const std::string& id);

// ---- Deferred start ----

// Hands the registry a start-up step (one that registers backends) to run once, right
// before the registry is first read or selected from on any thread; until then nothing
// of it runs, so a program run that never asks for a GPU never loads a driver. Replaces
// a step that has not run yet. Callers that read the registry meanwhile wait for it.
void deferBackendStart(std::function<void()> start);

// Runs the deferred step now, when there is one that has not run yet.
void runDeferredBackendStart();

// ---- Reading ----
// Each of these, and selectBackend, first runs a deferred start step.

// Every record in registration order. Records are never removed, so the
// pointers stay valid; a re-registration changes a record's fields in place,
// so a thread that may race with one should read through currentBackendSnapshot.
std::vector<const ComputeBackend*> listBackends();

// The record at the selected index (0 at start, so the first registered backend
// is current until something is selected), or null when there is none.
const ComputeBackend* currentBackend();

// A copy of the current record taken under the lock, or nothing when there is
// no current backend. Jobs read the backend once through this at their start.
std::optional<ComputeBackend> currentBackendSnapshot();

} // namespace twk
