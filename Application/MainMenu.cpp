/*
 * Draws the main menu bar and turns key presses into editor actions. Menu items and shortcuts are
 * two ways into the same project and scene functions, which work on the shared AppState. Keys take
 * two steps: one function maps the current input to a single Shortcut value without changing the
 * program's state, and another carries that value out. The bar's right end holds the account
 * button and the version badge, whose label, dot colour and tooltip come from small functions of
 * the account and update state.
 */
#include "Application/MainMenu.h"

#include "Application/NodeEditorLink.h"
#include "Application/OnlineTasks.h"
#include "Application/Panels.h"
#include "Application/ProjectDocument.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Application/Widgets/TestAids.h"
#include "core/TextUtil.h"
#include "core/Version.h"
#include "online/OptionalComponents.h"

#include <GLFW/glfw3.h>

namespace twk::app {

namespace {

// The longest name shown whole, in characters. A longer one keeps 17 characters and gets three
// dots, so the label never exceeds 20.
constexpr std::size_t kAccountLabelChars = 18;

void resetLayout() {
    PanelVisibility& v = panelVisibility();
    v.panels.fill(true);
    v.focusMode = false;
    layoutState().text.clear();
    buildDefaultDockLayout();
}

// `quit` is set here but not cleared, so the caller has to start with false. The question of
// confirmQuit comes up only after a click on Exit, because && stops at an unclicked item.
void fileMenu(AppState& app, bool& quit) {
    if (!ImGui::BeginMenu("File")) return;
    // Dear ImGui only draws the key text. The key itself works through matchGlobalShortcut, so a
    // changed binding has to be changed there, here and, where listed, in the Help menu.
    if (ImGui::MenuItem("New project", "Ctrl+N")) newProject(app);
    if (ImGui::MenuItem("Open project...", "Ctrl+O")) projectOpen(app);
    if (ImGui::MenuItem("Save", "Ctrl+S")) saveCurrentProject(app, false);
    if (ImGui::MenuItem("Save As...", "Ctrl+Shift+S")) projectSaveAsDialog(app);
    if (ImGui::MenuItem("Share asset...")) panelVisibility().window(WindowFlag::ShareAsset) = true;
    ImGui::Separator();
    if (ImGui::MenuItem("Regenerate building")) regenerateBuilding(app);
    if (ImGui::MenuItem("Exit") && confirmQuit(app)) quit = true;
    ImGui::EndMenu();
}

void editMenu(AppState& app) {
    if (!ImGui::BeginMenu("Edit")) return;
    // The last argument greys the item out while the stack is empty. The shortcut path has no such
    // test and leaves that case to undoSceneEdit and redoSceneEdit.
    if (ImGui::MenuItem("Undo", "Ctrl+Z", false, !app.undoStack.empty())) undoSceneEdit(app);
    if (ImGui::MenuItem("Redo", "Ctrl+Y", false, !app.redoStack.empty())) redoSceneEdit(app);
    ImGui::Separator();
    const bool selected = selectedPart(app) >= 0;
    if (ImGui::MenuItem("Duplicate", "Ctrl+D", false, selected)) duplicateSelection(app);
    if (ImGui::MenuItem("Delete", "Del", false, selected)) deleteSelection(app);
    ImGui::Separator();
    if (ImGui::MenuItem("Add door")) addScenePart(app, "door");
    if (ImGui::MenuItem("Add window")) addScenePart(app, "window");
    if (ImGui::MenuItem("Add box")) addScenePart(app, "box");
    if (ImGui::MenuItem("Add cylinder")) addScenePart(app, "cylinder");
    ImGui::EndMenu();
}

void viewMenu(AppState& app) {
    if (!ImGui::BeginMenu("View")) return;
    // Dear ImGui flips the flag through the pointer, so the return value is not needed.
    ImGui::MenuItem("Wireframe", nullptr, &app.wireframe);
    drawPanelsMenu();
    ImGui::Separator();
    if (ImGui::MenuItem("Reset layout")) resetLayout();
    if (ImGui::MenuItem("Reset camera")) app.renderer.resetCamera();
    ImGui::EndMenu();
}

void helpMenu(AppState& app) {
    if (!ImGui::BeginMenu("Help")) return;
    PanelVisibility& v = panelVisibility();
    if (ImGui::MenuItem("Start page")) focusPanel("Start");
    if (ImGui::MenuItem("Account...")) focusPanel("Account");
    if (ImGui::MenuItem("Updates...")) {
        focusPanel("Updates");
        startUpdateCheck(app);
    }
    if (ImGui::MenuItem("Optional components...")) {
        v.window(WindowFlag::OptionalComponents) = true;
        twk::refreshOptionalComponents();
    }
    if (ImGui::MenuItem("Extensions...")) v.window(WindowFlag::Extensions) = true;
    if (ImGui::MenuItem("What's new...")) v.window(WindowFlag::WhatsNew) = true;
    ImGui::Separator();
    for (const char* line :
         {"Ctrl+Z  Undo", "Ctrl+Y / Ctrl+Shift+Z  Redo", "Ctrl+D  Duplicate selected",
          "Del / Backspace  Delete selected", "W / E / R  Move / Rotate(scene) / Scale", "Shift (while dragging)  Snap",
          "Esc  Deselect     Home  Reset camera", "Ctrl+1 / Ctrl+2 / Ctrl+3  Toggle left / right / bottom panels",
          "F11  Focus mode (hide all side panels)"})
        ImGui::TextUnformatted(line);
    ImGui::Separator();
    for (const char* line : {"Node Editor: middle-drag pans, wheel zooms, right-click adds nodes; Ctrl+Z / Ctrl+Y "
                             "undo/redo, Ctrl+C / Ctrl+V copy/paste,",
                             "Ctrl+D duplicate, Del delete, Ctrl+Enter run, right-click to add nodes",
                             "Right-drag orbit, Middle-drag pan, Wheel zoom, Left-click select"})
        ImGui::TextUnformatted(line);
    ImGui::EndMenu();
}

// The account button and the version badge at the bar's right end.
void accountAndBadge(AppState& app) {
    const std::string label = accountLabel(app.accountSignedIn, app.accountProfile);
    const std::string version = std::string("v") + twk::kProgramVersion;
    const float accountWidth = ImGui::CalcTextSize(label.c_str(), nullptr, false).x + 20.0f;
    // The 32 pixels hold the dot and the margins: the text starts 21 pixels in, which leaves 11 to
    // its right.
    const float badgeWidth = ImGui::CalcTextSize(version.c_str()).x + 32.0f;
    // Both widths are measured before anything is drawn, since the start depends on them: a 1280
    // wide bar with 70 for the account and 80 for the badge starts at 1280 - 70 - 80 - 18 = 1112.
    ImGui::SameLine(ImGui::GetWindowWidth() - accountWidth - badgeWidth - 18.0f);
    // Dear ImGui builds the id from the part after ### alone, so the button stays the same item
    // when its label changes from "Sign in" to a name.
    if (ImGui::SmallButton((label + "###account").c_str())) focusPanel("Account");
    ImGui::SameLine();
    // The position is taken before the button, which moves the cursor on. The invisible button
    // supplies click and hover; the dot and text are then painted over its rectangle.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    if (ImGui::InvisibleButton("##versionbadge", ImVec2(badgeWidth, h))) {
        focusPanel("Updates");
        // The badge starts a check only while none is recorded, whereas the Help menu's item
        // starts one at each click.
        if (!app.updateChecked) startUpdateCheck(app);
    }
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircleFilled(ImVec2(p.x + 9.0f, p.y + h * 0.5f), 5.0f, updateDotColour(app.lastUpdateStatus.level));
    const ImU32 text = hovered ? IM_COL32(241, 245, 249, 255) : IM_COL32(180, 190, 205, 255);
    // Centres the text vertically: a frame height of 19 and a font size of 13 put it 3 pixels
    // down.
    const ImVec2 at(p.x + 21.0f, p.y + (h - ImGui::GetFontSize()) * 0.5f);
    draw->AddText(at, text, version.c_str());
    twkui::testaid::noteText(version, at);
    if (hovered) ImGui::SetTooltip("%s", updateBadgeTooltip(app.updateChecked, app.lastUpdateStatus).c_str());
}

bool nodeEditorHasFocus() {
    const NodeEditorLink& editor = nodeEditorLink();
    // An editor link without a callback counts as unfocused; calling an empty std::function would
    // throw.
    return editor.focused && editor.focused();
}

} // namespace

// ---- Menu bar ----

void drawMainMenuBar(AppState& app, bool& quit) {
    // Dear ImGui wants the End call only after a Begin that returned true, here as in each menu,
    // hence the early returns.
    if (!ImGui::BeginMainMenuBar()) return;
    fileMenu(app, quit);
    editMenu(app);
    viewMenu(app);
    helpMenu(app);
    accountAndBadge(app);
    ImGui::EndMainMenuBar();
}

std::string accountLabel(bool signedIn, const twk::AccountProfile& profile) {
    if (!signedIn) return "Sign in";
    if (!profile.present || profile.displayName.empty()) return "Account";
    // The name comes from the account server: shown safely, cut by characters.
    const std::string name = twk::terminalSafe(profile.displayName);
    // One pass counts the characters and notes in `cut` the byte where the 18th starts, so a cut
    // never splits a UTF-8 sequence. A name of 19 two-byte letters gets cut = 34 and keeps 17
    // letters; one of exactly 18 is returned whole. The loop relies on readUtf8At giving a length
    // of at least 1.
    std::size_t chars = 0, at = 0, cut = 0;
    while (at < name.size()) {
        if (chars == kAccountLabelChars - 1) cut = at;
        at += twk::readUtf8At(name, at).length;
        ++chars;
    }
    if (chars <= kAccountLabelChars) return name;
    return name.substr(0, cut) + "...";
}

ImU32 updateDotColour(twk::UpdateLevel level) {
    switch (level) {
    case twk::UpdateLevel::upToDate: return IM_COL32(51, 209, 122, 255);
    case twk::UpdateLevel::available: return IM_COL32(255, 200, 61, 255);
    case twk::UpdateLevel::important: return IM_COL32(255, 92, 92, 255);
    // Grey stands for `unknown` and for any level without a case of its own.
    default: return IM_COL32(138, 148, 163, 255);
    }
}

std::string updateBadgeTooltip(bool updateChecked, const twk::UpdateStatus& status) {
    // The fixed text needs both conditions. A check that left the level unknown, or a level known
    // without a check, shows the status headline instead.
    const bool unknown = !updateChecked && status.level == twk::UpdateLevel::unknown;
    return (unknown ? std::string("Update status not checked yet") : status.headline) + "\nClick for details";
}

// ---- Shortcuts ----

Shortcut matchGlobalShortcut(bool nodeEditorFocused) {
    const ImGuiIO& io = ImGui::GetIO();
    // While a text field takes input no shortcut matches, else Backspace in a name would also
    // delete the selected part.
    if (io.WantTextInput) return Shortcut::None;
    const bool ctrl = io.KeyCtrl, shift = io.KeyShift;
    const auto pressed = [](int key) { return twkui::keyPressed(key); };
    if (ctrl && pressed(GLFW_KEY_S)) return shift ? Shortcut::SaveAs : Shortcut::Save;
    if (ctrl && pressed(GLFW_KEY_O)) return Shortcut::Open;
    if (ctrl && pressed(GLFW_KEY_N)) return Shortcut::New;
    if (ctrl && pressed(GLFW_KEY_1)) return Shortcut::LeftPanels;
    if (ctrl && pressed(GLFW_KEY_2)) return Shortcut::RightPanels;
    if (ctrl && pressed(GLFW_KEY_3)) return Shortcut::BottomPanels;
    if (pressed(GLFW_KEY_F11)) return Shortcut::FocusMode;
    if (nodeEditorFocused) return Shortcut::None;
    // Shift is excluded so that Ctrl+Shift+Z falls through to Redo on the next line.
    if (ctrl && !shift && pressed(GLFW_KEY_Z)) return Shortcut::Undo;
    if (ctrl && (pressed(GLFW_KEY_Y) || (shift && pressed(GLFW_KEY_Z)))) return Shortcut::Redo;
    if (ctrl && pressed(GLFW_KEY_D)) return Shortcut::Duplicate;
    if (pressed(GLFW_KEY_DELETE) || pressed(GLFW_KEY_BACKSPACE)) return Shortcut::Delete;
    if (!ctrl && pressed(GLFW_KEY_W)) return Shortcut::Move;
    if (!ctrl && pressed(GLFW_KEY_E)) return Shortcut::Rotate;
    if (!ctrl && pressed(GLFW_KEY_R)) return Shortcut::Scale;
    if (pressed(GLFW_KEY_ESCAPE)) return Shortcut::Deselect;
    if (pressed(GLFW_KEY_HOME)) return Shortcut::ResetCamera;
    return Shortcut::None;
}

// With no default case, a compiler that warns about unhandled enum values can point out a new
// Shortcut that has no action yet.
void runShortcut(AppState& app, Shortcut shortcut) {
    switch (shortcut) {
    case Shortcut::None: break;
    case Shortcut::SaveAs: projectSaveAsDialog(app); break;
    case Shortcut::Save: saveCurrentProject(app, false); break;
    case Shortcut::Open: projectOpen(app); break;
    case Shortcut::New: newProject(app); break;
    case Shortcut::LeftPanels: togglePanelGroup(PanelGroup::Left); break;
    case Shortcut::RightPanels: togglePanelGroup(PanelGroup::Right); break;
    case Shortcut::BottomPanels: togglePanelGroup(PanelGroup::Bottom); break;
    case Shortcut::FocusMode: toggleFocusMode(); break;
    case Shortcut::Undo: undoSceneEdit(app); break;
    case Shortcut::Redo: redoSceneEdit(app); break;
    case Shortcut::Duplicate: duplicateSelection(app); break;
    case Shortcut::Delete: deleteSelection(app); break;
    case Shortcut::Move: app.gizmoOperation = twkui::gizmo::TRANSLATE; break;
    case Shortcut::Rotate: app.gizmoOperation = twkui::gizmo::ROTATE; break;
    case Shortcut::Scale: app.gizmoOperation = twkui::gizmo::SCALE; break;
    // -1 is the value for no selection, as part indices start at 0.
    case Shortcut::Deselect: app.selection = -1; break;
    case Shortcut::ResetCamera: app.renderer.resetCamera(); break;
    }
}

// The focus is looked up here and passed in, so the matching itself depends only on its argument
// and the input state.
void handleGlobalShortcuts(AppState& app) { runShortcut(app, matchGlobalShortcut(nodeEditorHasFocus())); }

} // namespace twk::app
