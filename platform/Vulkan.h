#pragma once
// The Vulkan layer under the GPU compute backend and adapter discovery: the
// Vulkan loader, opened on first use, owners that destroy each handle exactly
// once, and the few instance and physical device queries the callers need. It
// adds no policy; callers name the failing call in their own error texts.

// Entry points come from the loader at run time (twk::vk... below), never from
// linking with it: the loader then stays out of a run that asks for no GPU.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---- Entry points -------------------------------------------------------------
// Every Vulkan function the program calls, by its Vulkan name.
// Kept out of the layout, one name a line: clang-format's layout of it never settles.
// clang-format off
#define TWK_VULKAN_FUNCTIONS(X) \
    X(vkCreateInstance) \
    X(vkDestroyInstance) \
    X(vkEnumeratePhysicalDevices) \
    X(vkGetPhysicalDeviceProperties) \
    X(vkGetPhysicalDeviceMemoryProperties) \
    X(vkGetPhysicalDeviceMemoryProperties2) \
    X(vkGetPhysicalDeviceQueueFamilyProperties) \
    X(vkEnumerateDeviceExtensionProperties) \
    X(vkCreateDevice) \
    X(vkDestroyDevice) \
    X(vkGetDeviceQueue) \
    X(vkDeviceWaitIdle) \
    X(vkCreateBuffer) \
    X(vkDestroyBuffer) \
    X(vkGetBufferMemoryRequirements) \
    X(vkAllocateMemory) \
    X(vkFreeMemory) \
    X(vkBindBufferMemory) \
    X(vkMapMemory) \
    X(vkUnmapMemory) \
    X(vkInvalidateMappedMemoryRanges) \
    X(vkCreateCommandPool) \
    X(vkDestroyCommandPool) \
    X(vkAllocateCommandBuffers) \
    X(vkResetCommandBuffer) \
    X(vkBeginCommandBuffer) \
    X(vkEndCommandBuffer) \
    X(vkCmdBindPipeline) \
    X(vkCmdBindDescriptorSets) \
    X(vkCmdPushConstants) \
    X(vkCmdDispatch) \
    X(vkCmdPipelineBarrier) \
    X(vkCmdCopyBuffer) \
    X(vkQueueSubmit) \
    X(vkCreateFence) \
    X(vkDestroyFence) \
    X(vkResetFences) \
    X(vkWaitForFences) \
    X(vkCreateShaderModule) \
    X(vkDestroyShaderModule) \
    X(vkCreateDescriptorSetLayout) \
    X(vkDestroyDescriptorSetLayout) \
    X(vkCreateDescriptorPool) \
    X(vkDestroyDescriptorPool) \
    X(vkAllocateDescriptorSets) \
    X(vkUpdateDescriptorSets) \
    X(vkCreatePipelineLayout) \
    X(vkDestroyPipelineLayout) \
    X(vkCreateComputePipelines) \
    X(vkDestroyPipeline)
// clang-format on

// In namespace twk, so that code of the program calls them by their Vulkan names
// without ever meeting the loader's own symbols. Null until loadVulkan succeeded.
namespace twk {
#define TWK_DECLARE_VULKAN_FUNCTION(name) extern PFN_##name name;
TWK_VULKAN_FUNCTIONS(TWK_DECLARE_VULKAN_FUNCTION)
#undef TWK_DECLARE_VULKAN_FUNCTION
} // namespace twk

namespace twk::platform {

// ---- The loader ---------------------------------------------------------------

// Opens the Vulkan loader (libvulkan.so.1) once and fills every entry point above;
// later calls return the first call's answer. False when it is not installed or
// lacks one of them (no entry point is usable then). Safe on any thread.
// VulkanInstance::create calls it, so everything made from an instance may use them.
bool loadVulkan();

// ---- Owners -----------------------------------------------------------------

// Owns a VkInstance; destroys it last of everything made from it.
class VulkanInstance {
public:
    VulkanInstance() = default;
    ~VulkanInstance() { reset(); }
    VulkanInstance(VulkanInstance&& other) noexcept : handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
    VulkanInstance& operator=(VulkanInstance&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }
    VulkanInstance(const VulkanInstance&) = delete;
    VulkanInstance& operator=(const VulkanInstance&) = delete;

    VkInstance get() const { return handle_; }
    explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }
    void reset();

    // Makes an instance for apiVersion (VK_MAKE_API_VERSION form) with no layers
    // and no extensions into out, loading the Vulkan loader first (loadVulkan;
    // VK_ERROR_INITIALIZATION_FAILED without it). Returns the call's result; out
    // stays empty on failure.
    static VkResult create(std::uint32_t apiVersion, VulkanInstance& out);

private:
    VkInstance handle_ = VK_NULL_HANDLE;
};

// Owns a VkDevice; every device object must be destroyed before it.
class VulkanDevice {
public:
    VulkanDevice() = default;
    explicit VulkanDevice(VkDevice device) : handle_(device) {}
    ~VulkanDevice() { reset(); }
    VulkanDevice(VulkanDevice&& other) noexcept : handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
    VulkanDevice& operator=(VulkanDevice&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;

    VkDevice get() const { return handle_; }
    void reset();

private:
    VkDevice handle_ = VK_NULL_HANDLE;
};

// Owns one object made from a device, destroyed with the entry point *Destroy
// (vkDestroyBuffer, vkFreeMemory, ...). release() gives the handle up without
// destroying it, for objects that work still in flight on a hung device may use.
template <typename Handle, void(VKAPI_PTR** Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
class VulkanObject {
public:
    VulkanObject() = default;
    VulkanObject(VkDevice device, Handle handle) : device_(device), handle_(handle) {}
    ~VulkanObject() { reset(); }
    VulkanObject(VulkanObject&& other) noexcept
        : device_(other.device_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
    VulkanObject& operator=(VulkanObject&& other) noexcept {
        if (this != &other) {
            reset();
            device_ = other.device_;
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }
    VulkanObject(const VulkanObject&) = delete;
    VulkanObject& operator=(const VulkanObject&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }
    void reset() {
        if (handle_ != VK_NULL_HANDLE) (*Destroy)(device_, handle_, nullptr);
        handle_ = VK_NULL_HANDLE;
    }
    Handle release() { return std::exchange(handle_, VK_NULL_HANDLE); }

private:
    VkDevice device_ = VK_NULL_HANDLE;
    Handle handle_ = VK_NULL_HANDLE;
};

using VulkanBuffer = VulkanObject<VkBuffer, &vkDestroyBuffer>;
using VulkanMemory = VulkanObject<VkDeviceMemory, &vkFreeMemory>;
using VulkanCommandPool = VulkanObject<VkCommandPool, &vkDestroyCommandPool>;
using VulkanFence = VulkanObject<VkFence, &vkDestroyFence>;
using VulkanShaderModule = VulkanObject<VkShaderModule, &vkDestroyShaderModule>;
using VulkanDescriptorSetLayout = VulkanObject<VkDescriptorSetLayout, &vkDestroyDescriptorSetLayout>;
using VulkanDescriptorPool = VulkanObject<VkDescriptorPool, &vkDestroyDescriptorPool>;
using VulkanPipelineLayout = VulkanObject<VkPipelineLayout, &vkDestroyPipelineLayout>;
using VulkanPipeline = VulkanObject<VkPipeline, &vkDestroyPipeline>;

// ---- Physical devices ---------------------------------------------------------

// The instance's physical devices in the driver's order into out.
VkResult enumeratePhysicalDevices(VkInstance instance, std::vector<VkPhysicalDevice>& out);

// True when the device offers the named device extension.
bool deviceHasExtension(VkPhysicalDevice device, const char* name);

// The index of the first queue family with compute, or -1.
std::int32_t firstComputeQueueFamily(VkPhysicalDevice device);

// The first memory type allowed by typeBits whose flags hold all of wanted,
// or -1.
std::int32_t findMemoryType(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t typeBits,
                            VkMemoryPropertyFlags wanted);

// Budget and usage of the first device-local heap from VK_EXT_memory_budget.
// False when the device lacks the extension or Vulkan 1.1 (both numbers 0).
bool deviceLocalHeapBudget(VkPhysicalDevice device, std::uint64_t& budgetBytes, std::uint64_t& usageBytes);

} // namespace twk::platform
