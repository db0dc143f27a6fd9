// Roofs as the viewport shows them: every building preset exported as a GLB, read back and
// drawn from above, has its roof lit by the viewport's light from above, not dark as the
// inside of a roof would be.

#include "Application/ViewportRenderer.h"

#include "tests/Application/gl/GlContext.h"
#include "tests/support/ScratchDir.h"

#include "core/Assembly.h"
#include "core/Building.h"
#include "export/EngineExport.h"
#include "io/GltfReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace twk::app {
namespace {

// The share of its material's colour that a face gets (the shader's 0.25 + light): a wall
// turned away from the light, n = (-1, 0, 0), gets 0.25 + 0.25 * 0.5 = 0.375; a roof whose
// slopes face down into it gets about 0.26, one whose slopes face up and out about 1.1.
constexpr double kShadowedWall = 0.375;

TEST(RoofLighting, EveryPresetExportedAsGlbShowsItsRoofLitFromAbove) {
    twk::test::ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty()) << scratch.error();
    for (const std::string& preset : buildingPresetNames()) {
        SCOPED_TRACE(preset);
        bool known = false;
        const GeneratedAsset asset = buildAsset(buildingSpecForPreset(preset, known));
        ASSERT_TRUE(known);
        ExportRequest request;
        request.outputDir = scratch.path() / preset;
        request.name = preset;
        request.format = "glb";
        request.device = ComputeMode::Cpu;
        const ExportResult exported = exportForEngine(asset, request);
        ASSERT_TRUE(exported.ok) << exported.error;

        std::vector<Mesh> meshes;
        GltfReport report;
        std::string error;
        ASSERT_TRUE(readGltf((request.outputDir / (preset + ".glb")).string(), meshes, report, error)) << error;
        std::vector<Mesh> roofs;
        for (const Mesh& mesh : meshes)
            if (mesh.name == "roof") roofs.push_back(mesh);
        ASSERT_FALSE(roofs.empty()) << "no roof mesh in the file";

        // The same view with and without the roof: the pixels that differ are the roof's,
        // however dark it is drawn.
        ViewportRenderer r;
        ASSERT_TRUE(r.init());
        const Bounds b = roofs.front().bounds();
        r.frameBounds(b.min, b.max);
        r.camera.pitch = 1.0f; // from high above, both slopes in view
        r.resize(96, 96);
        r.render(glm::mat4(1.0f), false, -1);
        const twk::test::TexturePixels empty = twk::test::readTexture(r.colourTexture());
        r.upload(roofs);
        r.render(glm::mat4(1.0f), false, -1);
        const twk::test::TexturePixels t = twk::test::readTexture(r.colourTexture());

        // The brightest channel of the material against that channel of each roof pixel.
        const std::array<float, 4> colour = materialColour(roofs.front().material);
        const std::size_t channel =
            static_cast<std::size_t>(std::max_element(colour.begin(), colour.begin() + 3) - colour.begin());
        double share = 0.0;
        int pixels = 0;
        for (int y = 0; y < t.height; ++y) {
            for (int x = 0; x < t.width; ++x) {
                if (t.at(x, y) == empty.at(x, y)) continue;
                share += t.at(x, y)[channel] / (255.0 * colour[channel]);
                ++pixels;
            }
        }
        ASSERT_GT(pixels, t.width * t.height / 10) << "the roof fills the view";
        EXPECT_GT(share / pixels, kShadowedWall + 0.15) << "mean share of the roof colour";
        r.release();
    }
}

} // namespace
} // namespace twk::app
