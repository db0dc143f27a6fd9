// A Vulkan layer for tests: every vkWaitForFences lets the work finish, then answers
// VK_TIMEOUT, as a wait that passed its limit on a slow machine would. A program
// run with it takes the path of a device given up as hung (what it holds is never
// freed) without a test having to wait out the real limit. It speaks the loader's
// layer interface (vulkan/vk_layer.h) and is named to the loader like any explicit
// layer: a JSON manifest in a folder of VK_LAYER_PATH, enabled by VK_INSTANCE_LAYERS.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#define TWK_LAYER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One program, one instance and one device at a time in the tests that load this layer;
// the next links are kept under a lock all the same.
std::mutex gLock;
PFN_vkGetInstanceProcAddr gNextInstanceProcAddr = nullptr;
PFN_vkGetDeviceProcAddr gNextDeviceProcAddr = nullptr;
PFN_vkWaitForFences gNextWaitForFences = nullptr;

template <typename Info>
Info* linkInfo(const void* next, VkStructureType type) {
    for (auto* item = static_cast<const VkBaseInStructure*>(next); item; item = item->pNext) {
        if (item->sType == type && reinterpret_cast<const Info*>(item)->function == VK_LAYER_LINK_INFO)
            return const_cast<Info*>(reinterpret_cast<const Info*>(item));
    }
    return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL lateWaitForFences(VkDevice device, std::uint32_t count, const VkFence* fences,
                                                 VkBool32 waitAll, std::uint64_t /*timeout*/) {
    PFN_vkWaitForFences next = nullptr;
    {
        std::lock_guard<std::mutex> lock(gLock);
        next = gNextWaitForFences;
    }
    if (!next) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = next(device, count, fences, waitAll, UINT64_MAX);
    return r == VK_SUCCESS ? VK_TIMEOUT : r;
}

VKAPI_ATTR VkResult VKAPI_CALL layerCreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* alloc,
                                                   VkInstance* instance) {
    auto* link = linkInfo<VkLayerInstanceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr nextGipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    const auto create = reinterpret_cast<PFN_vkCreateInstance>(nextGipa(VK_NULL_HANDLE, "vkCreateInstance"));
    if (!create) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = create(info, alloc, instance);
    if (r == VK_SUCCESS) {
        std::lock_guard<std::mutex> lock(gLock);
        gNextInstanceProcAddr = nextGipa;
    }
    return r;
}

VKAPI_ATTR VkResult VKAPI_CALL layerCreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                                 const VkAllocationCallbacks* alloc, VkDevice* device) {
    auto* link = linkInfo<VkLayerDeviceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr nextGipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr nextGdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    const auto create = reinterpret_cast<PFN_vkCreateDevice>(nextGipa(VK_NULL_HANDLE, "vkCreateDevice"));
    if (!create) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult r = create(physical, info, alloc, device);
    if (r == VK_SUCCESS) {
        std::lock_guard<std::mutex> lock(gLock);
        gNextDeviceProcAddr = nextGdpa;
        gNextWaitForFences = reinterpret_cast<PFN_vkWaitForFences>(nextGdpa(*device, "vkWaitForFences"));
    }
    return r;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layerGetDeviceProcAddr(VkDevice device, const char* name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layerGetInstanceProcAddr(VkInstance instance, const char* name) {
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&layerGetInstanceProcAddr);
    if (std::strcmp(name, "vkCreateInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&layerCreateInstance);
    if (std::strcmp(name, "vkCreateDevice") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&layerCreateDevice);
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&layerGetDeviceProcAddr);
    if (std::strcmp(name, "vkWaitForFences") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&lateWaitForFences);
    PFN_vkGetInstanceProcAddr next = nullptr;
    {
        std::lock_guard<std::mutex> lock(gLock);
        next = gNextInstanceProcAddr;
    }
    return next ? next(instance, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL layerGetDeviceProcAddr(VkDevice device, const char* name) {
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&layerGetDeviceProcAddr);
    if (std::strcmp(name, "vkWaitForFences") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&lateWaitForFences);
    PFN_vkGetDeviceProcAddr next = nullptr;
    {
        std::lock_guard<std::mutex> lock(gLock);
        next = gNextDeviceProcAddr;
    }
    return next ? next(device, name) : nullptr;
}

} // namespace

TWK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* negotiate) {
    if (!negotiate || negotiate->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
    if (negotiate->loaderLayerInterfaceVersion > 2) negotiate->loaderLayerInterfaceVersion = 2;
    negotiate->pfnGetInstanceProcAddr = &layerGetInstanceProcAddr;
    negotiate->pfnGetDeviceProcAddr = &layerGetDeviceProcAddr;
    negotiate->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
