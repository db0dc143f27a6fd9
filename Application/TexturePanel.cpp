/*
 * Generates textures on a task, shows them as small previews and saves them as PNG files on
 * further tasks, while the UI thread alone changes the AppState. A job works on copied parameters
 * and hands back full images plus reduced ones; taking it swaps the full images in, uploads the
 * previews and sends the old images to a task to be freed. Saves read the full images through a
 * pointer, so a finished job stays untaken until no save is held. Colour grading never touches the
 * stored images: it is applied to a copy for the preview and again for the albedo save.
 */
#include "Application/TexturePanel.h"
#include "Application/Widgets/TaskState.h"

#include "Application/ConsoleLog.h"
#include "Application/NativeDialogs.h"
#include "Application/Panels.h"
#include "Application/Startup.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/Redraw.h"
#include "Application/Widgets/SmallWidgets.h"
#include "Editor/FileDialogService.h"
#include "Editor/Widgets/ColorRamp.h"
#include "core/Grading.h"
#include "core/Png.h"
#include "core/TextUtil.h"
#include "core/Texture.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <utility>
#include <vector>

namespace twk::app {

namespace {

namespace dock = twkui::dock;

constexpr std::array<int, 5> kResolutions = {256, 512, 1024, 2048, 4096};
// In bytes, as the status text is cut by its UTF-8 length.
constexpr std::size_t kStatusLimit = 255;
// The largest side of the images the previews are made from: they are drawn at
// most 256 px wide.
constexpr int kPreviewImageSide = 256;
// How soon a hidden panel looks at its job again (no spinner keeps frames coming).
constexpr double kPollSeconds = 0.05;

// Built at the first call and kept, so the index stored in textureMaterial means the same preset
// for the whole run.
const std::vector<std::string>& presetNames() {
    static const std::vector<std::string> names = twk::texturePresetNames();
    return names;
}

// The preset at `index`; empty (no preset, which the job refuses) outside the list.
std::string presetAt(std::int32_t index) {
    const std::vector<std::string>& names = presetNames();
    return index >= 0 && static_cast<std::size_t>(index) < names.size() ? names[static_cast<std::size_t>(index)]
                                                                        : std::string();
}

// Frees the images a new job replaced on a task: freeing them costs in proportion
// to their size. What a task cannot take is freed here.
void releaseImages(AppState& app, twk::Image a, twk::Image b) {
    // The limit is 1048576 bytes for both images. At four bytes a pixel, a 256 px pair holds
    // 524288 and is freed on return, while a 512 px pair holds 2097152 and goes to a task.
    if (a.pixels.size() + b.pixels.size() < (std::size_t{1} << 20)) return;
    app.textureReleases.start(
        [a = std::move(a), b = std::move(b)](auto&) mutable {
            // Moved into locals so that the pixels are freed when this body returns, on the task,
            // and not whenever the closure itself is destroyed. That is why the lambda is mutable;
            // the 0 is only a result to hand back.
            const twk::Image goneA = std::move(a), goneB = std::move(b);
            return 0;
        },
        [](const std::string&) { return 0; });
}

// Starts a save of `image` (graded with `grading` on the task when that changes
// anything). The image is read in place: no job is taken while the save runs.
void startSave(AppState& app, const twk::Image& image, const twk::GradingSettings& grading, const std::string& picked) {
    // Fixed before the task starts, so the success and failure messages both name the file that is
    // really written.
    const std::string path = detail::withPngExtension(picked);
    app.textureSaves.start(
        [image = &image, grading, path](auto&) {
            bool ok = false;
            if (grading.rampEnabled || grading.curveEnabled) {
                // Graded on a copy, because the original is the panel's image and must stay
                // ungraded for later saves.
                twk::Image graded = *image;
                twk::applyGrading(graded, grading);
                ok = twk::writePng(path, graded);
            } else {
                ok = twk::writePng(path, *image);
            }
            return (ok ? "Saved " : "Could not write ") + twk::terminalSafe(path);
        },
        [path](const std::string& error) { return "Could not write " + twk::terminalSafe(path) + ": " + error; });
}

void requestSave(AppState& app, const char* title, const char* defaultName, bool albedo) {
    twkui::DialogRequest request;
    request.kind = twkui::DialogKind::Save;
    request.title = title;
    request.filter = "PNG image{.png}";
    request.defaultName = defaultName;
    // The dialog answers after this function has returned, so the callback keeps a pointer and the
    // AppState must outlive the request. The image and grading saved are those present when the
    // file is chosen, not when the button was pressed.
    AppState* state = &app;
    request.onChosen = [state, albedo](const std::string& path) {
        if (albedo)
            saveAlbedoPng(*state, path);
        else
            saveNormalPng(*state, path);
    };
    twkui::requestFileDialog(std::move(request));
}

void materialCombo(AppState& app, bool labelAbove) {
    const std::string shown = presetAt(app.textureMaterial);
    if (!ImGui::BeginCombo(twkui::rowLabel("Material", labelAbove).c_str(), shown.c_str())) return;
    const std::vector<std::string>& names = presetNames();
    // A negative textureMaterial becomes a huge unsigned value in the comparison, so no entry is
    // shown as selected.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (ImGui::Selectable(names[i].c_str(), static_cast<std::size_t>(app.textureMaterial) == i))
            app.textureMaterial = static_cast<std::int32_t>(i);
    ImGui::EndCombo();
}

void resolutionCombo(AppState& app, bool labelAbove) {
    // Shows the stored value even when it is not one of the listed sizes; no entry is marked then.
    const std::string shown = std::to_string(app.textureResolution);
    if (!ImGui::BeginCombo(twkui::rowLabel("Resolution", labelAbove).c_str(), shown.c_str())) return;
    for (int r : kResolutions)
        if (ImGui::Selectable(std::to_string(r).c_str(), app.textureResolution == r)) app.textureResolution = r;
    ImGui::EndCombo();
}

void previews(const AppState& app) {
    const float s = detail::previewSide(ImGui::GetContentRegionAvail().x);
    // In a very narrow panel the side drops below one pixel, or below zero: a width of 16 gives 0,
    // and nothing is drawn.
    if (s < 1.0f) return;
    if (app.albedoPreview) {
        ImGui::Image(textureId(app.albedoPreview), ImVec2(s, s));
        ImGui::SameLine();
    }
    if (app.normalPreview) ImGui::Image(textureId(app.normalPreview), ImVec2(s, s));
}

void textureBody(AppState& app) {
    const bool above = twkui::pushItemWidthForLabels({"Material", "Resolution", "Processing", "Seed"});
    materialCombo(app, above);
    resolutionCombo(app, above);
    // Combo edits an int, and its index is cast straight back to ComputeMode, so the order of the
    // entries must match the values of that enum.
    int mode = static_cast<int>(app.textureMode);
    if (ImGui::Combo(twkui::rowLabel("Processing", above).c_str(), &mode, "CPU\0GPU\0Hybrid\0Auto\0"))
        app.textureMode = static_cast<twk::ComputeMode>(mode);
    twkui::inputInt(twkui::rowLabel("Seed##tex", above).c_str(), app.textureSeed, 0, INT32_MAX, 1, 100);
    ImGui::PopItemWidth();

    // Read once before the button, so a click on Generate shows the spinner from the next frame
    // on.
    const bool running = panelTextureRunning(app);
    ImGui::BeginDisabled(running);
    if (twkui::buttonWrapped("Generate")) generatePanelTexture(app);
    ImGui::EndDisabled();
    if (running) {
        ImGui::SameLine();
        twkui::spinner("texspin", 8.0f, 2.5f, 0);
        twkui::sameLineIfFits(ImGui::CalcTextSize("Generating...").x);
        ImGui::TextWrapped("Generating...");
    }
    ImGui::TextWrapped("%s", app.textureStatus.c_str());

    ImGui::SetNextItemOpen(true, ImGuiCond_FirstUseEver);
    if (twkui::collapsingHeaderWrapped("Colour ramp and tone curve") && twkui::colorRampEditor(app.textureGrading))
        uploadTexturePreview(app);

    const bool saving = textureSaveRunning(app);
    // Saving needs an image and is closed while a job runs, since a new save would delay taking
    // that job's result. One save at a time is offered here.
    ImGui::BeginDisabled(app.albedoImage.pixels.empty() || running || saving);
    if (twkui::buttonWrapped("Save albedo PNG...")) requestSave(app, "Save albedo texture", "albedo.png", true);
    twkui::sameLineIfFits(twkui::buttonWidth("Save normal map PNG..."));
    if (twkui::buttonWrapped("Save normal map PNG...")) requestSave(app, "Save normal map", "normal.png", false);
    ImGui::EndDisabled();
    if (saving) {
        ImGui::SameLine();
        twkui::spinner("savespin", 8.0f, 2.5f, 0);
    }

    previews(app);
}

} // namespace

// ---- Panel ----

void texturePanel(AppState& app) {
    // These three calls come before the visibility check, so results are stored and logged while
    // the tab is hidden. Saves go first, because a save still held would keep the finished job
    // waiting.
    takeTextureSaves(app);
    app.textureReleases.dropEnded();
    takePanelTexture(app);
    bool& open = panelVisibility().panel(Panel::Texture);
    if (open) {
        if (dock::begin("Texture", &open)) textureBody(app);
        dock::end();
    }
    if (panelTextureRunning(app) || textureSaveRunning(app)) twkui::redraw::drawWithin(kPollSeconds);
}

// ---- Texture job ----

void generatePanelTexture(AppState& app) {
    // Held covers a job that has ended but is not taken yet, so its result cannot be replaced
    // before it is shown.
    if (panelTextureRunning(app)) return;
    // The parameters are copied here on the UI thread, and the task never reads the AppState, so
    // the panel's controls can change while it runs.
    twk::TextureParams params;
    params.preset = presetAt(app.textureMaterial);
    params.resolution = app.textureResolution;
    params.seed = static_cast<std::uint32_t>(std::max(app.textureSeed, 0));
    const twk::ComputeMode mode = app.textureMode;
    app.textureTask.start(
        [params, mode, cancel = app.textureTask.flag()] {
            // The GPU settings of the start-up are in place before a job chooses its mode.
            waitForComputeProbes();
            PanelTextureJob job;
            // Kept with the result so that the status names what was made, even if another preset
            // or resolution has been chosen since.
            job.preset = params.preset;
            job.resolution = params.resolution;
            job.result = twk::generateTexture(params, mode, job.albedo, &job.normal, cancel);
            if (job.result.ok) {
                // Reduced on the task, because it visits every source pixel; the UI thread then
                // only has small images to grade and upload.
                job.albedoSmall = detail::reducedImage(job.albedo, kPreviewImageSide);
                job.normalSmall = detail::reducedImage(job.normal, kPreviewImageSide);
            }
            return job;
        },
        [](const std::string& error) {
            PanelTextureJob failed;
            failed.result.error = error;
            return failed;
        });
}

bool panelTextureRunning(AppState& app) { return app.textureTask.held(); }

// Without wait, returns false until the job has ended and no save is held. With wait, the saves
// are emptied first and the job is taken without asking whether it has ended. True means a result
// was taken, a failed one included.
bool takePanelTexture(AppState& app, bool wait) {
    if (!app.textureTask.held()) return false;
    // A running save reads the images in place.
    takeTextureSaves(app, wait);
    if (textureSaveRunning(app) || (!wait && !app.textureTask.ended())) return false;
    PanelTextureJob job = app.textureTask.take();
    if (job.result.ok) {
        // The swap leaves the previous images in the job, from where they are handed on to be
        // freed. Assigning over them would free them here, on the UI thread.
        std::swap(app.albedoImage, job.albedo);
        std::swap(app.normalImage, job.normal);
        releaseImages(app, std::move(job.albedo), std::move(job.normal));
        // Stored before the upload, which reads it. It is kept because each grading change starts
        // from it again; the reduced normal map is never graded, so it is uploaded once and
        // dropped with the job.
        app.albedoSmall = std::move(job.albedoSmall);
        uploadTexturePreview(app);
        app.normalPreview = createImageTexture(job.normalSmall);
        app.textureStatus = detail::textureStatusText(job.preset, job.resolution, job.result);
    } else {
        // A failure changes only the status text; the earlier images and previews stay.
        app.textureStatus = "Error: " + job.result.error;
    }
    logLine(app.textureStatus);
    return true;
}

void abandonPanelTexture(AppState& app) {
    // Running saves still point at the images in the AppState, so they are finished and logged
    // before the job is let go. The job's result is not stored.
    takeTextureSaves(app, true);
    app.textureTask.drop();
}

// ---- Previews and saving ----

void uploadTexturePreview(AppState& app) {
    // Before the first successful job there is nothing to show, though the ramp editor can already
    // call this.
    if (app.albedoSmall.pixels.empty()) return;
    const twk::GradingSettings& g = app.textureGrading;
    if (!g.rampEnabled && !g.curveEnabled) {
        // Grading would change nothing: no copy.
        app.albedoPreview = createImageTexture(app.albedoSmall);
        return;
    }
    // Starting from the ungraded image each time keeps repeated edits from adding up.
    twk::Image graded = app.albedoSmall;
    twk::applyGrading(graded, g);
    app.albedoPreview = createImageTexture(graded);
}

void saveAlbedoPng(AppState& app, const std::string& path) {
    startSave(app, app.albedoImage, app.textureGrading, path);
}

// The normal map is written with default grading settings instead of the panel's, as its channels
// hold directions and not colours.
void saveNormalPng(AppState& app, const std::string& path) { startSave(app, app.normalImage, {}, path); }

bool textureSaveRunning(AppState& app) { return app.textureSaves.held(); }

bool takeTextureSaves(AppState& app, bool wait) {
    bool taken = false;
    // Only the front entry is looked at, so an ended save behind a running one stays until the
    // front is taken. With wait, the loop goes on until the list is empty.
    for (auto& saves = app.textureSaves; !saves.empty() && (wait || saves.entries().front().ended()); taken = true)
        logLine(saves.take(saves.entries().front()));
    return taken;
}

// ---- Details ----

std::string detail::textureStatusText(const std::string& preset, int resolution, const twk::TextureResult& result) {
    // Unlike printf, to_chars ignores the locale, so the decimal sign is a point: 12.34 becomes
    // 12.3.
    char ms[64];
    const auto end = std::to_chars(ms, ms + sizeof ms, result.milliseconds, std::chars_format::fixed, 1).ptr;
    std::string text = preset + " " + std::to_string(resolution) + "px on " + twk::computeModeName(result.modeUsed) +
                       " in " + std::string(ms, end) + " ms";
    if (!result.note.empty()) text += " - " + result.note;
    return std::string(twk::utf8Prefix(text, kStatusLimit));
}

std::string detail::withPngExtension(const std::string& path) { return withDefaultExtension(path, ".png"); }

// Half the width less 8 leaves room for the gap between the two previews: 400 gives 192 each, and
// from 528 on the side stays at 256.
float detail::previewSide(float availableWidth) { return std::min(256.0f, availableWidth * 0.5f - 8.0f); }

// Shrinks by averaging square blocks of f by f pixels, with f the smallest whole factor that
// brings the longer side within maxSide. An image that already fits, or whose pixel count does not
// match four bytes per pixel, comes back as an unchanged copy.
twk::Image detail::reducedImage(const twk::Image& image, int maxSide) {
    const int w = image.width, h = image.height;
    if (w <= 0 || h <= 0 || maxSide <= 0 || image.pixels.size() != static_cast<std::size_t>(w) * h * 4u ||
        (w <= maxSide && h <= maxSide))
        return image;
    // Rounded up, as are the output sides: 301 x 100 with a limit of 256 gives f = 556 / 256 = 2
    // and an output of 151 x 50.
    const int f = (std::max(w, h) + maxSide - 1) / maxSide;
    twk::Image out;
    out.width = (w + f - 1) / f;
    out.height = (h + f - 1) / f;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4u);
    // Holds the four channel sums for one output row and is cleared for each row, so the source is
    // read in memory order, row by row.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(out.width) * 4u);
    for (int by = 0; by < out.height; ++by) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = by * f, y1 = std::min(y0 + f, h);
        for (int y = y0; y < y1; ++y) {
            // Advances through the whole source row across the inner loops; the blocks together
            // cover exactly w pixels, so it needs no new start per block.
            const std::uint8_t* px = image.pixels.data() + static_cast<std::size_t>(y) * w * 4u;
            for (int bx = 0; bx < out.width; ++bx) {
                std::uint64_t* sum = sums.data() + static_cast<std::size_t>(bx) * 4u;
                for (int x = bx * f, x1 = std::min(x + f, w); x < x1; ++x, px += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += px[c];
            }
        }
        std::uint8_t* px = out.pixels.data() + static_cast<std::size_t>(by) * out.width * 4u;
        for (int bx = 0; bx < out.width; ++bx, px += 4) {
            // Counts the pixels really summed, since blocks at the right and bottom edges can be
            // smaller. In the 301 x 100 example the last column has 1 x 2 = 2 pixels instead of 4.
            const auto n =
                static_cast<std::uint64_t>(std::min((bx + 1) * f, w) - bx * f) * static_cast<std::uint64_t>(y1 - y0);
            // Adding n / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives 12 / 4 =
            // 3, where plain division would give 2.
            for (int c = 0; c < 4; ++c)
                px[c] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(bx) * 4u + c] + n / 2) / n);
        }
    }
    return out;
}

} // namespace twk::app
