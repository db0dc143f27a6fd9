/*
 * Draws the script editor window once a frame around one ScriptDocument and turns its buttons into
 * calls on that document. A frame runs from the toolbar through the trust button, the path line
 * and the text to the status line, and ends by handing its state to the test aids when they
 * record. File dialogs answer through a callback that first checks whether the panel still exists.
 * The trust button follows a verdict asked for anew each frame, but a click goes through the
 * document's own stricter check, which reads the file again.
 */
#include "Editor/ScriptEditorPanel.h"

#include "Application/Widgets/Dock.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/TestAids.h"
#include "Editor/FileDialogService.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace twkui {
namespace {

namespace ta = twkui::testaid;

constexpr const char* kOpenFilter =
    "Scripts and text{.py,.lua,.json,.xml,.i3d,.xsd,.glsl,.hlsl,.md,.txt,.cpp,.h,.cs,.sql,.twkgraph},All files{.*}";
constexpr const char* kSaveFilter = "All files{.*},Python{.py},XML{.xml},JSON{.json},Lua{.lua}";
constexpr const char* kTrustTooltip =
    "Python nodes only run scripts you approved. Approval is tied to the file contents, so editing it revokes it.";

constexpr const char* kChangedOnDisk = "The file changed on disk; reload it first";
const ImVec4 kChangedColour(1.0f, 0.78f, 0.25f, 1.0f);

// Dear ImGui 1.86 keeps the name a window was first begun with, although the
// title bar shows the new one; a floating window takes its current title back,
// so that whatever names the window (the test aids, the settings) sees the " *".
void keepFloatingWindowName(const std::string& title) {
    // A docked window keeps the name it has; this is for floating ones.
    if (dock::currentRegion() != dock::Region::None) return;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (std::strcmp(window->Name, title.c_str()) == 0) return;
    // The name belongs to Dear ImGui's allocator, so it is freed and copied with that library's
    // own functions. The window's ID does not change, since both titles share the part from "###"
    // on, which alone is hashed.
    IM_FREE(window->Name);
    window->Name = ImStrdup(title.c_str());
}

} // namespace

ScriptEditorPanel::ScriptEditorPanel(Hooks hooks)
    : hooks_(std::move(hooks)), self_(std::make_shared<ScriptEditorPanel*>(this)) {
    // Capturing `this` holds because doc_ is a member and the panel can be neither copied nor
    // moved. The hook is tested at each call, as it may be empty.
    doc_.log = [this](const std::string& line) {
        if (hooks_.log) hooks_.log(line);
    };
}

// Members go in reverse order, so self_ goes first and a dialog answer can no longer lock its weak
// pointer once the rest is being released.
ScriptEditorPanel::~ScriptEditorPanel() = default;

void ScriptEditorPanel::newFile() { doc_.newFile(); }

bool ScriptEditorPanel::openFile(const std::string& path, std::string& reason) { return doc_.openFile(path, reason); }

bool ScriptEditorPanel::saveFile(const std::string& path, std::string& reason) { return doc_.saveFile(path, reason); }

void ScriptEditorPanel::setLanguage(const std::string& name) { doc_.setLanguage(name); }

// The answer of a dialog: open or save the chosen path; a failure is shown and logged.
std::function<void(const std::string&)> ScriptEditorPanel::dialogAnswer(bool saving) {
    // Holds a weak pointer, so a pending dialog does not keep self_'s pointer alive. Locking it
    // keeps that pointer, not the panel; this is enough because the panel is used on the UI thread
    // only.
    return [weak = std::weak_ptr<ScriptEditorPanel*>(self_), saving](const std::string& chosen) {
        const auto alive = weak.lock();
        if (!alive) return;
        ScriptEditorPanel& panel = **alive;
        std::string reason;
        // On success the document has already set its status and logged; what follows is for
        // failures.
        if (saving ? panel.saveFile(chosen, reason) : panel.openFile(chosen, reason)) return;
        panel.doc_.status = (saving ? "Could not save: " : "Could not open: ") + reason;
        if (panel.hooks_.log) panel.hooks_.log("Script editor: " + panel.doc_.status);
    };
}

void ScriptEditorPanel::browseOpen() {
    DialogRequest request;
    request.kind = DialogKind::Open;
    request.title = "Open a script or text file";
    request.filter = kOpenFilter;
    request.startFolder = doc_.path;
    request.onChosen = dialogAnswer(false);
    requestFileDialog(std::move(request));
}

void ScriptEditorPanel::browseSaveAs() {
    DialogRequest request;
    request.kind = DialogKind::Save;
    request.title = "Save as";
    request.filter = kSaveFilter;
    request.startFolder = doc_.path;
    request.defaultName = doc_.path.empty() ? "untitled.txt" : fileName(doc_.path);
    request.onChosen = dialogAnswer(true);
    requestFileDialog(std::move(request));
}

void ScriptEditorPanel::save() {
    if (doc_.path.empty()) {
        browseSaveAs();
        return;
    }
    std::string reason;
    // A failure here reaches the status line but not the log, unlike one in dialogAnswer.
    if (!saveFile(doc_.path, reason)) doc_.status = "Could not save: " + reason;
}

void ScriptEditorPanel::draw(bool* open) {
    // Runs even when the window turns out not to be visible, in contrast to afterWindow below.
    if (hooks_.beforeWindow) hooks_.beforeWindow();
    // The part from "###" on is the window's identity, so the star can come and go without Dear
    // ImGui taking it for another window. The text is edited further down, so a first edit shows
    // its star in the next frame.
    const std::string title = std::string("Script Editor") + (doc_.modified() ? " *" : "") + "###Script Editor";
    if (!dock::begin(title.c_str(), open)) {
        // dock::end pairs with dock::begin even when begin returns false.
        dock::end();
        return;
    }
    keepFloatingWindowName(title);
    if (hooks_.afterWindow) hooks_.afterWindow();

    if (ImGui::Button("New")) newFile();
    ImGui::SameLine();
    if (ImGui::Button("Open...")) browseOpen();
    ImGui::SameLine();
    if (ImGui::Button("Save")) save();
    ImGui::SameLine();
    if (ImGui::Button("Save as...")) browseSaveAs();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110.0f);
    if (ImGui::BeginCombo("##lang", doc_.language.c_str())) {
        for (const char* name : kScriptLanguages) {
            const bool current = doc_.language == name;
            if (ImGui::Selectable(name, current)) setLanguage(name);
            if (current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    } else {
        // Drawn just while the list is closed, when the combo box is still the last item.
        itemTooltip("Syntax highlighting language");
    }

    // Declared outside the block because the Reload part and the test state read them too; they
    // stay empty and false when there is no trust button.
    std::string trustLabel;
    bool changedOnDisk = false;
    // Goes by the chosen language, not the extension: a saved .txt file set to Python gets the
    // button as well.
    if (doc_.language == "Python" && !doc_.path.empty()) {
        ImGui::SameLine();
        const bool modified = doc_.modified();
        // Asked every frame (the file may change on disk, and approval follows its bytes),
        // answered again only when the file or the trust list changed. Only the bytes shown
        // can be approved: not an edited text, nor a file that no longer holds what is shown.
        const ScriptTrustCheck::Verdict verdict = trustCheck_.check(doc_.path, doc_.diskDigest);
        changedOnDisk = !verdict.matches;
        // The verdict is about the file on disk, so it says nothing for a text edited since.
        const bool trusted = !modified && verdict.trusted;
        // What the editor cannot show is never approved from it.
        const bool hidden = !doc_.hiddenHint.empty();
        trustLabel = trusted ? "Trusted" : "Trust this script";
        ImGui::BeginDisabled(modified || changedOnDisk || trusted || hidden);
        if (ImGui::Button(trustLabel.c_str())) {
            std::string reason;
            // Reads and hashes the file again, so a change made after this frame's verdict is
            // still refused.
            if (doc_.trustShown(reason))
                doc_.status = "Trusted " + fileName(doc_.path) + " (its current contents)";
            else
                doc_.status = "Could not trust: " + reason;
        }
        ImGui::EndDisabled();
        // Reasons come in the order trustShown tests them, so the tooltip names the one a click
        // would have met first.
        itemTooltip(modified        ? "Save the file first"
                    : changedOnDisk ? kChangedOnDisk
                    : hidden        ? doc_.hiddenHint.c_str()
                                    : kTrustTooltip);
    }

    // The focus may sit in a child window, hence the flag. This comes before the editor is
    // rendered, so the text saved is the one the previous frame left.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && ImGui::GetIO().KeyCtrl && keyPressed(GLFW_KEY_S))
        save();

    // The path goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextDisabled("%s", doc_.path.empty() ? "(unsaved)" : doc_.path.c_str());
    // The hint describes the bytes last opened or saved, so it is left out once the text is
    // edited.
    if (doc_.language == "Python" && !doc_.hiddenHint.empty() && !doc_.modified()) {
        ImGui::SameLine();
        ImGui::TextColored(kChangedColour, "(%s)", doc_.hiddenHint.c_str());
    }
    if (changedOnDisk) {
        ImGui::SameLine();
        ImGui::TextColored(kChangedColour, "(the file changed on disk)");
        // Reloading an edited text would lose the edits: Save or Save as... decide then.
        if (!doc_.modified()) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Reload")) {
                std::string reason;
                if (!openFile(doc_.path, reason)) doc_.status = "Could not open: " + reason;
            }
        }
    }

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Leaves one text line and 4 pixels for the status line, but never less than 60 for the text.
    // With 400 available and a line of 17 it gives 379; with 70 it would give 49, so 60 is used.
    const float height = std::max(60.0f, avail.y - (ImGui::GetTextLineHeightWithSpacing() + 4.0f));
    doc_.editor.render("##scripttext", ImVec2(avail.x, height));
    // Must follow the render call directly, before another item becomes the last one.
    const ta::Rect editorRect = ta::lastItemRect();

    const TextPos cursor = doc_.editor.cursor();
    const std::string statusPart = doc_.status.empty() ? std::string() : "   |   " + doc_.status;
    // Line and column count from zero in the editor and are shown from one.
    ImGui::TextDisabled("Ln %zu, Col %zu   %s   %s%s", cursor.line + 1, cursor.column + 1, doc_.language.c_str(),
                        doc_.crlf ? "CRLF" : "LF", statusPart.c_str());

    if (ta::isRecording()) {
        twk::JsonValue state = twk::JsonValue::object();
        state.set("path", doc_.path).set("language", doc_.language).set("modified", doc_.modified());
        state.set("status", doc_.status).set("crlf", doc_.crlf).set("bom", doc_.bom);
        state.set("editorRect", ta::rectJson(editorRect)).set("trustLabel", trustLabel);
        state.set("changedOnDisk", changedOnDisk).set("trustHint", doc_.hiddenHint);
        ta::setState("script-editor", std::move(state));
    }
    dock::end();
}

} // namespace twkui
