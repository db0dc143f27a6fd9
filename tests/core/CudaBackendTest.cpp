// The CUDA backend. The kernels are checked in the program file and the host build of
// their math; the backend's start and its failures through a seam that gives each of the
// runtime's answers (no driver, no device, one device), so the checks hold on a machine
// with an NVIDIA driver and on one without, and the runtime's own answer as it comes.

#include "core/Texture.h"
#include "core/WorkerProcess.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/ComputeBackendInternal.h"
#include "core/compute/CudaBackend.h"
#include "core/compute/CudaBackendInternal.h"
#include "core/compute/TextureMath.h"
#include "core/compute/VramBudget.h"
#include "tests/core/GpuTestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using twk::test::kMiB;
using twk::test::maxDifference;
using twk::test::sizedImage;
using twk::test::VramLimitGuard;

// Runs the per-pixel functions of the kernels as plain host code over a whole image and compares
// the result with the CPU renderer, allowing a difference of 1 per channel value. No GPU is
// needed.
TEST(CudaHostMath, TexturesAndNormalMapsMatchTheCpu) {
    for (const std::string& preset : twk::texturePresetNames()) {
        twk::TextureParams params;
        params.preset = preset;
        params.resolution = 96;
        params.seed = 3;
        twk::noise::Palette pal;
        // isValid also fills the palette that texturePixel reads below, so it has to run before
        // the loops.
        ASSERT_TRUE(params.isValid(pal));
        twk::Image cpu;
        ASSERT_TRUE(twk::renderTextureCpu(params, cpu));
        twk::Image host = sizedImage(96, 0);
        for (std::int32_t y = 0; y < 96; ++y) {
            for (std::int32_t x = 0; x < 96; ++x) {
                // Pixels lie row by row with four bytes each: x = 1, y = 2 starts at byte (2 * 96
                // + 1) * 4 = 772.
                twk::texmath::texturePixel(pal, 96, 3, x, y, host.pixels.data() + (y * 96 + x) * 4);
            }
        }
        EXPECT_LE(maxDifference(host, cpu), 1) << preset;

        twk::Image normal = sizedImage(96, 0);
        for (std::int32_t y = 0; y < 96; ++y) {
            for (std::int32_t x = 0; x < 96; ++x) {
                // The height source is the CPU image, not the host one, so a difference of 1 from
                // the first comparison can't carry over into this one.
                twk::texmath::normalPixel(cpu.pixels.data(), 96, 96, 2.0f, x, y,
                                          normal.pixels.data() + (y * 96 + x) * 4);
            }
        }
        EXPECT_LE(maxDifference(normal, twk::normalMapFromHeight(cpu, 2.0f)), 1) << preset;
    }
}

TEST(Cuda, HooksRefuseBadRequestsWithoutTouchingAnything) {
    // Compared with the state at the end: none of these calls may leave memory reserved, whether
    // the backend is built or not.
    const twk::VramBudget before = twk::vramBudgetSnapshot();
    twk::TextureParams params;
    params.resolution = 64;
    std::string error;
    // The image is 32 wide while the params ask for 64, and that mismatch alone must be refused.
    twk::Image image = sizedImage(32, 5);
    EXPECT_FALSE(twk::cudaTextureRows(params, image, 0, 32, error));
    if (twk::cudaBackendBuilt()) {
        EXPECT_EQ(error, "invalid texture params");
        image = sizedImage(64, 5);
        // The size is right now, but row 65 lies past the end of a 64-row image.
        EXPECT_FALSE(twk::cudaTextureRows(params, image, 0, 65, error));
        EXPECT_EQ(error, "invalid texture params");
        params.preset = "none";
        EXPECT_FALSE(twk::cudaTextureRows(params, image, 0, 1, error));
        EXPECT_EQ(error, "invalid texture params");
        // No rows: true at once, nothing reserved or allocated.
        params.preset = "concrete";
        EXPECT_TRUE(twk::cudaTextureRows(params, image, 20, 20, error));
        EXPECT_EQ(image.pixels, sizedImage(64, 5).pixels);

        twk::Image out;
        twk::Image empty;
        EXPECT_FALSE(twk::cudaNormalMap(empty, 2.0f, out, error));
        EXPECT_EQ(error, "empty image");
        // One byte short of what its dimensions need. It must get a different message from the
        // empty image and leave out untouched.
        twk::Image shortImage = sizedImage(8, 1);
        shortImage.pixels.pop_back();
        EXPECT_FALSE(twk::cudaNormalMap(shortImage, 2.0f, out, error));
        EXPECT_EQ(error, "invalid image");
        EXPECT_TRUE(out.pixels.empty());
    } else {
        EXPECT_EQ(error, "CUDA support not built");
    }
    EXPECT_EQ(twk::vramBudgetSnapshot().inUseBytes, before.inUseBytes);
}

#if TWK_HAVE_CUDA

// The sections of an ELF64 file: name -> bytes.
std::vector<std::pair<std::string, std::string>> elfSections(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::string, std::string>> out;
    // A file that is too short, isn't ELF64 or whose section table runs past its end gives an
    // empty list. The caller then fails on the missing section.
    if (file.size() < sizeof(Elf64_Ehdr)) return out;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return out;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (eh.e_shoff + sizeof(Elf64_Shdr) * eh.e_shnum > file.size()) return out;
    std::memcpy(sh.data(), file.data() + eh.e_shoff, sizeof(Elf64_Shdr) * eh.e_shnum);
    if (eh.e_shstrndx >= sh.size()) return out;
    // Section names are offsets into this string table, so it has to be found before the loop can
    // name anything.
    const Elf64_Shdr& names = sh[eh.e_shstrndx];
    for (const Elf64_Shdr& s : sh) {
        // NOBITS sections such as .bss have a size but no bytes in the file, so there is nothing
        // to copy.
        if (s.sh_type == SHT_NOBITS || s.sh_offset + s.sh_size > file.size()) continue;
        out.emplace_back(std::string(file.data() + names.sh_offset + s.sh_name), file.substr(s.sh_offset, s.sh_size));
    }
    return out;
}

// (kind, sm) of every image in a fat binary section: kind 1 is PTX, 2 is SASS.
std::set<std::pair<int, int>> fatbinImages(const std::string& section) {
    std::set<std::pair<int, int>> images;
    // These readers copy the bytes out with memcpy, because the data in a string has no guaranteed
    // alignment for wider types.
    auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, section.data() + at, 2);
        return v;
    };
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, section.data() + at, 4);
        return v;
    };
    auto u64 = [&](std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, section.data() + at, 8);
        return v;
    };
    std::size_t at = 0;
    while (at + 16 <= section.size()) {
        if (u32(at) != 0xBA55ED50u) {
            at += 8; // fat binaries are 8-byte aligned within the section
            continue;
        }
        // The container's header gives its own size at offset 6 and the size of the body at offset
        // 8. With a 16-byte header and a 256-byte body, the entries run from at + 16 to at + 272.
        const std::size_t headerSize = u16(at + 6);
        const std::size_t end = at + headerSize + u64(at + 8);
        std::size_t entry = at + headerSize;
        // 0x20 bytes must remain because the last field read, the four bytes at 0x1C, ends there.
        while (entry + 0x20 <= end && entry + 0x20 <= section.size()) {
            const int kind = u16(entry);
            const std::size_t entryHeader = u32(entry + 4);
            const std::uint64_t payload = u64(entry + 8);
            images.emplace(kind, static_cast<int>(u32(entry + 0x1C)));
            // An entry's own header and payload sizes lead to the next entry, so kinds the test
            // doesn't ask for are stepped over in the same way.
            entry += entryHeader + payload;
        }
        // Moves at least 16 bytes on, so a container that claims a size of zero can't hold the
        // loop in place.
        at = std::max(end, at + 16);
    }
    return images;
}

TEST(Cuda, ProgramCarriesSassAndPtxForEachArchitectureAndNoSharedRuntime) {
    // Referencing the backend makes the linker keep its object, as a program's start-up does.
    ASSERT_TRUE(twk::cudaBackendBuilt());
    std::string fatbin;
    // The test reads its own executable, so what it checks is what the linker really kept.
    for (const auto& [name, bytes] : elfSections("/proc/self/exe")) {
        if (name == ".nv_fatbin") fatbin = bytes;
    }
    ASSERT_FALSE(fatbin.empty()) << "no .nv_fatbin section";
    const std::set<std::pair<int, int>> images = fatbinImages(fatbin);
    // Both forms are required for each number: SASS is machine code for that architecture, while
    // PTX can be compiled by the driver for a newer one.
    for (int sm : {75, 86, 89}) {
        EXPECT_TRUE(images.count({2, sm})) << "no SASS for sm_" << sm;
        EXPECT_TRUE(images.count({1, sm})) << "no PTX for compute_" << sm;
    }

    twk::WorkerRequest ldd;
    ldd.exe = "/usr/bin/ldd";
    char self[4096] = {};
    // ldd needs the resolved path, since /proc/self/exe would mean a different program inside the
    // ldd process. readlink writes no terminating zero, so the string is built from the returned
    // length.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    ldd.args = {std::string(self, static_cast<std::size_t>(len))};
    ldd.timeoutMs = static_cast<std::int32_t>(twk::test::hangCeiling().count());
    const twk::WorkerResult r = twk::runWorkerProcess(ldd);
    ASSERT_TRUE(r.ok) << r.error;
    // Shows that ldd really listed libraries. Otherwise empty output would satisfy the next check,
    // which wants libcudart absent.
    EXPECT_NE(r.output.find("libc.so"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("libcudart"), std::string::npos) << r.output;
}

// The registry without a "cuda" record, before and after a test.
struct CleanRegistry {
    // Clearing at both ends keeps the tests independent of their order, and the destructor also
    // runs when a failed ASSERT returns early.
    CleanRegistry() { twk::detail::resetBackendRegistry(); }
    ~CleanRegistry() { twk::detail::resetBackendRegistry(); }
};

bool cudaListed() {
    for (const twk::ComputeBackend* b : twk::listBackends())
        if (b->id == "cuda") return true;
    return false;
}

TEST(Cuda, StartWithoutDriverReportsWhyAndRegistersNothing) {
    using Answer = twk::detail::CudaRuntimeAnswer;
    const struct {
        const char* what;
        Answer answer;
    } cases[] = {
        {"no driver", Answer::noDriver}, {"no device found", Answer::noDevices}, {"none counted", Answer::zeroDevices}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so a record left by one answer can't affect the next.
        const CleanRegistry clean;
        const twk::detail::ScopedCudaRuntimeAnswer answer(c.answer);
        std::string error;
        EXPECT_FALSE(twk::initCudaBackend(error));
        EXPECT_FALSE(error.empty()) << "no reason given";
        EXPECT_FALSE(cudaListed());
    }
}

TEST(Cuda, StartWithADeviceRegistersIt) {
    const CleanRegistry clean;
    {
        // The answer is in force just for the start. The checks below run after its scope, so the
        // listed record has to stand without it.
        const twk::detail::ScopedCudaRuntimeAnswer answer(twk::detail::CudaRuntimeAnswer::oneDevice);
        std::string error;
        ASSERT_TRUE(twk::initCudaBackend(error)) << error;
    }
    const std::vector<const twk::ComputeBackend*> listed = twk::listBackends();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->id, "cuda");
    EXPECT_EQ(listed[0]->name, "Seam device");
    EXPECT_EQ(listed[0]->vendor, "NVIDIA");
    // 8 GiB. The 64-bit type is needed because 8 << 30 doesn't fit in an int.
    EXPECT_EQ(listed[0]->memoryBytes, std::uint64_t{8} << 30);
    // The record must point at the same public functions the other tests call directly, so those
    // tests cover what a caller reaches through the registry.
    EXPECT_EQ(listed[0]->textureRows, &twk::cudaTextureRows);
    EXPECT_EQ(listed[0]->normalMap, &twk::cudaNormalMap);
}

// Either outcome is accepted, but it must be consistent: success with a listed, current device
// that has a name and memory, or failure with a reason and no record.
TEST(Cuda, TheRuntimeAsItIsRegistersADeviceOrSaysWhy) {
    // This machine's own answer, with a driver or without one.
    const CleanRegistry clean;
    std::string error;
    if (twk::initCudaBackend(error)) {
        ASSERT_TRUE(cudaListed());
        const std::optional<twk::ComputeBackend> current = twk::currentBackendSnapshot();
        ASSERT_TRUE(current.has_value());
        EXPECT_FALSE(current->name.empty());
        EXPECT_GT(current->memoryBytes, 0u);
    } else {
        EXPECT_FALSE(error.empty()) << "no reason given";
        EXPECT_FALSE(cudaListed());
    }
}

TEST(Cuda, TextureRowsReserveThenReportTheRuntime) {
    const VramLimitGuard guard;
    // The allocation fails as it does without a driver, whatever this machine has.
    const twk::detail::ScopedCudaRuntimeAnswer noDriver(twk::detail::CudaRuntimeAnswer::noDriver);
    twk::TextureParams params;
    params.resolution = 4096;
    twk::Image image = sizedImage(4096, 9);
    std::string error;
    // The reason after the prefix is the runtime's own wording, so the check asks for some text
    // there and not for a fixed one.
    const auto fromTheRuntime = [](const std::string& e) {
        return e.rfind("cudaMalloc: ", 0) == 0 && e.size() > std::strlen("cudaMalloc: ");
    };

    // 4096 * 4096 pixels of 4 bytes need 64 MB, twice this limit. The budget must refuse before
    // the runtime is asked, so the message is the budget's and not a cudaMalloc one.
    twk::setVramBudgetLimit(32 * kMiB);
    twk::VramBudget before = twk::vramBudgetSnapshot();
    EXPECT_FALSE(twk::cudaTextureRows(params, image, 0, 4096, error));
    EXPECT_EQ(error, "GPU memory budget exceeded: need 64 MB, 0 of 32 MB already in use");
    EXPECT_EQ(twk::vramBudgetSnapshot().refused, before.refused + 1);

    // With the limit at 0 the same 64 MB is granted, so the call gets as far as the allocation and
    // fails there.
    twk::setVramBudgetLimit(0);
    before = twk::vramBudgetSnapshot();
    EXPECT_FALSE(twk::cudaTextureRows(params, image, 0, 4096, error));
    EXPECT_TRUE(fromTheRuntime(error)) << error;
    const twk::VramBudget after = twk::vramBudgetSnapshot();
    // The reservation was counted and then given back when the allocation failed. If it stayed in
    // use, later work would be refused for memory nobody holds.
    EXPECT_EQ(after.reservations, before.reservations + 1);
    EXPECT_EQ(after.inUseBytes, 0u);
    // A failed call must leave the caller's pixels as they were, so that another renderer can
    // still fill the image.
    EXPECT_EQ(image.pixels, sizedImage(4096, 9).pixels);

    twk::Image source = sizedImage(64, 100);
    twk::Image out;
    EXPECT_FALSE(twk::cudaNormalMap(source, 2.0f, out, error));
    EXPECT_TRUE(fromTheRuntime(error)) << error;
    EXPECT_TRUE(out.pixels.empty());
    EXPECT_EQ(twk::vramBudgetSnapshot().inUseBytes, 0u);
}

#else

// Compiled when CUDA support is off: the start must still link, fail with this fixed message and
// add no record.
TEST(Cuda, NotBuiltSaysSo) {
    std::string error;
    EXPECT_FALSE(twk::initCudaBackend(error));
    EXPECT_EQ(error, "CUDA support not built");
    for (const twk::ComputeBackend* b : twk::listBackends()) EXPECT_NE(b->id, "cuda");
}

#endif

} // namespace
