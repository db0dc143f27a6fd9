// The dx12 backend on lavapipe, for real: every test starts the backend on
// Mesa's software Vulkan driver and compares its output with the CPU's.

#include "GpuTestSupport.h"

#include "core/Texture.h"
#include "core/TextureJob.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/Dx12Backend.h"
#include "core/compute/Dx12BackendInternal.h"
#include "core/compute/Dx12ShaderCode.h"
#include "core/compute/Dx12Shaders.h"
#include "core/compute/GpuAdapters.h"
#include "core/compute/VramBudget.h"
#include "platform/ShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using twk::test::kMiB;
using twk::test::maxDifference;
using twk::test::sizedImage;

// Puts back the VRAM budget, the band size and the wait limit whatever the test did.
struct BudgetAndBandGuard {
    ~BudgetAndBandGuard() {
        twk::setVramBudgetLimit(0);
        twk::detail::setDx12BandBytes(0);
        twk::detail::setDx12FenceTimeout(0);
    }
};

// Starts the backend on lavapipe and returns its registry record.
twk::ComputeBackend startOnLavapipe() {
    twk::test::useLavapipe();
    std::string error;
    EXPECT_TRUE(twk::initDx12Backend(-1, error)) << error;
    EXPECT_TRUE(twk::selectBackend("dx12"));
    const std::optional<twk::ComputeBackend> b = twk::currentBackendSnapshot();
    EXPECT_TRUE(b.has_value());
    return b.value_or(twk::ComputeBackend{});
}

// Must run before anything starts the backend in this process (ctest runs
// every case in a process of its own).
TEST(Dx12, JobsFailBeforeStartAndStartNeedsAnAdapter) {
    twk::test::useLavapipe();
    EXPECT_EQ(twk::dx12AdapterIndex(), -1);
    std::string error;
    bool ran = false;
    EXPECT_FALSE(twk::runDx12Job([&](twk::Dx12Ctx&, std::string&) { return ran = true; }, error));
    EXPECT_EQ(error, "DX12 backend is not initialised");
    EXPECT_FALSE(ran);

    error.clear();
    EXPECT_FALSE(twk::initDx12Backend(7, error));
    EXPECT_EQ(error, "no graphics adapter found");
    {
        const twk::test::ScopedEnv env("VK_DRIVER_FILES", "/nonexistent.json");
        error.clear();
        EXPECT_FALSE(twk::initDx12Backend(-1, error));
        EXPECT_EQ(error, "no graphics adapter found");
    }
    EXPECT_EQ(twk::dx12AdapterIndex(), -1);
    for (const twk::ComputeBackend* b : twk::listBackends()) EXPECT_NE(b->id, "dx12");
}

TEST(Dx12, StartRegistersTheAdapter) {
    const twk::ComputeBackend b = startOnLavapipe();
    const std::vector<twk::GpuAdapterInfo> adapters = twk::listGpuAdapters();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(twk::dx12AdapterIndex(), 0);
    EXPECT_EQ(b.id, "dx12");
    EXPECT_EQ(b.name, adapters[0].name);
    EXPECT_EQ(b.vendor, "Unknown");
    EXPECT_EQ(b.memoryBytes, 2147483648u);
    EXPECT_TRUE(b.software); // Vulkan's CPU device type
    EXPECT_NE(b.textureRows, nullptr);
    EXPECT_NE(b.normalMap, nullptr);

    // A restart replaces the record in place; a failed one keeps the index.
    std::string error;
    ASSERT_TRUE(twk::initDx12Backend(0, error)) << error;
    EXPECT_EQ(twk::listBackends().size(), 1u);
    EXPECT_FALSE(twk::initDx12Backend(3, error));
    EXPECT_EQ(twk::dx12AdapterIndex(), 0);
}

TEST(Dx12, TexturesAndNormalMapsMatchTheCpu) {
    const twk::ComputeBackend b = startOnLavapipe();
    const twk::VramBudget before = twk::vramBudgetSnapshot();
    for (const char* preset : {"concrete", "wood"}) {
        twk::TextureParams params;
        params.preset = preset;
        params.resolution = 1024;
        params.seed = 7;
        twk::Image cpu;
        ASSERT_TRUE(twk::renderTextureCpu(params, cpu));
        twk::Image gpu = sizedImage(1024, 0);
        std::string error;
        ASSERT_TRUE(b.textureRows(params, gpu, 0, 1024, error)) << error;
        EXPECT_LE(maxDifference(gpu, cpu), 1) << preset;

        twk::Image normal;
        ASSERT_TRUE(b.normalMap(cpu, 2.0f, normal, error)) << error;
        EXPECT_EQ(normal.width, 1024);
        EXPECT_EQ(normal.height, 1024);
        EXPECT_LE(maxDifference(normal, twk::normalMapFromHeight(cpu, 2.0f)), 2) << preset;
        for (std::size_t i = 3; i < normal.pixels.size(); i += 4) ASSERT_EQ(normal.pixels[i], 255);
    }
    // Two textures of 4 MiB each, two normal maps of 2 x 4 MiB, all given back.
    const twk::VramBudget after = twk::vramBudgetSnapshot();
    EXPECT_EQ(after.reservations, before.reservations + 4);
    EXPECT_EQ(after.inUseBytes, 0u);
}

TEST(Dx12, RowRangesLandInPlaceAndTouchNothingElse) {
    const twk::ComputeBackend b = startOnLavapipe();
    twk::TextureParams params;
    params.preset = "rust";
    params.resolution = 100;
    twk::Image cpu;
    ASSERT_TRUE(twk::renderTextureCpu(params, cpu));
    twk::Image gpu = sizedImage(100, 7);
    std::string error;
    ASSERT_TRUE(b.textureRows(params, gpu, 37, 61, error)) << error;
    const std::size_t row = 100 * 4;
    for (std::size_t i = 0; i < 37 * row; ++i) ASSERT_EQ(gpu.pixels[i], 7);
    for (std::size_t i = 61 * row; i < gpu.pixels.size(); ++i) ASSERT_EQ(gpu.pixels[i], 7);
    EXPECT_LE(maxDifference(gpu, cpu, 37 * row, 61 * row), 1);

    // The smallest texture is one 1 x 1 dispatch.
    params.resolution = 4;
    twk::Image tiny = sizedImage(4, 0);
    ASSERT_TRUE(twk::renderTextureCpu(params, cpu));
    ASSERT_TRUE(b.textureRows(params, tiny, 0, 4, error)) << error;
    EXPECT_LE(maxDifference(tiny, cpu), 1);
}

TEST(Dx12, TextureRowsRefuseBadRequests) {
    const twk::ComputeBackend b = startOnLavapipe();
    const twk::VramBudget before = twk::vramBudgetSnapshot();
    twk::TextureParams params;
    params.resolution = 64;
    twk::Image image = sizedImage(64, 3);
    struct Case {
        const char* preset;
        std::int32_t resolution, imageSide, y0, y1;
    } cases[] = {
        {"Concrete", 64, 64, 0, 64}, // unknown preset
        {"concrete", 2, 2, 0, 2},    // resolution below 4
        {"concrete", 64, 32, 0, 32}, // image of the wrong size
        {"concrete", 64, 64, -1, 8}, // rows outside the image
        {"concrete", 64, 64, 60, 65},
    };
    for (const Case& c : cases) {
        params.preset = c.preset;
        params.resolution = c.resolution;
        twk::Image img = sizedImage(c.imageSide, 3);
        std::string error;
        EXPECT_FALSE(b.textureRows(params, img, c.y0, c.y1, error)) << c.preset << " " << c.y0;
        EXPECT_EQ(error, "invalid texture params");
        EXPECT_EQ(img.pixels, sizedImage(c.imageSide, 3).pixels);
    }
    // A short pixel vector for the right width and height.
    params.preset = "concrete";
    params.resolution = 64;
    image.pixels.resize(image.pixels.size() - 4);
    std::string error;
    EXPECT_FALSE(b.textureRows(params, image, 0, 1, error));
    EXPECT_EQ(error, "invalid texture params");
    // No rows: done at once.
    image = sizedImage(64, 3);
    EXPECT_TRUE(b.textureRows(params, image, 10, 10, error));
    EXPECT_EQ(twk::vramBudgetSnapshot().reservations, before.reservations);
}

TEST(Dx12, BandsSplitTheTextureUnderTheBudget) {
    const BudgetAndBandGuard guard;
    const twk::ComputeBackend b = startOnLavapipe();
    twk::TextureParams params;
    params.resolution = 1024;
    std::string error;

    // The default band covers the whole 4 MiB texture: one reservation of 4 MiB.
    twk::setVramBudgetLimit(4 * kMiB - 1);
    twk::Image whole = sizedImage(1024, 0);
    EXPECT_FALSE(b.textureRows(params, whole, 0, 1024, error));
    EXPECT_EQ(error, "GPU memory budget exceeded: need 4 MB, 0 of 3 MB already in use");
    twk::setVramBudgetLimit(4 * kMiB);
    twk::VramBudget before = twk::vramBudgetSnapshot();
    ASSERT_TRUE(b.textureRows(params, whole, 0, 1024, error)) << error;
    EXPECT_EQ(twk::vramBudgetSnapshot().reservations, before.reservations + 1);

    // 1 MiB bands: 256 rows each, four reservations that each fit a 1 MiB cap.
    twk::detail::setDx12BandBytes(kMiB);
    twk::setVramBudgetLimit(kMiB);
    before = twk::vramBudgetSnapshot();
    twk::Image banded = sizedImage(1024, 0);
    ASSERT_TRUE(b.textureRows(params, banded, 0, 1024, error)) << error;
    const twk::VramBudget after = twk::vramBudgetSnapshot();
    EXPECT_EQ(after.reservations, before.reservations + 4);
    EXPECT_EQ(after.refused, before.refused);
    EXPECT_EQ(after.inUseBytes, 0u);
    EXPECT_EQ(banded.pixels, whole.pixels);

    // Bands of 300 rows: the last one holds the remaining 124.
    twk::detail::setDx12BandBytes(300 * 4096);
    twk::setVramBudgetLimit(300 * 4096);
    before = twk::vramBudgetSnapshot();
    twk::Image uneven = sizedImage(1024, 0);
    ASSERT_TRUE(b.textureRows(params, uneven, 0, 1024, error)) << error;
    EXPECT_EQ(twk::vramBudgetSnapshot().reservations, before.reservations + 4);
    EXPECT_EQ(uneven.pixels, whole.pixels);
}

TEST(Dx12, BudgetDecidesBetweenGpuAndCpuInTextureJobs) {
    const BudgetAndBandGuard guard;
    startOnLavapipe();
    twk::TextureParams params;
    params.resolution = 4096;

    twk::setVramBudgetLimit(32 * kMiB);
    twk::Image image;
    twk::TextureResult r = twk::generateTexture(params, twk::ComputeMode::Gpu, image);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Cpu);
    EXPECT_EQ(r.note,
              "GPU failed (GPU memory budget exceeded: need 64 MB, 0 of 32 MB already in use); fell back to CPU.");

    // 64 MiB fits the texture but not the normal map's two buffers.
    twk::setVramBudgetLimit(64 * kMiB);
    const twk::VramBudget before = twk::vramBudgetSnapshot();
    twk::Image normal;
    r = twk::generateTexture(params, twk::ComputeMode::Gpu, image, &normal);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Gpu);
    EXPECT_EQ(r.note, "");
    const twk::VramBudget after = twk::vramBudgetSnapshot();
    EXPECT_EQ(after.refused, before.refused + 1);
    EXPECT_EQ(after.reservations, before.reservations + 1);
    EXPECT_EQ(normal.pixels, twk::normalMapFromHeight(image, 2.0f).pixels);
}

// A 64 px texture of the backend, within one step of every byte of the CPU's.
void expectA64TextureAsTheCpuMakesIt(const twk::ComputeBackend& b) {
    twk::TextureParams params;
    params.resolution = 64;
    twk::Image cpu;
    ASSERT_TRUE(twk::renderTextureCpu(params, cpu));
    twk::Image gpu = sizedImage(64, 0);
    std::string error;
    ASSERT_TRUE(b.textureRows(params, gpu, 0, 64, error)) << error;
    EXPECT_LE(maxDifference(gpu, cpu), 1);
}

// The command line's start: the record from the adapter list alone, the context built by
// the first job.
TEST(Dx12, RegisteringLeavesTheContextToTheFirstJob) {
    twk::test::useLavapipe();
    std::string error;
    EXPECT_FALSE(twk::registerDx12Backend(7, error));
    EXPECT_EQ(error, "no graphics adapter found");
    ASSERT_TRUE(twk::registerDx12Backend(-1, error)) << error;
    EXPECT_EQ(twk::dx12AdapterIndex(), 0);
    ASSERT_TRUE(twk::selectBackend("dx12"));
    const std::optional<twk::ComputeBackend> b = twk::currentBackendSnapshot();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->name, twk::listGpuAdapters().at(0).name);
    EXPECT_TRUE(b->software);
    expectA64TextureAsTheCpuMakesIt(*b);
}

TEST(Dx12, LostContextIsRebuiltOnceAndCounted) {
    const twk::ComputeBackend b = startOnLavapipe();
    const std::uint64_t recoveries = twk::dx12RecoveryCount();
    int attempts = 0;
    std::string error;
    const bool ok = twk::runDx12Job(
        [&](twk::Dx12Ctx& ctx, std::string& err) {
            ++attempts;
            twk::detail::markDx12ContextLost(ctx);
            err = "simulated loss " + std::to_string(attempts);
            return false;
        },
        error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(error, "simulated loss 2");
    EXPECT_EQ(twk::dx12RecoveryCount(), recoveries + 1);

    // A job that fails without losing the device is not retried.
    attempts = 0;
    EXPECT_FALSE(twk::runDx12Job(
        [&](twk::Dx12Ctx&, std::string& err) {
            ++attempts;
            err = "plain failure";
            return false;
        },
        error));
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(error, "plain failure");
    // That job already ran on a fresh context, so it counted the rebuild.
    EXPECT_EQ(twk::dx12RecoveryCount(), recoveries + 2);

    // The rebuilt context renders correctly.
    expectA64TextureAsTheCpuMakesIt(b);
    EXPECT_EQ(twk::dx12RecoveryCount(), recoveries + 2);
}

// A job still running when the wait ends gives its device up as hung: what it held is
// kept, never freed (the device may still use it), and the next job runs on a fresh
// context.
TEST(Dx12, AJobPastTheWaitGivesItsDeviceUpAndTheNextRunsOnAFreshOne) {
    const BudgetAndBandGuard guard;
    const twk::ComputeBackend b = startOnLavapipe();
    twk::TextureParams params;
    params.resolution = 1024;
    twk::Image image = sizedImage(1024, 0);
    std::string error;
    twk::detail::setDx12FenceTimeout(1);
    EXPECT_FALSE(b.textureRows(params, image, 0, 1024, error));
    EXPECT_NE(error.find("(device hung)"), std::string::npos) << error;
    twk::detail::setDx12FenceTimeout(0);
    expectA64TextureAsTheCpuMakesIt(b);
}

TEST(Dx12, NormalMapRefusesBadImages) {
    const twk::ComputeBackend b = startOnLavapipe();
    const twk::VramBudget before = twk::vramBudgetSnapshot();
    twk::Image out;
    out.width = 1;
    out.height = 1;
    out.pixels = {1, 2, 3, 4};
    const twk::Image untouched = out;
    std::string error;

    twk::Image empty;
    empty.width = 16;
    empty.height = 16;
    EXPECT_FALSE(b.normalMap(empty, 2.0f, out, error));
    EXPECT_EQ(error, "empty image");

    twk::Image shortImage = sizedImage(16, 100);
    shortImage.pixels.resize(shortImage.pixels.size() - 1);
    EXPECT_FALSE(b.normalMap(shortImage, 2.0f, out, error));
    EXPECT_EQ(error, "invalid image");
    twk::Image noWidth = sizedImage(16, 100);
    noWidth.width = 0;
    EXPECT_FALSE(b.normalMap(noWidth, 2.0f, out, error));
    EXPECT_EQ(error, "invalid image");
    twk::Image negative = sizedImage(16, 100);
    negative.width = -16;
    negative.height = -16;
    EXPECT_FALSE(b.normalMap(negative, 2.0f, out, error));
    EXPECT_EQ(error, "invalid image");

    // One word past the largest storage buffer lavapipe allows (128 MiB).
    twk::Image tooLarge;
    tooLarge.width = 8192;
    tooLarge.height = 4097;
    tooLarge.pixels.assign(static_cast<std::size_t>(8192) * 4097u * 4u, 128);
    EXPECT_FALSE(b.normalMap(tooLarge, 2.0f, out, error));
    EXPECT_EQ(error, "image too large for one GPU buffer (128 MB, limit 128 MB)");

    EXPECT_EQ(out.pixels, untouched.pixels);
    EXPECT_EQ(out.width, 1);
    const twk::VramBudget after = twk::vramBudgetSnapshot();
    EXPECT_EQ(after.reservations, before.reservations);
    EXPECT_EQ(after.refused, before.refused);

    // Non-square images work too.
    twk::Image wide;
    wide.width = 40;
    wide.height = 24;
    wide.pixels.resize(40 * 24 * 4);
    for (std::size_t i = 0; i < wide.pixels.size(); ++i) wide.pixels[i] = static_cast<std::uint8_t>(i * 37 % 251);
    ASSERT_TRUE(b.normalMap(wide, 3.0f, out, error)) << error;
    EXPECT_EQ(out.width, 40);
    EXPECT_EQ(out.height, 24);
    EXPECT_LE(maxDifference(out, twk::normalMapFromHeight(wide, 3.0f)), 2);
}

TEST(Dx12, HybridJobMatchesTheCpuRows) {
    startOnLavapipe();
    twk::TextureParams params;
    params.resolution = 1024;
    params.preset = "dirt";
    twk::Image cpu;
    ASSERT_TRUE(twk::renderTextureCpu(params, cpu));
    twk::Image image;
    const twk::TextureResult r = twk::generateTexture(params, twk::ComputeMode::Hybrid, image);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Hybrid);
    EXPECT_EQ(r.note, "");
    const std::size_t row = 1024 * 4;
    EXPECT_LE(maxDifference(image, cpu, 0, 1003 * row), 1);
    EXPECT_EQ(maxDifference(image, cpu, 1003 * row), 0);
}

TEST(Dx12, JobsFromSeveralThreadsRunOneAfterAnother) {
    const twk::ComputeBackend b = startOnLavapipe();
    std::vector<std::thread> threads;
    std::vector<int> worst(6, -1);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            twk::TextureParams params;
            params.preset = twk::texturePresetNames()[static_cast<std::size_t>(t)];
            params.resolution = 48 + 16 * t;
            params.seed = static_cast<std::uint32_t>(t);
            twk::Image cpu;
            twk::renderTextureCpu(params, cpu);
            twk::Image gpu = sizedImage(params.resolution, 0);
            std::string error;
            if (b.textureRows(params, gpu, 0, params.resolution, error))
                worst[static_cast<std::size_t>(t)] = maxDifference(gpu, cpu);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int w : worst) EXPECT_TRUE(w == 0 || w == 1) << w;
    EXPECT_EQ(twk::vramBudgetSnapshot().inUseBytes, 0u);
}

} // namespace

// The programs carry SPIR-V compiled while building; it must be what the
// compiler makes of the HLSL texts now, or a changed shader would go unseen.
TEST(Dx12, BuiltShadersMatchTheirSources) {
    struct Case {
        const char* name;
        const char* hlsl;
        twk::SpirvCode built;
    };
    const Case cases[] = {{"texture", twk::textureShaderHlsl(), twk::textureShaderSpirv()},
                          {"normal map", twk::normalShaderHlsl(), twk::normalShaderSpirv()}};
    for (const Case& c : cases) {
        std::vector<std::uint32_t> fresh;
        std::string error;
        ASSERT_TRUE(twk::platform::compileHlslCompute(c.hlsl, "twk", "main", fresh, error)) << c.name << ": " << error;
        ASSERT_GT(c.built.count, 5u) << c.name;
        EXPECT_EQ(c.built.words[0], 0x07230203u) << c.name; // the SPIR-V magic number
        EXPECT_EQ(std::vector<std::uint32_t>(c.built.words, c.built.words + c.built.count), fresh) << c.name;
    }
}
