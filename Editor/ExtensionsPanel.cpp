/*
 * Draws the window of Dear ImGui add-ons: a summary line, three tabs and a button that hands out
 * the registry's report. The catalogue supplies the entries, and their kind decides whether the
 * built-in table or the candidate table shows them; the switches and compatibility results come
 * from the registry. A switch is written to the registry during the frame it is clicked, and the
 * caller hears of it through a hook. What must outlast a frame sits in one static state, which
 * also holds the row records that the built-in tab writes and the test helpers read. Those records
 * are emptied before the tabs are drawn, so they are filled only while the built-in tab is
 * showing.
 */
#include "Editor/ExtensionsPanel.h"

#include "Application/Widgets/Dock.h"
#include "Application/Widgets/FitText.h"
#include "Application/Widgets/SmallWidgets.h"
#include "Application/Widgets/TestAids.h"
#include "Editor/ExtensionsPanelInternal.h"
#include "Editor/Widgets/ColorRamp.h"
#include "core/TextUtil.h"
#include "online/ExtensionCatalogue.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace twkui {
namespace {

namespace ta = twkui::testaid;

// The filter, knob and toggle are edited in place by their widgets and keep their values between
// frames, while `rows` is rebuilt whenever the window's contents are drawn.
struct PanelState {
    char filter[64] = {};
    float knob = 0.5f;
    bool toggle = true;
    std::vector<detail::ExtensionRowView> rows;
};

// The static is built on the first call and has no lock. A reset assigns into the same object, so
// references to it stay valid.
PanelState& panelState() {
    static PanelState state;
    return state;
}

const ImVec4 kRed(1.0f, 0.4f, 0.4f, 1.0f);

// With no default label, a compiler can warn when a new kind is added. notEvaluated leaves the
// switch and takes the grey below, as would a value outside the enum.
ImVec4 kindColour(twk::ExtensionKind kind) {
    switch (kind) {
    case twk::ExtensionKind::integrated: return ImVec4(0.3f, 0.85f, 0.55f, 1.0f);
    case twk::ExtensionKind::native: return ImVec4(0.4f, 0.7f, 1.0f, 1.0f);
    case twk::ExtensionKind::evaluated: return ImVec4(1.0f, 0.78f, 0.25f, 1.0f);
    case twk::ExtensionKind::notEvaluated: break;
    }
    return ImVec4(0.55f, 0.58f, 0.66f, 1.0f);
}

// ScrollY puts the table in a scrolling region of its own; the frozen header row of both tables
// depends on that.
constexpr ImGuiTableFlags kTableFlags =
    ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;

// A width of 0 takes all the room there is. The height leaves 2.6 framed lines below the table for
// the tab's note and the button row: at 20 pixels a line, 52 pixels.
ImVec2 tableSize() {
    return ImVec2(0.0f, ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() * 2.6f);
}

// The window's size when it first shows.
const ImVec2 kDefaultSize(900.0f, 560.0f);

// The "Built in" table: its fixed columns' widths and its stretching columns'
// weights ("Pin" has one of its own, pinWeight).
constexpr int kBuiltInColumns = 6;
// pinWeight computes with these same numbers and with kBuiltInColumns, so a column added or
// resized in builtInTab must be changed here too, or the pin column's share comes out wrong.
constexpr float kOnWidth = 40.0f, kLicenceWidth = 60.0f, kCompatWidth = 66.0f;
constexpr float kExtensionWeight = 2.0f, kUsedForWeight = 4.0f;

// Used both to pick the table's rows and to measure their pins, so the width is worked out from
// exactly the pins that are shown.
bool builtIn(const twk::ExtensionInfo& e) {
    return e.kind == twk::ExtensionKind::integrated || e.kind == twk::ExtensionKind::native;
}

// The "Pin" column's weight: the share of the stretching room that its longest
// pin needs when the window has its default width and the table its scrollbar,
// so pins are whole at the default and cut (whole in their tooltip) only in a
// narrower window; never below 1. The room is the table's width less what Dear
// ImGui gives first: its outer padding, the spacing between cells, each cell's
// padding and the fixed columns. A weight is read when the table is set up.
float pinWeight() {
    float need = 0.0f;
    for (const twk::ExtensionInfo& e : twk::extensionCatalogue())
        if (builtIn(e)) need = std::max(need, ImGui::CalcTextSize(detail::pinLabel(e.pin).c_str()).x);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The current table is set only between BeginTable and EndTable, so pinWeight may be called
    // only there; it is dereferenced without a check.
    const ImGuiTable& table = *GImGui->CurrentTable;
    const float room = kDefaultSize.x - style.WindowPadding.x * 2.0f - style.ScrollbarSize -
                       table.OuterPaddingX * 2.0f -
                       (table.CellSpacingX1 + table.CellSpacingX2) * (kBuiltInColumns - 1) -
                       table.CellPaddingX * 2.0f * kBuiltInColumns - (kOnWidth + kLicenceWidth + kCompatWidth);
    // Keeps the divisor below positive: with no room beyond the pin itself, no weight could give
    // it its full width.
    if (room <= need) return 1.0f;
    // Solves w / (w + 6) = need / room for w, 6 being the other two weights together. With need
    // 140 and room 700, w = 6 * 140 / 560 = 1.5, and 1.5 / 7.5 of 700 is 140 again.
    return std::max(1.0f, (kExtensionWeight + kUsedForWeight) * need / (room - need));
}

void builtInTab(twk::ExtensionRegistry& registry, const ExtensionsPanelHooks& hooks, PanelState& s) {
    if (ImGui::BeginTable("builtin", kBuiltInColumns, kTableFlags, tableSize())) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("On", ImGuiTableColumnFlags_WidthFixed, kOnWidth);
        ImGui::TableSetupColumn("Extension", ImGuiTableColumnFlags_WidthStretch, kExtensionWeight);
        ImGui::TableSetupColumn("Pin", ImGuiTableColumnFlags_WidthStretch, pinWeight());
        ImGui::TableSetupColumn("Licence", ImGuiTableColumnFlags_WidthFixed, kLicenceWidth);
        ImGui::TableSetupColumn("Compat.", ImGuiTableColumnFlags_WidthFixed, kCompatWidth);
        ImGui::TableSetupColumn("Used for", ImGuiTableColumnFlags_WidthStretch, kUsedForWeight);
        ImGui::TableHeadersRow();
        for (const twk::ExtensionInfo& e : twk::extensionCatalogue()) {
            if (!builtIn(e)) continue;
            detail::ExtensionRowView view;
            view.id = e.id;
            // Every row's checkbox has the same label, "##on"; the entry's id on the stack is what
            // tells them apart.
            ImGui::PushID(e.id.c_str());
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            // A copy for the checkbox to flip. The registry holds the real value and is asked
            // again each frame.
            bool on = registry.isEnabled(e.id);
            if (ImGui::Checkbox("##on", &on)) {
                registry.setEnabled(e.id, on);
                if (hooks.onToggled) hooks.onToggled();
            }
            // Must directly follow the checkbox, since it reads the rectangle of the last item
            // drawn.
            view.on = ta::lastItemRect();

            ImGui::TableSetColumnIndex(1);
            ImGui::TextWrapped("%s", e.name.c_str());
            ImGui::TextColored(kindColour(e.kind), "%s", twk::extensionKindName(e.kind));
            // The category joins the kind on one line only if its full width fits in the cell;
            // otherwise it starts on the next line.
            sameLineIfFits(ImGui::CalcTextSize(e.category.c_str()).x);
            textDisabledWrapped(e.category);

            // One line: a version wrapped at its dots reads as nothing.
            ImGui::TableSetColumnIndex(2);
            textOneLine(detail::pinLabel(e.pin));

            ImGui::TableSetColumnIndex(3);
            textOneLine(e.license);

            ImGui::TableSetColumnIndex(4);
            const twk::ExtensionCheck* check = registry.findCheck(e.id);
            // A missing check and a level outside 0 to 2 both show a dash. The range test also
            // guards the two array lookups below, which use the level as their index.
            if (!check || check->level < 0 || check->level > 2) {
                ImGui::TextDisabled("-");
                view.compatText = "-";
            } else {
                static constexpr std::array<const char*, 3> kLevels = {"OK", "Warning", "Problem"};
                static const std::array<ImVec4, 3> kColours = {ImVec4(0.3f, 0.85f, 0.55f, 1.0f),
                                                               ImVec4(1.0f, 0.78f, 0.25f, 1.0f), kRed};
                const std::size_t level = static_cast<std::size_t>(check->level);
                ImGui::TextColored(kColours[level], "%s", kLevels[level]);
                view.compatText = kLevels[level];
                if (!check->messages.empty() && ImGui::IsItemHovered()) {
                    std::string tip;
                    // Newlines go between messages only: "a" and "b" give "a\nb".
                    for (const std::string& m : check->messages) tip += (tip.empty() ? "" : "\n") + m;
                    ImGui::SetTooltip("%s", tip.c_str());
                }
            }
            // Either branch has just drawn the cell's text, so this is the dash's rectangle or the
            // level's.
            view.compat = ta::lastItemRect();

            ImGui::TableSetColumnIndex(5);
            ImGui::TextWrapped("%s", e.notes.c_str());
            ImGui::PopID();
            s.rows.push_back(std::move(view));
        }
        ImGui::EndTable();
    }
    textDisabledWrapped(
        "Switching one off hides the feature that needs it (the file dialog falls back to the system dialog "
        "(zenity)); the code stays compiled in.");
}

void candidatesTab(PanelState& s) {
    ImGui::SetNextItemWidth(220.0f);
    // The buffer is edited in place and holds 63 bytes and the terminator. `sizeof` gives its full
    // size only because the member is an array, not a pointer.
    ImGui::InputTextWithHint("##f", "Filter by name or category", s.filter, sizeof s.filter);
    if (ImGui::BeginTable("cands", 4, kTableFlags, tableSize())) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 90.0f);
        ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 2.0f);
        ImGui::TableSetupColumn("Category", ImGuiTableColumnFlags_WidthStretch, 2.0f);
        ImGui::TableSetupColumn("Notes", ImGuiTableColumnFlags_WidthStretch, 4.0f);
        ImGui::TableHeadersRow();
        for (const twk::ExtensionInfo& e : twk::extensionCatalogue()) {
            // The complement of builtIn over the four kinds, so an entry appears in one table or
            // the other, never in both.
            if (e.kind != twk::ExtensionKind::evaluated && e.kind != twk::ExtensionKind::notEvaluated) continue;
            if (!detail::passesFilter(e, s.filter)) continue;
            ImGui::PushID(e.id.c_str());
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            textColouredWrapped(kindColour(e.kind), twk::extensionKindName(e.kind));
            ImGui::TableSetColumnIndex(1);
            ImGui::TextWrapped("%s", e.name.c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.repo.c_str());
            ImGui::TableSetColumnIndex(2);
            ImGui::TextWrapped("%s", e.category.c_str());
            ImGui::TableSetColumnIndex(3);
            ImGui::TextWrapped("%s", e.notes.c_str());
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    textDisabledWrapped(
        "Candidates come from the official Useful Extensions page; their licences have NOT been checked and "
        "none is in the build.");
}

// The knob and the toggle change only the panel's own state, but the colour ramp edits the
// caller's settings directly.
void demoTab(twk::GradingSettings& demo, PanelState& s) {
    ImGui::TextWrapped("The widgets below are the ones used in the Texture panel and while exports run.");
    knob("amount", &s.knob, 0.0f, 1.0f, 0.5f, 56.0f, "%.2f");
    ImGui::SameLine(0.0f, 30.0f);
    toggle("Toggle switch", &s.toggle);
    ImGui::SameLine(0.0f, 30.0f);
    spinner("demospin", 10.0f, 3.0f, 0);
    ImGui::SameLine();
    ImGui::TextDisabled("busy");
    ImGui::Separator();
    colorRampEditor(demo);
}

} // namespace

namespace detail {

// Lengths are in bytes. A pin of 14 stays whole and one of 15 becomes 12 plus two dots, so the
// label never exceeds 14.
std::string pinLabel(const std::string& pin) {
    if (pin.empty()) return "-";
    if (pin.size() >= 15) return pin.substr(0, 12) + "..";
    return pin;
}

// A plain substring test: "PLOT" finds "ImPlot". Spaces are not trimmed, so "plot " matches only
// where a space follows.
bool passesFilter(const twk::ExtensionInfo& entry, std::string_view filter) {
    if (filter.empty()) return true;
    const std::string f = twk::toLower(std::string(filter));
    return twk::toLower(entry.name).find(f) != std::string::npos ||
           twk::toLower(entry.category).find(f) != std::string::npos;
}

// Refers to the live vector, which the next drawn frame empties and refills; copy it to compare
// frames.
const std::vector<ExtensionRowView>& lastExtensionRows() { return panelState().rows; }

// Also drops the recorded rows.
void resetExtensionsPanel() { panelState() = PanelState{}; }

} // namespace detail

void extensionsPanel(bool* open, twk::ExtensionRegistry& registry, twk::GradingSettings& demo,
                     const ExtensionsPanelHooks& hooks) {
    PanelState& s = panelState();
    // Applies only while no size is known for the window, so a size the user has set is kept.
    // pinWeight plans for this same width.
    ImGui::SetNextWindowSize(kDefaultSize, ImGuiCond_FirstUseEver);
    // The end call is made even when begin returns false, as with Dear ImGui's own windows. The
    // recorded rows are then left as they were.
    if (!dock::begin("Extensions", open)) {
        dock::end();
        return;
    }
    // Counted by the enum's numeric value, so the text below relies on 0 to 3 meaning integrated,
    // native, evaluated and notEvaluated in that order. Other values are left out.
    std::array<std::size_t, 4> counts{};
    for (const twk::ExtensionInfo& e : twk::extensionCatalogue()) {
        const auto kind = static_cast<std::size_t>(e.kind);
        if (kind < counts.size()) ++counts[kind];
    }
    ImGui::TextWrapped(
        "Dear ImGui %s  |  %zu integrated, %zu own widgets, %zu evaluated and not used, %zu candidates not "
        "evaluated yet",
        ImGui::GetVersion(), counts[0], counts[1], counts[2], counts[3]);
    if (registry.hasProblems())
        textColouredWrapped(kRed, "At least one integrated extension has a compatibility problem (see the table).");

    // Done here and not in builtInTab, so that rows from an earlier frame do not linger while
    // another tab is open.
    s.rows.clear();
    if (ImGui::BeginTabBar("exttabs")) {
        if (ImGui::BeginTabItem("Built in")) {
            builtInTab(registry, hooks, s);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Evaluated and candidates")) {
            candidatesTab(s);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Widget demo")) {
            demoTab(demo, s);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }

    // The button comes first in the condition, so it is drawn even without a hook; a click then
    // does nothing. The report is built only on a click.
    if (ImGui::Button("Save manifest...") && hooks.saveManifest) {
        twk::JsonValue report;
        registry.writeReport(report);
        hooks.saveManifest(report.dump(2));
    }
    ImGui::SameLine();
    textDisabledWrapped(
        "Machine-readable list of versions, licences and compatibility (also: Tarnwick.CLI list-extensions "
        "--json)");

    // Runs after the tabs, so it describes this frame's rows; the list is empty when another tab
    // is open. "on" is asked from the registry again and so comes after any switch made in this
    // frame.
    if (ta::isRecording()) {
        twk::JsonValue rows = twk::JsonValue::array();
        for (const detail::ExtensionRowView& row : s.rows)
            rows.push(twk::JsonValue::object()
                          .set("id", row.id)
                          .set("on", registry.isEnabled(row.id))
                          .set("rect", ta::rectJson(row.on)));
        ta::setState("extensions", twk::JsonValue::object().set("rows", std::move(rows)));
    }
    dock::end();
}

} // namespace twkui
