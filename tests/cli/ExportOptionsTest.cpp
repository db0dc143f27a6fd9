/*
 * Checks how command line words become an ExportRequest, how the source of an export is loaded,
 * and what the list of compute devices starts with. The words go through argsOf, which puts a
 * program name and a command in front of them for parseArgs, and then into exportOptionsFromArgs.
 * That function returns the request and reports through `ok` and `message`, so the tests preset
 * these two to values that the call must change or leave alone.
 */
#include "cli/Args.h"
#include "cli/ExportCommand.h"
#include "cli/ListCommands.h"
#include "core/TextureJob.h"
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using twk::test::argsOf;

} // namespace

TEST(CliExportOptions, DefaultsWithoutOptions) {
    // Starting from false and "untouched" shows that success sets `ok` itself and does not write
    // to `message`.
    bool ok = false;
    std::string message = "untouched";
    const twk::ExportRequest r = twk::cli::exportOptionsFromArgs(argsOf({}), ok, message);
    EXPECT_TRUE(ok);
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(r.engine, "generic");
    EXPECT_EQ(r.format, "");
    EXPECT_TRUE(r.outputDir.empty());
    EXPECT_EQ(r.name, ""); // the command derives one
    EXPECT_FALSE(r.overwrite);
    EXPECT_FALSE(r.textures);
    EXPECT_EQ(r.textureResolution, 512);
    EXPECT_EQ(r.device, twk::ComputeMode::Auto);
    // LODs and collision are on unless switched off, which is why their options are --no-lods and
    // --no-collision.
    EXPECT_TRUE(r.lods);
    EXPECT_TRUE(r.collision);
    EXPECT_EQ(r.scale, 1.0f);
    EXPECT_EQ(r.timeout, 300);
    EXPECT_EQ(r.kind, "placeable");
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.brand, "NONE");
    EXPECT_EQ(r.category, "");
    EXPECT_EQ(r.price, 10000);
}

TEST(CliExportOptions, EveryOptionReachesItsField) {
    bool ok = false;
    std::string message;
    // The values given here all differ from the defaults in the test above, so an option that
    // failed to reach its field would show.
    const twk::ExportRequest r = twk::cli::exportOptionsFromArgs(argsOf({"--engine",
                                                                         "godot",
                                                                         "--format",
                                                                         "gltf",
                                                                         "--output",
                                                                         "out/x",
                                                                         "--name",
                                                                         "My Barn",
                                                                         "--overwrite",
                                                                         "--textures",
                                                                         "--texture-resolution",
                                                                         "64px",
                                                                         "--device",
                                                                         "hybrid",
                                                                         "--no-lods",
                                                                         "--no-collision",
                                                                         "--scale",
                                                                         "0x1p1",
                                                                         "--timeout",
                                                                         "9",
                                                                         "--kind",
                                                                         "trailer",
                                                                         "--title",
                                                                         "T",
                                                                         "--brand",
                                                                         "B",
                                                                         "--category",
                                                                         "C",
                                                                         "--price",
                                                                         "12abc"}),
                                                                 ok, message);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.engine, "godot");
    EXPECT_EQ(r.format, "gltf");
    EXPECT_EQ(r.outputDir, std::filesystem::path("out/x"));
    EXPECT_EQ(r.name, "My Barn"); // used as given
    EXPECT_TRUE(r.overwrite);
    EXPECT_TRUE(r.textures);
    // Reading a whole number stops at the first character that does not fit: "64px" gives 64, and
    // "12abc" for the price gives 12.
    EXPECT_EQ(r.textureResolution, 64);
    EXPECT_EQ(r.device, twk::ComputeMode::Hybrid);
    EXPECT_FALSE(r.lods);
    EXPECT_FALSE(r.collision);
    // "0x1p1" is a hexadecimal float, 1 times 2 to the power 1, so the scale accepts that notation
    // as well as decimals.
    EXPECT_EQ(r.scale, 2.0f);
    EXPECT_EQ(r.timeout, 9);
    EXPECT_EQ(r.kind, "trailer");
    EXPECT_EQ(r.title, "T");
    EXPECT_EQ(r.brand, "B");
    EXPECT_EQ(r.category, "C");
    EXPECT_EQ(r.price, 12);
}

TEST(CliExportOptions, BadDeviceFailsButFillsTheRest) {
    // An empty value and a number are refused just like an unknown word; an empty --device does
    // not count as one left out.
    for (const char* device : {"GPU", "", "1"}) {
        // Preset to true, so the call has to turn it off itself.
        bool ok = true;
        std::string message;
        const twk::ExportRequest r = twk::cli::exportOptionsFromArgs(
            argsOf({"--engine", "unity", "--device", device, "--price", "5"}), ok, message);
        EXPECT_FALSE(ok) << device;
        EXPECT_EQ(message, "bad --device");
        // The refused device leaves the field at its default, while the options given before and
        // after it are still taken over. A caller therefore has to look at `ok`, since the request
        // alone looks complete.
        EXPECT_EQ(r.device, twk::ComputeMode::Auto);
        EXPECT_EQ(r.engine, "unity");
        EXPECT_EQ(r.price, 5);
    }
}

TEST(CliExportSource, PresetOrRefusal) {
    twk::GeneratedAsset asset;
    std::string base;
    std::string message;
    // On success `base` receives the preset's name, which can serve as a name for the export.
    EXPECT_TRUE(twk::cli::loadExportSource(argsOf({"--preset", "garage"}), asset, base, message));
    EXPECT_EQ(base, "garage");
    // Pins the number of meshes the garage preset generates; a change to that preset's parts has
    // to update it.
    EXPECT_EQ(asset.meshes.size(), 9u);
    EXPECT_FALSE(twk::cli::loadExportSource(argsOf({"--preset", "barn"}), asset, base, message));
    EXPECT_EQ(message, "unknown building preset: barn");
    // A bare word is taken as the path of a project file, in contrast to the --preset option
    // above.
    EXPECT_FALSE(twk::cli::loadExportSource(argsOf({"no/such/file.twkproj"}), asset, base, message));
    EXPECT_FALSE(message.empty());
}

TEST(CliDevices, CpuComesFirstAndIsNoBackend) {
    const std::vector<twk::cli::ComputeDevice> devices = twk::cli::listComputeDevices();
    // Has to stop the test when the list is empty, because the lines below index its first entry.
    ASSERT_FALSE(devices.empty());
    // The thread count depends on the machine, so the expected name is built from the same
    // standard call instead of being written out.
    EXPECT_EQ(devices[0].name, "CPU (" + std::to_string(std::thread::hardware_concurrency()) + " threads)");
    EXPECT_EQ(devices[0].vendor, "host");
    EXPECT_EQ(devices[0].id, "cpu");
    // The CPU entry reports 0 bytes, so a reader of the list must not take this field for the size
    // of the host's memory.
    EXPECT_EQ(devices[0].memoryBytes, 0u);
}
