// The Texture panel in the headless Dear ImGui fixture with real GL textures
// (Mesa under Xvfb): the job and the saves on their tasks, the previews and
// what a failed job or a ramp edit does to them.

#include "Application/TexturePanel.h"

#include "Application/ConsoleLog.h"
#include "Application/Panels.h"
#include "Application/Startup.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/TaskState.h"
#include "core/Grading.h"
#include "core/Png.h"

#include "tests/Application/gl/GlContext.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/Latch.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace twk::app {
namespace {

namespace ta = twkui::testaid;
using twk::test::readTexture;

unsigned nameOf(const ImageTexture& t) { return t ? t->name : 0u; }

// `text` is `head`, then milliseconds with one decimal, " ms", and at most a
// " - " note.
bool isStatusLine(const std::string& text, const std::string& head) {
    if (text.rfind(head, 0) != 0) return false;
    std::size_t at = head.size();
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at - from;
    };
    if (digits() == 0 || at >= text.size() || text[at++] != '.' || digits() != 1) return false;
    const std::string rest = text.substr(at);
    return rest == " ms" || (rest.rfind(" ms - ", 0) == 0 && rest.size() > 6);
}

// The compute probes held until release(), and with them a job, which waits for them
// before it draws.
class HeldProbes {
public:
    HeldProbes() {
        detail::startComputeProbesWith(twk::AppSettings{}, [this] {
            gate_.wait();
            return ComputeProbeResult{};
        });
    }
    void release() { gate_.open(); }

private:
    twk::test::Latch gate_;
};

class TexturePanelGl : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        twkui::dock::detail::reset();
        detail::resetPanels();
        clearConsole();
        app.textureResolution = 256;
        app.textureMode = twk::ComputeMode::Cpu;
    }
    void TearDown() override {
        abandonPanelTexture(app);
        ImGuiFixture::TearDown();
    }
    void disabled(const char* label, bool expected) {
        ASSERT_NE(item(label), nullptr) << label;
        EXPECT_EQ(item(label)->disabled, expected) << label;
    }

    Draw ui(float width = 700.0f) {
        return [this, width] {
            pollComputeProbes();
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(width, 940.0f));
            texturePanel(app);
        };
    }
    // Frames until the started job's result was taken.
    void finish(float width = 700.0f) {
        ASSERT_TRUE(twk::test::waitUntil([&] {
            frame(ui(width));
            return !app.textureTask.held();
        }));
    }
    void generate(float width = 700.0f) {
        frame(ui(width));
        clickItem("Texture/Generate", ui(width));
        finish(width);
    }
    const ta::ItemRecord* item(const std::string& label) { return ta::findItem(items(), "Texture/" + label); }
    std::vector<std::string> statusLines() {
        std::vector<std::string> out;
        for (const std::string& l : consoleLines())
            if (l.rfind("concrete ", 0) == 0 || l.rfind("Error: ", 0) == 0) out.push_back(l);
        return out;
    }
    // The on-screen size of the last frame's draw command showing `texture`; 0 x 0 when none.
    static ImVec2 drawnSize(const ImageTexture& texture) {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data && l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (cmd.TextureId != textureId(texture) || cmd.ElemCount == 0) continue;
                ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
                for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                    const ImVec2 p = list->VtxBuffer[static_cast<int>(cmd.VtxOffset) +
                                                     list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)]]
                                         .pos;
                    lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
                    hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
                }
                return ImVec2(hi.x - lo.x, hi.y - lo.y);
            }
        }
        return ImVec2(0.0f, 0.0f);
    }

    AppState app;
};

TEST_F(TexturePanelGl, ANegativeSeedShowsAndIsStoredAsZero) {
    app.textureSeed = 5;
    frame(ui());
    frame(ui());
    clickItem("Texture/Seed##tex", ui());
    key("ctrl+a", ui());
    type("-7", ui());
    for (int f = 0; f < 10; ++f) frame(ui());
    EXPECT_EQ(editedText(), "0");
    EXPECT_EQ(app.textureSeed, 0);
}

TEST_F(TexturePanelGl, GenerateMakesBothImagesTheirPreviewsAndOneStatusLine) {
    frame(ui());
    for (const char* save : {"Save albedo PNG...", "Save normal map PNG..."}) {
        ASSERT_NE(item(save), nullptr);
        EXPECT_TRUE(item(save)->disabled) << save;
    }
    EXPECT_FALSE(app.albedoPreview || app.normalPreview);

    generate();
    EXPECT_TRUE(isStatusLine(app.textureStatus, "concrete 256px on cpu in ")) << app.textureStatus;
    EXPECT_EQ(statusLines(), std::vector<std::string>{app.textureStatus});
    ASSERT_EQ(app.albedoImage.width, 256);
    ASSERT_EQ(app.normalImage.width, 256);
    EXPECT_EQ(readTexture(nameOf(app.albedoPreview)).bytes, app.albedoImage.pixels) << "grading is off";
    EXPECT_EQ(readTexture(nameOf(app.normalPreview)).bytes, app.normalImage.pixels);
    frame(ui());
    EXPECT_FALSE(item("Save albedo PNG...")->disabled);
    EXPECT_FALSE(item("Save normal map PNG...")->disabled);

    // A second job's images replace the first's (these go on a task of their own).
    app.textureResolution = 1024;
    generate();
    ASSERT_EQ(app.albedoImage.width, 1024);
    ASSERT_EQ(app.normalImage.width, 1024);
    EXPECT_EQ(readTexture(nameOf(app.normalPreview)).bytes, detail::reducedImage(app.normalImage, 256).pixels);
    app.textureResolution = 512;
    generate();
    EXPECT_EQ(app.albedoImage.width, 512);
    EXPECT_EQ(app.normalImage.width, 512);
    EXPECT_TRUE(twk::test::waitUntil([&] {
        frame(ui());
        return app.textureReleases.empty();
    })) << "the 1024 px images were freed";
}

TEST_F(TexturePanelGl, AFailedJobKeepsTheImagesAndPreviews) {
    generate();
    const std::vector<std::uint8_t> albedo = app.albedoImage.pixels, normal = app.normalImage.pixels;
    const ImageTexture albedoPreview = app.albedoPreview, normalPreview = app.normalPreview;
    app.textureResolution = 3;
    generatePanelTexture(app);
    ASSERT_TRUE(takePanelTexture(app, true));
    EXPECT_EQ(app.textureStatus, "Error: unknown preset or resolution out of range (4..16384)");
    EXPECT_EQ(statusLines().back(), app.textureStatus);
    EXPECT_EQ(app.albedoImage.pixels, albedo);
    EXPECT_EQ(app.normalImage.pixels, normal);
    EXPECT_EQ(app.albedoPreview, albedoPreview);
    EXPECT_EQ(app.normalPreview, normalPreview);
}

// A job whose body throws (a texture too large for the memory) and one that finds no
// thread end as failed jobs with "exception: " + what in the window and the console;
// the program goes on and the next Generate works.
TEST_F(TexturePanelGl, AThrownJobOrAStartWithoutAThreadShowsItsTextAndTheNextJobWorks) {
    const std::pair<void (*)(int), std::string> faults[] = {
        {twkui::detail::throwInTaskBodies, "Error: exception: std::bad_alloc"},
        {twkui::detail::failTaskStarts, "Error: exception: no thread for the task: Resource temporarily unavailable"},
    };
    for (const auto& [fault, text] : faults) {
        SCOPED_TRACE(text);
        fault(1);
        generate();
        EXPECT_EQ(app.textureStatus, text);
        EXPECT_EQ(statusLines().back(), text);
        frame(ui());
        const std::vector<std::string> shown = texts("Texture");
        EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end());
        EXPECT_TRUE(app.albedoImage.pixels.empty());
    }
    generate();
    EXPECT_TRUE(isStatusLine(app.textureStatus, "concrete 256px on cpu in ")) << app.textureStatus;
    EXPECT_EQ(app.albedoImage.width, 256);
}

TEST_F(TexturePanelGl, PreviewsShareOneSideWhichANarrowPanelMakesSmallerThan256) {
    generate(400.0f);
    frame(ui(400.0f));
    const ImVec2 albedo = drawnSize(app.albedoPreview), normal = drawnSize(app.normalPreview);
    EXPECT_GT(albedo.x, 100.0f);
    EXPECT_LT(albedo.x, 256.0f);
    EXPECT_EQ(albedo.x, albedo.y);
    EXPECT_EQ(normal.x, albedo.x);
    EXPECT_EQ(normal.y, albedo.y);
    frame(ui(1200.0f));
    EXPECT_EQ(drawnSize(app.albedoPreview).x, 256.0f);
    EXPECT_EQ(drawnSize(app.normalPreview).x, 256.0f);
}

TEST_F(TexturePanelGl, ARampEditRefreshesOnlyTheAlbedoPreview) {
    generate();
    const ImageTexture albedoPreview = app.albedoPreview, normalPreview = app.normalPreview;
    const std::vector<std::uint8_t> albedo = app.albedoImage.pixels;
    clickItem("Texture/##toggle", ui()); // the colour ramp's switch
    ASSERT_TRUE(app.textureGrading.rampEnabled);
    EXPECT_NE(app.albedoPreview, albedoPreview);
    EXPECT_EQ(app.normalPreview, normalPreview);
    EXPECT_EQ(app.albedoImage.pixels, albedo) << "the image itself stays ungraded";
    twk::Image graded = app.albedoImage;
    twk::applyGrading(graded, app.textureGrading);
    EXPECT_EQ(readTexture(nameOf(app.albedoPreview)).bytes, graded.pixels);
}

// The compute probes hold every job until they are applied: a latch on them
// keeps a job running for as long as the test wants.
TEST_F(TexturePanelGl, WhileAJobRunsItsButtonsAreDisabledAndGeneratingShows) {
    generate();
    HeldProbes probes;
    frame(ui());
    clickItem("Texture/Generate", ui());
    frame(ui());
    EXPECT_TRUE(panelTextureRunning(app));
    const std::vector<std::string> t = texts("Texture");
    EXPECT_NE(std::find(t.begin(), t.end(), "Generating..."), t.end());
    for (const char* label : {"Generate", "Save albedo PNG...", "Save normal map PNG..."}) {
        ASSERT_NE(item(label), nullptr) << label;
        EXPECT_TRUE(item(label)->disabled) << label;
    }
    clickItem("Texture/Generate", ui());
    probes.release();
    finish();
    frame(ui());
    EXPECT_EQ(statusLines().size(), 2u) << "the second click started nothing";
    EXPECT_FALSE(item("Generate")->disabled);
    const std::vector<std::string> after = texts("Texture");
    EXPECT_EQ(std::find(after.begin(), after.end(), "Generating..."), after.end());
}

// The shutdown's first step reaches a running job through its flag: the job
// (held here before it starts drawing) ends with "cancelled", the old images
// stay, and the next job starts with the flag clear.
TEST_F(TexturePanelGl, TheShutdownsCancelEndsARunningJobAndTheNextOneRuns) {
    generate();
    HeldProbes probes;
    app.textureResolution = 4096;
    frame(ui());
    clickItem("Texture/Generate", ui());
    ASSERT_TRUE(panelTextureRunning(app));
    app.textureTasks.cancel();
    probes.release();
    finish();
    EXPECT_EQ(app.textureStatus, "Error: cancelled");
    EXPECT_EQ(app.albedoImage.width, 256);
    app.textureResolution = 256;
    generate();
    EXPECT_TRUE(isStatusLine(app.textureStatus, "concrete 256px on cpu in ")) << app.textureStatus;
}

// A large texture's previews are made from reduced copies, graded on a ramp
// edit; the saved albedo is the whole image, graded.
TEST_F(TexturePanelGl, ALargeTextureIsPreviewedSmallAndSavedWhole) {
    twk::test::ScratchDir tmp{"twk_texture_gl_"};
    app.textureResolution = 1024;
    generate();
    ASSERT_EQ(app.albedoImage.width, 1024);
    const twk::test::TexturePixels albedo = readTexture(nameOf(app.albedoPreview));
    const twk::test::TexturePixels normal = readTexture(nameOf(app.normalPreview));
    EXPECT_EQ(albedo.width, 256);
    EXPECT_EQ(albedo.height, 256);
    EXPECT_EQ(albedo.bytes, detail::reducedImage(app.albedoImage, 256).pixels);
    EXPECT_EQ(normal.width, 256);
    EXPECT_EQ(normal.bytes, detail::reducedImage(app.normalImage, 256).pixels);

    clickItem("Texture/##toggle", ui());
    ASSERT_TRUE(app.textureGrading.rampEnabled);
    twk::Image small = detail::reducedImage(app.albedoImage, 256);
    twk::applyGrading(small, app.textureGrading);
    EXPECT_EQ(readTexture(nameOf(app.albedoPreview)).bytes, small.pixels);

    saveAlbedoPng(app, (tmp / "alb.png").string());
    ASSERT_TRUE(takeTextureSaves(app, true));
    twk::Image graded = app.albedoImage;
    twk::applyGrading(graded, app.textureGrading);
    std::ifstream in(tmp / "alb.png", std::ios::binary);
    const std::vector<std::uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, twk::encodePng(graded));
}

// A save that has not ended: both saves are disabled, and a finished job is
// not taken (the save reads the images) until the save is.
TEST_F(TexturePanelGl, WhileASaveRunsTheSavesAreDisabledAndAFinishedJobWaits) {
    generate();
    const std::vector<std::uint8_t> albedo = app.albedoImage.pixels;
    std::promise<std::string> save;
    app.textureSaves.hold(save.get_future());
    frame(ui());
    disabled("Save albedo PNG...", true);
    disabled("Save normal map PNG...", true);
    disabled("Generate", false);

    app.textureSeed = 2;
    clickItem("Texture/Generate", ui());
    ASSERT_TRUE(app.textureTask.held());
    app.textureTask.wait();
    frame(ui());
    EXPECT_TRUE(app.textureTask.held()) << "the job waits for the save";
    EXPECT_EQ(app.albedoImage.pixels, albedo);
    EXPECT_EQ(statusLines().size(), 1u);

    save.set_value("Saved /d/alb.png");
    finish();
    const std::vector<std::string> lines = consoleLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Saved /d/alb.png") << "the save's line, then the job's";
    EXPECT_TRUE(isStatusLine(lines.back(), "concrete 256px on cpu in ")) << lines.back();
    EXPECT_NE(app.albedoImage.pixels, albedo) << "another seed";
    frame(ui());
    disabled("Save albedo PNG...", false);
}

} // namespace
} // namespace twk::app
