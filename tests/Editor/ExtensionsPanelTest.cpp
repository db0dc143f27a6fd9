// The Extensions window on the headless fixture with registries of its own:
// the header, the built-in rows and their switches, the candidate filter, the
// compatibility cells and the manifest.

#include "Application/Widgets/Dock.h"
#include "Editor/ExtensionsPanel.h"
#include "Editor/ExtensionsPanelInternal.h"
#include "core/Json.h"
#include "online/ExtensionCatalogue.h"
#include "tests/support/ImGuiFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::Not;

// The dock and the panel keep state between calls, so both are reset before each test; otherwise a
// filter or tab from one test could show in the next.
class ExtensionsPanel : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        twkui::dock::detail::reset();
        twkui::detail::resetExtensionsPanel();
    }

    // Captures the registry and the fixture by reference, so hooks assigned between two frames
    // take effect in the next one. The registry must outlive the returned function.
    Draw drawFn(twk::ExtensionRegistry& registry) {
        return [this, &registry] { twkui::extensionsPanel(&open, registry, demo, hooks); };
    }
    std::vector<std::string> rowIds() const {
        std::vector<std::string> ids;
        for (const auto& row : twkui::detail::lastExtensionRows()) ids.push_back(row.id);
        return ids;
    }
    // A Rect holds x, y, width and height, not two corners.
    static ImVec2 centre(const twkui::testaid::Rect& r) { return ImVec2(r[0] + r[2] * 0.5f, r[1] + r[3] * 0.5f); }

    twk::GradingSettings demo;
    twkui::ExtensionsPanelHooks hooks;
    bool open = true;
};

// The header's counts tie in with the rest of the file: 7 integrated and 3 own widgets make the 10
// rows here, and with 2 evaluated and 24 open candidates they make the 36 entries of the manifest.
TEST_F(ExtensionsPanel, HeaderAndBuiltInRowsInCatalogueOrder) {
    twk::ExtensionRegistry registry(twk::kRegistryImguiVersionNum);
    frame(drawFn(registry));
    frame(drawFn(registry));
    const std::vector<std::string> shown = texts("Extensions");
    EXPECT_THAT(shown, Contains("Dear ImGui 1.86  |  7 integrated, 3 own widgets, 2 evaluated and not used, 24 "
                                "candidates not evaluated yet"));
    EXPECT_THAT(shown, Not(Contains("At least one integrated extension has a compatibility problem (see the table).")));
    // The expected order is taken from the catalogue itself, so moving an entry there does not
    // break the test; the count of 10 catches an entry added, dropped or given another kind.
    std::vector<std::string> expected;
    for (const twk::ExtensionInfo& e : twk::extensionCatalogue())
        if (e.kind == twk::ExtensionKind::integrated || e.kind == twk::ExtensionKind::native) expected.push_back(e.id);
    ASSERT_EQ(expected.size(), 10u);
    EXPECT_EQ(rowIds(), expected);
    const twk::JsonValue* rows = items().state.find("extensions")->find("rows");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->items.size(), 10u);
    // With a fresh registry each built-in extension starts switched on.
    for (const twk::JsonValue& row : rows->items) EXPECT_TRUE(row.getBool("on")) << row.getString("id");
    // At the default size each pin shows whole, on one line.
    EXPECT_THAT(shown, Contains("v1.93.0-dock.."));
    EXPECT_THAT(shown, Contains("105e4fde45e4.."));
    // A shortened pin ends in two dots; if it wrapped before its last character, a lone dot would
    // appear as a text of its own.
    EXPECT_THAT(shown, Not(Contains(".")));
    // The integrations were built for 1.93 and 1.86 runs: each one's cell says so.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Warning"), 7);
    // The three own widgets show neither word, so seven warnings and no OK account for the whole
    // column.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "OK"), 0);

    const ImGuiWindow* window = ImGui::FindWindowByName("Extensions");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, 900.0f);
    EXPECT_EQ(window->Size.y, 560.0f);

    // A narrower window cuts the pins, each at a whole character with an ellipsis.
    ImGui::SetWindowSize("Extensions", ImVec2(700.0f, 560.0f));
    frame(drawFn(registry));
    frame(drawFn(registry));
    const std::vector<std::string> narrow = texts("Extensions");
    EXPECT_THAT(narrow, Not(Contains("v1.93.0-dock..")));
    // The cut made by the column's width ends in the single ellipsis character, which tells it
    // apart from the two plain dots that pinLabel adds.
    EXPECT_THAT(narrow, Contains(::testing::AllOf(::testing::StartsWith("v1.9"), ::testing::EndsWith("\u2026"))));
}

// Up to 14 characters a pin is shown unchanged; from 15 on it keeps its first 12 and gets two
// dots, so no label is longer than 14. An empty pin becomes a dash, which keeps the cell from
// looking blank.
TEST_F(ExtensionsPanel, PinsAreShortenedFromFifteenCharacters) {
    EXPECT_EQ(twkui::detail::pinLabel(""), "-");
    EXPECT_EQ(twkui::detail::pinLabel("v1.2"), "v1.2");
    EXPECT_EQ(twkui::detail::pinLabel("12345678901234"), "12345678901234");
    EXPECT_EQ(twkui::detail::pinLabel("123456789012345"), "123456789012..");
    EXPECT_EQ(twkui::detail::pinLabel("v1.93.0-docking"), "v1.93.0-dock..");
}

// The filter has to ignore case and look at the category as well as the name. The three ids
// expected below are the entries it must leave.
TEST_F(ExtensionsPanel, TheFilterMatchesACategoryTypedInCapitals) {
    twk::ExtensionRegistry registry(twk::kRegistryImguiVersionNum);
    frame(drawFn(registry));
    frame(drawFn(registry)); // a tab bar lays its tabs out on its second frame
    clickItem("Extensions/Evaluated and candidates", drawFn(registry));
    settle(drawFn(registry));
    clickItem("Extensions/##f", drawFn(registry));
    type("TEXT EDITORS", drawFn(registry));
    frame(drawFn(registry));
    const std::vector<std::string> shown = texts("Extensions");
    std::set<std::string> names;
    // The window shows names, not ids, so each candidate's name is looked up among the drawn texts
    // and its id collected. Built-in kinds are skipped because they belong to the other table.
    for (const twk::ExtensionInfo& e : twk::extensionCatalogue())
        if ((e.kind == twk::ExtensionKind::evaluated || e.kind == twk::ExtensionKind::notEvaluated) &&
            std::find(shown.begin(), shown.end(), e.name) != shown.end())
            names.insert(e.id);
    EXPECT_EQ(names, (std::set<std::string>{"imguicolortextedit-corvessa", "imguicolortextedit-plimmor", "zep"}));
    EXPECT_TRUE(twkui::detail::lastExtensionRows().empty()); // the built-in table is not drawn meanwhile
}

// Version number 19400 is newer than the 1.93 the integrations were built for. That earns each
// integrated row a warning but not the header's problem line; the own widgets have nothing to
// compare and show a dash.
TEST_F(ExtensionsPanel, ANewerImguiWarnsOnTheIntegratedRows) {
    twk::ExtensionRegistry registry(19400);
    frame(drawFn(registry));
    frame(drawFn(registry));
    EXPECT_THAT(texts("Extensions"),
                Not(Contains("At least one integrated extension has a compatibility problem (see the table).")));
    std::size_t warnings = 0;
    for (const auto& row : twkui::detail::lastExtensionRows()) {
        const twk::ExtensionInfo* e = twk::findExtension(row.id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(row.compatText, e->kind == twk::ExtensionKind::integrated ? "Warning" : "-") << row.id;
        // The comparison adds 1 or 0.
        warnings += row.compatText == "Warning";
    }
    EXPECT_EQ(warnings, 7u);

    // Copies the row, because the frames drawn below rebuild the list it comes from.
    const auto row = twkui::detail::lastExtensionRows().front();
    const ImVec2 at = centre(row.compat);
    move(at.x, at.y, drawFn(registry));
    frame(drawFn(registry));
    std::vector<std::string> tip;
    // Dear ImGui numbers its tooltip windows, so only the start of the name can be matched.
    for (const twkui::testaid::WindowRecord& w : items().windows)
        if (w.name.rfind("##Tooltip", 0) == 0) tip = w.texts;
    const twk::ExtensionCheck* check = registry.findCheck(row.id);
    ASSERT_NE(check, nullptr);
    ASSERT_FALSE(check->messages.empty());
    // The tooltip may put other text around the message, hence a substring match against the
    // registry's own wording.
    EXPECT_THAT(tip, Contains(::testing::HasSubstr(check->messages.front()))) << row.id;
}

TEST_F(ExtensionsPanel, ASwitchReachesTheRegistryBeforeOnToggled) {
    twk::ExtensionRegistry registry(twk::kRegistryImguiVersionNum);
    std::vector<bool> seen;
    // Reads the registry from inside the hook: a single false in the list shows both that the
    // switch was already stored when the hook ran and that it ran once.
    hooks.onToggled = [&] { seen.push_back(registry.isEnabled("imguifiledialog")); };
    frame(drawFn(registry));
    frame(drawFn(registry)); // the table's scrollbar, and the wrapping it brings, shows from its second frame
    // Starts at zero, so the width check below fails if the row was not drawn, instead of clicking
    // at the origin.
    twkui::testaid::Rect box{};
    for (const auto& row : twkui::detail::lastExtensionRows())
        if (row.id == "imguifiledialog") box = row.on;
    ASSERT_GT(box[2], 0.0f);
    const ImVec2 at = centre(box);
    click(at.x, at.y, drawFn(registry));
    frame(drawFn(registry));
    EXPECT_EQ(seen, std::vector<bool>{false});
    EXPECT_FALSE(registry.isEnabled("imguifiledialog"));
    // The next frame's state must have just this one row off; a switch must not touch its
    // neighbours.
    for (const twk::JsonValue& r : items().state.find("extensions")->find("rows")->items)
        EXPECT_EQ(r.getBool("on"), r.getString("id") != "imguifiledialog") << r.getString("id");
}

// Without a hook the button is still there and a click must not call the empty function. The hook
// set later is picked up because the draw function reads the fixture's hooks anew each frame.
TEST_F(ExtensionsPanel, SaveManifestHandsOverTheReport) {
    twk::ExtensionRegistry registry(twk::kRegistryImguiVersionNum);
    frame(drawFn(registry));
    clickItem("Extensions/Save manifest...", drawFn(registry)); // no hook: nothing happens
    settle(drawFn(registry));

    std::vector<std::string> manifests;
    hooks.saveManifest = [&](const std::string& text) { manifests.push_back(text); };
    clickItem("Extensions/Save manifest...", drawFn(registry));
    ASSERT_EQ(manifests.size(), 1u);
    twk::JsonValue doc;
    std::string error;
    // Parses the text back, so the checks on its content do not depend on spacing or key order.
    ASSERT_TRUE(twk::parseJson(manifests[0], doc, error)) << error;
    EXPECT_EQ(doc.getNumber("schema"), 1.0);
    EXPECT_EQ(doc.getNumber("imguiVersionNum"), 18600.0) << "IMGUI_VERSION_NUM of the Dear ImGui running";
    const twk::JsonValue* list = doc.find("extensions");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items.size(), 36u);
    std::size_t compat = 0;
    for (const twk::JsonValue& e : list->items) {
        // Only integrated extensions carry a compatibility result; for other kinds the key is left
        // out rather than written empty, which leaves 7 of the 36 entries to count.
        if (!e.find("compatibility")) continue;
        ++compat;
        EXPECT_EQ(e.getString("compatibility"), "warning") << e.getString("id") << ": built for 1.93, 1.86 runs";
    }
    EXPECT_EQ(compat, 7u);
    EXPECT_NE(manifests[0].find("\n  \""), std::string::npos); // indented by 2
}

} // namespace
