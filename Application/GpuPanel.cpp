/*
 * Shows and changes the compute backend, the adapter it runs on and the video memory budget.
 * Listing adapters, querying their memory and switching adapters can be slow, so each runs on its
 * own task; the UI thread starts it, polls it in later frames and takes the result. The memory
 * query needs the finished adapter list, and its results are matched to that list by position.
 * After a change takes effect, refreshComputeDevice reads the state back from the compute layer
 * and saves it. Calls that tests may replace go through the hooks.
 */
#include "Application/GpuPanel.h"

#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/TaskState.h"
#include "core/compute/Dx12Backend.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace twk::app {

// ---- Texts and numbers ----

namespace {

// 2^30 bytes, so the texts print binary gigabytes as "GB": 8589934592 bytes shows as 8.0 GB.
constexpr double kGiB = 1073741824.0;
// Keeps the budget slider usable while no adapter is known or the largest has little memory of its
// own.
constexpr std::int32_t kMinSliderMB = 1024;
constexpr double kMemoryRefreshSeconds = 1.0;

} // namespace

// Shifting by 20 turns bytes into MiB: with adapters of 2 GiB and 8 GiB the result is 8192, and
// with an empty list it is 1024. The upper clamp keeps the cast to a signed 32-bit value in range.
std::int32_t budgetSliderMaxMB(const std::vector<twk::GpuAdapterInfo>& adapters) {
    std::uint64_t largest = 0;
    for (const twk::GpuAdapterInfo& a : adapters) largest = std::max(largest, a.dedicatedVideoMemory >> 20);
    // A slider over more than 2^31 MiB is not a thing any adapter has.
    return static_cast<std::int32_t>(std::clamp<std::uint64_t>(largest, kMinSliderMB, 0x7fffffff));
}

// The order decides: an adapter marked both software and integrated is called "software".
const char* adapterKindName(const twk::GpuAdapterInfo& adapter) {
    if (adapter.software) return "software";
    if (adapter.integrated) return "integrated";
    return "discrete";
}

// The leading index also keeps the combo entries apart when two adapters share a name, since Dear
// ImGui derives an entry's id from its label.
std::string adapterItemLabel(const twk::GpuAdapterInfo& adapter) {
    return std::to_string(adapter.index) + ": " + adapter.name + (adapter.software ? " (software)" : "");
}

std::string adapterDriverLine(const twk::GpuAdapterInfo& adapter) {
    return adapter.vendor + " | driver " + adapter.driverVersion + " | " + adapterKindName(adapter);
}

std::string adapterMemoryLine(const twk::GpuAdapterInfo& adapter) {
    // snprintf cuts a longer text to 255 characters and still ends it with a zero.
    char text[256];
    std::snprintf(text, sizeof text, "VRAM %.1f GB | shared memory %.1f GB | DX12 compute: %s | CUDA: %s",
                  static_cast<double>(adapter.dedicatedVideoMemory) / kGiB,
                  static_cast<double>(adapter.sharedSystemMemory) / kGiB, adapter.dx12Compute ? "yes" : "no",
                  adapter.nvidia ? "possible (NVIDIA)" : "no (not NVIDIA)");
    return text;
}

// The shift drops the part below a whole MiB, so 3145727 bytes, one short of 3 MiB, shows as 2 MB.
std::string budgetUsageLine(const twk::VramBudget& budget, std::uint64_t recoveries) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "in use %.0f MB | peak %.0f MB | %llu reservations | %llu refused (job falls back to CPU) | DX12 "
                  "device recoveries: %u",
                  static_cast<double>(budget.inUseBytes >> 20), static_cast<double>(budget.peakBytes >> 20),
                  static_cast<unsigned long long>(budget.reservations), static_cast<unsigned long long>(budget.refused),
                  static_cast<unsigned>(recoveries));
    return text;
}

// The non-zero test also protects drawAdapters, which divides by budgetBytes.
bool hasOsBudget(const twk::AdapterMemory& memory) { return memory.ok && memory.budgetBytes != 0; }

std::string osBudgetText(const twk::AdapterMemory& memory) {
    char text[96];
    std::snprintf(text, sizeof text, "OS budget: %.2f of %.2f GB used by this app",
                  static_cast<double>(memory.currentUsageBytes) / kGiB, static_cast<double>(memory.budgetBytes) / kGiB);
    return text;
}

std::string backendLabel(const twk::ComputeBackend& backend) { return backend.id + " - " + backend.name; }

// ---- Settings ----

void refreshComputeDevice(twk::AppSettings& settings, const std::function<bool(const twk::AppSettings&)>& save) {
    // Reads what is in force now rather than taking the requested choice, so call this after the
    // change has been made.
    const std::optional<twk::ComputeBackend> current = twk::currentBackendSnapshot();
    settings.gpuBackend = current ? current->id : std::string();
    settings.gpuAdapter = twk::dx12AdapterIndex();
    // The limit is kept in bytes and stored in MiB: 2147483648 becomes 2048. The cap keeps a very
    // large limit within the signed field.
    settings.vramBudgetMB =
        static_cast<std::int32_t>(std::min<std::uint64_t>(twk::vramBudgetLimit() >> 20, 0x7fffffff));
    // A failed save keeps the old file; the window does not report it.
    (void)save(settings);
}

// ---- The window ----

namespace {

// What a switch hands back to the UI thread. It carries the adapter's name so that the log line
// does not depend on the list still being there.
struct SwitchOutcome {
    bool ok = false;
    std::string name;
    std::string error;
};

// All that the panel keeps between frames. The task owner comes first because the tasks are built
// from it and must be destroyed before it.
struct GpuPanelState {
    twkui::TaskOwner tasks{"GPU"};
    GpuPanelHooks hooks;
    // The adapters, listed once on a task from the first draw on.
    bool listed = false;
    twkui::Task<std::vector<twk::GpuAdapterInfo>> listing{tasks};
    std::vector<twk::GpuAdapterInfo> adapters;
    // Their live memory, queried on a task at most once a second while drawn;
    // its stop request ends the query before its next adapter.
    double lastRefresh = -10.0;
    twkui::Task<std::vector<twk::AdapterMemory>> querying{tasks};
    // Entry i belongs to adapters[i]. It can be shorter than the adapter list, after a stopped
    // query, or empty, after a failed one, so check the size before indexing.
    std::vector<twk::AdapterMemory> memory;
    int refreshes = 0;
    // A running switch of the dx12 backend to another adapter.
    twkui::Task<SwitchOutcome> switching{tasks};
};

// Held by pointer so that setGpuPanelHooks can replace the whole state. A reference from panel()
// must not be kept across that call.
std::unique_ptr<GpuPanelState>& statePointer() {
    static std::unique_ptr<GpuPanelState> s = std::make_unique<GpuPanelState>();
    return s;
}

GpuPanelState& panel() { return *statePointer(); }

// Uses the clock hook if one is set, otherwise Dear ImGui's time, which needs a current context.
double now(const GpuPanelState& s) { return s.hooks.now ? s.hooks.now() : ImGui::GetTime(); }

// The adapter list: started on the first call, taken once it is there.
void updateAdapters(GpuPanelState& s) {
    // listed turns true when the result is taken, so this is reached on each frame until then.
    if (!s.listed)
        s.listing.start(s.hooks.listAdapters, [](const std::string& error) {
            // A failed listing yields an empty list that still counts as listed, so it is logged
            // and not tried again.
            logLine("GPU adapters: " + error);
            return std::vector<twk::GpuAdapterInfo>();
        });
    if (s.listing.ended()) {
        s.adapters = s.listing.take();
        s.listed = true;
    }
    if (!s.listed) twkui::redraw::keepDrawing();
}

// The memory numbers: a finished query is taken; a new one starts when more
// than a second has passed since the last start. A still window wakes for both.
void updateMemory(GpuPanelState& s) {
    // Taken before the checks below, so a finished query frees the slot and the next one can start
    // in this same frame.
    if (s.querying.ended()) s.memory = s.querying.take();
    if (!s.listed) return;
    if (s.querying.held()) {
        twkui::redraw::drawWithin(0.05);
        return;
    }
    const double t = now(s);
    // The interval runs from start to start. With a last start at 5.0, a frame at 5.4 asks for a
    // redraw in 0.6 seconds. The initial -10 lets the first query start at once, even at time 0.
    if (t - s.lastRefresh <= kMemoryRefreshSeconds) {
        twkui::redraw::drawWithin(s.lastRefresh + kMemoryRefreshSeconds - t);
        return;
    }
    s.lastRefresh = t;
    ++s.refreshes;
    std::vector<std::uint32_t> indices;
    // The task gets its own list of indices and does not read the panel's state.
    for (const twk::GpuAdapterInfo& a : s.adapters) indices.push_back(a.index);
    s.querying.start(
        [query = s.hooks.queryMemory, indices, cancel = s.querying.flag()] {
            std::vector<twk::AdapterMemory> out;
            for (std::uint32_t i : indices) {
                // Stopping leaves out the remaining adapters but keeps the order, so the entries
                // already made still match by position.
                if (cancel->load()) break;
                out.push_back(query(i));
            }
            return out;
        },
        [](const std::string&) { return std::vector<twk::AdapterMemory>(); }); // the lines say none are known
    twkui::redraw::drawWithin(0.05);
}

void drawBackendCombo(GpuPanelState& s, twk::AppSettings& settings, bool labelAbove) {
    const std::vector<const twk::ComputeBackend*> backends = twk::listBackends();
    if (backends.empty()) {
        twkui::textColouredWrapped(ImVec4(1.0f, 0.69f, 0.125f, 1.0f),
                                   "No GPU compute backend available; GPU/Hybrid fall back to CPU.");
        return;
    }
    // The benchmark task selects backends meanwhile: one snapshot per frame.
    const std::optional<twk::ComputeBackend> current = twk::currentBackendSnapshot();
    const std::string preview = current ? backendLabel(*current) : std::string("none");
    if (!ImGui::BeginCombo(twkui::rowLabel("Backend", labelAbove).c_str(), preview.c_str())) return;
    std::string chosen;
    for (const twk::ComputeBackend* b : backends) {
        const twk::ComputeBackend copy = *b;
        // Without a current backend no entry is marked as selected.
        const bool selected = current && current->id == copy.id;
        if (ImGui::Selectable(backendLabel(copy).c_str(), selected)) chosen = copy.id;
        if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
    if (chosen.empty()) return;
    // Runs on the UI thread, and must come before refreshComputeDevice, which saves whichever
    // backend is then current.
    twk::selectBackend(chosen);
    refreshComputeDevice(settings, s.hooks.saveSettings);
    logLine("GPU backend: " + chosen);
}

void drawAdapterCombo(GpuPanelState& s, bool labelAbove) {
    // A negative index matches no adapter. Its sign is tested before each cast, because -1 as
    // unsigned would be 4294967295.
    const std::int32_t inUse = twk::dx12AdapterIndex();
    std::string preview = "none";
    for (const twk::GpuAdapterInfo& a : s.adapters)
        if (inUse >= 0 && a.index == static_cast<std::uint32_t>(inUse)) preview = a.name;
    const std::string label = twkui::rowLabel("Vulkan adapter (dx12)", labelAbove);
    // One switch at a time: the combo waits, disabled, for the running one.
    if (s.switching.held()) {
        ImGui::BeginDisabled();
        if (ImGui::BeginCombo(label.c_str(), preview.c_str())) ImGui::EndCombo();
        ImGui::EndDisabled();
        twkui::itemTooltip("Starting the backend on the chosen adapter...");
        return;
    }
    if (!ImGui::BeginCombo(label.c_str(), preview.c_str())) return;
    const twk::GpuAdapterInfo* chosen = nullptr;
    for (const twk::GpuAdapterInfo& a : s.adapters) {
        // Adapters without compute support stay in the list but cannot be picked.
        ImGui::BeginDisabled(!a.dx12Compute);
        const bool selected = inUse >= 0 && a.index == static_cast<std::uint32_t>(inUse);
        if (ImGui::Selectable(adapterItemLabel(a).c_str(), selected) && a.dx12Compute) chosen = &a;
        ImGui::EndDisabled();
    }
    ImGui::EndCombo();
    if (!chosen) return;
    // Index and name are copied into the callbacks because chosen points into s.adapters, which
    // the task must not read. pollAdapterSwitch takes the outcome in a later frame.
    s.switching.start(
        [start = s.hooks.startAdapter, index = static_cast<std::int32_t>(chosen->index), name = chosen->name] {
            SwitchOutcome o;
            o.name = name;
            o.ok = start(index, o.error);
            return o;
        },
        [name = chosen->name](const std::string& error) {
            SwitchOutcome o;
            o.name = name;
            o.error = error;
            return o;
        });
    twkui::redraw::keepDrawing();
}

void drawBudget(GpuPanelState& s, twk::AppSettings& settings) {
    twkui::separatorText("VRAM budget");
    int value = static_cast<int>(std::min<std::uint64_t>(twk::vramBudgetLimit() >> 20, 0x7fffffff));
    const char* label = "Budget (MB, 0 = unlimited)";
    const bool above = twkui::pushItemWidthForLabels({label});
    // The budget takes effect on each change during a drag. A value of 2048 becomes 2147483648
    // bytes, multiplied in 64 bits, and max keeps a negative number from turning into a huge
    // unsigned one.
    if (ImGui::SliderInt(twkui::rowLabel(label, above).c_str(), &value, 0, budgetSliderMaxMB(s.adapters), "%d"))
        s.hooks.setBudget(static_cast<std::uint64_t>(std::max(value, 0)) * 1048576u);
    ImGui::PopItemWidth();
    // Saves once, when the slider is let go after a change, instead of on each frame of the drag.
    // It refers to the last item drawn, so no other item may come between it and the slider.
    if (ImGui::IsItemDeactivatedAfterEdit()) refreshComputeDevice(settings, s.hooks.saveSettings);
    twkui::textDisabledWrapped(budgetUsageLine(twk::vramBudgetSnapshot(), twk::dx12RecoveryCount()));
}

void drawAdapters(const GpuPanelState& s) {
    twkui::separatorText("Graphics adapters");
    for (std::size_t i = 0; i < s.adapters.size(); ++i) {
        const twk::GpuAdapterInfo& a = s.adapters[i];
        ImGui::BulletText("%s", a.name.c_str());
        ImGui::Indent();
        twkui::textDisabledWrapped(adapterDriverLine(a));
        twkui::textDisabledWrapped(adapterMemoryLine(a));
        // The size test comes first because the query may not have finished yet or may have ended
        // early.
        if (i < s.memory.size() && hasOsBudget(s.memory[i])) {
            const twk::AdapterMemory& m = s.memory[i];
            // Divided as doubles, since whole numbers would give 0 for any use below the budget: 2
            // GB of 8 GB gives 0.25.
            const float fraction =
                static_cast<float>(static_cast<double>(m.currentUsageBytes) / static_cast<double>(m.budgetBytes));
            ImGui::ProgressBar(fraction, ImVec2(-1.0f, 0.0f), osBudgetText(m).c_str());
        } else {
            twkui::textDisabledWrapped("live memory numbers not available from the OS for this adapter");
        }
        ImGui::Unindent();
    }
    if (!s.listed) ImGui::TextDisabled("Looking for graphics adapters...");
}

} // namespace

void setGpuPanelHooks(GpuPanelHooks hooks) {
    std::unique_ptr<GpuPanelState>& s = statePointer();
    // Stops the old tasks before their state is destroyed, and the old state is gone before the
    // new one is built. The adapter list, memory numbers and refresh count start afresh.
    s->tasks.stop();
    s.reset();
    s = std::make_unique<GpuPanelState>();
    // Of these hooks the panel tests only now before use; the others have to be set.
    s->hooks = std::move(hooks);
}

// Returns true on the one call that takes a finished switch, whether it succeeded or failed.
// Settings are saved only on success, so a failed switch leaves the stored adapter alone.
bool pollAdapterSwitch(twk::AppSettings& settings) {
    GpuPanelState& s = panel();
    if (!s.switching.held()) return false;
    if (!s.switching.ended()) {
        twkui::redraw::keepDrawing();
        return false;
    }
    const SwitchOutcome o = s.switching.take();
    if (o.ok) {
        logLine("DX12 adapter: " + o.name);
        refreshComputeDevice(settings, s.hooks.saveSettings);
    } else {
        logLine("DX12 adapter failed: " + o.error);
    }
    return true;
}

void drawGpuContents(twk::AppSettings& settings) {
    GpuPanelState& s = panel();
    // Goes before updateMemory, so a list taken in this frame can have its first memory query
    // started in the same frame.
    updateAdapters(s);
    updateMemory(s);
    twkui::separatorText("Compute backend");
    const bool above = twkui::pushItemWidthForLabels({"Backend", "Vulkan adapter (dx12)"});
    drawBackendCombo(s, settings, above);
    drawAdapterCombo(s, above);
    ImGui::PopItemWidth();
    drawBudget(s, settings);
    drawAdapters(s);
    ImGui::TextWrapped("GPU acceleration covers procedural textures and normal maps only; everything else runs on "
                       "the CPU.");
}

void gpuPanel(twk::AppSettings& settings) {
    // Placed before the flag test so that a switch still gets logged and saved after the window is
    // closed.
    pollAdapterSwitch(settings);
    bool& open = panelVisibility().panel(Panel::Gpu);
    if (!open) return;
    if (twkui::dock::begin("GPU", &open)) drawGpuContents(settings);
    twkui::dock::end();
}

// Covers the first listing and an adapter switch. The memory query is left out, as it comes back
// about every second while the window is drawn.
bool gpuPanelBusy() {
    const GpuPanelState& s = panel();
    return (s.listing.held() && !s.listed) || s.switching.held();
}

// Waits but takes no results; the next drawn frame or poll does that.
void finishGpuPanelTasks() { panel().tasks.wait(); }

namespace detail {
// Counts queries started, not finished, since the state was last rebuilt by setGpuPanelHooks.
int adapterMemoryRefreshes() { return panel().refreshes; }
} // namespace detail

} // namespace twk::app
