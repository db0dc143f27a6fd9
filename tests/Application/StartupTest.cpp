#include "Application/Startup.h"

#include "core/compute/ComputeBackend.h"
#include "core/compute/VramBudget.h"

#include <gtest/gtest.h>

namespace twk::app {
namespace {

bool noRows(const TextureParams&, Image&, std::int32_t, std::int32_t, std::string&) { return true; }

TEST(StartupSettings, VramBudgetFromMegabytes) {
    twk::setVramBudgetLimit(12345);
    twk::AppSettings settings;
    settings.vramBudgetMB = 0;
    applyStartupSettings(settings);
    EXPECT_EQ(twk::vramBudgetLimit(), 12345u);
    settings.vramBudgetMB = -3;
    applyStartupSettings(settings);
    EXPECT_EQ(twk::vramBudgetLimit(), 12345u);
    settings.vramBudgetMB = 512;
    applyStartupSettings(settings);
    EXPECT_EQ(twk::vramBudgetLimit(), 536870912u);
    twk::setVramBudgetLimit(0);
}

TEST(StartupSettings, BackendChoice) {
    for (const char* id : {"first", "second"}) {
        twk::ComputeBackend backend;
        backend.id = id;
        backend.name = id;
        backend.textureRows = noRows;
        twk::registerBackend(backend);
    }
    ASSERT_TRUE(twk::selectBackend("second"));
    twk::AppSettings settings;
    settings.gpuBackend = "no-such-backend";
    applyStartupSettings(settings);
    ASSERT_NE(twk::currentBackend(), nullptr);
    EXPECT_EQ(twk::currentBackend()->id, "second");
    settings.gpuBackend.clear();
    applyStartupSettings(settings);
    EXPECT_EQ(twk::currentBackend()->id, "second");
    settings.gpuBackend = "first";
    applyStartupSettings(settings);
    EXPECT_EQ(twk::currentBackend()->id, "first");
}

} // namespace
} // namespace twk::app
