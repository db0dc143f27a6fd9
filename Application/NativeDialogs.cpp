/*
 * Turns file and folder requests into selections of the platform layer and brings the chosen path
 * back to the caller. The native selections go through choose, whose false means either a cancel
 * or a dialog that could not be shown; lastToolMissing tells the two apart.
 * requestProjectFileDialog and chooseProjectSavePath read that flag right after their dialog and
 * clear it again. The folder helpers ask the file-dialog service instead and get their answer in a
 * callback.
 */
#include "Application/NativeDialogs.h"

#include "Application/ConsoleLog.h"
#include "Application/Widgets/FitText.h"
#include "Editor/Widgets/FileDialog.h"
#include "core/TextUtil.h"
#include "platform/Dialogs.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace twk::app {

namespace {

namespace pd = twk::platform;

// The longest name the native dialogs propose (their name field's 260 bytes).
constexpr std::size_t kMaxProposedName = 259;

// Set when the last native dialog could not be shown at all (no tool).
bool lastToolMissing = false;

// Only a non-empty problem text marks a dialog that could not be shown; a plain false is a cancel.
// The flag is cleared first, so that a cancel does not inherit an earlier failure.
bool choose(const pd::FileSelection& selection, std::string& path) {
    std::string problem;
    lastToolMissing = false;
    if (pd::chooseFile(selection, path, problem)) return true;
    if (!problem.empty()) {
        lastToolMissing = true;
        logLine("No dialog shown: " + twk::terminalSafe(problem));
    }
    return false;
}

// What an open dialog may hand back: something there that is not a folder
// (its reader decides about FIFOs and devices, and refuses them at once).
bool existsAsFile(const std::string& path) {
    std::error_code ec;
    // The overload with an error code does not throw. It follows symbolic links, so a link to a
    // file passes and a dangling one fails.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// A filter text of the service ("Label{.a,.b},...") in the dialog program's form, one
// "Label (*.a *.b) | *.a *.b" a group ("All files | *" for ".*"); all files when
// it names none.
std::vector<std::string> nativeFilters(std::string_view filter) {
    std::vector<std::string> out;
    for (const twkui::FileFilterGroup& group : twkui::parseFileFilter(filter)) {
        std::string patterns;
        for (const std::string& extension : group.extensions) {
            if (!patterns.empty()) patterns += ' ';
            // The extensions .jpg and .jpeg become "*.jpg *.jpeg", while ".*" becomes a bare "*",
            // which also matches names without a dot.
            patterns += extension == ".*" ? std::string("*") : "*" + extension;
        }
        // A group without extensions would give a filter without a pattern, so it is left out.
        if (patterns.empty()) continue;
        out.push_back(patterns == "*" ? group.label + " | *" : group.label + " (" + patterns + ") | " + patterns);
    }
    if (out.empty()) out.emplace_back("All files | *");
    return out;
}

} // namespace

bool nativeFileDialog(const twkui::DialogRequest& request, std::string& path) {
    pd::FileSelection selection;
    selection.title = request.title;
    selection.mode = request.kind;
    if (request.kind == pd::FileSelectionMode::Folder) return choose(selection, path);
    selection.fileName = std::string(twk::utf8Prefix(request.defaultName, kMaxProposedName));
    selection.filters = nativeFilters(request.filter);
    // The choice goes into a local first, so that `path` keeps its old value when the test below
    // refuses it.
    std::string chosen;
    if (!choose(selection, chosen)) return false;
    // Only an open needs an existing file; a save usually names a new one.
    if (selection.mode == pd::FileSelectionMode::Open && !existsAsFile(chosen)) return false;
    path = std::move(chosen);
    return true;
}

void requestProjectFileDialog(twkui::DialogRequest request) {
    // The service takes the request by move, so the in-app dialog needs a copy made beforehand.
    twkui::DialogRequest inWindow = request;
    lastToolMissing = false;
    twkui::requestFileDialog(std::move(request));
    if (std::exchange(lastToolMissing, false)) twkui::requestInAppFileDialog(std::move(inWindow));
}

void browseFolder(std::string& field, const char* title, std::uint64_t* edits) {
    twkui::DialogRequest request;
    request.kind = twkui::DialogKind::Folder;
    request.title = title;
    request.startFolder = field;
    request.onChosen = [&field, edits](const std::string& chosen) {
        field = chosen;
        // A chosen folder does not pass through the text field, so folderField's own count would
        // miss it.
        if (edits) ++*edits;
    };
    twkui::requestFileDialog(std::move(request));
}

void folderField(const char* label, std::string& field, const char* button, const char* title, std::uint64_t* edits) {
    // The last argument keeps room on the line for the button and the gap before it.
    const bool above =
        twkui::pushItemWidthForLabels({label}, 60.0f, twkui::buttonWidth(button) + ImGui::GetStyle().ItemSpacing.x);
    if (ImGui::InputText(twkui::rowLabel(label, above).c_str(), &field) && edits) ++*edits;
    ImGui::PopItemWidth();
    ImGui::SameLine();
    if (ImGui::Button(button)) browseFolder(field, title, edits);
}

std::string withDefaultExtension(const std::string& path, const char* extension) {
    // Only the last path component counts, so "v1.2/shot" with ".png" becomes "v1.2/shot.png". A
    // leading dot starts no extension either: ".shot" becomes ".shot.png".
    return std::filesystem::path(path).filename().has_extension() ? path : path + extension;
}

std::string withProjectExtension(const std::string& path) { return withDefaultExtension(path, ".twkproj"); }

bool chooseProjectSavePath(const std::string& name, std::string& path, bool* toolMissing) {
    pd::FileSelection selection;
    selection.mode = pd::FileSelectionMode::Save;
    selection.title = "Save project";
    selection.fileName = std::string(twk::utf8Prefix(name + ".twkproj", kMaxProposedName));
    selection.filters = nativeFilters("Tarnwick projects{.twkproj},All files{.*}");
    std::string chosen;
    const bool chosenOne = choose(selection, chosen);
    // Copied out before the reset below, and written on success too, where it is false.
    if (toolMissing) *toolMissing = lastToolMissing;
    lastToolMissing = false;
    if (!chosenOne) return false;
    path = withProjectExtension(chosen);
    return true;
}

} // namespace twk::app
