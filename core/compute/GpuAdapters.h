#pragma once
// Graphics adapters for GPU compute: the list with memory sizes, driver text
// and whether each can run our compute shaders, the default choice, and the
// live memory numbers. The adapters are Vulkan physical devices; discovery
// keeps no state and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twk {

// One adapter.
struct GpuAdapterInfo {
    std::uint32_t index = 0; // position in the driver's enumeration
    std::string name;        // every UTF-16 unit of 128 or more shown as '?'
    std::string vendor;      // from vendorId, see gpuVendorName
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::string driverVersion;
    std::uint64_t dedicatedVideoMemory = 0;  // device-local heaps
    std::uint64_t sharedSystemMemory = 0;    // the other heaps
    std::uint64_t dedicatedSystemMemory = 0; // no Vulkan counterpart: always 0
    bool software = false;                   // a CPU implementation
    bool integrated = false;                 // shares system memory: see classifyAdapter
    bool dx12Compute = false;                // Vulkan 1.1 and a compute queue: the dx12 backend can run
    bool nvidia = false;                     // vendor id 0x10DE
    bool discrete = false;                   // a GPU of its own (Vulkan's discrete device type)
};

// Vulkan's device types, numbered as VkPhysicalDeviceType numbers them.
enum class GpuDeviceType : std::uint32_t { other = 0, integratedGpu = 1, discreteGpu = 2, virtualGpu = 3, cpu = 4 };

// Live memory of one adapter; both numbers 0 when ok is false.
struct AdapterMemory {
    bool ok = false;
    std::uint64_t budgetBytes = 0; // the driver's current budget for this process
    std::uint64_t currentUsageBytes = 0;
};

// ---- Discovery ----

// Every adapter the Vulkan loader reports, from a fresh instance each call;
// empty when no instance can be made.
std::vector<GpuAdapterInfo> listGpuAdapters();

// Budget and usage of the first device-local heap of adapter index (memory
// budget extension); ok false when the adapter is missing or lacks it.
AdapterMemory queryAdapterMemory(std::uint32_t index);

// ---- Pure helpers ----

// "AMD" (0x1002, 0x1022), "NVIDIA" (0x10DE), "Microsoft" (0x1414),
// "Qualcomm" (0x5143), "Intel" (0x8086), else "Unknown".
std::string gpuVendorName(std::uint32_t vendorId);

// The integrated rule: not a software adapter and under 512 MiB of dedicated memory.
bool integratedAdapter(bool software, std::uint64_t dedicatedVideoMemory);

// Sets software, integrated and discrete of `info` from its device type and its
// dedicatedVideoMemory. A device-local heap of an integrated GPU is system memory, often
// many GiB, so integrated is true for the integrated and CPU device types as well as by
// the memory rule; software is true for a CPU device, discrete for a discrete GPU.
void classifyAdapter(GpuAdapterInfo& info, GpuDeviceType type);

// Keeps every UTF-16 unit below 128 and turns every other one into '?'.
// text is zero-terminated; null gives "".
std::string wideToAscii(const char16_t* text);

// The driver version as four 16-bit parts, most significant first ("a.b.c.d");
// "unknown" without a version. For vendor 0x10DE with windowsNumbering, the
// NVIDIA release is appended: 32.0.15.6094 reads "32.0.15.6094 (560.94)".
std::string driverVersionText(std::optional<std::uint64_t> version, std::uint32_t vendorId,
                              bool windowsNumbering = true);

// Vulkan's 32-bit driverVersion as the four parts driverVersionText reads:
// NVIDIA packs 10.8.8.6 bits, every other driver variant.major.minor.patch.
std::uint64_t packVulkanDriverVersion(std::uint32_t driverVersion, std::uint32_t vendorId);

// The default adapter's index: the first discrete adapter with dx12Compute; else
// the hardware adapter with dx12Compute and the most dedicated memory (earliest on
// a tie); else the first with dx12Compute, software included; else the first
// adapter; -1 for an empty list.
std::int32_t defaultAdapterIndex(const std::vector<GpuAdapterInfo>& adapters);

} // namespace twk
