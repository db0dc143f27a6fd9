// A Vulkan driver for tests: it finds no device and, the first time an
// instance is made, holds the caller until the test lets it go, so that a
// program's GPU probe takes as long as the test wants. It speaks the loader's
// driver interface (vulkan/vk_icd.h) and is named to the loader like any
// driver, through a JSON manifest in VK_DRIVER_FILES.
//
//   LATCHED_ICD_RELEASE=PATH   the first vkCreateInstance writes PATH.waiting,
//                              then waits until PATH exists, or its folder is gone
//                              (at most the tests' hang ceiling: 120 s times
//                              TWK_TEST_TIME_SCALE)

#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

struct FakeInstance {
    VK_LOADER_DATA loaderData; // the loader's dispatch pointer goes first
};

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The tests' hang ceiling (tests/support/Wait.h), read here without the test helpers:
// a driver is loaded into the program under test.
std::chrono::duration<double> hangCeiling() {
    double scale = 1.0;
    if (const char* text = std::getenv("TWK_TEST_TIME_SCALE"); text && *text) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end && *end == '\0' && value > 1.0 && value < 1000.0) scale = value;
    }
    return std::chrono::duration<double>(120.0 * scale);
}

void holdUntilReleased() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* release = std::getenv("LATCHED_ICD_RELEASE");
        if (!release || !*release) return;
        const std::string path(release);
        const std::string::size_type slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (std::FILE* f = std::fopen((path + ".waiting").c_str(), "w")) std::fclose(f);
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(hangCeiling());
        while (!exists(path) && exists(folder) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
}

VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceExtensionProperties(const char*, uint32_t* count,
                                                                    VkExtensionProperties*) {
    *count = 0;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*,
                                              VkInstance* instance) {
    holdUntilReleased();
    auto* fake = new (std::nothrow) FakeInstance;
    if (!fake) return VK_ERROR_OUT_OF_HOST_MEMORY;
    set_loader_magic_value(fake);
    *instance = reinterpret_cast<VkInstance>(fake);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance instance, const VkAllocationCallbacks*) {
    delete reinterpret_cast<FakeInstance*>(instance);
}

VKAPI_ATTR VkResult VKAPI_CALL enumeratePhysicalDevices(VkInstance, uint32_t* count, VkPhysicalDevice*) {
    *count = 0;
    return VK_SUCCESS;
}

// The loader looks up the core functions on devices when it makes an
// instance; with no device none of them is ever called.
VKAPI_ATTR void VKAPI_CALL neverCalled() { std::abort(); }

constexpr const char* kDeviceFunctions[] = {
    "vkGetPhysicalDeviceFeatures",
    "vkGetPhysicalDeviceFormatProperties",
    "vkGetPhysicalDeviceImageFormatProperties",
    "vkGetPhysicalDeviceProperties",
    "vkGetPhysicalDeviceQueueFamilyProperties",
    "vkGetPhysicalDeviceMemoryProperties",
    "vkGetDeviceProcAddr",
    "vkCreateDevice",
    "vkEnumerateDeviceExtensionProperties",
    "vkEnumerateDeviceLayerProperties",
    "vkGetPhysicalDeviceSparseImageFormatProperties",
};

} // namespace

extern "C" {

VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
    if (*version > 5) *version = 5;
    return VK_SUCCESS;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance, const char* name) {
    if (std::strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(enumerateInstanceExtensionProperties);
    if (std::strcmp(name, "vkCreateInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(createInstance);
    if (std::strcmp(name, "vkDestroyInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(destroyInstance);
    if (std::strcmp(name, "vkEnumeratePhysicalDevices") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(enumeratePhysicalDevices);
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(vk_icdGetInstanceProcAddr);
    for (const char* device : kDeviceFunctions)
        if (std::strcmp(name, device) == 0) return reinterpret_cast<PFN_vkVoidFunction>(neverCalled);
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetPhysicalDeviceProcAddr(VkInstance, const char*) { return nullptr; }

} // extern "C"
