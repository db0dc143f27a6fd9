#include "Application/Startup.h"

#include "Application/ConsoleLog.h"
#include "core/compute/ComputeBackend.h"
#include "core/compute/CudaBackend.h"
#include "core/compute/Dx12Backend.h"
#include "core/compute/VramBudget.h"
#include "online/OptionalComponents.h"

#include <string>

namespace twk::app {

void probeCuda() {
    std::string error;
    if (twk::initCudaBackend(error)) {
        logLine("CUDA backend ready");
        const twk::ComputeBackend* current = twk::currentBackend();
        twk::setCudaComponentStatus(true, current ? current->name : std::string());
    } else {
        logLine("CUDA unavailable: " + error);
        twk::setCudaComponentStatus(false, std::string());
    }
}

void probeVulkanCompute(std::int32_t adapter) {
    std::string error;
    if (twk::initDx12Backend(adapter, error))
        logLine("Vulkan compute ready");
    else
        logLine("Vulkan compute unavailable: " + error);
}

void applyStartupSettings(const twk::AppSettings& settings) {
    if (settings.vramBudgetMB >= 1)
        twk::setVramBudgetLimit(static_cast<std::uint64_t>(settings.vramBudgetMB) * 1048576u);
    if (!settings.gpuBackend.empty()) twk::selectBackend(settings.gpuBackend);
}

} // namespace twk::app
