/*
 * Tests two command line paths that depend on the machine or the build, by supplying that input by
 * hand. One records the outcome of a CUDA probe and reads it back through the optional component
 * list; the other captures the extension listing for two Dear ImGui version numbers and compares
 * it line by line.
 */
#include "cli/Args.h"
#include "cli/Program.h"
#include "cli/ToolCommands.h"
#include "core/compute/ComputeBackend.h"
#include "online/OptionalComponents.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

bool noRows(const twk::TextureParams&, twk::Image&, std::int32_t, std::int32_t, std::string& error) {
    // The test reads just the name of the backend, so this stub produces no rows and reports
    // failure if it is called.
    error = "test backend";
    return false;
}

twk::OptionalComponent nvidiaRow() {
    for (const twk::OptionalComponent& row : twk::optionalComponents())
        if (row.id == "nvidia") return row;
    // ADD_FAILURE is used because the fatal assertions need a function that returns void. The row
    // is returned as a copy, so callers must fetch it again after each probe.
    ADD_FAILURE() << "no nvidia row";
    return {};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The list-extensions text for a registry of this Dear ImGui version, and its exit code.
std::vector<std::string> listed(std::int32_t imguiVersionNum, int& code) {
    // The capture must start before the call and be collected after it, or the listing would go to
    // the console.
    testing::internal::CaptureStdout();
    code = twk::cli::detail::listExtensionsFor(twk::cli::Args{}, imguiVersionNum);
    return linesOf(testing::internal::GetCapturedStdout());
}

} // namespace

TEST(CliStartup, CudaProbeFillsTheNvidiaRowFromTheSelectedBackend) {
    // No CUDA device here: a test backend takes the id the probe would register.
    twk::ComputeBackend backend;
    backend.name = "Test GPU";
    backend.vendor = "NVIDIA";
    backend.id = "cuda";
    backend.textureRows = noRows;
    // Order matters: the backend must be registered before it can be selected by id, and selected
    // before the probe is recorded, because the row takes its path from the selected backend.
    twk::registerBackend(backend);
    ASSERT_TRUE(twk::selectBackend("cuda"));

    twk::cli::recordCudaProbe(true);
    twk::OptionalComponent row = nvidiaRow();
    EXPECT_TRUE(row.found);
    EXPECT_EQ(row.path, "Test GPU");

    // A failed probe records no device, whatever is selected.
    twk::cli::recordCudaProbe(false);
    row = nvidiaRow();
    EXPECT_FALSE(row.found);
    EXPECT_EQ(row.path, "");
}

TEST(CliListExtensions, NewerDearImGuiMarksEveryIntegratedEntry) {
    int code = -1;
    const std::vector<std::string> current = listed(19300, code);
    EXPECT_EQ(code, 0);
    const std::vector<std::string> newer = listed(19400, code);
    EXPECT_EQ(code, 0); // a warning is no problem
    ASSERT_EQ(current.size(), 36u);
    ASSERT_EQ(newer.size(), 36u);
    // 19300 is the first version in the range and 19400 the first one past it.
    const std::string compat =
        "  COMPAT: running Dear ImGui 19400 is outside the range 19300..19399 this integration was built for";
    int marked = 0;
    for (std::size_t i = 0; i < newer.size(); ++i) {
        EXPECT_EQ(current[i].find("COMPAT"), std::string::npos) << current[i];
        if (current[i].rfind("[integrated] ", 0) == 0) {
            EXPECT_EQ(newer[i], current[i] + compat);
            ++marked;
        } else {
            EXPECT_EQ(newer[i], current[i]);
        }
    }
    // Without this count the loop would also pass if no line began with the integrated prefix.
    EXPECT_EQ(marked, 7);
}
