#pragma once
// The "GPU" window: which compute backend texture jobs run on, the graphics
// adapter of the "dx12" backend, the VRAM budget that texture jobs may
// reserve, and every adapter with its memory. Each choice takes effect at once
// and is stored in settings.json (refreshComputeDevice), which start-up reads.
//
// Listing the adapters and starting a backend on another adapter make a
// Vulkan instance or device, which may take far longer than a frame: both run
// as tasks of the window; everything else here is quick and runs on the UI
// thread.

#include "core/compute/ComputeBackend.h"
#include "core/compute/Dx12Backend.h"
#include "core/compute/GpuAdapters.h"
#include "core/compute/VramBudget.h"
#include "io/Settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace twk::app {

// ---- Texts and numbers ----

// The budget slider's top in MiB: the largest dedicated video memory of the
// adapters in whole MiB, at least 1024.
std::int32_t budgetSliderMaxMB(const std::vector<twk::GpuAdapterInfo>& adapters);

// "software", else "integrated", else "discrete".
const char* adapterKindName(const twk::GpuAdapterInfo& adapter);

// The adapter combo's item: "<index>: <name>", " (software)" appended for a
// software adapter.
std::string adapterItemLabel(const twk::GpuAdapterInfo& adapter);

// "<vendor> | driver <version> | <kind>".
std::string adapterDriverLine(const twk::GpuAdapterInfo& adapter);

// "VRAM 2.0 GB | shared memory 0.0 GB | DX12 compute: yes | CUDA: no (not NVIDIA)".
std::string adapterMemoryLine(const twk::GpuAdapterInfo& adapter);

// "in use 0 MB | peak 0 MB | 0 reservations | 0 refused (job falls back to CPU) |
// DX12 device recoveries: 0".
std::string budgetUsageLine(const twk::VramBudget& budget, std::uint64_t recoveries);

// True when the OS reports a budget for the adapter (the bar is drawn).
bool hasOsBudget(const twk::AdapterMemory& memory);
// "OS budget: 0.50 of 2.00 GB used by this app".
std::string osBudgetText(const twk::AdapterMemory& memory);

// "<id> - <name>".
std::string backendLabel(const twk::ComputeBackend& backend);

// ---- Settings ----

// Stores the compute layer's current choice in `settings` and saves them:
// gpuBackend := the current backend's id ("" for none), gpuAdapter :=
// dx12AdapterIndex(), vramBudgetMB := the budget limit >> 20; then `save`.
// Applies nothing itself.
void refreshComputeDevice(twk::AppSettings& settings,
                          const std::function<bool(const twk::AppSettings&)>& save = twk::saveAppSettings);

// ---- The window ----

// What the window calls outside itself; the defaults are the compute layer,
// the settings file and Dear ImGui's clock. Tests put their own in.
struct GpuPanelHooks {
    std::function<std::vector<twk::GpuAdapterInfo>()> listAdapters = twk::listGpuAdapters;
    std::function<twk::AdapterMemory(std::uint32_t)> queryMemory = twk::queryAdapterMemory;
    std::function<bool(std::int32_t, std::string&)> startAdapter = twk::initDx12Backend;
    std::function<void(std::uint64_t)> setBudget = twk::setVramBudgetLimit;
    std::function<bool(const twk::AppSettings&)> saveSettings = twk::saveAppSettings;
    std::function<double()> now; // empty: ImGui::GetTime
};

// Replaces the hooks (and forgets the adapter list and the memory numbers,
// so the next draw lists again). UI thread.
void setGpuPanelHooks(GpuPanelHooks hooks);

// Draws the window "GPU" while its panel flag is set (the close button clears
// it); a finished adapter switch is taken also while it is hidden. `settings`
// is the program's one settings record. UI thread, once a frame.
void gpuPanel(twk::AppSettings& settings);

// The window's contents, for a window the caller has begun.
void drawGpuContents(twk::AppSettings& settings);

// Takes a finished adapter switch (log line, settings) without waiting; true
// when one was taken.
bool pollAdapterSwitch(twk::AppSettings& settings);

// True while the adapters are listed or an adapter switch runs.
bool gpuPanelBusy();

// The window's owner stops the memory query at the shutdown before its next
// adapter. Listing the adapters and starting a backend are one driver call
// each, which cannot be cut; they are waited for.

// Waits for the window's tasks (their results stay untaken).
void finishGpuPanelTasks();

namespace detail {
// How often the adapters' memory was queried since the hooks were set.
int adapterMemoryRefreshes();
} // namespace detail

} // namespace twk::app
