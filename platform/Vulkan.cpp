/*
 * Opens the Vulkan loader at run time, fills the function pointers in namespace twk from it, and
 * builds instance creation, handle teardown and device queries on them. VulkanInstance::create
 * goes through loadVulkan before its first Vulkan call; the queries take handles that stem from an
 * instance, so they use the pointers unchecked. The list queries ask for a count, size a vector,
 * then fetch, and allow for the count changing in between.
 */
#include "platform/Vulkan.h"

#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace twk {
#define TWK_DEFINE_VULKAN_FUNCTION(name) PFN_##name name = nullptr;
TWK_VULKAN_FUNCTIONS(TWK_DEFINE_VULKAN_FUNCTION)
#undef TWK_DEFINE_VULKAN_FUNCTION
} // namespace twk

namespace twk::platform {

namespace {

// Every entry point from the loader's own exports; all of them or none. The loader stays open
// for the rest of the run: drivers and handles live inside it.
bool openLoader() {
    // Names and assignments expand from the same list, so position ties them together:
    // addresses[0] is vkCreateInstance, addresses[1] vkDestroyInstance, and so on.
    static constexpr const char* kNames[] = {TWK_VULKAN_FUNCTIONS(TWK_SHARED_LIBRARY_NAME)};
    void* addresses[std::size(kNames)] = {};
    std::string error;
    // Leaving before any pointer is assigned keeps them all null on failure.
    if (!openSharedLibrary("libvulkan.so.1", kNames, addresses, error)) return false;
    std::size_t at = 0;
#define TWK_LOAD_VULKAN_FUNCTION(name) name = reinterpret_cast<PFN_##name>(addresses[at++]);
    TWK_VULKAN_FUNCTIONS(TWK_LOAD_VULKAN_FUNCTION)
#undef TWK_LOAD_VULKAN_FUNCTION
    return true;
}

// Keeps the libraries loaded now, the loader's drivers and layers among them, mapped for the
// rest of the run. The loader unloads a driver with its last instance, while a device given
// up as hung may still run work inside it; and what a driver keeps in its own data would go
// unreachable with it (a leak checker at exit would call it lost).
void keepDriversLoaded() {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    // Names are gathered first and reopened after the walk, so dlopen never runs inside the
    // iteration's callback.
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            // A non-zero result would end the walk at this library.
            return 0;
        },
        &names);
    // RTLD_NOLOAD opens nothing new; RTLD_NODELETE makes every later dlclose of it a no-op.
    for (const std::string& name : names) ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

bool loadVulkan() {
    static std::once_flag once;
    static bool loaded = false;
    // Threads arriving during the first call wait here until it ends, so the plain bool is settled
    // when read. A failed load is remembered too, not tried again.
    std::call_once(once, [] { loaded = openLoader(); });
    return loaded;
}

// The null check also covers an owner reset before the loader is open, as in create, when
// vkDestroyInstance itself is still null.
void VulkanInstance::reset() {
    if (handle_ != VK_NULL_HANDLE) vkDestroyInstance(handle_, nullptr);
    handle_ = VK_NULL_HANDLE;
}

VkResult VulkanInstance::create(std::uint32_t apiVersion, VulkanInstance& out) {
    out.reset();
    if (!loadVulkan()) return VK_ERROR_INITIALIZATION_FAILED;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Tarnwick";
    app.applicationVersion = 1;
    app.pEngineName = "Tarnwick";
    app.engineVersion = 1;
    app.apiVersion = apiVersion;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    const VkResult r = vkCreateInstance(&info, nullptr, &instance);
    if (r == VK_SUCCESS) {
        out.handle_ = instance;
        // Runs after creation because the loader has mapped its drivers by then.
        keepDriversLoaded();
    }
    return r;
}

// Does not wait for the device, so submitted work must have finished first.
void VulkanDevice::reset() {
    if (handle_ != VK_NULL_HANDLE) vkDestroyDevice(handle_, nullptr);
    handle_ = VK_NULL_HANDLE;
}

VkResult enumeratePhysicalDevices(VkInstance instance, std::vector<VkPhysicalDevice>& out) {
    out.clear();
    std::uint32_t count = 0;
    VkResult r = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    if (r != VK_SUCCESS) return r;
    out.resize(count);
    r = vkEnumeratePhysicalDevices(instance, &count, out.data());
    // VK_INCOMPLETE means devices appeared between the calls: with 1 counted and 2 present, the 1
    // fetched is kept and reported as success.
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        out.clear();
        return r;
    }
    out.resize(count);
    return VK_SUCCESS;
}

bool deviceHasExtension(VkPhysicalDevice device, const char* name) {
    std::uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkExtensionProperties> extensions(count);
    const VkResult r = vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) return false;
    // For an empty vector data() may be null, which makes the second call a count query again; the
    // size check then keeps the loop in bounds.
    for (std::uint32_t i = 0; i < count && i < extensions.size(); ++i) {
        if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
    }
    return false;
}

std::int32_t firstComputeQueueFamily(VkPhysicalDevice device) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        // Families that also do graphics qualify, since only the compute bit is tested.
        if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0 && families[i].queueCount > 0) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t findMemoryType(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t typeBits,
                            VkMemoryPropertyFlags wanted) {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // With typeBits 0b110, type 0 is skipped; if type 1 lacks a wanted flag and type 2 has
        // them all, the result is 2.
        if ((typeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

bool deviceLocalHeapBudget(VkPhysicalDevice device, std::uint64_t& budgetBytes, std::uint64_t& usageBytes) {
    budgetBytes = 0;
    usageBytes = 0;
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(device, &props);
    // vkGetPhysicalDeviceMemoryProperties2 is core only from Vulkan 1.1, so older devices must
    // leave before the call.
    if (props.apiVersion < VK_API_VERSION_1_1) return false;
    if (!deviceHasExtension(device, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME)) return false;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 memory{};
    memory.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    // The budget arrays are filled through this chain, indexed like memoryHeaps.
    memory.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(device, &memory);
    const VkPhysicalDeviceMemoryProperties& heaps = memory.memoryProperties;
    for (std::uint32_t i = 0; i < heaps.memoryHeapCount; ++i) {
        if ((heaps.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
            budgetBytes = budget.heapBudget[i];
            usageBytes = budget.heapUsage[i];
            return true;
        }
    }
    return false;
}

} // namespace twk::platform
