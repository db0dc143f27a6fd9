// The dx12 backend runs on Vulkan compute: the backend id "dx12" and the file's
// name stay because settings, options and scripts name the backend so; inside,
// everything is named after the Vulkan object it is.
//
// Index of this file
//   Dx12Ctx            one device, queue, command buffer, fence, and a pipeline with
//                      its layouts for each shader (textureShaderSpirv, normalShaderSpirv)
//   renderBand         texture rows of one band: dispatch, copy to host memory, read back
//   textureRows        the rows in bands of at most kBandBytes (setDx12BandBytes in tests)
//   normalJob          the normal map: upload, dispatch, read back, in one submission
//   runDx12Job         one job at a time; a lost device is rebuilt once and counted
// The CPU is the reference: textureRowsCpu and normalMapFromHeight (core/Texture.cpp)
// give the bytes every job must match.
//   After a change: tests/core/Dx12BackendTest.cpp on lavapipe (TexturesAndNormalMapsMatchTheCpu,
//   BandsSplitTheTextureUnderTheBudget, LostContextIsRebuiltOnceAndCounted, ...).

#include "core/compute/Dx12Backend.h"

#include "core/Mesh.h"
#include "core/TextUtil.h"
#include "core/Texture.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/Dx12BackendInternal.h"
#include "core/compute/Dx12ShaderCode.h"
#include "core/compute/GpuAdapters.h"
#include "core/compute/VramBudget.h"
#include "platform/Vulkan.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace twk {

namespace {

// At four bytes a pixel a row 4096 wide takes 16384 bytes, so a band holds 8192 such rows. The
// value, 2^27, is also the smallest maxStorageBufferRange that Vulkan allows a device to report;
// renderBand makes no check of its own against that limit, so a larger value here would need one.
constexpr std::uint64_t kBandBytes = 134217728; // 128 MiB of pixels per band
// vkWaitForFences takes nanoseconds. 60 s is 60000000000, which does not fit in 32 bits, hence the
// ull factors.
constexpr std::uint64_t kFenceTimeoutNs = 60ull * 1000ull * 1000ull * 1000ull;
constexpr std::uint64_t kMiB = 1048576;

// Zero means no override. Both overrides are atomic because their setters do not take the
// backend's mutex.
std::atomic<std::uint64_t> gBandBytesOverride{0};
std::atomic<std::uint64_t> gFenceTimeoutOverride{0};

// What is given up on a hung device (buffers, their memory, the context) is never
// destroyed, since the device may still use it. It is kept here for the program's
// life, so that it stays reachable: a leak checker at exit sees memory held on
// purpose, not memory lost.
void keepForever(const void* object) {
    static std::mutex mutex;
    // Allocated with new and never deleted: destroyContextAtExit can reach this list while the
    // program's statics are being torn down, and the list must outlive that.
    static auto* kept = new std::vector<const void*>;
    const std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(object);
}

// Where a buffer's memory lives: on the device, or visible to the host for writing
// (coherent) or for reading back (cached where the driver has it).
enum class MemoryUse { DeviceLocal, HostWrite, HostRead };

// One buffer bound to a memory allocation of its own.
// Memory is declared first so the buffer is destroyed before its memory.
struct GpuBuffer {
    platform::VulkanMemory memory;
    platform::VulkanBuffer buffer;
    // The size asked for, not the possibly larger size allocated. Copies and host reads use this
    // one.
    VkDeviceSize size = 0;
    // False when the memory type found lacks the coherent flag; readBack must then invalidate the
    // mapping before it reads.
    bool coherent = true;

    // Work on a hung device may still touch the buffer: give it up, never free it.
    void abandon() {
        // Once both handles are released, the destructors of the two wrappers have nothing left to
        // free.
        keepForever(buffer.release());
        keepForever(memory.release());
    }
};

// Copied byte for byte into the texture shader's push constants, so order and types of the fields
// must match the shader's block. renderBand fills it by position: a swapped pair of integers would
// still compile.
struct TextureConstants {
    noise::Palette palette;
    std::int32_t n;
    std::uint32_t seed;
    // First row of the band, counted from the top of the whole texture, not from the start of the
    // request.
    std::int32_t y0;
    std::int32_t rows;
};
// The four fields after the palette take 16 bytes, which leaves 36 for the palette. A palette that
// grows, or padding, stops the build here instead of shifting what the shader reads. Vulkan
// guarantees room for 128 bytes of push constants.
static_assert(sizeof(TextureConstants) == 52, "13 push-constant words");

// Push constants of the normal shader, with the same rule: the layout here and in the shader
// change together.
struct NormalConstants {
    std::int32_t w;
    std::int32_t h;
    float strength;
};
static_assert(sizeof(NormalConstants) == 12, "3 push-constant words");

// Number of 16-wide groups that cover count items, rounded up: 16 gives 1, 17 gives 2, and 1000
// gives 63, which is 1008 invocations. The last group can thus reach past the edge of the image.
// The 16 must equal the group size declared in both shaders.
std::uint32_t groupsFor(std::int32_t count) { return static_cast<std::uint32_t>((count + 15) / 16); }

} // namespace

// Owns what a job needs on one device. Members are destroyed in reverse order of declaration, so
// pipelines, layouts and pools go before the device, and the device before the instance; keep that
// order when adding a member. A create that fails half way leaves a partly filled object, which
// the destructor can still take down.
struct Dx12Ctx {
    platform::VulkanInstance instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
    // Read from the device's limits in create. normalJob refuses an image above it, because a
    // normal map is not split into bands.
    std::uint64_t maxStorageBufferRange = 0;
    platform::VulkanDevice device;
    VkQueue queue = VK_NULL_HANDLE;
    platform::VulkanCommandPool pool;
    VkCommandBuffer commands = VK_NULL_HANDLE; // freed with the pool
    platform::VulkanFence fence;
    platform::VulkanDescriptorSetLayout setLayoutTexture;
    platform::VulkanDescriptorSetLayout setLayoutNormal;
    platform::VulkanPipelineLayout pipelineLayoutTexture;
    platform::VulkanPipelineLayout pipelineLayoutNormal;
    platform::VulkanDescriptorPool descriptorPool;
    VkDescriptorSet setTexture = VK_NULL_HANDLE; // freed with the descriptor pool
    VkDescriptorSet setNormal = VK_NULL_HANDLE;
    platform::VulkanPipeline pipelineTexture;
    platform::VulkanPipeline pipelineNormal;
    // Set by fail on device loss, by submitAndWait on a timeout, and by markDx12ContextLost.
    // runDx12Job reads it to decide between giving up and rebuilding.
    bool lost = false;
    bool hung = false; // a wait timed out: work may still run, so nothing may be destroyed
    std::string name;

    Dx12Ctx() = default;
    Dx12Ctx(const Dx12Ctx&) = delete;
    Dx12Ctx& operator=(const Dx12Ctx&) = delete;
    ~Dx12Ctx() {
        // The handle is null when create failed before the device existed. Otherwise the wait
        // makes sure no work is using the members about to be destroyed. On a hung device it might
        // never return, which is why dropContext does not let a hung context get here.
        if (device.get() != VK_NULL_HANDLE) vkDeviceWaitIdle(device.get());
    }

    // Turns a Vulkan result into an error text and returns false, so callers can write return
    // fail(...). Device loss alone marks the context lost; after other results the context stays
    // in use and runDx12Job does not retry.
    bool fail(const char* call, VkResult r, std::string& error) {
        if (r == VK_ERROR_DEVICE_LOST) {
            // Vulkan has no removed-reason query; device loss is the result itself.
            lost = true;
            error = "GPU device removed (VkResult " + std::to_string(static_cast<int>(r)) + ")";
        } else {
            error = std::string(call) + " failed (VkResult " + std::to_string(static_cast<int>(r)) + ")";
        }
        return false;
    }

    bool create(std::int32_t adapter, std::string& error);
    bool createLayouts(std::uint32_t constantBytes, bool withInput, platform::VulkanDescriptorSetLayout& setLayout,
                       platform::VulkanPipelineLayout& layout, std::string& error);
    bool createPipeline(SpirvCode code, VkPipelineLayout layout, platform::VulkanPipeline& out, std::string& error);
    bool createBuffer(MemoryUse use, VkDeviceSize size, VkBufferUsageFlags usage, GpuBuffer& out, std::string& error);
    bool beginCommands(std::string& error);
    bool submitAndWait(std::string& error);
    bool readBack(const GpuBuffer& buffer, std::uint8_t* dest, std::string& error);
    bool upload(const GpuBuffer& buffer, const std::uint8_t* source, std::string& error);
};

namespace {

// Orders two steps in the command buffer: writes of kind `from` in fromStage are finished and
// visible before accesses of kind `to` in toStage begin. It covers the whole buffer.
void barrier(VkCommandBuffer commands, const GpuBuffer& buffer, VkAccessFlags from, VkAccessFlags to,
             VkPipelineStageFlags fromStage, VkPipelineStageFlags toStage) {
    VkBufferMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    b.srcAccessMask = from;
    b.dstAccessMask = to;
    // One queue does all the work, so no ownership moves between queue families.
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.buffer = buffer.buffer.get();
    b.offset = 0;
    b.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commands, fromStage, toStage, 0, 0, nullptr, 1, &b, 0, nullptr);
}

// Both offsets stay zero and the length is the source's, so the target must be at least as large.
// The callers create both buffers with the same size.
void copyWhole(VkCommandBuffer commands, const GpuBuffer& from, const GpuBuffer& to) {
    VkBufferCopy region{};
    region.size = from.size;
    vkCmdCopyBuffer(commands, from.buffer.get(), to.buffer.get(), 1, &region);
}

// Points one binding of the set at the whole buffer. It has to run before the set is bound in the
// command buffer, since changing a bound set invalidates the recording. The set keeps the handle
// after the job's buffer is gone, until the next job writes a new one.
void bindStorage(VkDevice device, VkDescriptorSet set, std::uint32_t binding, const GpuBuffer& buffer) {
    VkDescriptorBufferInfo info{};
    info.buffer = buffer.buffer.get();
    info.offset = 0;
    info.range = VK_WHOLE_SIZE;
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &info;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

} // namespace

// Builds the context in order of dependency: instance, device, queue, command buffer, fence,
// layouts, sets, pipelines. Each raw handle goes into its wrapper as soon as it exists, so an
// early return leaks nothing. The caller throws the context away when this returns false.
bool Dx12Ctx::create(std::int32_t adapter, std::string& error) {
    VkResult r = platform::VulkanInstance::create(VK_API_VERSION_1_1, instance);
    if (r != VK_SUCCESS) return fail("vkCreateInstance", r, error);
    std::vector<VkPhysicalDevice> devices;
    r = platform::enumeratePhysicalDevices(instance.get(), devices);
    if (r != VK_SUCCESS) return fail("vkEnumeratePhysicalDevices", r, error);
    // adapter is a position in Vulkan's own list of devices. A negative number means the default
    // only to startDx12, which resolves it first; here it is an error.
    if (adapter < 0 || static_cast<std::size_t>(adapter) >= devices.size()) {
        error = "adapter " + std::to_string(adapter) + " not found";
        return false;
    }
    physical = devices[static_cast<std::size_t>(adapter)];
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(physical, &props);
    name = wideToAscii(utf8ToWide(props.deviceName).c_str());
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);
    maxStorageBufferRange = props.limits.maxStorageBufferRange;

    const std::int32_t family = platform::firstComputeQueueFamily(physical);
    // Asking the instance for 1.1 does not raise what a device supports, so the device's own
    // version is checked too. A negative family means that no queue family can run compute.
    if (props.apiVersion < VK_API_VERSION_1_1 || family < 0) {
        error = name + " does not support Vulkan compute";
        return false;
    }
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = static_cast<std::uint32_t>(family);
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    VkDevice rawDevice = VK_NULL_HANDLE;
    r = vkCreateDevice(physical, &deviceInfo, nullptr, &rawDevice);
    if (r != VK_SUCCESS) return fail("vkCreateDevice", r, error);
    device = platform::VulkanDevice(rawDevice);
    const VkDevice dev = device.get();
    vkGetDeviceQueue(dev, static_cast<std::uint32_t>(family), 0, &queue);

    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // beginCommands resets the one command buffer by itself, which Vulkan permits only for pools
    // created with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = static_cast<std::uint32_t>(family);
    VkCommandPool rawPool = VK_NULL_HANDLE;
    r = vkCreateCommandPool(dev, &poolInfo, nullptr, &rawPool);
    if (r != VK_SUCCESS) return fail("vkCreateCommandPool", r, error);
    pool = platform::VulkanCommandPool(dev, rawPool);

    VkCommandBufferAllocateInfo commandsInfo{};
    commandsInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    commandsInfo.commandPool = pool.get();
    commandsInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandsInfo.commandBufferCount = 1;
    r = vkAllocateCommandBuffers(dev, &commandsInfo, &commands);
    if (r != VK_SUCCESS) return fail("vkAllocateCommandBuffers", r, error);

    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence rawFence = VK_NULL_HANDLE;
    r = vkCreateFence(dev, &fenceInfo, nullptr, &rawFence);
    if (r != VK_SUCCESS) return fail("vkCreateFence", r, error);
    fence = platform::VulkanFence(dev, rawFence);

    // The constant sizes and the input flag must agree with the shader each layout is used for:
    // the texture shader has one output buffer, the normal shader an input and an output.
    if (!createLayouts(sizeof(TextureConstants), false, setLayoutTexture, pipelineLayoutTexture, error)) return false;
    if (!createLayouts(sizeof(NormalConstants), true, setLayoutNormal, pipelineLayoutNormal, error)) return false;

    // One set per shader, rewritten before each dispatch: jobs run one at a time
    // and wait for the device, so no set is ever in use while it is updated.
    VkDescriptorPoolSize poolSize{};
    poolSize.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // One storage buffer for the texture set and two for the normal set. A binding added in
    // createLayouts has to be counted here, or the allocation of the sets can fail.
    poolSize.descriptorCount = 3;
    VkDescriptorPoolCreateInfo descPoolInfo{};
    descPoolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    descPoolInfo.maxSets = 2;
    descPoolInfo.poolSizeCount = 1;
    descPoolInfo.pPoolSizes = &poolSize;
    VkDescriptorPool rawDescPool = VK_NULL_HANDLE;
    r = vkCreateDescriptorPool(dev, &descPoolInfo, nullptr, &rawDescPool);
    if (r != VK_SUCCESS) return fail("vkCreateDescriptorPool", r, error);
    descriptorPool = platform::VulkanDescriptorPool(dev, rawDescPool);
    // Sets come back in the order of their layouts, so index 0 is the texture set and index 1 the
    // normal set.
    const VkDescriptorSetLayout layouts[2] = {setLayoutTexture.get(), setLayoutNormal.get()};
    VkDescriptorSet sets[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    VkDescriptorSetAllocateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    setInfo.descriptorPool = descriptorPool.get();
    setInfo.descriptorSetCount = 2;
    setInfo.pSetLayouts = layouts;
    r = vkAllocateDescriptorSets(dev, &setInfo, sets);
    if (r != VK_SUCCESS) return fail("vkAllocateDescriptorSets", r, error);
    setTexture = sets[0];
    setNormal = sets[1];

    if (!createPipeline(textureShaderSpirv(), pipelineLayoutTexture.get(), pipelineTexture, error)) return false;
    if (!createPipeline(normalShaderSpirv(), pipelineLayoutNormal.get(), pipelineNormal, error)) return false;
    return true;
}

// Makes the descriptor set layout, with one or two storage buffers, and a pipeline layout that
// adds a single push-constant range from offset 0. constantBytes must be a multiple of 4, as
// Vulkan requires; 52 and 12 both are.
bool Dx12Ctx::createLayouts(std::uint32_t constantBytes, bool withInput, platform::VulkanDescriptorSetLayout& setLayout,
                            platform::VulkanPipelineLayout& layout, std::string& error) {
    // The input buffer (when present) is binding 0 and the output buffer follows it.
    VkDescriptorSetLayoutBinding bindings[2]{};
    const std::uint32_t count = withInput ? 2 : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = count;
    setInfo.pBindings = bindings;
    VkDescriptorSetLayout rawSet = VK_NULL_HANDLE;
    VkResult r = vkCreateDescriptorSetLayout(device.get(), &setInfo, nullptr, &rawSet);
    if (r != VK_SUCCESS) return fail("vkCreateDescriptorSetLayout", r, error);
    setLayout = platform::VulkanDescriptorSetLayout(device.get(), rawSet);

    VkPushConstantRange range{};
    range.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    range.offset = 0;
    range.size = constantBytes;
    const VkDescriptorSetLayout setHandle = setLayout.get();
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = 1;
    info.pSetLayouts = &setHandle;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &range;
    VkPipelineLayout rawLayout = VK_NULL_HANDLE;
    r = vkCreatePipelineLayout(device.get(), &info, nullptr, &rawLayout);
    if (r != VK_SUCCESS) return fail("vkCreatePipelineLayout", r, error);
    layout = platform::VulkanPipelineLayout(device.get(), rawLayout);
    return true;
}

// Builds a compute pipeline from SPIR-V whose entry point is called main. The layout must be the
// one made for that shader.
bool Dx12Ctx::createPipeline(SpirvCode code, VkPipelineLayout layout, platform::VulkanPipeline& out,
                             std::string& error) {
    VkShaderModuleCreateInfo moduleInfo{};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // count is in 32-bit words, while Vulkan wants bytes.
    moduleInfo.codeSize = code.count * sizeof(std::uint32_t);
    moduleInfo.pCode = code.words;
    VkShaderModule rawModule = VK_NULL_HANDLE;
    VkResult r = vkCreateShaderModule(device.get(), &moduleInfo, nullptr, &rawModule);
    if (r != VK_SUCCESS) return fail("vkCreateShaderModule", r, error);
    // The module is needed only until the pipeline exists, so this local wrapper destroys it on
    // success and failure alike.
    const platform::VulkanShaderModule module(device.get(), rawModule);

    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module.get();
    info.stage.pName = "main";
    info.layout = layout;
    VkPipeline rawPipeline = VK_NULL_HANDLE;
    r = vkCreateComputePipelines(device.get(), VK_NULL_HANDLE, 1, &info, nullptr, &rawPipeline);
    if (r != VK_SUCCESS) return fail("vkCreateComputePipelines", r, error);
    out = platform::VulkanPipeline(device.get(), rawPipeline);
    return true;
}

// Creates a buffer, picks a memory type for its use, allocates and binds. out is written only
// after each step has worked; on failure the local wrappers free what was made and out keeps its
// old content.
bool Dx12Ctx::createBuffer(MemoryUse use, VkDeviceSize size, VkBufferUsageFlags usage, GpuBuffer& out,
                           std::string& error) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer rawBuffer = VK_NULL_HANDLE;
    VkResult r = vkCreateBuffer(device.get(), &info, nullptr, &rawBuffer);
    if (r != VK_SUCCESS) return fail("vkCreateBuffer", r, error);
    platform::VulkanBuffer buffer(device.get(), rawBuffer);

    // The driver may want more bytes than the buffer's size, and allows only the memory types in
    // memoryTypeBits. The allocation below follows both.
    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(device.get(), rawBuffer, &needs);
    std::int32_t type = -1;
    switch (use) {
    case MemoryUse::DeviceLocal:
        type = platform::findMemoryType(memory, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        // Asking for no property accepts any type the buffer allows: device-local memory is
        // preferred for speed, not needed for correct results.
        if (type < 0) type = platform::findMemoryType(memory, needs.memoryTypeBits, 0);
        break;
    case MemoryUse::HostWrite:
        // There is no second choice here because upload does not flush after writing and so
        // depends on coherent memory. Vulkan guarantees that a type both visible and coherent
        // exists.
        type = platform::findMemoryType(memory, needs.memoryTypeBits,
                                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        break;
    case MemoryUse::HostRead:
        // Reading uncached memory from the CPU is slow, so cached memory comes first. Such a type
        // may lack coherence, which is recorded in out.coherent for readBack.
        type = platform::findMemoryType(memory, needs.memoryTypeBits,
                                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
        if (type < 0) {
            type = platform::findMemoryType(memory, needs.memoryTypeBits,
                                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        }
        break;
    }
    if (type < 0) {
        error = "no GPU memory type for this buffer";
        return false;
    }
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = static_cast<std::uint32_t>(type);
    VkDeviceMemory rawMemory = VK_NULL_HANDLE;
    r = vkAllocateMemory(device.get(), &alloc, nullptr, &rawMemory);
    // Running out of memory gets its own wording, for example "out of GPU memory
    // (vkAllocateMemory) failed (VkResult -2)". It does not mark the context lost, so the job
    // fails without a rebuild.
    if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY) {
        return fail("out of GPU memory (vkAllocateMemory)", r, error);
    }
    if (r != VK_SUCCESS) return fail("vkAllocateMemory", r, error);
    platform::VulkanMemory mem(device.get(), rawMemory);
    r = vkBindBufferMemory(device.get(), rawBuffer, rawMemory, 0);
    if (r != VK_SUCCESS) return fail("vkBindBufferMemory", r, error);

    out.memory = std::move(mem);
    out.buffer = std::move(buffer);
    out.size = size;
    // Taken from the type actually chosen, since the cached request does not ask for coherence but
    // may still get it.
    out.coherent = (memory.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    return true;
}

// Starts a new recording in the context's single command buffer. The previous submission must have
// finished; submitAndWait sees to that, and after a timeout the context is dropped instead of used
// again.
bool Dx12Ctx::beginCommands(std::string& error) {
    VkResult r = vkResetCommandBuffer(commands, 0);
    if (r != VK_SUCCESS) return fail("vkResetCommandBuffer", r, error);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    r = vkBeginCommandBuffer(commands, &begin);
    if (r != VK_SUCCESS) return fail("vkBeginCommandBuffer", r, error);
    return true;
}

// Ends the recording, submits it and blocks until the device is done. Only after it returns true
// may the host read a readback buffer or free the job's buffers in the normal way.
bool Dx12Ctx::submitAndWait(std::string& error) {
    VkResult r = vkEndCommandBuffer(commands);
    if (r != VK_SUCCESS) return fail("vkEndCommandBuffer", r, error);
    const VkFence f = fence.get();
    // The fence is still signalled from the previous submission. Without the reset, the wait below
    // could return before the new work has run.
    r = vkResetFences(device.get(), 1, &f);
    if (r != VK_SUCCESS) return fail("vkResetFences", r, error);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    r = vkQueueSubmit(queue, 1, &submit, f);
    if (r != VK_SUCCESS) return fail("vkQueueSubmit", r, error);
    const std::uint64_t timeout = gFenceTimeoutOverride.load();
    r = vkWaitForFences(device.get(), 1, &f, VK_TRUE, timeout != 0 ? timeout : kFenceTimeoutNs);
    // VK_TIMEOUT is a status and not an error code, and it says nothing about whether the work
    // will still finish. Both flags are needed: lost makes runDx12Job replace the context, hung
    // keeps it and its buffers from being destroyed.
    if (r == VK_TIMEOUT) {
        lost = true;
        hung = true;
        error = "GPU did not finish within 60 s (device hung)";
        return false;
    }
    if (r != VK_SUCCESS) return fail("vkWaitForFences", r, error);
    return true;
}

// Copies the whole buffer to dest, which must have room for buffer.size bytes. The commands must
// have ended with a barrier to host reads and must have completed.
bool Dx12Ctx::readBack(const GpuBuffer& buffer, std::uint8_t* dest, std::string& error) {
    void* mapped = nullptr;
    VkResult r = vkMapMemory(device.get(), buffer.memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped);
    if (r != VK_SUCCESS) return fail("vkMapMemory", r, error);
    // Without coherence the CPU's cache may hold old bytes for this memory; invalidating makes the
    // device's writes visible to the memcpy.
    if (!buffer.coherent) {
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = buffer.memory.get();
        range.offset = 0;
        range.size = VK_WHOLE_SIZE;
        r = vkInvalidateMappedMemoryRanges(device.get(), 1, &range);
        if (r != VK_SUCCESS) {
            vkUnmapMemory(device.get(), buffer.memory.get());
            return fail("vkInvalidateMappedMemoryRanges", r, error);
        }
    }
    std::memcpy(dest, mapped, static_cast<std::size_t>(buffer.size));
    vkUnmapMemory(device.get(), buffer.memory.get());
    return true;
}

// Fills the buffer from source, which must hold at least buffer.size bytes. Call it before the
// submission that reads the buffer: submitting makes earlier host writes visible to the device, so
// no barrier is recorded for them.
bool Dx12Ctx::upload(const GpuBuffer& buffer, const std::uint8_t* source, std::string& error) {
    void* mapped = nullptr;
    const VkResult r = vkMapMemory(device.get(), buffer.memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped);
    if (r != VK_SUCCESS) return fail("vkMapMemory", r, error);
    std::memcpy(mapped, source, static_cast<std::size_t>(buffer.size)); // upload memory is coherent
    vkUnmapMemory(device.get(), buffer.memory.get());
    return true;
}

namespace {

// Process-wide state, all written under its mutex. The adapter and the
// recovery count are also read without it, so that a window showing them
// never waits for a running job. The state itself is never
// destroyed; its context is destroyed by an exit handler registered after the
// first context exists, so it runs before the driver's libraries (loaded with
// that context) are finalised.
struct BackendState {
    std::mutex mutex;
    // Null until a context is first built, and again after a loss. runDx12Job builds one when it
    // finds none.
    std::unique_ptr<Dx12Ctx> ctx;
    // Stays -1 until a start succeeds, and runDx12Job refuses to work while it is negative.
    std::atomic<std::int32_t> adapter{-1};
    bool recovering = false; // a lost context was dropped and not yet rebuilt
    // Counts contexts rebuilt after a loss, not first builds and not restarts on another adapter.
    std::atomic<std::uint64_t> recoveries{0};
};

BackendState& state() {
    static BackendState* s = new BackendState;
    return *s;
}

// The caller holds the mutex. A hung context is released first, so the reset below finds nothing
// to destroy; any other context is destroyed here, after its device has gone idle.
void dropContext(BackendState& s) {
    if (s.ctx && s.ctx->hung) {
        keepForever(s.ctx.release()); // the device may still be running our commands
    }
    s.ctx.reset();
}

void destroyContextAtExit() {
    BackendState& s = state();
    // A job still running on another thread holds this mutex, so exit waits for it to end before
    // the context goes.
    std::lock_guard<std::mutex> lock(s.mutex);
    dropContext(s);
}

// Called with a context installed (so the driver is loaded), under the mutex.
void installContext(BackendState& s, std::unique_ptr<Dx12Ctx> ctx) {
    s.ctx = std::move(ctx);
    static std::once_flag registered;
    // Contexts may be installed many times in one run, but the handler is registered once: it
    // drops whichever context is current at exit.
    std::call_once(registered, [] { std::atexit(destroyContextAtExit); });
}

std::uint64_t bandBytes() {
    const std::uint64_t o = gBandBytesOverride.load();
    return o != 0 ? o : kBandBytes;
}

// Renders r rows starting at row a and writes them into their place in image. Nothing is written
// to image before the final read, so a band that fails leaves its own rows as they were.
bool renderBand(Dx12Ctx& ctx, const noise::Palette& palette, const TextureParams& params, Image& image, std::int32_t a,
                std::int32_t r, std::string& error) {
    const std::int32_t n = params.resolution;
    const std::uint64_t bytes = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(r) * 4u;
    if (!reserveVram(bytes, error)) return false;
    // Counts the device-local buffer but not the host-side one. It needs a name to live to the end
    // of the function, and it stands before the buffers so that it ends after they are freed.
    const VramReservation reservation(bytes);

    GpuBuffer out;
    GpuBuffer readback;
    if (!ctx.createBuffer(MemoryUse::DeviceLocal, bytes,
                          VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, out, error)) {
        return false;
    }
    if (!ctx.createBuffer(MemoryUse::HostRead, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, readback, error)) return false;
    if (!ctx.beginCommands(error)) return false;

    TextureConstants constants{palette, n, params.seed, a, r};
    bindStorage(ctx.device.get(), ctx.setTexture, 0, out);
    vkCmdBindPipeline(ctx.commands, VK_PIPELINE_BIND_POINT_COMPUTE, ctx.pipelineTexture.get());
    vkCmdBindDescriptorSets(ctx.commands, VK_PIPELINE_BIND_POINT_COMPUTE, ctx.pipelineLayoutTexture.get(), 0, 1,
                            &ctx.setTexture, 0, nullptr);
    vkCmdPushConstants(ctx.commands, ctx.pipelineLayoutTexture.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof constants,
                       &constants);
    // Columns times rows of this band: a width of 1000 and 100 rows give 63 by 7 groups.
    vkCmdDispatch(ctx.commands, groupsFor(n), groupsFor(r), 1);
    // Without this the copy could start before the shader has written its pixels.
    barrier(ctx.commands, out, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    copyWhole(ctx.commands, out, readback);
    // Waiting for the fence does not by itself make the copied bytes visible to the host; this
    // barrier does.
    barrier(ctx.commands, readback, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT);
    if (!ctx.submitAndWait(error)) {
        // Returning would free both buffers while the device may still write to them, so after a
        // timeout they are given up first. After other failures the destructors free them.
        if (ctx.hung) {
            out.abandon();
            readback.abandon();
        }
        return false;
    }
    // a counts from the top of the texture, so image must hold the rows from 0 on, not just the
    // requested ones. For a = 8192 and n = 4096 the offset is 134217728 bytes.
    const std::size_t offset = static_cast<std::size_t>(a) * static_cast<std::size_t>(n) * 4u;
    return ctx.readBack(readback, image.pixels.data() + offset, error);
}

// Renders the rows from y0 up to but not including y1. A valid request with no rows succeeds
// without touching the device, even when the backend has not been started.
bool textureRows(const TextureParams& params, Image& image, std::int32_t y0, std::int32_t y1, std::string& error) {
    noise::Palette palette;
    const std::int32_t n = params.resolution;
    if (!textureRowsRequestValid(params, image, y0, y1, palette)) {
        error = "invalid texture params";
        return false;
    }
    const std::int32_t rows = y1 - y0;
    if (rows < 1) return true;
    // Used as a divisor below, so a resolution of zero must not get this far.
    const std::uint64_t perRow = static_cast<std::uint64_t>(n) * 4u;
    // Whole rows that fit the budget, at least 1 and at most what is left to render. For a width
    // of 16384 a row is 65536 bytes and a band 2048 rows; a budget smaller than one row still
    // gives 1. The clamp needs rows to be at least 1, which the early return ensures.
    const std::int32_t band =
        static_cast<std::int32_t>(std::clamp<std::uint64_t>(bandBytes() / perRow, 1, static_cast<std::uint64_t>(rows)));
    // The bands share one job, so a device lost in a later band makes the job start over from y0.
    // Rows already written are then simply written again.
    return runDx12Job(
        [&](Dx12Ctx& ctx, std::string& err) {
            // The last band takes the remainder: 5000 rows with a band of 2048 run as 2048, 2048
            // and 904.
            for (std::int32_t a = y0; a < y1; a += band) {
                if (!renderBand(ctx, palette, params, image, a, std::min(band, y1 - a), err)) return false;
            }
            return true;
        },
        error);
}

// Runs the whole map in one submission: host upload, copy to input, shader, copy to readback, host
// read. result must already have as many bytes as source, because readBack writes that many.
bool normalJob(Dx12Ctx& ctx, const Image& source, float strength, Image& result, std::string& error) {
    const std::uint64_t bytes = source.pixels.size();
    // Nothing is split here, so an image of 268435456 bytes on a device with the smallest
    // permitted limit fails with "256 MB, limit 128 MB" in the message.
    if (bytes > ctx.maxStorageBufferRange) {
        error = "image too large for one GPU buffer (" + std::to_string(bytes / kMiB) + " MB, limit " +
                std::to_string(ctx.maxStorageBufferRange / kMiB) + " MB)";
        return false;
    }
    // Twice the image, for the input and output buffers on the device. The upload and readback
    // buffers are not counted.
    if (!reserveVram(2 * bytes, error)) return false;
    const VramReservation reservation(2 * bytes);

    GpuBuffer upload;
    GpuBuffer input;
    GpuBuffer output;
    GpuBuffer readback;
    if (!ctx.createBuffer(MemoryUse::HostWrite, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, upload, error)) return false;
    if (!ctx.upload(upload, source.pixels.data(), error)) return false;
    if (!ctx.createBuffer(MemoryUse::DeviceLocal, bytes,
                          VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, input, error)) {
        return false;
    }
    if (!ctx.createBuffer(MemoryUse::DeviceLocal, bytes,
                          VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, output, error)) {
        return false;
    }
    if (!ctx.createBuffer(MemoryUse::HostRead, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, readback, error)) return false;
    if (!ctx.beginCommands(error)) return false;

    copyWhole(ctx.commands, upload, input);
    // The shader must not read the input before the copy into it has finished.
    barrier(ctx.commands, input, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    const NormalConstants constants{source.width, source.height, strength};
    bindStorage(ctx.device.get(), ctx.setNormal, 0, input);
    bindStorage(ctx.device.get(), ctx.setNormal, 1, output);
    vkCmdBindPipeline(ctx.commands, VK_PIPELINE_BIND_POINT_COMPUTE, ctx.pipelineNormal.get());
    vkCmdBindDescriptorSets(ctx.commands, VK_PIPELINE_BIND_POINT_COMPUTE, ctx.pipelineLayoutNormal.get(), 0, 1,
                            &ctx.setNormal, 0, nullptr);
    vkCmdPushConstants(ctx.commands, ctx.pipelineLayoutNormal.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof constants,
                       &constants);
    vkCmdDispatch(ctx.commands, groupsFor(source.width), groupsFor(source.height), 1);
    barrier(ctx.commands, output, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    copyWhole(ctx.commands, output, readback);
    barrier(ctx.commands, readback, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT);
    if (!ctx.submitAndWait(error)) {
        // The same rule as in renderBand, for four buffers. One added to this function has to be
        // abandoned here as well.
        if (ctx.hung) {
            upload.abandon();
            input.abandon();
            output.abandon();
            readback.abandon();
        }
        return false;
    }
    return ctx.readBack(readback, result.pixels.data(), error);
}

// Works into a local image and moves it to out at the end. A failure therefore leaves out
// unchanged, and source and out may be the same image.
bool normalMap(const Image& source, float strength, Image& out, std::string& error) {
    if (!normalMapSourceValid(source, error)) return false;
    Image result;
    result.width = source.width;
    result.height = source.height;
    // Sized before the job starts, since readBack copies into this memory directly.
    result.pixels.resize(source.pixels.size());
    const bool ok = runDx12Job(
        [&](Dx12Ctx& ctx, std::string& err) { return normalJob(ctx, source, strength, result, err); }, error);
    if (!ok) return false;
    out = std::move(result);
    return true;
}

} // namespace

// Holds the mutex through the job and a possible rebuild, so jobs from several threads run one
// after another. A job must not call this function itself, as the mutex is not recursive, and must
// be able to run twice from the start. error counts only when the result is false: a retry that
// succeeds leaves the first attempt's text in it.
bool runDx12Job(const Dx12Job& job, std::string& error) {
    BackendState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.adapter < 0) {
        error = "DX12 backend is not initialised";
        return false;
    }
    // A job can succeed and still leave its context marked lost, so this is checked before the
    // context is used again.
    if (s.ctx && s.ctx->lost) {
        dropContext(s);
        s.recovering = true;
    }
    // The second pass runs only after a loss in the first. If the device is lost again, the
    // context is dropped, the call fails, and the next call starts with a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!s.ctx) {
            auto ctx = std::make_unique<Dx12Ctx>();
            std::string createError;
            if (!ctx->create(s.adapter, createError)) {
                // After a loss this replaces the job's error with the reason the rebuild failed.
                // recovering stays set, so a later build that works is still counted, once.
                error = createError;
                return false;
            }
            installContext(s, std::move(ctx));
            if (s.recovering) {
                ++s.recoveries;
                s.recovering = false;
            }
        }
        std::string jobError;
        if (job(*s.ctx, jobError)) return true;
        error = jobError;
        // A failure on a device that still works, such as too little memory, goes straight back to
        // the caller without a retry.
        if (!s.ctx->lost) return false;
        dropContext(s);
        s.recovering = true;
    }
    return false;
}

namespace {

// Starts the backend on adapter (negative: the default) and registers it; with `buildNow`
// the context is built here, else by the first job.
bool startDx12(std::int32_t adapter, bool buildNow, std::string& error) {
    const std::vector<GpuAdapterInfo> adapters = listGpuAdapters();
    // With no usable adapter the default may be negative too, which is why the loop tests wanted
    // before converting it to unsigned.
    const std::int32_t wanted = adapter < 0 ? defaultAdapterIndex(adapters) : adapter;
    const GpuAdapterInfo* entry = nullptr;
    for (const GpuAdapterInfo& a : adapters) {
        // Matches the adapter's own index, not its place in this list. The same number later
        // selects the device in Dx12Ctx::create, so both must count devices in the same order.
        if (wanted >= 0 && a.index == static_cast<std::uint32_t>(wanted)) entry = &a;
    }
    if (!entry) {
        error = "no graphics adapter found";
        return false;
    }
    if (!entry->dx12Compute) {
        error = entry->name + " does not support Vulkan compute";
        return false;
    }
    {
        BackendState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The old context goes before the new one is built. If that build fails, the adapter set
        // earlier stays in force and the next job builds a context for it again; on a first start
        // it stays -1.
        dropContext(s);
        if (buildNow) {
            auto ctx = std::make_unique<Dx12Ctx>();
            if (!ctx->create(wanted, error)) return false;
            installContext(s, std::move(ctx));
        }
        s.adapter = wanted;
        // Starting anew is not a recovery, so a loss still pending from before is not counted.
        s.recovering = false;
    }
    ComputeBackend backend;
    backend.name = entry->name;
    backend.vendor = entry->vendor;
    backend.id = "dx12";
    backend.memoryBytes = entry->dedicatedVideoMemory;
    backend.software = entry->software;
    // These functions carry no adapter of their own and find it in the shared state, so a later
    // start on another adapter also redirects callers that hold an earlier registration.
    backend.textureRows = textureRows;
    backend.normalMap = normalMap;
    registerBackend(backend);
    return true;
}

} // namespace

// Builds the context at once, so a driver that cannot run the shaders is reported here and nothing
// is registered.
bool initDx12Backend(std::int32_t adapter, std::string& error) { return startDx12(adapter, true, error); }

// Checks only the adapter list. A device that cannot be set up shows as the error of the first
// job.
bool registerDx12Backend(std::int32_t adapter, std::string& error) { return startDx12(adapter, false, error); }

std::int32_t dx12AdapterIndex() { return state().adapter.load(); }

std::uint64_t dx12RecoveryCount() { return state().recoveries.load(); }

namespace detail {

// Zero restores the default. textureRows works out its band before the job starts, so a change
// takes effect from the next call.
void setDx12BandBytes(std::uint64_t bytes) { gBandBytesOverride.store(bytes); }

// Sets lost but not hung, so the context is later destroyed in the normal way. A job that calls
// this and returns false is run again on a new context; if it returns true, the next job does the
// rebuild.
void markDx12ContextLost(Dx12Ctx& ctx) { ctx.lost = true; }

// Read at each submission; zero restores the default.
void setDx12FenceTimeout(std::uint64_t nanoseconds) { gFenceTimeoutOverride.store(nanoseconds); }

} // namespace detail

} // namespace twk
