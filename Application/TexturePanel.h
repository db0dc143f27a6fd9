#pragma once
// The "Texture" side panel: a material preset, a resolution, a processing mode
// and a seed; "Generate" makes the albedo and normal map with the core texture
// job; both are shown as previews (the albedo through the colour ramp and tone
// curve, which are edited here) and either is saved as PNG through the
// file-dialog service.
//
// The job runs on a task over a copy of the settings, so no frame waits for
// it: while it runs the panel shows a spinner and "Generating...", and
// "Generate" and both saves are disabled. The task also makes preview-sized
// copies of both images; the finished result becomes the images, the
// previews and the status line on the UI thread, and the status line goes to
// the console. A failed job keeps the old images and previews. The previews
// are graded and uploaded from the small copies, so a ramp edit costs little
// at any resolution.
//
// A save grades (the albedo), encodes and writes on a task of its own that
// reads the image in place: while one runs both saves are disabled with a
// spinner, and a finished job is not taken, so the image it reads stays as it
// is. Its console line comes when it is taken. UI thread only, with the
// window's GL context current.

#include "Application/AppState.h"

#include "core/TextureJob.h"

#include <string>

namespace twk::app {

// ---- Panel ----

// The window "Texture" (nothing while its panel flag is off). Takes finished
// saves and a finished texture job first, also while the panel is hidden.
void texturePanel(AppState& app);

// ---- Texture job ----

// Starts the job with the panel's settings (preset at textureMaterial,
// textureResolution, textureSeed, textureMode) on a task that first waits for
// the compute probes. Does nothing while a job runs.
void generatePanelTexture(AppState& app);

// True while a started job has not been taken.
bool panelTextureRunning(AppState& app);

// Takes the finished saves, then a finished job without waiting unless a save
// is still running; `wait` waits for the saves and the job first. Success:
// the images, both previews and the status line "<preset> <n>px on <mode
// used> in <ms> ms[ - <note>]"; failure: "Error: " + the job's error, images
// and previews kept. Either way the status is logged. False when there was
// nothing to take.
bool takePanelTexture(AppState& app, bool wait = false);

// The window's owner (AppState::textureTasks) stops a running job at the
// shutdown: it ends within a band of rows with "cancelled". A save is not
// stopped: its file goes in place whole.

// Takes the saves (logging each), then waits for a running job and drops its
// result (no GL needed): the owner's finish step.
void abandonPanelTexture(AppState& app);

// ---- Previews and saving ----

// albedoPreview := a texture of a graded copy of albedoSmall, the albedo at
// preview size (nothing while it has no pixels); neither image is graded in
// place.
void uploadTexturePreview(AppState& app);

// The save dialogs' callbacks: start a save of the albedo graded with the
// textureGrading of this call, or of the normal map unchanged, to `path` with
// ".png" appended when its file name has no extension. Taking it logs "Saved
// <path>" or "Could not write <path>".
void saveAlbedoPng(AppState& app, const std::string& path);
void saveNormalPng(AppState& app, const std::string& path);

// True while a started save has not been taken.
bool textureSaveRunning(AppState& app);

// Takes the finished saves in the order they were started, logging each line,
// without waiting; `wait` waits for every one. False when none was taken.
bool takeTextureSaves(AppState& app, bool wait = false);

namespace detail {
// The status line of a finished job, cut to 255 bytes on a character boundary.
std::string textureStatusText(const std::string& preset, int resolution, const twk::TextureResult& result);
// `path` with ".png" appended when its file name has no extension.
std::string withPngExtension(const std::string& path);
// The side of both previews in a panel whose content is `availableWidth` wide.
float previewSide(float availableWidth);
// `image` reduced by a whole factor until no side exceeds `maxSide`, each pixel
// the mean of its block (the blocks of the last row and column may be cut);
// the image itself when it already fits.
twk::Image reducedImage(const twk::Image& image, int maxSide);
} // namespace detail

} // namespace twk::app
