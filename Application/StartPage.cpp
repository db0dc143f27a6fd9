/*
 * Draws the Start tab and the welcome window anew in each frame and decides when the welcome opens
 * by itself. startPanel puts the project column beside the account, update and help summary; a
 * recent project clicked there travels back as a path and is opened only after the window has
 * ended. welcomeWindow reads the settings once per run and, in the frame it closes, stores the
 * program version and its checkbox, so that the same version does not open it again. Settings are
 * loaded and saved through onlineHooks, which has to be bound before welcomeWindow is first
 * called.
 */
#include "Application/StartPage.h"

#include "Application/BuildSettings.h"
#include "Application/OnlineTasks.h"
#include "Application/OnlineWindows.h"
#include "Application/Panels.h"
#include "Application/ProjectDocument.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/ImGuiCompat.h"
#include "Editor/FileDialogService.h"
#include "core/TextUtil.h"
#include "core/Version.h"
#include "online/WebLinks.h"

#include <imgui.h>

#include <cfloat>
#include <filesystem>
#include <system_error>

namespace twk::app {

namespace dock = twkui::dock;

namespace {

constexpr float kStartButtonHeight = 34.0f;
constexpr float kWelcomeWidth = 560.0f;
// With 900 px to share, the weights 2 and 1 give about 600 px to the projects and 300 px to the
// summary.
constexpr float kProjectColumnWeight = 2.0f; // the project column against the summary's 1

// Holds what the welcome window needs between frames. Whether it is open is not kept here but in
// panelVisibility, where other code can open it too.
struct WelcomeState {
    // True once the settings have been consulted in this run, which keeps welcomeWindow from
    // loading them in every frame.
    bool decided = false;
    bool showWelcome = true; // the checkbox's value
};

WelcomeState& welcomeState() {
    static WelcomeState state;
    return state;
}

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void disabledText(const std::string& text) { ImGui::TextDisabled("%s", text.c_str()); }

void openGraphDialog() {
    twkui::DialogRequest request;
    request.kind = twkui::DialogKind::Open;
    request.title = "Open a node graph";
    request.filter = "Node graphs{.twkgraph},All files{.*}";
    request.startFolder = graphStartFolder();
    // The hook is looked up when a file is chosen, not when the dialog is requested; if none is
    // bound then, the choice has no effect.
    request.onChosen = [](const std::string& path) {
        if (const auto& open = onlineHooks().openGraph) open(path);
    };
    twkui::requestFileDialog(std::move(request));
}

// The first column; returns the recent project clicked in this frame, if any.
std::string projectColumn(AppState& app) {
    ImGui::TextUnformatted("Start");
    // ImGui takes a negative width as a distance from the right edge, so -FLT_MIN fills the
    // column, while 0 would fit the button to its label.
    const ImVec2 size(-FLT_MIN, kStartButtonHeight);
    if (ImGui::Button("New project   (Ctrl+N)", size)) {
        newProject(app);
        focusPanel("Viewport");
    }
    if (ImGui::Button("Open project...   (Ctrl+O)", size)) {
        projectOpen(app);
        focusPanel("Viewport");
    }
    if (ImGui::Button("Open a node graph file...", size)) openGraphDialog();
    if (ImGui::Button("Go to the 3D viewport", size)) focusPanel("Viewport");

    ImGui::Spacing();
    ImGui::TextUnformatted("Recent projects");
    std::string clicked;
    // Rebuilt in each frame the tab is drawn, so a project deleted on disk leaves the list without
    // a restart. The price is one file check per entry and frame.
    const std::vector<RecentItem> items = recentProjectItems(appSettings().recent);
    const ImVec4 dimmed = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
    for (const RecentItem& item : items) {
        // The path serves as the ID because labels can repeat: /a/house and /b/house would both
        // show "house", and ImGui would confuse the two rows.
        ImGui::PushID(item.path.c_str());
        // A long name or folder is cut to the column, whole in a tooltip.
        const std::string label = twkui::fitWithEllipsis(item.label, ImGui::GetContentRegionAvail().x);
        // The width is limited to the text; by default a Selectable spans the rest of the row and
        // would lie under the folder drawn after it.
        if (ImGui::Selectable(label.c_str(), false, 0, ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0)))
            clicked = item.path;
        if (label != item.label) twkui::itemTooltip(item.label.c_str());
        ImGui::PopID();
        // The folder stays on the label's line only if there is room for at least four times the
        // width of "...".
        twkui::sameLineIfFits(ImGui::CalcTextSize("...").x * 4.0f);
        twkui::textOneLine(item.parent, &dimmed);
    }
    if (items.empty()) disabledText("No recent projects yet.");
    return clicked;
}

void summaryColumn(AppState& app) {
    ImGui::TextUnformatted("Account");
    if (app.accountSignedIn) {
        // A user can be signed in while no profile is present or its name is empty; the plain
        // "Signed in" covers both cases.
        const bool named = app.accountProfile.present && !app.accountProfile.displayName.empty();
        twkui::textOneLine(named ? app.accountProfile.displayName : std::string("Signed in"));
    } else {
        disabledText("Not signed in");
    }
    if (ImGui::Button("View account")) focusPanel("Account");
    if (!app.accountSignedIn) {
        twkui::sameLineIfFits(twkui::buttonWidth("Sign in"));
        if (ImGui::Button("Sign in")) {
            focusPanel("Account");
            startSignInTask();
        }
    }

    ImGui::Spacing();
    ImGui::TextUnformatted("Updates");
    const ImVec4 colour = updateLevelColour(app.lastUpdateStatus.level);
    // Read once, so the headline and the disabled button agree within the frame even if the check
    // ends in between.
    const bool running = updateCheckRunning();
    statusDot(5.0f, 6.0f, 16.0f, colour);
    ImGui::SameLine();
    twkui::textOneLine(updateHeadlineText(app, running), &colour);
    if (ImGui::Button("View updates")) focusPanel("Updates");
    twkui::sameLineIfFits(twkui::buttonWidth("Check again"));
    // Keeps a second check from being started while one is running.
    ImGui::BeginDisabled(running);
    if (ImGui::Button("Check again")) startUpdateCheck(app);
    ImGui::EndDisabled();

    ImGui::Spacing();
    ImGui::TextUnformatted("Help");
    // docs.html is appended directly, so this address has to end in a slash.
    const std::string page = twk::defaultDownloadPage();
    if (ImGui::Button("Documentation")) openAllowedLink(page + "docs.html");
    twkui::sameLineIfFits(twkui::buttonWidth("Website"));
    if (ImGui::Button("Website")) openAllowedLink(page);
}

} // namespace

// ---- Recent projects --------------------------------------------------------

std::vector<RecentItem> recentProjectItems(const std::vector<std::string>& recent) {
    // Keeps the order of the stored list and does not remove repeated paths.
    std::vector<RecentItem> items;
    for (const std::string& path : recent) {
        std::error_code ec;
        // The error_code overload keeps an unreachable drive from throwing in the middle of a
        // frame; such an entry is skipped like a missing one.
        if (path.empty() || !std::filesystem::exists(path, ec) || ec) continue;
        const std::filesystem::path p(path);
        // The path itself stays unchanged because it is what gets opened; only the two display
        // texts are cleaned. stem() drops just the last extension: /work/barn.old.txt gives the
        // label "barn.old" and the parent "/work".
        items.push_back(RecentItem{path, terminalSafe(p.stem().string()), terminalSafe(p.parent_path().string())});
    }
    return items;
}

// ---- Welcome ----------------------------------------------------------------

bool welcomeShouldOpen(const twk::JsonValue& settings) {
    if (!settings.getBool("showWelcome", true)) return false;
    // Tests for a difference, not for a newer version, so going back to an earlier version opens
    // the window again as well.
    return settings.getString("lastSeenVersion") != twk::kProgramVersion;
}

bool recordWelcomeSeen(bool showWelcome) {
    OnlineHooks& hooks = onlineHooks();
    twk::JsonValue settings = hooks.loadSettingsJson();
    // Loaded settings that are not an object cannot hold keys, so they are replaced by an empty
    // one. Otherwise the loaded object is changed in place, which keeps its other keys.
    if (settings.kind != twk::JsonKind::Object) settings = twk::JsonValue::object();
    settings.set("lastSeenVersion", twk::kProgramVersion);
    settings.set("showWelcome", showWelcome);
    return hooks.saveSettingsJson(settings);
}

// ---- Windows ----------------------------------------------------------------

void startPanel(AppState& app) {
    // A reference to the stored flag: the tab's close button writes straight into it, and the next
    // frame returns early.
    bool& open = panelVisibility().tab(Tab::Start);
    if (!open) return;
    std::string clicked;
    if (dock::beginTab("Start", &open)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::SetWindowFontScale(1.6f);
        ImGui::TextColored(ImVec4(0.0f, 0.749f, 0.651f, 1.0f), "Tarnwick");
        // The scale applies to everything drawn later in this window, so it has to return to 1
        // right after the title.
        ImGui::SetWindowFontScale(1.0f);
        disabledText(std::string("Version ") + twk::kProgramVersion);
        ImGui::Spacing();
        // EndTable may be called only when BeginTable returned true, so it stays inside this
        // block.
        if (ImGui::BeginTable("startcols", 2,
                              ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingStretchProp |
                                  ImGuiTableFlags_PadOuterX)) {
            // Weights of their own: proportions taken from the contents would
            // start from nothing and take frames to settle, as full-width
            // buttons grow with their column.
            ImGui::TableSetupColumn("##projects", ImGuiTableColumnFlags_WidthStretch, kProjectColumnWeight);
            ImGui::TableSetupColumn("##summary", ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableNextColumn();
            clicked = projectColumn(app);
            ImGui::TableNextColumn();
            summaryColumn(app);
            ImGui::EndTable();
        }
        ImGui::Separator();
        if (ImGui::Checkbox("Show this page when the app starts", &appSettings().showStart))
            onlineHooks().saveAppSettings(appSettings());
        ImGui::PopTextWrapPos();
    }
    // Stands outside the block because, as with ImGui's Begin and End, it has to be called even
    // when the tab's content is not drawn.
    dock::end();
    // After the window: opening may ask about unsaved changes. The open ends on a
    // later frame, which brings the Viewport forward once it succeeded; a
    // project that fails leaves the Start tab in front.
    if (!clicked.empty()) openProjectFile(app, clicked);
}

void welcomeWindow() {
    WelcomeState& w = welcomeState();
    bool& open = panelVisibility().window(WindowFlag::WhatsNew);
    // The settings can only open the window, never close it, so one already opened by other code
    // before this first call stays open.
    if (!w.decided) {
        w.decided = true;
        const twk::JsonValue settings = onlineHooks().loadSettingsJson();
        w.showWelcome = settings.getBool("showWelcome", true);
        if (welcomeShouldOpen(settings)) open = true;
    }
    if (!open) return;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle on the viewport's centre. ImGuiCond_Appearing does
    // this only when the window appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Its own size follows the content, 560 px wide throughout.
    ImGui::SetNextWindowSizeConstraints(ImVec2(kWelcomeWidth, 0.0f), ImVec2(kWelcomeWidth, FLT_MAX));
    if (dock::begin("Welcome to Tarnwick", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::Text("Version %s", twk::kProgramVersion);
        ImGui::Separator();
        for (const char* line : {"Export to Unity, Unreal, Godot, FS25, glTF, OBJ and FBX.",
                                 "New: in-app file dialogs, Script Editor tab, colour ramp and tone curve editor for "
                                 "textures.",
                                 "New: Help > Extensions lists every library used, with licence and compatibility."}) {
            ImGui::Bullet();
            ImGui::TextWrapped("%s", line);
        }
        ImGui::Spacing();
        disabledText("Early release: please report problems from the website.");
        ImGui::Spacing();
        ImGui::Checkbox("Show this when a new version starts", &w.showWelcome);
        // Clears the same flag as the window's close button, so both ways of closing reach the
        // save at the end.
        if (ImGui::Button("Get started")) open = false;
        ImGui::SameLine();
        if (ImGui::Button("Website")) openAllowedLink(twk::defaultDownloadPage());
        ImGui::PopTextWrapPos();
    }
    dock::end();
    // Runs in the frame the window closes and not again, since later calls return at the check
    // above. Closing therefore records the version even if the checkbox was not touched.
    if (!open) recordWelcomeSeen(w.showWelcome);
}

namespace detail {

// Makes the next welcomeWindow call consult the settings again; the window's open flag is left
// alone.
void resetWelcome() { welcomeState() = WelcomeState{}; }

} // namespace detail

} // namespace twk::app
