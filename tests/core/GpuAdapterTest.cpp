/*
 * Checks how graphics adapters are listed, described and ranked. The first two tests go through
 * the Vulkan loader and steer it with the VK_DRIVER_FILES variable, which has to be set before
 * listGpuAdapters runs. The others feed made-up adapters and raw numbers to the helpers, so their
 * results need no driver. The results meet in defaultAdapterIndex, which takes an enumerated or
 * hand-built list and answers with an adapter's index field, or -1 for an empty list.
 */
#include "GpuTestSupport.h"

#include "core/TextUtil.h"
#include "core/compute/GpuAdapters.h"

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace {

using twk::GpuAdapterInfo;

TEST(GpuAdapter, LavapipeIsOneSoftwareAdapterWithComputeAndNoBudgetExtension) {
    twk::test::useLavapipe();
    const std::vector<GpuAdapterInfo> adapters = twk::listGpuAdapters();
    // Fatal on a mismatch, because adapters[0] below would be out of range on an empty list.
    ASSERT_EQ(adapters.size(), 1u);
    const GpuAdapterInfo& a = adapters[0];
    EXPECT_EQ(a.index, 0u);
    // rfind from position 0 can match at the start alone, so this is a prefix test; the LLVM
    // version that follows in the name is left open.
    EXPECT_EQ(a.name.rfind("llvmpipe (LLVM ", 0), 0u) << a.name;
    EXPECT_EQ(a.vendorId, 0x10005u);
    EXPECT_EQ(a.vendor, "Unknown");
    EXPECT_EQ(a.driverVersion, "0.0.0.1");
    EXPECT_EQ(a.dedicatedVideoMemory, 2147483648u);
    EXPECT_EQ(a.sharedSystemMemory, 0u);
    EXPECT_EQ(a.dedicatedSystemMemory, 0u);
    EXPECT_TRUE(a.software);
    EXPECT_TRUE(a.integrated); // a CPU device shares the system's memory
    EXPECT_FALSE(a.discrete);
    EXPECT_TRUE(a.dx12Compute);
    EXPECT_FALSE(a.nvidia);

    // The sole adapter is a software one, yet it is chosen because no hardware adapter with
    // compute competes with it.
    EXPECT_EQ(twk::defaultAdapterIndex(adapters), 0);
    const twk::AdapterMemory m = twk::queryAdapterMemory(0);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.budgetBytes, 0u);
    EXPECT_EQ(m.currentUsageBytes, 0u);
    // Index 1 is past the end of the one-adapter list and must give a failed result, just as
    // adapter 0 does without the budget extension.
    EXPECT_FALSE(twk::queryAdapterMemory(1).ok);
}

TEST(GpuAdapter, NoDriverGivesEmptyListAndNoDefault) {
    // The named object lives until the end of the test and so covers all three calls below; an
    // unnamed temporary would be gone at the semicolon.
    const twk::test::ScopedEnv env("VK_DRIVER_FILES", "/nonexistent.json");
    const std::vector<GpuAdapterInfo> adapters = twk::listGpuAdapters();
    EXPECT_TRUE(adapters.empty());
    EXPECT_EQ(twk::defaultAdapterIndex(adapters), -1);
    EXPECT_FALSE(twk::queryAdapterMemory(0).ok);
}

TEST(GpuAdapter, VendorTable) {
    const struct {
        std::uint32_t id;
        const char* name;
    } cases[] = {{0x1002, "AMD"},       {0x1022, "AMD"},      {0x10DE, "NVIDIA"},
                 {0x1414, "Microsoft"}, {0x5143, "Qualcomm"}, {0x8086, "Intel"},
                 {0x10005, "Unknown"},  {0, "Unknown"},       {0x13B5, "Unknown"}};
    for (const auto& c : cases) EXPECT_EQ(twk::gpuVendorName(c.id), c.name) << std::hex << c.id;
}

TEST(GpuAdapter, DriverVersionText) {
    // Four 16-bit parts, highest first: 32, 0, 15 and 6094.
    const std::uint64_t v = (32ull << 48) | (0ull << 32) | (15ull << 16) | 6094ull;
    // The NVIDIA form in brackets joins the last digit of the third part to the four digits of the
    // fourth: 5 and 6094 make 56094, shown as 560.94.
    EXPECT_EQ(twk::driverVersionText(v, 0x10DE), "32.0.15.6094 (560.94)");
    EXPECT_EQ(twk::driverVersionText(v, 0x8086), "32.0.15.6094");
    // With false as third argument the bracket is dropped even for the NVIDIA id, as the Vulkan
    // numbers below need.
    EXPECT_EQ(twk::driverVersionText(v, 0x10DE, false), "32.0.15.6094");
    EXPECT_EQ(twk::driverVersionText(std::nullopt, 0x10DE), "unknown");
    // 31.0.15.3623 keeps the last five digits of "53623".
    EXPECT_EQ(twk::driverVersionText((31ull << 48) | (15ull << 16) | 3623ull, 0x10DE), "31.0.15.3623 (536.23)");
    // Fourth part below 1000 is zero-padded to four digits.
    EXPECT_EQ(twk::driverVersionText((27ull << 48) | (21ull << 32) | (14ull << 16) | 52ull, 0x10DE),
              "27.21.14.52 (400.52)");

    // Vulkan numbers: NVIDIA packs 10.8.8.6 bits, others variant.major.minor.patch.
    const std::uint32_t nv = (560u << 22) | (94u << 14) | (3u << 6) | 2u;
    // The vendor id selects the bit layout to unpack. The result is repacked into 16-bit parts, so
    // driverVersionText can print either layout.
    EXPECT_EQ(twk::driverVersionText(twk::packVulkanDriverVersion(nv, 0x10DE), 0x10DE, false), "560.94.3.2");
    EXPECT_EQ(twk::driverVersionText(twk::packVulkanDriverVersion(1, 0x10005), 0x10005, false), "0.0.0.1");
    EXPECT_EQ(
        twk::driverVersionText(twk::packVulkanDriverVersion(VK_MAKE_API_VERSION(0, 23, 1, 9), 0x8086), 0x8086, false),
        "0.23.1.9");
}

// Leaves the integrated and discrete flags at their defaults; a test that depends on them must
// call classifyAdapter afterwards.
GpuAdapterInfo adapter(std::uint32_t index, std::uint64_t memory, bool software, bool compute) {
    GpuAdapterInfo a;
    a.index = index;
    a.dedicatedVideoMemory = memory;
    a.software = software;
    a.dx12Compute = compute;
    return a;
}

TEST(GpuAdapter, DefaultAdapterRules) {
    constexpr std::uint64_t G = 1ull << 30;
    // Equal memory: the first enumerated wins; the larger one wins otherwise.
    EXPECT_EQ(twk::defaultAdapterIndex({adapter(0, 4 * G, false, true), adapter(1, 4 * G, false, true)}), 0);
    EXPECT_EQ(twk::defaultAdapterIndex(
                  {adapter(0, 2 * G, false, true), adapter(1, 8 * G, false, true), adapter(2, 8 * G, false, true)}),
              1);
    // A software adapter with more memory loses to any hardware adapter with compute.
    EXPECT_EQ(twk::defaultAdapterIndex({adapter(0, 16 * G, true, true), adapter(1, 1 * G, false, true)}), 1);
    // Hardware without compute does not count; then the first compute adapter, software included.
    EXPECT_EQ(twk::defaultAdapterIndex({adapter(0, 8 * G, false, false), adapter(1, 1 * G, true, true)}), 1);
    // Nothing with compute: the first adapter of the list, whatever its index.
    EXPECT_EQ(twk::defaultAdapterIndex({adapter(3, 8 * G, false, false), adapter(5, 1 * G, true, false)}), 3);
    EXPECT_EQ(twk::defaultAdapterIndex({}), -1);
}

// Among adapters with compute a discrete one goes first, and the first of several wins whatever
// their memory: 4 GiB at index 0 beats 8 GiB at index 1. Memory size decides between hardware
// adapters that are not discrete.
TEST(GpuAdapter, DeviceTypesDecideIntegratedAndTheDefault) {
    constexpr std::uint64_t G = 1ull << 30;
    using T = twk::GpuDeviceType;
    struct Device {
        T type;
        std::uint64_t heap;
    };
    const struct {
        const char* what;
        std::vector<Device> devices;
        std::vector<bool> integrated;
        std::int32_t defaultIndex;
    } cases[] = {
        {"integrated 12 GiB + discrete 8 GiB", {{T::integratedGpu, 12 * G}, {T::discreteGpu, 8 * G}}, {true, false}, 1},
        {"CPU + discrete", {{T::cpu, 16 * G}, {T::discreteGpu, 4 * G}}, {true, false}, 1},
        {"two discrete", {{T::discreteGpu, 4 * G}, {T::discreteGpu, 8 * G}}, {false, false}, 0},
        {"integrated only", {{T::integratedGpu, 12 * G}}, {true}, 0},
        {"virtual GPU with little memory, then CPU", {{T::virtualGpu, 256ull << 20}, {T::cpu, 2 * G}}, {true, true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<GpuAdapterInfo> list;
        std::vector<bool> integrated;
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            // Each adapter starts as hardware, CPU rows included. The last row therefore needs
            // classifyAdapter to mark the CPU as software, or its 2 GiB would beat the virtual
            // GPU's 256 MiB.
            GpuAdapterInfo a = adapter(static_cast<std::uint32_t>(i), c.devices[i].heap, false, true);
            twk::classifyAdapter(a, c.devices[i].type);
            integrated.push_back(a.integrated);
            list.push_back(a);
        }
        EXPECT_EQ(integrated, c.integrated);
        EXPECT_EQ(twk::defaultAdapterIndex(list), c.defaultIndex);
    }
    // A discrete GPU that cannot run the backend is passed over.
    GpuAdapterInfo discrete = adapter(0, 8 * G, false, false);
    twk::classifyAdapter(discrete, T::discreteGpu);
    GpuAdapterInfo integrated = adapter(1, 12 * G, false, true);
    twk::classifyAdapter(integrated, T::integratedGpu);
    EXPECT_EQ(twk::defaultAdapterIndex({discrete, integrated}), 1);
}

TEST(GpuAdapter, IntegratedThresholdAndNames) {
    EXPECT_TRUE(twk::integratedAdapter(false, 256ull << 20));
    // One byte below 512 MiB still counts as integrated; exactly 512 MiB does not.
    EXPECT_TRUE(twk::integratedAdapter(false, 0x1FFFFFFF));
    EXPECT_FALSE(twk::integratedAdapter(false, 512ull << 20));
    EXPECT_FALSE(twk::integratedAdapter(true, 256ull << 20));

    EXPECT_EQ(twk::wideToAscii(u"Caf\u00e9 GPU"), "Caf? GPU");
    // The two UTF-8 bytes of the accented letter become one UTF-16 unit first, hence one '?' and
    // not two.
    EXPECT_EQ(twk::wideToAscii(twk::utf8ToWide("Caf\xC3\xA9").c_str()), "Caf?");
    // One '?' per UTF-16 unit: a character outside the BMP is a surrogate pair.
    EXPECT_EQ(twk::wideToAscii(twk::utf8ToWide("A\xF0\x9F\x98\x80Z").c_str()), "A??Z");
    EXPECT_EQ(twk::wideToAscii(u""), "");
    EXPECT_EQ(twk::wideToAscii(nullptr), "");
}

} // namespace
