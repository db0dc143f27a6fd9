#pragma once
// The Vulkan layer under the GPU compute backend and adapter discovery: owners
// that destroy each handle exactly once, and the few instance and physical
// device queries the callers need. It adds no policy; callers name the failing
// call in their own error texts.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace twk::platform {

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
    // and no extensions into out. Returns the call's result; out stays empty on failure.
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

// Owns one object made from a device, destroyed with Destroy (vkDestroyBuffer,
// vkFreeMemory, ...). release() gives the handle up without destroying it, for
// objects that work still in flight on a hung device may use.
template <typename Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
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
        if (handle_ != VK_NULL_HANDLE) Destroy(device_, handle_, nullptr);
        handle_ = VK_NULL_HANDLE;
    }
    Handle release() { return std::exchange(handle_, VK_NULL_HANDLE); }

private:
    VkDevice device_ = VK_NULL_HANDLE;
    Handle handle_ = VK_NULL_HANDLE;
};

using VulkanBuffer = VulkanObject<VkBuffer, vkDestroyBuffer>;
using VulkanMemory = VulkanObject<VkDeviceMemory, vkFreeMemory>;
using VulkanCommandPool = VulkanObject<VkCommandPool, vkDestroyCommandPool>;
using VulkanFence = VulkanObject<VkFence, vkDestroyFence>;
using VulkanShaderModule = VulkanObject<VkShaderModule, vkDestroyShaderModule>;
using VulkanDescriptorSetLayout = VulkanObject<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using VulkanDescriptorPool = VulkanObject<VkDescriptorPool, vkDestroyDescriptorPool>;
using VulkanPipelineLayout = VulkanObject<VkPipelineLayout, vkDestroyPipelineLayout>;
using VulkanPipeline = VulkanObject<VkPipeline, vkDestroyPipeline>;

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
