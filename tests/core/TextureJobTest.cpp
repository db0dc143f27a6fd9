/*
 * Checks how texture jobs choose between CPU and GPU, fall back and cancel, and how the backend
 * registry behaves. A test registers a backend that fake builds from small hook functions, runs
 * generateTexture, then compares the pixels with a CPU rendering and looks at the reported mode,
 * the note and the recorded hook calls. The registry, the call record and the counter are shared
 * by the whole process, so the fixture resets them around its tests. The record is locked and the
 * counter atomic, so a hook may run on any thread.
 */
#include "core/TextureJob.h"
#include "core/TextureJobInternal.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/ComputeBackendInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A stand-in for a GPU backend: its hooks fail, paint, record or render
// correctly, so the job's choices can be observed without a device.
std::mutex gCallsMutex;
// Row ranges handed to the hooks, in call order, with the end row excluded. Tests read them
// through BackendTest::calls(), which takes the lock.
std::vector<std::pair<int, int>> gCalls;
// Counts requests for a normal map whether they succeed or not, which tells a hook that failed
// from one that was never asked.
std::atomic<int> gNormalCalls{0};

void recordCall(int y0, int y1) {
    std::lock_guard<std::mutex> lock(gCallsMutex);
    gCalls.emplace_back(y0, y1);
}

bool failRows(const twk::TextureParams&, twk::Image& image, std::int32_t y0, std::int32_t y1, std::string& error) {
    recordCall(y0, y1);
    // Scribble over its rows first: the fallback must overwrite them.
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = 0; x < image.width * 4; ++x)
            image.pixels[static_cast<std::size_t>(y * image.width * 4 + x)] = 1;
    }
    // The job quotes this text in its note, as in "GPU failed (x); fell back to CPU."
    error = "x";
    return false;
}

// Paints a fixed colour that a test can look for to see which rows came from the hook. It writes
// nothing outside y0 to y1, so the remaining rows can be compared with the CPU's.
bool paintRows(const twk::TextureParams&, twk::Image& image, std::int32_t y0, std::int32_t y1, std::string&) {
    recordCall(y0, y1);
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = 0; x < image.width; ++x) {
            std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y * image.width + x) * 4u;
            p[0] = 10;
            p[1] = 20;
            p[2] = 30;
            p[3] = 40;
        }
    }
    return true;
}

// The flag a job was handed; these hooks set it in their first band, as a Cancel would.
std::atomic<bool> gCancel{false};

bool paintThenCancel(const twk::TextureParams& p, twk::Image& image, std::int32_t y0, std::int32_t y1,
                     std::string& error) {
    // The flag goes up before the painting, yet the band is finished and reported as a success, so
    // the job has to notice the flag itself before it starts another band.
    gCancel = true;
    return paintRows(p, image, y0, y1, error);
}

bool failThenCancel(const twk::TextureParams& p, twk::Image& image, std::int32_t y0, std::int32_t y1,
                    std::string& error) {
    // Failure and cancel arrive together here, and the cancel has to win: the job must not start
    // the CPU fallback.
    gCancel = true;
    return failRows(p, image, y0, y1, error);
}

// Draws through the hook the same pixels as the CPU path, so a job using it can be compared with
// cpuImage over the full image.
bool cpuRows(const twk::TextureParams& params, twk::Image& image, std::int32_t y0, std::int32_t y1, std::string&) {
    twk::textureRowsCpu(params, image, y0, y1);
    return true;
}

// Leaves a 1 x 1 image behind along with the failure, so a job that kept it, and did not build the
// map on the CPU, would be caught.
bool failNormal(const twk::Image&, float, twk::Image& out, std::string& error) {
    ++gNormalCalls;
    out.width = 1;
    out.height = 1;
    out.pixels = {9, 9, 9, 9};
    error = "no normals";
    return false;
}

// Fills the map with 77, a value that shows whether the hook's result was taken over unchanged.
bool flatNormal(const twk::Image& source, float, twk::Image& out, std::string&) {
    ++gNormalCalls;
    out.width = source.width;
    out.height = source.height;
    out.pixels.assign(source.pixels.size(), 77);
    return true;
}

// The default id matters: registering a second fake under dx12 replaces the first and does not add
// a backend. A null normal hook stands for a backend that makes no normal maps.
twk::ComputeBackend fake(twk::TextureRowsHook rows, twk::NormalMapHook normal = nullptr, const char* id = "dx12",
                         const char* name = "Fake GPU", std::uint64_t memory = 1024) {
    twk::ComputeBackend b;
    b.name = name;
    b.vendor = "Test";
    b.id = id;
    b.memoryBytes = memory;
    b.textureRows = rows;
    b.normalMap = normal;
    return b;
}

// The values are passed on unchecked, so a test can also ask for an invalid resolution or preset.
twk::TextureParams params(int resolution, const char* preset = "concrete", std::uint32_t seed = 1) {
    twk::TextureParams p;
    p.preset = preset;
    p.resolution = resolution;
    p.seed = seed;
    return p;
}

// The reference for the pixel comparisons. A failed rendering is recorded as a test failure, but
// the image is still returned and the test goes on.
twk::Image cpuImage(const twk::TextureParams& p) {
    twk::Image img;
    EXPECT_TRUE(twk::renderTextureCpu(p, img));
    return img;
}

// Compares rows y0 up to but not including y1, byte for byte. Both images need the same width and
// at least y1 rows.
bool rowsEqual(const twk::Image& a, const twk::Image& b, int y0, int y1) {
    const std::size_t row = static_cast<std::size_t>(a.width) * 4u;
    return std::equal(a.pixels.begin() + static_cast<std::ptrdiff_t>(y0 * row),
                      a.pixels.begin() + static_cast<std::ptrdiff_t>(y1 * row),
                      b.pixels.begin() + static_cast<std::ptrdiff_t>(y0 * row));
}

// Gives each test an empty registry and cleared records, and leaves no fake backend behind for the
// tests that follow.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        // TearDown also runs when an assertion ended the test early, so a simulated thread failure
        // cannot leak into the next test.
        twk::detail::setWorkerStartFails(false);
    }
    // Tests call this between the cases of a loop too. It empties the registry along with the
    // records, so the backend must be registered again afterwards.
    static void reset() {
        twk::detail::resetBackendRegistry();
        std::lock_guard<std::mutex> lock(gCallsMutex);
        gCalls.clear();
        gNormalCalls = 0;
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    static std::vector<std::pair<int, int>> calls() {
        std::lock_guard<std::mutex> lock(gCallsMutex);
        return gCalls;
    }
};

using ComputeModeTest = BackendTest;
using TextureJobTest = BackendTest;
using RegistryTest = BackendTest;

} // namespace

TEST(ComputeModeName, TextsAndUnknownValues) {
    EXPECT_STREQ(twk::computeModeName(twk::ComputeMode::Cpu), "cpu");
    EXPECT_STREQ(twk::computeModeName(twk::ComputeMode::Gpu), "gpu");
    EXPECT_STREQ(twk::computeModeName(twk::ComputeMode::Hybrid), "hybrid");
    EXPECT_STREQ(twk::computeModeName(twk::ComputeMode::Auto), "auto");
    // The casts reach values on either side of the known modes, which must still give a printable
    // text.
    EXPECT_STREQ(twk::computeModeName(static_cast<twk::ComputeMode>(4)), "?");
    EXPECT_STREQ(twk::computeModeName(static_cast<twk::ComputeMode>(-1)), "?");
}

TEST_F(ComputeModeTest, RulesWithAndWithoutBackend) {
    const std::string noBackend = "No GPU compute backend available in this build; using CPU.";
    struct Case {
        twk::ComputeMode requested;
        std::uint64_t pixels;
        twk::ComputeMode chosen;
        std::string note;
    };
    // Auto gives the same note on both sides of the size limit, so the missing backend counts
    // before the size does. A plain CPU request gets no note, as it is granted as asked.
    const Case none[] = {
        {twk::ComputeMode::Cpu, 1u << 20, twk::ComputeMode::Cpu, ""},
        {twk::ComputeMode::Gpu, 16, twk::ComputeMode::Cpu, noBackend},
        {twk::ComputeMode::Hybrid, 16, twk::ComputeMode::Cpu, noBackend},
        {twk::ComputeMode::Auto, 511u * 511u, twk::ComputeMode::Cpu, noBackend},
        {twk::ComputeMode::Auto, 512u * 512u, twk::ComputeMode::Cpu, noBackend},
    };
    for (const Case& c : none) {
        const twk::ModeChoice m = twk::chooseComputeMode(c.requested, c.pixels);
        EXPECT_EQ(m.requested, c.requested);
        EXPECT_EQ(m.chosen, c.chosen) << twk::computeModeName(c.requested);
        EXPECT_EQ(m.note, c.note);
    }

    twk::registerBackend(fake(cpuRows));
    // The limit for Auto is 512 x 512 = 262144 = 0x40000 pixels: that count goes to the GPU, and
    // one pixel less stays on the CPU. Explicit requests ignore the size, so 16 pixels still go to
    // the GPU, and the unknown mode 9 is passed through unchanged.
    const Case with[] = {
        {twk::ComputeMode::Cpu, 1u << 24, twk::ComputeMode::Cpu, ""},
        {twk::ComputeMode::Gpu, 16, twk::ComputeMode::Gpu, ""},
        {twk::ComputeMode::Hybrid, 16, twk::ComputeMode::Hybrid, ""},
        {twk::ComputeMode::Auto, 0x3FFFF, twk::ComputeMode::Cpu, "auto: chose CPU (job too small to benefit from GPU)"},
        {twk::ComputeMode::Auto, 0x40000, twk::ComputeMode::Gpu, "auto: chose GPU dx12 (large job)"},
        {static_cast<twk::ComputeMode>(9), 16, static_cast<twk::ComputeMode>(9), ""},
    };
    for (const Case& c : with) {
        const twk::ModeChoice m = twk::chooseComputeMode(c.requested, c.pixels);
        EXPECT_EQ(m.chosen, c.chosen) << twk::computeModeName(c.requested) << " " << c.pixels;
        EXPECT_EQ(m.note, c.note);
    }

    // A software renderer (the registry takes its type from the backend) is no GPU to auto;
    // asked for by name, it still runs.
    twk::ComputeBackend software = fake(cpuRows, nullptr, "dx12", "llvmpipe (LLVM 15.0.6, 256 bits)");
    software.software = true;
    twk::registerBackend(software);
    // The size is judged first: a job below the limit gets the note about its size even though the
    // device is a software renderer as well.
    const Case onSoftware[] = {
        {twk::ComputeMode::Auto, 0x40000, twk::ComputeMode::Cpu,
         "auto: chose CPU (the only GPU device, llvmpipe (LLVM 15.0.6, 256 bits), is a software renderer)"},
        {twk::ComputeMode::Auto, 0x3FFFF, twk::ComputeMode::Cpu, "auto: chose CPU (job too small to benefit from GPU)"},
        {twk::ComputeMode::Gpu, 1u << 24, twk::ComputeMode::Gpu, ""},
        {twk::ComputeMode::Hybrid, 1u << 24, twk::ComputeMode::Hybrid, ""},
    };
    for (const Case& c : onSoftware) {
        const twk::ModeChoice m = twk::chooseComputeMode(c.requested, c.pixels);
        EXPECT_EQ(m.chosen, c.chosen) << "software, " << twk::computeModeName(c.requested) << " " << c.pixels;
        EXPECT_EQ(m.note, c.note);
    }
    software.software = false; // the same id on a hardware device again
    twk::registerBackend(software);
    EXPECT_EQ(twk::chooseComputeMode(twk::ComputeMode::Auto, 0x40000).chosen, twk::ComputeMode::Gpu);
}

TEST_F(TextureJobTest, CpuJobIgnoresBackendAndMatchesCpuRendering) {
    // Both hooks would leave visible traces, the painted colour in the image and 77s in the map,
    // if a CPU job used them.
    twk::registerBackend(fake(paintRows, flatNormal));
    twk::Image img;
    twk::Image normal;
    const twk::TextureResult r = twk::generateTexture(params(16), twk::ComputeMode::Cpu, img, &normal);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Cpu);
    EXPECT_EQ(r.note, "");
    EXPECT_GE(r.milliseconds, 0.0);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(gNormalCalls.load(), 0);
    EXPECT_EQ(img.pixels, cpuImage(params(16)).pixels);
    // The factor 2.0 reproduces the job's own normal map; the other normal map tests rely on the
    // same value.
    const twk::Image expected = twk::normalMapFromHeight(img, 2.0f);
    EXPECT_EQ(normal.width, 16);
    EXPECT_EQ(normal.pixels, expected.pixels);
}

TEST_F(TextureJobTest, AutoPicksByPixelCount) {
    twk::registerBackend(fake(paintRows));
    twk::Image img;
    // 511 x 511 is 261121 pixels, just under the limit of 262144 that 512 x 512 reaches exactly.
    twk::TextureResult r = twk::generateTexture(params(511), twk::ComputeMode::Auto, img);
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Cpu);
    EXPECT_EQ(r.note, "auto: chose CPU (job too small to benefit from GPU)");
    EXPECT_TRUE(calls().empty());

    r = twk::generateTexture(params(512), twk::ComputeMode::Auto, img);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Gpu);
    EXPECT_EQ(r.note, "auto: chose GPU dx12 (large job)");
    EXPECT_EQ(calls(), (std::vector<std::pair<int, int>>{{0, 512}}));
    EXPECT_EQ(img.pixels[0], 10); // the GPU's rows are kept

    // On a software renderer the job never calls the hook.
    twk::ComputeBackend software = fake(paintRows);
    software.software = true;
    twk::registerBackend(software);
    r = twk::generateTexture(params(512), twk::ComputeMode::Auto, img);
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Cpu);
    // Still the one call of the job before, as the record was not cleared in between.
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(img.pixels, cpuImage(params(512)).pixels);
}

TEST_F(TextureJobTest, NoBackendRunsOnCpuWithNote) {
    const twk::TextureParams p = params(8, "rust", 3);
    const std::vector<std::uint8_t> expected = cpuImage(p).pixels;
    // These are the modes that could have used a GPU, so each of them has to explain in its note
    // why it did not; the pixels must not depend on the mode asked for.
    for (twk::ComputeMode m : {twk::ComputeMode::Gpu, twk::ComputeMode::Hybrid, twk::ComputeMode::Auto}) {
        twk::Image img;
        const twk::TextureResult r = twk::generateTexture(p, m, img);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.modeUsed, twk::ComputeMode::Cpu);
        EXPECT_EQ(r.note, "No GPU compute backend available in this build; using CPU.");
        EXPECT_EQ(img.pixels, expected);
    }
    twk::Image img;
    EXPECT_EQ(twk::generateTexture(params(512), twk::ComputeMode::Auto, img).note,
              "No GPU compute backend available in this build; using CPU.");
}

TEST_F(TextureJobTest, HybridSplitsLastRowsToCpu) {
    twk::registerBackend(fake(paintRows));
    struct Case {
        int n;
        int cpuRows;
    };
    // The CPU's share fits n / 48 rounded down, with at least one row: 95 gives 1, 96 gives 2 and
    // 1024 gives 21, while 4 is lifted from 0 to 1.
    for (const Case c : {Case{4, 1}, Case{95, 1}, Case{96, 2}, Case{1024, 21}}) {
        // Clears the calls of the previous size, and the registry with them, hence the
        // registration on the next line.
        reset();
        twk::registerBackend(fake(paintRows));
        const twk::TextureParams p = params(c.n, "metal", 2);
        twk::Image img;
        const twk::TextureResult r = twk::generateTexture(p, twk::ComputeMode::Hybrid, img);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.modeUsed, twk::ComputeMode::Hybrid);
        EXPECT_EQ(r.note, "");
        const int split = c.n - c.cpuRows;
        EXPECT_EQ(calls(), (std::vector<std::pair<int, int>>{{0, split}})) << c.n;
        // The painted rows belong to the GPU, the rest to the CPU, byte for byte.
        EXPECT_EQ(img.pixels[static_cast<std::size_t>(split - 1) * c.n * 4u], 10) << c.n;
        EXPECT_TRUE(rowsEqual(img, cpuImage(p), split, c.n)) << c.n;
    }
}

TEST_F(TextureJobTest, FailingHookFallsBackToCpu) {
    twk::registerBackend(fake(failRows));
    const twk::TextureParams p = params(64, "wood", 1);
    const std::vector<std::uint8_t> expected = cpuImage(p).pixels;
    // After a failure Hybrid has to redraw the hook's rows as well, so its image equals a pure CPU
    // one and the mode reported is Cpu.
    for (twk::ComputeMode m : {twk::ComputeMode::Gpu, twk::ComputeMode::Hybrid}) {
        twk::Image img;
        const twk::TextureResult r = twk::generateTexture(p, m, img);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.modeUsed, twk::ComputeMode::Cpu);
        EXPECT_EQ(r.note, "GPU failed (x); fell back to CPU.");
        EXPECT_EQ(img.pixels, expected) << twk::computeModeName(m);
    }
}

TEST_F(TextureJobTest, InvalidRequestLeavesImage) {
    twk::registerBackend(fake(paintRows));
    twk::Image img;
    img.width = 1;
    img.height = 1;
    img.pixels = {1, 2, 3, 4};
    twk::Image normal = img;
    // 3 and 16385 lie one step outside the allowed 4 to 16384, and the capital C shows that preset
    // names are matched by case.
    for (const twk::TextureParams& p : {params(3), params(16385), params(64, "Concrete")}) {
        const twk::TextureResult r = twk::generateTexture(p, twk::ComputeMode::Gpu, img, &normal);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "unknown preset or resolution out of range (4..16384)");
        EXPECT_EQ(r.note, "");
        EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_EQ(normal.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    }
    // The request is refused before a hook is called, so no GPU work starts for it.
    EXPECT_TRUE(calls().empty());
}

TEST_F(TextureJobTest, NormalMapFromHookOrCpu) {
    const twk::TextureParams p = params(16, "dirt", 4);
    twk::registerBackend(fake(cpuRows, failNormal));
    twk::Image img;
    twk::Image normal;
    twk::TextureResult r = twk::generateTexture(p, twk::ComputeMode::Gpu, img, &normal);
    // The hook was asked and failed, yet the job stays a GPU job without a note: the map is made
    // on the CPU and the hook's 1 x 1 image is dropped.
    EXPECT_EQ(gNormalCalls.load(), 1);
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Gpu);
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(normal.pixels, twk::normalMapFromHeight(img, 2.0f).pixels);

    // A working hook's map is used as it is.
    twk::registerBackend(fake(cpuRows, flatNormal));
    r = twk::generateTexture(p, twk::ComputeMode::Hybrid, img, &normal);
    // The counter runs on across the jobs of this test, so 2 means one more call than before.
    EXPECT_EQ(gNormalCalls.load(), 2);
    EXPECT_EQ(normal.pixels, std::vector<std::uint8_t>(16 * 16 * 4, 77));

    // After a texture fallback the job is a CPU job: the hook is not asked.
    twk::registerBackend(fake(failRows, flatNormal));
    r = twk::generateTexture(p, twk::ComputeMode::Gpu, img, &normal);
    EXPECT_EQ(gNormalCalls.load(), 2);
    EXPECT_EQ(normal.pixels, twk::normalMapFromHeight(img, 2.0f).pixels);

    // Without a hook the CPU makes it.
    twk::registerBackend(fake(cpuRows));
    r = twk::generateTexture(p, twk::ComputeMode::Gpu, img, &normal);
    EXPECT_EQ(normal.pixels, twk::normalMapFromHeight(img, 2.0f).pixels);
}

// With a flag the rows go in bands of a million pixels (512 rows at 2048 px); once it is
// set no band, fallback or normal map follows. Without one a job is drawn in one call, as
// the tests above show.
TEST_F(TextureJobTest, ACancelFlagEndsTheJobBetweenBandsWithCancelled) {
    struct Case {
        const char* what;
        twk::ComputeMode mode;
        twk::TextureRowsHook rows; // null: the flag is set before the job
        std::vector<std::pair<int, int>> calls;
    };
    // The cases with a hook raise the flag in the first band, so the record holds rows 0 to 512
    // and nothing after them. With the flag set beforehand the record stays empty.
    const Case cases[] = {
        {"gpu", twk::ComputeMode::Gpu, paintThenCancel, {{0, 512}}},
        {"hybrid", twk::ComputeMode::Hybrid, paintThenCancel, {{0, 512}}},
        {"gpu failing, then the cpu", twk::ComputeMode::Gpu, failThenCancel, {{0, 512}}},
        {"cpu, set before", twk::ComputeMode::Cpu, nullptr, {}},
        {"gpu, set before", twk::ComputeMode::Gpu, nullptr, {}},
    };
    for (const Case& c : cases) {
        reset();
        // For a null hook paintRows is registered, which would leave a call in the record if the
        // job went ahead.
        twk::registerBackend(fake(c.rows ? c.rows : paintRows, flatNormal));
        // Set for the null cases and cleared for the others, as an earlier case may have left it
        // set.
        gCancel = c.rows == nullptr;
        twk::Image img, normal;
        const twk::TextureResult r = twk::generateTexture(params(2048), c.mode, img, &normal, &gCancel);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, "cancelled") << c.what;
        EXPECT_EQ(calls(), c.calls) << c.what;
        EXPECT_EQ(gNormalCalls.load(), 0) << c.what;
        EXPECT_TRUE(normal.pixels.empty()) << c.what;
    }
    // The fixture's reset() does not touch this flag, so it is lowered here for whatever runs
    // next.
    gCancel = false;
}

TEST_F(TextureJobTest, RefusedWorkerThreadStillGivesResult) {
    // Simulates a system that refuses a new thread. A hybrid job must then still get both shares
    // drawn and report Hybrid; TearDown lifts the setting.
    twk::detail::setWorkerStartFails(true);
    twk::registerBackend(fake(cpuRows));
    const twk::TextureParams p = params(96, "gravel", 8);
    twk::Image img;
    twk::TextureResult r = twk::generateTexture(p, twk::ComputeMode::Hybrid, img);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.modeUsed, twk::ComputeMode::Hybrid);
    // As cpuRows draws like the CPU, equality over the full image shows that neither share was
    // lost.
    EXPECT_EQ(img.pixels, cpuImage(p).pixels);

    twk::registerBackend(fake(paintRows));
    r = twk::generateTexture(p, twk::ComputeMode::Hybrid, img);
    EXPECT_TRUE(r.ok);
    // Of 96 rows the CPU takes 2, so the hook's range ends at 94 just as it does with a worker
    // thread.
    EXPECT_EQ(calls().back(), (std::pair<int, int>{0, 94}));
    EXPECT_TRUE(rowsEqual(img, cpuImage(p), 94, 96));
}

TEST_F(RegistryTest, EmptyRegistry) {
    // An empty registry is an ordinary state: the readers answer with null, an empty optional,
    // false or an empty list.
    EXPECT_EQ(twk::currentBackend(), nullptr);
    EXPECT_FALSE(twk::currentBackendSnapshot().has_value());
    EXPECT_FALSE(twk::selectBackend("dx12"));
    EXPECT_TRUE(twk::listBackends().empty());
}

TEST_F(RegistryTest, FirstRegisteredIsCurrentUntilSelected) {
    twk::registerBackend(fake(cpuRows, nullptr, "cuda", "Fake CUDA"));
    twk::registerBackend(fake(cpuRows, nullptr, "dx12", "Fake DX12"));
    ASSERT_NE(twk::currentBackend(), nullptr);
    // Registering a second backend does not move the selection; that takes selectBackend.
    EXPECT_EQ(twk::currentBackend()->id, "cuda");
    EXPECT_TRUE(twk::selectBackend("dx12"));
    EXPECT_EQ(twk::currentBackend()->id, "dx12");
    // Ids are matched by case, and a failed selection leaves the current backend as it was.
    EXPECT_FALSE(twk::selectBackend("DX12"));
    EXPECT_EQ(twk::currentBackend()->id, "dx12");
    EXPECT_EQ(twk::currentBackendSnapshot()->name, "Fake DX12");
}

TEST_F(RegistryTest, ReRegisteringReplacesInPlace) {
    twk::registerBackend(fake(cpuRows, nullptr, "cuda", "Fake CUDA", 1));
    twk::registerBackend(fake(cpuRows, nullptr, "dx12", "Old adapter", 2));
    // Kept to show that replacing a backend reuses the same object, so a pointer from
    // listBackends() still refers to the entry with that id afterwards.
    const twk::ComputeBackend* before = twk::listBackends()[1];
    twk::registerBackend(fake(failRows, flatNormal, "dx12", "New adapter", 4096));
    const std::vector<const twk::ComputeBackend*> list = twk::listBackends();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], before);
    EXPECT_EQ(list[0]->id, "cuda");
    EXPECT_EQ(list[1]->id, "dx12");
    EXPECT_EQ(list[1]->name, "New adapter");
    EXPECT_EQ(list[1]->vendor, "Test");
    EXPECT_EQ(list[1]->memoryBytes, 4096u);
    EXPECT_EQ(list[1]->textureRows, &failRows);
    EXPECT_EQ(list[1]->normalMap, &flatNormal);
    // Replacing dx12 leaves the selection on the backend that was registered first.
    EXPECT_EQ(twk::currentBackend()->id, "cuda");
}

TEST_F(RegistryTest, DeferredStartRunsOnceAtTheFirstReadAndKeepsTheOrder) {
    std::atomic<int> starts{0};
    twk::registerBackend(fake(cpuRows, nullptr, "cuda", "Fake CUDA"));
    // The step is stored here and not run. It holds starts by reference, so it has to run while
    // this test is still active, which the readers below bring about.
    twk::deferBackendStart([&] {
        ++starts;
        // The step may read the registry itself without waiting for itself.
        EXPECT_EQ(twk::listBackends().size(), 1u);
        twk::registerBackend(fake(cpuRows, nullptr, "dx12", "Fake DX12"));
    });
    // Registering and a CPU job do not start it.
    twk::Image image;
    // This local hides the helper function params, so its fields are set by hand.
    twk::TextureParams params;
    params.preset = "concrete";
    params.resolution = 16;
    EXPECT_TRUE(twk::generateTexture(params, twk::ComputeMode::Cpu, image, nullptr).ok);
    EXPECT_EQ(twk::chooseComputeMode(twk::ComputeMode::Cpu, 1 << 20).note, "");
    EXPECT_EQ(starts.load(), 0);

    // Readers on several threads: one start, and every reader sees its result.
    std::vector<std::thread> readers;
    std::atomic<int> sawBoth{0};
    // Whichever reader comes first sets off the step, and the others have to wait for its result:
    // a reader that returned early would see one backend and leave sawBoth below 4.
    for (int i = 0; i < 4; ++i) readers.emplace_back([&] { sawBoth += twk::listBackends().size() == 2 ? 1 : 0; });
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(sawBoth.load(), 4);
    const std::vector<const twk::ComputeBackend*> list = twk::listBackends();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->id, "cuda");
    EXPECT_EQ(list[1]->id, "dx12");
    EXPECT_EQ(twk::currentBackend()->id, "cuda"); // the first registered stays selected
    // A step that has run is used up, so asking for it explicitly does nothing more.
    twk::runDeferredBackendStart();
    EXPECT_EQ(starts.load(), 1);

    // Selecting runs a pending step first, so it can select what the step registers.
    twk::deferBackendStart([] { twk::registerBackend(fake(cpuRows, nullptr, "late", "Late")); });
    EXPECT_TRUE(twk::selectBackend("late"));
}

TEST_F(RegistryTest, ConcurrentChangesWhileJobsRun) {
    twk::registerBackend(fake(cpuRows, nullptr, "cuda"));
    twk::registerBackend(fake(failRows, nullptr, "dx12"));
    const twk::TextureParams p = params(12, "asphalt", 5);
    // These pixels are right for either backend at any moment: cpuRows draws like the CPU and
    // failRows ends in the CPU fallback. A wrong byte therefore points to a job disturbed by the
    // registry changing under it.
    const std::vector<std::uint8_t> expected = cpuImage(p).pixels;
    const twk::Image expectedNormal = twk::normalMapFromHeight(cpuImage(p), 2.0f);

    std::atomic<bool> stop{false};
    std::thread changer([&] {
        int i = 0;
        while (!stop.load()) {
            // Even turns install a working dx12 and select it. The next odd turn swaps in failRows
            // while dx12 is still current, and then moves the selection to cuda. The normal hook
            // is null or failing, so the map comes from the CPU in either case.
            twk::registerBackend(fake(i % 2 ? failRows : cpuRows, i % 3 ? nullptr : failNormal, "dx12",
                                      i % 2 ? "Adapter A" : "Adapter B", static_cast<std::uint64_t>(i)));
            twk::selectBackend(i % 2 ? "cuda" : "dx12");
            (void)twk::listBackends();
            ++i;
        }
    });
    const twk::ComputeMode modes[] = {twk::ComputeMode::Gpu, twk::ComputeMode::Hybrid, twk::ComputeMode::Auto};
    for (int job = 0; job < 200; ++job) {
        twk::Image img;
        twk::Image normal;
        // The jobs cycle through the three modes. At 12 x 12 pixels Auto settles on the CPU, while
        // Gpu and Hybrid go through the changing hooks.
        const twk::TextureResult r = twk::generateTexture(p, modes[job % 3], img, &normal);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(img.pixels, expected) << "job " << job;
        ASSERT_EQ(normal.pixels, expectedNormal.pixels) << "job " << job;
    }
    // Has to come before the join, as the changer loops until it sees the flag.
    stop = true;
    changer.join();
}
