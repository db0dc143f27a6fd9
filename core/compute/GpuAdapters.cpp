/*
 * Turns Vulkan physical devices into plain adapter records and picks a default among them. Listing
 * and memory queries each open their own instance through openDevices and drop it on return, so
 * callers keep an adapter's index and never a device handle. That index is a position in the
 * enumeration, which ties the list, the memory query and the default choice together. The
 * remaining functions work on their arguments alone and need no Vulkan device.
 */
#include "core/compute/GpuAdapters.h"

#include "core/TextUtil.h"
#include "platform/Vulkan.h"

#include <cstdio>

namespace twk {

namespace {

constexpr std::uint32_t kNvidia = 0x10DE;
// describe casts the driver's device type straight to GpuDeviceType, so these numbers have to
// agree.
static_assert(static_cast<std::uint32_t>(GpuDeviceType::cpu) == VK_PHYSICAL_DEVICE_TYPE_CPU &&
                  static_cast<std::uint32_t>(GpuDeviceType::discreteGpu) == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU &&
                  static_cast<std::uint32_t>(GpuDeviceType::integratedGpu) == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
              "device types as Vulkan numbers them");
// 512 MiB; a heap of exactly this size no longer counts as integrated.
constexpr std::uint64_t kIntegratedBelow = 0x20000000;

// One fresh instance and its devices; empty devices when either fails.
struct Devices {
    // The handles in list belong to this instance and are valid only while it lives, so the two
    // travel together.
    platform::VulkanInstance instance;
    std::vector<VkPhysicalDevice> list;
};

Devices openDevices() {
    Devices d;
    if (platform::VulkanInstance::create(VK_API_VERSION_1_1, d.instance) != VK_SUCCESS) return d;
    // A failed enumeration may leave some entries behind; clearing them lets callers test the list
    // alone.
    if (platform::enumeratePhysicalDevices(d.instance.get(), d.list) != VK_SUCCESS) d.list.clear();
    return d;
}

GpuAdapterInfo describe(VkPhysicalDevice device, std::uint32_t index) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(device, &props);
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(device, &memory);

    GpuAdapterInfo info;
    info.index = index;
    info.name = wideToAscii(utf8ToWide(props.deviceName).c_str());
    info.vendorId = props.vendorID;
    info.deviceId = props.deviceID;
    info.vendor = gpuVendorName(props.vendorID);
    // NVIDIA's Linux driver number already reads as its release (560.94).
    info.driverVersion =
        driverVersionText(packVulkanDriverVersion(props.driverVersion, props.vendorID), props.vendorID, false);
    // A device may expose several heaps of either kind, so the sizes are summed.
    for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
            info.dedicatedVideoMemory += memory.memoryHeaps[i].size;
        } else {
            info.sharedSystemMemory += memory.memoryHeaps[i].size;
        }
    }
    // Has to follow the heap loop, because the memory rule reads dedicatedVideoMemory.
    classifyAdapter(info, static_cast<GpuDeviceType>(props.deviceType));
    // Queue family 0 is a valid answer, hence >= 0; only a negative one means there is no compute
    // queue.
    info.dx12Compute = props.apiVersion >= VK_API_VERSION_1_1 && platform::firstComputeQueueFamily(device) >= 0;
    info.nvidia = props.vendorID == kNvidia;
    return info;
}

} // namespace

std::vector<GpuAdapterInfo> listGpuAdapters() {
    Devices d = openDevices();
    std::vector<GpuAdapterInfo> adapters;
    for (std::size_t i = 0; i < d.list.size(); ++i) {
        adapters.push_back(describe(d.list[i], static_cast<std::uint32_t>(i)));
    }
    return adapters;
}

AdapterMemory queryAdapterMemory(std::uint32_t index) {
    AdapterMemory m;
    Devices d = openDevices();
    // Also covers a failed openDevices, whose list is empty.
    if (index >= d.list.size()) return m;
    std::uint64_t budget = 0;
    std::uint64_t usage = 0;
    if (!platform::deviceLocalHeapBudget(d.list[index], budget, usage)) return m;
    m.ok = true;
    m.budgetBytes = budget;
    m.currentUsageBytes = usage;
    return m;
}

std::string gpuVendorName(std::uint32_t vendorId) {
    switch (vendorId) {
    case 0x1002:
    case 0x1022: return "AMD";
    case 0x10DE: return "NVIDIA";
    case 0x1414: return "Microsoft";
    case 0x5143: return "Qualcomm";
    case 0x8086: return "Intel";
    default: return "Unknown";
    }
}

bool integratedAdapter(bool software, std::uint64_t dedicatedVideoMemory) {
    return !software && dedicatedVideoMemory < kIntegratedBelow;
}

// software is set first because integratedAdapter reads it. That rule is false for software
// adapters, so the CPU type is named here to make them integrated too. The flags may overlap: a
// discrete GPU with a 256 MiB heap comes out both discrete and integrated.
void classifyAdapter(GpuAdapterInfo& info, GpuDeviceType type) {
    info.software = type == GpuDeviceType::cpu;
    info.discrete = type == GpuDeviceType::discreteGpu;
    info.integrated = type == GpuDeviceType::integratedGpu || type == GpuDeviceType::cpu ||
                      integratedAdapter(info.software, info.dedicatedVideoMemory);
}

std::string wideToAscii(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text != 0; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

std::string driverVersionText(std::optional<std::uint64_t> version, std::uint32_t vendorId, bool windowsNumbering) {
    if (!version) return "unknown";
    const unsigned a = static_cast<unsigned>((*version >> 48) & 0xFFFF);
    const unsigned b = static_cast<unsigned>((*version >> 32) & 0xFFFF);
    const unsigned c = static_cast<unsigned>((*version >> 16) & 0xFFFF);
    const unsigned d = static_cast<unsigned>(*version & 0xFFFF);
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a, b, c, d);
    std::string out = text;
    if (vendorId == kNvidia && windowsNumbering) {
        // Windows numbers NVIDIA drivers as xx.xx.1R.RRRR: the last five digits are the release.
        char digits[32];
        // %04u keeps the leading zeros of the last part: c = 15 and d = 612 give "50612" and so
        // 506.12. It also guarantees at least five digits for the substr calls below.
        std::snprintf(digits, sizeof digits, "%u%04u", c % 10, d);
        std::string tail = digits;
        // d can have five digits itself, which makes six with the one from c; the last five count.
        if (tail.size() > 5) tail = tail.substr(tail.size() - 5);
        out += " (" + tail.substr(0, 3) + "." + tail.substr(3) + ")";
    }
    return out;
}

std::uint64_t packVulkanDriverVersion(std::uint32_t driverVersion, std::uint32_t vendorId) {
    std::uint64_t p0, p1, p2, p3;
    if (vendorId == kNvidia) {
        p0 = (driverVersion >> 22) & 0x3FF;
        p1 = (driverVersion >> 14) & 0xFF;
        p2 = (driverVersion >> 6) & 0xFF;
        p3 = driverVersion & 0x3F;
    } else {
        p0 = VK_API_VERSION_VARIANT(driverVersion);
        p1 = VK_API_VERSION_MAJOR(driverVersion);
        p2 = VK_API_VERSION_MINOR(driverVersion);
        p3 = VK_API_VERSION_PATCH(driverVersion);
    }
    return (p0 << 48) | (p1 << 32) | (p2 << 16) | p3;
}

std::int32_t defaultAdapterIndex(const std::vector<GpuAdapterInfo>& adapters) {
    // A hybrid laptop's integrated GPU may show the larger heap: a discrete GPU goes first.
    for (const GpuAdapterInfo& a : adapters) {
        if (a.discrete && a.dx12Compute) return static_cast<std::int32_t>(a.index);
    }
    const GpuAdapterInfo* best = nullptr;
    for (const GpuAdapterInfo& a : adapters) {
        if (a.software || !a.dx12Compute) continue;
        if (!best || a.dedicatedVideoMemory > best->dedicatedVideoMemory) best = &a;
    }
    if (best) return static_cast<std::int32_t>(best->index);
    // Reached only when no hardware adapter can compute, so a match here is a software one.
    for (const GpuAdapterInfo& a : adapters) {
        if (a.dx12Compute) return static_cast<std::int32_t>(a.index);
    }
    // The index returned here belongs to an adapter without dx12Compute, so a result of 0 or more
    // does not promise that the backend can run.
    if (!adapters.empty()) return static_cast<std::int32_t>(adapters.front().index);
    return -1;
}

} // namespace twk
