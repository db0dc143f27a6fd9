/*
 * Draws one block per optional component from a row list fetched anew on each draw, and sends
 * download links to an opener only after a check of their text. Data and actions come in through
 * the hooks, with the process-wide functions standing in where the opener or swatch hook is empty,
 * so the contents can be drawn with substitutes.
 */
#include "Application/ComponentsPanel.h"

#include "Application/ImageTextures.h"
#include "Application/Panels.h"
#include "Application/Widgets/Dock.h"
#include "core/TextUtil.h"
#include "platform/Shell.h"

namespace twk::app {

// ---- Row texts ----

std::string componentStateText(const twk::OptionalComponent& row) {
    if (!row.found) return "not installed";
    return row.version.empty() ? std::string("installed") : "installed " + twk::terminalSafe(row.version);
}

bool isOpenableDownloadUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.substr(0, scheme.size()) != scheme) return false;
    for (char c : url) {
        // Where plain char is signed, bytes from 0x80 up would be negative and fall under the 0x20
        // test; the cast limits the refusal to control bytes, the blank and DEL.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f) return false;
    }
    return true;
}

bool openDownloadPage(std::string_view url, const std::function<bool(std::string_view)>& open) {
    if (!isOpenableDownloadUrl(url)) return false;
    return open ? open(url) : twk::platform::openPath(url);
}

// ---- The window ----

void drawComponentsContents(const ComponentsPanelHooks& hooks) {
    const ImVec4 green(0.290f, 0.871f, 0.502f, 1.0f);
    const ImVec4 amber(1.0f, 0.690f, 0.125f, 1.0f);
    ImGui::TextWrapped("Tarnwick works without any of these. Each one that is missing turns off only the features "
                       "that need it. Use the buttons to open the official download page, install it, then press "
                       "Re-check.");
    if (ImGui::Button("Re-check") && hooks.recheck) hooks.recheck();
    ImGui::Separator();

    // The table as it is now: after a re-check in this frame, the new one.
    const std::vector<twk::OptionalComponent> rows = hooks.rows ? hooks.rows() : std::vector<twk::OptionalComponent>{};
    for (const twk::OptionalComponent& row : rows) {
        // Each missing row has a button with the same label, so the row's id keeps their ImGui IDs
        // apart; ids must therefore differ between rows.
        ImGui::PushID(row.id.c_str());
        const char* swatch = row.found ? "paint_green" : "paint_red";
        ImGui::Image(hooks.swatch ? hooks.swatch(swatch) : materialSwatch(swatch), ImVec2(12.0f, 12.0f),
                     ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
        ImGui::SameLine();
        ImGui::TextUnformatted(row.name.c_str());
        ImGui::SameLine();
        // Row texts go through "%s" so that a percent sign in them is not read as a format.
        ImGui::TextColored(row.found ? green : amber, "%s", componentStateText(row).c_str());
        ImGui::Indent();
        ImGui::TextDisabled("Unlocks: %s", row.enables.c_str());
        if (row.found) {
            if (!row.path.empty()) ImGui::TextDisabled("%s", twk::terminalSafe(row.path).c_str());
        } else {
            ImGui::TextWrapped("%s", row.hint.c_str());
            if (ImGui::Button("Open download page")) openDownloadPage(row.url, hooks.open);
            ImGui::SameLine();
            ImGui::TextDisabled("%s", row.url.c_str());
        }
        ImGui::Unindent();
        ImGui::Spacing();
        ImGui::PopID();
    }
}

void componentsPanel() {
    bool& open = panelVisibility().window(WindowFlag::OptionalComponents);
    if (!open) return;
    ImGui::SetNextWindowSize(ImVec2(720.0f, 420.0f), ImGuiCond_FirstUseEver);
    // end() is called even when begin() returns false and the contents are skipped.
    if (twkui::dock::begin("Optional components", &open)) drawComponentsContents();
    twkui::dock::end();
}

} // namespace twk::app
