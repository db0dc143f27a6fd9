// The GPU window's numbers and texts, its memory timer, and its contents driven
// through Dear ImGui on the headless fixture, with test adapters, test backends
// in the real registry and the real settings file in a scratch folder.

#include "Application/GpuPanel.h"

#include "Application/ConsoleLog.h"
#include "core/compute/ComputeBackendInternal.h"
#include "platform/AtomicWrite.h"
#include "platform/FileRead.h"
#include "tests/Application/TestBackends.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace twk::app {
namespace {

// Bytes in one of the megabytes that the window counts in; 2048 of them show as 2.0 GB.
constexpr std::uint64_t kMiB = 1048576;

using twk::test::noRows;

// A software adapter that can compute, so the combo lets it be chosen. The nvidia flag is left
// unset, which gives "CUDA: no (not NVIDIA)".
twk::GpuAdapterInfo llvmpipe() {
    twk::GpuAdapterInfo a;
    a.index = 0;
    a.name = "llvmpipe (LLVM 15.0.6, 256 bits)";
    a.vendor = "Unknown";
    a.driverVersion = "0.0.0.1";
    a.dedicatedVideoMemory = 2048 * kMiB;
    a.software = true;
    a.dx12Compute = true;
    return a;
}

// The counterpart to llvmpipe(): dx12Compute is left unset, so the combo lists this adapter but
// keeps it disabled, although its vendor makes CUDA possible.
twk::GpuAdapterInfo oldCard() {
    twk::GpuAdapterInfo a;
    a.index = 1;
    a.name = "Old Card";
    a.vendor = "NVIDIA";
    a.vendorId = 0x10DE;
    a.nvidia = true;
    a.driverVersion = "1.2.3.4";
    a.dedicatedVideoMemory = 256 * kMiB;
    a.integrated = true;
    return a;
}

// A failed read fails the test with the reader's message, but the call still returns whatever text
// it has, so the caller's comparison runs as well.
std::string fileText(const std::filesystem::path& path) {
    std::string bytes, error;
    EXPECT_TRUE(twk::platform::readRegularFile(path, 1 << 20, bytes, error)) << error;
    return bytes;
}

using twk::test::contains;

// The window's contents in a window "GPU", with adapters, memory, adapter
// starts, budget calls and saves counted.
class GpuPanel : public twk::test::ImGuiFixture {
protected:
    // Declared before appData and therefore destroyed after it, so APPDATA doesn't point at a
    // deleted folder.
    twk::test::ScratchDir scratch;
    std::unique_ptr<twk::test::ScopedEnv> appData;
    std::vector<twk::GpuAdapterInfo> adapters = {llvmpipe(), oldCard()};
    double clock = 0.0;
    // Atomic, unlike the other counters, because the memory queries run beside the frames, and a
    // test may read the count while they are still going.
    std::atomic<int> queries{0};
    int budgetCalls = 0;
    int saves = 0;
    bool startOk = true;
    twk::AppSettings settings;
    // A switch that has ended is taken up before the contents are drawn, so the same frame can
    // already show its outcome.
    Draw draw = [this] {
        pollAdapterSwitch(settings);
        window("GPU", [this] { drawGpuContents(settings); });
    };

    void SetUp() override {
        ImGuiFixture::SetUp();
        // The settings file is looked up through APPDATA, so a test that saves for real writes
        // into the scratch folder and not into the user's settings.
        appData = std::make_unique<twk::test::ScopedEnv>("APPDATA", scratch.str());
        // The registry and the budget limit belong to the process, not to the fixture, so they are
        // reset before and after each test.
        twk::detail::resetBackendRegistry();
        twk::setVramBudgetLimit(0);
        clearConsole();
        useHooks(true);
    }

    void TearDown() override {
        // Must come first: the hooks capture this, and a task still running would call into a
        // fixture that is being taken down. Once the tasks have ended, the default hooks can
        // replace them.
        finishGpuPanelTasks();
        setGpuPanelHooks(GpuPanelHooks{});
        twk::detail::resetBackendRegistry();
        twk::setVramBudgetLimit(0);
        ImGuiFixture::TearDown();
    }

    // countSaves: saves are counted instead of written; else the real file.
    void useHooks(bool countSaves) {
        GpuPanelHooks h;
        h.listAdapters = [this] { return adapters; };
        // Returns an empty AdapterMemory, which the window shows as no live numbers, and counts
        // one query per adapter.
        h.queryMemory = [this](std::uint32_t) {
            ++queries;
            return twk::AdapterMemory{};
        };
        // No device is started. startOk decides the outcome, and a failure hands back the text
        // that the console line must contain.
        h.startAdapter = [this](std::int32_t, std::string& error) {
            if (!startOk) error = "device lost at start";
            return startOk;
        };
        // Counts the call and passes it on, so tests can compare the real limit with the stored
        // setting.
        h.setBudget = [this](std::uint64_t bytes) {
            ++budgetCalls;
            twk::setVramBudgetLimit(bytes);
        };
        // Leaving this hook empty keeps the real save. The counting one returns true, since the
        // count is at least 1 after the increment.
        if (countSaves) h.saveSettings = [this](const twk::AppSettings&) { return ++saves > 0; };
        // Time stands still unless a test moves it, which lets the one-second memory timer be
        // tested without waiting.
        h.now = [this] { return clock; };
        setGpuPanelHooks(std::move(h));
    }

    void registerBackend(const char* id, const char* name) {
        twk::ComputeBackend b;
        b.id = id;
        b.name = name;
        b.textureRows = noRows;
        twk::registerBackend(b);
    }

    // Frames until the adapter list is there.
    void untilListed() {
        // The adapter list is fetched as a task whose end is noticed while drawing, so the wait
        // has to draw frames. The extra frame afterwards shows the finished list.
        ASSERT_TRUE(twk::test::waitUntil([&] {
            frame(draw);
            return !gpuPanelBusy();
        }));
        frame(draw);
    }

    const twkui::testaid::ItemRecord* item(std::string_view path) { return twkui::testaid::findItem(items(), path); }

    // Opens the combo and clicks one of its entries.
    void choose(std::string_view combo, std::string_view entry) {
        // Unlike the Export window's helper this one doesn't settle at the end, so a test that
        // picks twice has to call settle() itself in between.
        clickItem(std::string("GPU/") + std::string(combo), draw);
        frame(draw);
        clickItem(std::string("GPU/") + std::string(entry), draw);
    }
};

TEST_F(GpuPanel, SliderMaximum) {
    struct Case {
        std::vector<std::uint64_t> dedicated;
        std::int32_t max;
    };
    // The largest dedicated memory sets the maximum, but never below 1024. Whole megabytes count:
    // 3072 MB and one byte gives 3072, and 512 MB alone gives 1024.
    for (const Case& c : std::vector<Case>{
             {{}, 1024}, {{512 * kMiB}, 1024}, {{2048 * kMiB}, 2048}, {{512 * kMiB, 3072 * kMiB + 1}, 3072}}) {
        // Hides the fixture's member of the same name, so the adapters the window would use stay
        // as they are.
        std::vector<twk::GpuAdapterInfo> adapters;
        for (std::uint64_t d : c.dedicated) {
            adapters.emplace_back();
            adapters.back().dedicatedVideoMemory = d;
        }
        EXPECT_EQ(budgetSliderMaxMB(adapters), c.max) << c.dedicated.size();
    }
}

TEST_F(GpuPanel, AdapterLines) {
    EXPECT_EQ(adapterItemLabel(llvmpipe()), "0: llvmpipe (LLVM 15.0.6, 256 bits) (software)");
    EXPECT_EQ(adapterItemLabel(oldCard()), "1: Old Card");
    EXPECT_EQ(adapterDriverLine(llvmpipe()), "Unknown | driver 0.0.0.1 | software");
    EXPECT_EQ(adapterMemoryLine(llvmpipe()),
              "VRAM 2.0 GB | shared memory 0.0 GB | DX12 compute: yes | CUDA: no (not NVIDIA)");
    // 256 MB is exactly 0.25 GB and prints as 0.2, as one decimal can't hold the half.
    EXPECT_EQ(adapterMemoryLine(oldCard()),
              "VRAM 0.2 GB | shared memory 0.0 GB | DX12 compute: no | CUDA: possible (NVIDIA)");
    // Software wins over integrated, integrated over discrete.
    struct Kind {
        bool software, integrated, discrete;
        const char* name;
    };
    // The last row sets no flag at all and still gives "discrete", so that name is the fallback as
    // well.
    for (const Kind& k : std::vector<Kind>{{true, true, false, "software"},
                                           {false, true, true, "integrated"},
                                           {false, false, true, "discrete"},
                                           {false, false, false, "discrete"}}) {
        twk::GpuAdapterInfo a;
        a.software = k.software;
        a.integrated = k.integrated;
        a.discrete = k.discrete;
        EXPECT_STREQ(adapterKindName(a), k.name);
    }
    twk::VramBudget budget;
    // The five extra bytes drop out, because the line shows whole megabytes: 3.
    budget.inUseBytes = 3 * kMiB + 5;
    budget.peakBytes = 64 * kMiB;
    budget.reservations = 7;
    budget.refused = 2;
    EXPECT_EQ(budgetUsageLine(budget, 1),
              "in use 3 MB | peak 64 MB | 7 reservations | 2 refused (job falls back to CPU) | DX12 device "
              "recoveries: 1");
    // The first number is the budget and the second the use, while the text names the use first:
    // 0.50 of 2.00 GB.
    twk::AdapterMemory m{true, 2 * 1073741824ull, 1073741824ull / 2};
    EXPECT_TRUE(hasOsBudget(m));
    EXPECT_EQ(osBudgetText(m), "OS budget: 0.50 of 2.00 GB used by this app");
    // A budget counts when the numbers are available and it isn't zero; each of these two lines
    // breaks one of the conditions.
    EXPECT_FALSE(hasOsBudget(twk::AdapterMemory{true, 0, 0}));
    EXPECT_FALSE(hasOsBudget(twk::AdapterMemory{false, 5, 1}));
}

TEST_F(GpuPanel, RefreshWithoutBackendStoresEmptyChoice) {
    twk::detail::resetBackendRegistry();
    // One and a half megabytes must be stored as 1: the setting holds whole megabytes, rounded
    // down.
    twk::setVramBudgetLimit(kMiB + kMiB / 2);
    twk::AppSettings settings;
    settings.gpuBackend = "stale";
    settings.gpuAdapter = 3;
    int saves = 0;
    // With no backend registered, the stale name and index must be replaced by "" and -1. The
    // callback checks the budget at the moment of saving, since a value filled in later would miss
    // the file.
    refreshComputeDevice(settings, [&](const twk::AppSettings& s) {
        ++saves;
        EXPECT_EQ(s.vramBudgetMB, 1); // stored before the save
        return true;
    });
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(settings.gpuBackend, "");
    EXPECT_EQ(settings.gpuAdapter, -1);
    EXPECT_EQ(settings.vramBudgetMB, 1);
    twk::setVramBudgetLimit(0);
}

TEST_F(GpuPanel, NoBackendShowsTheWarningAndNoCombo) {
    adapters.clear();
    useHooks(true);
    untilListed();
    const std::vector<std::string> t = texts("GPU");
    EXPECT_TRUE(contains(t, "No GPU compute backend available; GPU/Hybrid fall back to CPU."));
    EXPECT_TRUE(contains(t, "none")); // the adapter combo's preview
    EXPECT_TRUE(contains(t, "GPU acceleration covers procedural textures and normal maps only; everything else "
                            "runs on the CPU."));
    // Without a backend the backend combo is left out, while the adapter combo and the budget
    // slider stay.
    EXPECT_EQ(item("GPU/Backend"), nullptr);
    EXPECT_NE(item("GPU/Vulkan adapter (dx12)"), nullptr);
    EXPECT_NE(item("GPU/Budget (MB, 0 = unlimited)"), nullptr);
}

TEST_F(GpuPanel, MemoryIsQueriedAtOnceThenAfterMoreThanASecond) {
    clock = 0.0;
    untilListed();
    // The counter below counts rounds and this one adapters: one refresh over two adapters makes
    // two queries.
    ASSERT_TRUE(twk::test::waitUntil([&] { return queries.load() == 2; })); // both adapters of the first refresh
    EXPECT_EQ(detail::adapterMemoryRefreshes(), 1);
    // 0.9 is still inside the second, so three more frames bring no new round; 1.01 is just past
    // it.
    clock = 0.9;
    for (int i = 0; i < 3; ++i) frame(draw);
    EXPECT_EQ(detail::adapterMemoryRefreshes(), 1);
    clock = 1.01;
    ASSERT_TRUE(twk::test::waitUntil([&] {
        frame(draw);
        return detail::adapterMemoryRefreshes() == 2;
    }));
    const std::vector<std::string> t = texts("GPU");
    // The line comes once for each of the two adapters, because the hook returns no numbers for
    // either.
    EXPECT_EQ(std::count(t.begin(), t.end(), "live memory numbers not available from the OS for this adapter"), 2);
}

TEST_F(GpuPanel, AdapterComboListsEveryAdapterAndOnlyComputeOnesCanBeChosen) {
    untilListed();
    EXPECT_TRUE(contains(texts("GPU"), "none"));
    // Opened without choose(), because both entries have to be looked at before one is clicked.
    clickItem("GPU/Vulkan adapter (dx12)", draw);
    frame(draw);
    const auto* software = item("GPU/0: llvmpipe (LLVM 15.0.6, 256 bits) (software)");
    const auto* old = item("GPU/1: Old Card");
    ASSERT_NE(software, nullptr);
    ASSERT_NE(old, nullptr);
    EXPECT_FALSE(software->disabled);
    EXPECT_TRUE(old->disabled);
    clickItem("GPU/1: Old Card", draw);
    for (int i = 0; i < 3; ++i) frame(draw);
    // Clicking the disabled entry starts no switch, so there is neither a task nor a console line.
    EXPECT_FALSE(gpuPanelBusy()); // nothing started
    EXPECT_TRUE(consoleLines().empty());
}

TEST_F(GpuPanel, BackendChoiceSelectsSavesAndLogsEvenWhenAlreadySelected) {
    registerBackend("dx12", "llvmpipe (LLVM 15.0.6, 256 bits)");
    registerBackend("cuda", "Cuda Card");
    untilListed();
    // With dx12 registered first and cuda second, dx12 is current at the start, so picking cuda is
    // a real change.
    EXPECT_TRUE(contains(texts("GPU"), "dx12 - llvmpipe (LLVM 15.0.6, 256 bits)"));
    choose("Backend", "cuda - Cuda Card");
    frame(draw);
    EXPECT_EQ(twk::currentBackend()->id, "cuda");
    EXPECT_EQ(settings.gpuBackend, "cuda");
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(contains(texts("GPU"), "cuda - Cuda Card"));
    settle(draw);
    choose("Backend", "cuda - Cuda Card");
    // Picking the entry that is already current counts as a choice too: it saves and logs a second
    // time.
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(consoleLines(), (std::vector<std::string>{"GPU backend: cuda", "GPU backend: cuda"}));
}

TEST_F(GpuPanel, DragChangesTheBudgetEveryStepAndSavesOnRelease) {
    untilListed();
    const auto* found = item("GPU/Budget (MB, 0 = unlimited)");
    ASSERT_NE(found, nullptr);
    const twkui::testaid::ItemRecord slider = *found; // the records go with the next frame
    const float y = slider.rect[1] + slider.rect[3] * 0.5f;
    // Both ends are taken one pixel inside the slider, so that the press lands on it.
    const float left = slider.rect[0] + 1.0f, right = slider.rect[0] + slider.rect[2] - 1.0f;
    // From the value 0 at the left end to the right in 20 steps.
    drag(ImVec2(left, y), ImVec2(left + (right - left) * 0.8f, y), 20, draw);
    // Each of the 20 steps sets the limit at once, but the settings are saved a single time, when
    // the button is let go.
    EXPECT_EQ(budgetCalls, 20);
    EXPECT_EQ(saves, 1);
    // The slider runs to 2048, the memory of the larger adapter. The bound is loose, so the test
    // doesn't depend on the exact width of the handle.
    EXPECT_GT(settings.vramBudgetMB, 700);
    EXPECT_EQ(static_cast<std::uint64_t>(settings.vramBudgetMB) * kMiB, twk::vramBudgetLimit());
    settle(draw);
    // Starts where the first drag ended and stops 50 pixels left of the slider; a position beyond
    // the end counts as the end, which is 0, meaning unlimited.
    drag(ImVec2(right - (right - left) * 0.2f, y), ImVec2(slider.rect[0] - 50.0f, y), 4, draw);
    EXPECT_EQ(twk::vramBudgetLimit(), 0u);
    EXPECT_EQ(settings.vramBudgetMB, 0);
    EXPECT_EQ(saves, 2);
}

TEST_F(GpuPanel, AdapterSwitchLogsAndAFailureLeavesTheSettingsFileAlone) {
    useHooks(false); // the real settings.json
    untilListed();
    // The file holds an adapter index and a key that the GPU window doesn't know, to show what a
    // failed and a successful switch do to each.
    const std::string before = "{\n  \"gpuAdapter\": 5,\n  \"other\": true\n}\n";
    std::error_code ec;
    // The scratch folder starts out empty. The error code is ignored because the write below fails
    // the test if the folder is missing.
    std::filesystem::create_directories(twk::settingsFilePath().parent_path(), ec);
    std::string error;
    ASSERT_TRUE(twk::platform::writeFileReplacing(twk::settingsFilePath(), before, error)) << error;
    startOk = false;
    choose("Vulkan adapter (dx12)", "0: llvmpipe (LLVM 15.0.6, 256 bits) (software)");
    ASSERT_TRUE(twk::test::waitUntil([&] {
        frame(draw);
        return !gpuPanelBusy();
    }));
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"DX12 adapter failed: device lost at start"});
    // A failed start must not write at all, so the file is compared as text and not just by its
    // values.
    EXPECT_EQ(fileText(twk::settingsFilePath()), before);

    startOk = true;
    settle(draw);
    choose("Vulkan adapter (dx12)", "0: llvmpipe (LLVM 15.0.6, 256 bits) (software)");
    ASSERT_TRUE(twk::test::waitUntil([&] {
        frame(draw);
        return !gpuPanelBusy();
    }));
    EXPECT_EQ(consoleLines().back(), "DX12 adapter: llvmpipe (LLVM 15.0.6, 256 bits)");
    const twk::JsonValue saved = twk::readSettingsFile();
    // 99 is the answer for a missing key, so it can't be mistaken for the index that was saved.
    EXPECT_EQ(saved.getNumber("gpuAdapter", 99), settings.gpuAdapter); // what the compute layer says now
    EXPECT_TRUE(saved.getBool("other"));                               // other modules' keys survive
}

} // namespace
} // namespace twk::app
