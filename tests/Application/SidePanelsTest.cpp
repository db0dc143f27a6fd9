// The Hierarchy, Properties and Generator panels driven through a headless
// Dear ImGui context: typed values held to their ranges, one undo step a drag,
// the name field's cut, the material entry, the node-settings latch, the
// preset combo and the equipment sliders.

#include "Application/ConsoleLog.h"
#include "Application/GeneratorPanel.h"
#include "Application/NodeEditorLink.h"
#include "Application/Panels.h"
#include "Application/ScenePanels.h"
#include "Application/Widgets/Dock.h"
#include "Application/Widgets/TaskState.h"
#include "io/ObjWriter.h"

#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twk::app {
namespace {

using twkui::testaid::ItemRecord;

class SidePanelsTest : public twk::test::ImGuiFixture {
protected:
    // The dock, the panels, the settings latch, the editor link and the console are shared by the
    // program, so they are put back before each test. The scene itself needs no reset, as every
    // test gets a new AppState.
    void SetUp() override {
        ImGuiFixture::SetUp();
        twkui::dock::detail::reset();
        detail::resetPanels();
        detail::resetPropertiesLatch();
        nodeEditorLink() = NodeEditorLink{};
        clearConsole();
    }
    void TearDown() override {
        // The link outlives the test, while its callbacks may refer to locals of the test body, so
        // it is emptied before anything else can call them.
        nodeEditorLink() = NodeEditorLink{};
        ImGuiFixture::TearDown();
    }

    // One frame loop step: the start-of-frame snapshot, then the panel in a
    // window of fixed place and size.
    Draw panel(void (*draw)(AppState&)) {
        // The snapshot has to be taken before the panel draws, since afterwards it would already
        // contain the edit it is meant to precede. The position and size apply to the next window
        // begun, so they come directly before the draw call.
        return [this, draw] {
            refreshPreviousSnapshot(*app);
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(900.0f, 900.0f));
            draw(*app);
        };
    }

    // Finds an item by its "window/label" path among those recorded from drawn frames, so a frame
    // has to be drawn first. The result points into that list: read its rectangle before drawing
    // again.
    const ItemRecord* item(std::string_view path) const { return twkui::testaid::findItem(items(), path); }
    bool hasItem(std::string_view path) const { return item(path) != nullptr; }

    bool hasText(std::string_view window, std::string_view text) const {
        const std::vector<std::string> t = texts(window);
        return std::find(t.begin(), t.end(), text) != t.end();
    }

    // Ctrl+click into a field, select everything, type, Enter.
    void typeInto(std::string_view path, const char* text, const Draw& draw) {
        // The assertion leaves only this helper. The calling test goes on, and its later checks
        // fail as well.
        const ItemRecord* i = item(path);
        ASSERT_NE(i, nullptr) << path;
        ImGuiIO& io = ImGui::GetIO();
        // Ctrl is held for the click alone, because Dear ImGui would take the typed characters as
        // shortcuts if it stayed down. The rectangle is x, y, width, height, so {10, 20, 100, 18}
        // is clicked at (60, 29).
        io.KeyCtrl = true;
        click(i->rect[0] + i->rect[2] * 0.5f, i->rect[1] + i->rect[3] * 0.5f, draw);
        io.KeyCtrl = false;
        key("ctrl+a", draw);
        type(text, draw);
        key("enter", draw);
        settle(draw);
    }

    void select(int index) { app->selection = index; }

    // Gives the first part with the shape, or -1, which the panels treat as no selection.
    int partShaped(twk::PartShape shape) const {
        for (std::size_t i = 0; i < app->asset.parts.size(); ++i)
            if (app->asset.parts[i].shape == shape) return static_cast<int>(i);
        return -1;
    }

    std::unique_ptr<AppState> app = std::make_unique<AppState>();
};

TEST_F(SidePanelsTest, PropertiesHoldTypedValuesToTheirRangesAndCutTheName) {
    applyPreset(*app, "garage");
    // The preset is loaded outside the frame loop, so the snapshot is brought up to date by hand
    // before the next edit.
    refreshPreviousSnapshot(*app);
    addScenePart(*app, "box");
    // A new part goes to the end of the list. Its mesh and its label are found under the same
    // index further down.
    const std::size_t box = app->asset.parts.size() - 1;
    const Draw draw = panel(propertiesPanel);
    settle(draw);
    EXPECT_TRUE(hasText("Properties", "Type: Box"));
    EXPECT_TRUE(hasItem("Properties/##Size.x"));
    EXPECT_FALSE(hasItem("Properties/Overhang"));

    // The steps are counted from here, so that those pushed by adding the box do not matter.
    const std::size_t undo = app->undoStack.size();
    typeInto("Properties/##Size.x", "-5", draw);
    EXPECT_FLOAT_EQ(app->asset.parts[box].size.x, 0.01f);
    typeInto("Properties/##Position.y", "9999", draw);
    EXPECT_FLOAT_EQ(app->asset.parts[box].position.y, 500.0f);
    typeInto("Properties/##Rotation.z", "-720", draw);
    EXPECT_FLOAT_EQ(app->asset.parts[box].rotationDeg.z, -360.0f);
    EXPECT_EQ(app->undoStack.size(), undo + 3) << "one step each time a field changed";
    // A text that is no number, or the value the field has, changes nothing and pushes no step.
    const twk::Vec3 position = app->asset.parts[box].position;
    // 500 is in the list because the 9999 typed before was stored as 500, so typing it again
    // changes nothing.
    for (const char* typed : {"nan", "abc", "500"}) {
        typeInto("Properties/##Position.y", typed, draw);
        const twk::Vec3 now = app->asset.parts[box].position;
        EXPECT_TRUE(now.x == position.x && now.y == position.y && now.z == position.z) << typed;
        EXPECT_EQ(app->undoStack.size(), undo + 3) << typed;
    }
    // The width of the mesh follows the 0.01 that was stored, not the -5 that was typed. The
    // rotation of -360 degrees is a full turn and leaves this extent as it is.
    EXPECT_NEAR(app->asset.meshes[box].bounds().max.x - app->asset.meshes[box].bounds().min.x, 0.01f, 1e-5f)
        << "rebuilt";

    // A 70-character name keeps its first 63.
    clickItem("Properties/Name", draw);
    key("ctrl+a", draw);
    type(std::string(70, 'n').c_str(), draw);
    key("enter", draw);
    settle(draw);
    EXPECT_EQ(app->asset.parts[box].name, std::string(63, 'n'));
    EXPECT_EQ(app->renderer.labels()[box], std::string(63, 'n') + " (metal)");

    // A held drag is one undo step.
    const std::size_t before = app->undoStack.size();
    const ItemRecord* x = item("Properties/##Position.x");
    ASSERT_NE(x, nullptr);
    const float px = app->asset.parts[box].position.x;
    // The pointer moves 100 pixels in 6 steps, so the position can change in several frames while
    // the button is down. Together they may add only one step.
    drag(ImVec2(x->rect[0] + 20.0f, x->rect[1] + 5.0f), ImVec2(x->rect[0] + 120.0f, x->rect[1] + 5.0f), 6, draw);
    EXPECT_GT(app->asset.parts[box].position.x, px);
    EXPECT_EQ(app->undoStack.size(), before + 1);
}

TEST_F(SidePanelsTest, PropertiesChooseMaterialsShowOverhangForRoofsOnlyAndHintWithoutSelection) {
    applyPreset(*app, "garage");
    const Draw draw = panel(propertiesPanel);
    // -1 is no selection and 999 lies past the last part. Both have to lead to the hint, without
    // the index being used on the part list.
    for (int selection : {-1, 999}) {
        select(selection);
        settle(draw);
        EXPECT_TRUE(hasText("Properties", "Select an object in the viewport or hierarchy.")) << selection;
        EXPECT_TRUE(hasText("Properties", "Nothing selected: the gizmo moves the whole scene.")) << selection;
    }

    select(partShaped(twk::PartShape::GableRoof));
    settle(draw);
    EXPECT_TRUE(hasText("Properties", "Type: Gable roof"));
    EXPECT_TRUE(hasItem("Properties/##Size (w, rise, len).y"));
    EXPECT_TRUE(hasItem("Properties/Overhang"));
    // The overhang ends at 5, so a typed 7 is stored as 5.
    typeInto("Properties/Overhang", "7", draw);
    EXPECT_FLOAT_EQ(app->asset.parts[static_cast<std::size_t>(app->selection)].overhang, 5.0f);

    // Choosing the material that is set already still records a step.
    const std::size_t undo = app->undoStack.size();
    // The name is copied because the choices below change the part it comes from.
    const std::string material = app->asset.parts[static_cast<std::size_t>(app->selection)].material;
    clickItem("Properties/Material", draw);
    // The list of a combo opens after the click, so one more frame is drawn to get its entries
    // among the recorded items.
    frame(draw);
    clickItem("Properties/" + material, draw);
    settle(draw);
    EXPECT_EQ(app->undoStack.size(), undo + 1);
    clickItem("Properties/Material", draw);
    frame(draw);
    clickItem("Properties/glass", draw);
    settle(draw);
    EXPECT_EQ(app->asset.parts[static_cast<std::size_t>(app->selection)].material, "glass");
    // Two choices make two steps: the first picked the material already set, the second changed it
    // to glass.
    EXPECT_EQ(app->undoStack.size(), undo + 2);
}

TEST_F(SidePanelsTest, PropertiesKeepANodesSettingsUntilTheSelectionChanges) {
    applyPreset(*app, "garage");
    bool focused = false;
    int selected = 1;
    NodeEditorLink& link = nodeEditorLink();
    // The callbacks read the locals by reference, so the test can move the focus or change the
    // node count between frames without setting the link again.
    link.focused = [&] { return focused; };
    link.selectedNodeCount = [&] { return selected; };
    link.drawNodeSettings = [] {
        ImGui::TextUnformatted("node settings");
        return true;
    };
    link.graphText = [] { return std::string(); };
    const Draw draw = panel(propertiesPanel);
    // The scene selection is settled before the editor gets the focus, so the switch to part 1
    // further down is the only change that can end the latch.
    select(0);
    settle(draw);
    EXPECT_FALSE(hasText("Properties", "node settings")) << "the latch starts off";
    EXPECT_TRUE(hasText("Properties", "Type: Box"));

    // One frame with the focus and a single selected node turns the latch on. From then on the
    // node's settings stay without the focus.
    focused = true;
    frame(draw);
    EXPECT_TRUE(hasText("Properties", "node settings"));
    focused = false;
    settle(draw);
    EXPECT_TRUE(hasText("Properties", "node settings")) << "kept after the focus moved on";
    select(1);
    frame(draw);
    EXPECT_FALSE(hasText("Properties", "node settings")) << "a new scene selection ends it";

    focused = true;
    frame(draw);
    focused = false;
    // The latch was turned on again just above and the scene selection is unchanged, so the node
    // count alone has to hide the settings.
    selected = 2;
    frame(draw);
    EXPECT_FALSE(hasText("Properties", "node settings")) << "two nodes are not one node's settings";
}

TEST_F(SidePanelsTest, HierarchyRowsSelectTheirOwnMeshAndOfferDuplicateAndDelete) {
    applyPreset(*app, "empty");
    refreshPreviousSnapshot(*app);
    addScenePart(*app, "box");
    // No frame is drawn between the two additions, so the snapshot is renewed by hand for the
    // second one.
    refreshPreviousSnapshot(*app);
    addScenePart(*app, "box");
    app->selection = -1;
    const Draw draw = panel(hierarchyPanel);
    settle(draw);
    EXPECT_TRUE(hasText("Hierarchy", "Scene"));
    EXPECT_TRUE(hasText("Hierarchy", "empty"));
    // Both rows read "box (metal)". The part after ## is the row's index, which Dear ImGui uses
    // for the identity of the item and does not display.
    const ItemRecord* second = item("Hierarchy/box (metal)##1");
    ASSERT_NE(second, nullptr);
    click(second->rect[0] + 10.0f, second->rect[1] + 4.0f, draw);
    EXPECT_EQ(app->selection, 1) << "equal labels stay distinct rows";
    settle(draw);

    const ItemRecord* first = item("Hierarchy/box (metal)##0");
    ASSERT_NE(first, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(first->rect[0] + 10.0f, first->rect[1] + 4.0f);
    // Button 1 is the right one. It is down for one frame and up in the next, and the third frame
    // gives the opened menu time to record its entries.
    io.MouseDown[1] = true;
    frame(draw);
    io.MouseDown[1] = false;
    frame(draw);
    frame(draw);
    EXPECT_EQ(app->selection, 0) << "the row's menu selects it";
    clickItem("Hierarchy/Delete", draw);
    // Delete works on the row whose menu was opened, which leaves one of the two boxes.
    EXPECT_EQ(app->asset.parts.size(), 1u);
    EXPECT_EQ(consoleLines().back(), "Deleted box");
}

// A project file may bring any preset, material or part name: each shows as
// one line where the windows show it.
TEST_F(SidePanelsTest, NamesFromAProjectFileShowOnOneLine) {
    applyPreset(*app, "empty");
    refreshPreviousSnapshot(*app);
    addScenePart(*app, "box");
    // The names are written straight into the data, as loading a file would do, so the line breaks
    // arrive unaltered. The panels have to show each break as a question mark.
    app->spec.preset = "two\nlines";
    app->asset.parts[0].material = "a\nb";
    // The labels in the Hierarchy follow the scene's meshes, so the scene is rebuilt for the new
    // material to appear there.
    rebuildScene(*app);
    select(0);
    const struct {
        void (*panel)(AppState&);
        const char* window;
        const char* text;
    } cases[] = {
        {hierarchyPanel, "Hierarchy", "two?lines"},
        {hierarchyPanel, "Hierarchy", "box (a?b)"},
        {generatorPanel, "Generator", "two?lines"},
        {propertiesPanel, "Properties", "a?b"},
    };
    for (const auto& c : cases) {
        settle(panel(c.panel));
        const auto& windows = items().windows;
        const auto w = std::find_if(windows.begin(), windows.end(), [&](const auto& r) { return r.name == c.window; });
        ASSERT_NE(w, windows.end()) << c.window;
        const auto at = std::find(w->texts.begin(), w->texts.end(), c.text);
        ASSERT_NE(at, w->texts.end()) << c.window << ": " << c.text;
        // Texts and places are parallel lists, so the index of the text that was found also gives
        // its rectangle.
        const auto& place = w->textPlaces[static_cast<std::size_t>(at - w->texts.begin())];
        ASSERT_TRUE(place);
        // The fourth value is the height. A text that still broke into two lines would be taller
        // than one line.
        EXPECT_EQ(place->rect[3], ImGui::GetTextLineHeight()) << c.window << ": " << c.text;
        for (const std::string& t : w->texts) EXPECT_EQ(t.find('\n'), std::string::npos) << c.window << ": " << t;
    }
}

// However many parts there are, the Hierarchy lays out only the rows in view;
// the wheel brings the last one, which selects its own part.
TEST_F(SidePanelsTest, TheHierarchyLaysOutOnlyTheRowsInView) {
    constexpr int kParts = 100000;
    std::vector<twk::Mesh> meshes(kParts);
    for (int i = 0; i < kParts; ++i) {
        meshes[static_cast<std::size_t>(i)].name = "part" + std::to_string(i);
        meshes[static_cast<std::size_t>(i)].material = "metal";
        meshes[static_cast<std::size_t>(i)].positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        meshes[static_cast<std::size_t>(i)].indices = {0, 1, 2};
    }
    // The meshes go directly to the renderer and the asset keeps no matching parts, so the rows
    // tested here come from what was uploaded.
    app->renderer.upload(meshes);
    app->selection = -1;
    const Draw draw = panel(hierarchyPanel);
    settle(draw);
    const auto rows = [&] {
        // Counts the recorded items of this window. If rows outside the view were laid out too,
        // the count would be near 100000 instead of below 100.
        return std::count_if(items().items.begin(), items().items.end(),
                             [](const ItemRecord& i) { return i.window == "Hierarchy"; });
    };
    EXPECT_NE(item("Hierarchy/part0 (metal)##0"), nullptr);
    EXPECT_LT(rows(), 100) << "the rows in a 900 px window";

    // The wheel scrolls the window under the pointer, so the pointer is put inside it. The
    // distance is far greater than the list is long and ends at the last row after a single frame.
    ImGui::GetIO().MousePos = ImVec2(200.0f, 400.0f);
    ImGui::GetIO().MouseWheel = -1e7f;
    frame(draw);
    settle(draw);
    EXPECT_EQ(item("Hierarchy/part0 (metal)##0"), nullptr);
    EXPECT_LT(rows(), 100);
    const ItemRecord* last = item("Hierarchy/part99999 (metal)##99999");
    ASSERT_NE(last, nullptr);
    click(last->rect[0] + 10.0f, last->rect[1] + 4.0f, draw);
    // The selection has to be the index in the full list, 99999, and not the row's place among the
    // few that were laid out.
    EXPECT_EQ(app->selection, kParts - 1);
}

TEST_F(SidePanelsTest, GeneratorPresetsSlidersAndSeed) {
    applyPreset(*app, "garage");
    // Returns copies of the names, so they can still be compared after undo has replaced the
    // parts.
    const auto partNames = [&] {
        std::vector<std::string> names;
        for (const twk::ScenePart& p : app->asset.parts) names.push_back(p.name);
        return names;
    };
    const Draw draw = panel(generatorPanel);
    settle(draw);
    for (const char* label : {"Roof pitch", "Doors", "Windows"})
        EXPECT_TRUE(hasItem(std::string("Generator/") + label));

    // Typed values stay in the building ranges.
    typeInto("Generator/Width", "0", draw);
    EXPECT_FLOAT_EQ(app->spec.width, 3.0f);
    typeInto("Generator/Doors", "99", draw);
    EXPECT_EQ(app->spec.doors, 8);
    // Two edits give exactly two steps here. The count starts from an empty stack, so loading the
    // preset must not have left a step of its own.
    EXPECT_EQ(app->undoStack.size(), 2u);

    // A held Width drag regenerates while it moves and is one undo step.
    clearConsole();
    const ItemRecord* width = item("Generator/Width");
    ASSERT_NE(width, nullptr);
    // Drags from the left end to 60 percent of the width. On an even scale from 3 to 80 that is
    // about 49, so the check against 30 leaves plenty of room.
    drag(ImVec2(width->rect[0] + 2.0f, width->rect[1] + 5.0f),
         ImVec2(width->rect[0] + width->rect[2] * 0.6f, width->rect[1] + 5.0f), 6, draw);
    EXPECT_GT(app->spec.width, 30.0f);
    EXPECT_EQ(app->undoStack.size(), 3u);
    const std::vector<std::string> lines = consoleLines();
    // Counts the lines that begin with "Generated garage". At least three are needed to show that
    // the building follows the drag and is not made only once on release.
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Generated garage", 0) == 0; }),
              3);

    // "shed" from the combo, then undo: the garage comes back with its parts.
    const std::vector<std::string> garage = partNames();
    clickItem("Generator/Preset", draw);
    frame(draw);
    EXPECT_TRUE(hasItem("Generator/empty (build it yourself)"));
    clickItem("Generator/shed", draw);
    settle(draw);
    EXPECT_EQ(app->spec.preset, "shed");
    // One undo has to bring back both the preset's name and the parts made from it.
    undoSceneEdit(*app);
    EXPECT_EQ(app->spec.preset, "garage");
    EXPECT_EQ(partNames(), garage);

    // A negative seed is stored as 0.
    app->spec.seed = 0;
    settle(draw);
    // This is the seed's minus button. From 0 it would lead to -1, which has to be stored as 0 and
    // not wrap round to a large unsigned number.
    clickItem("Generator/-", draw);
    EXPECT_EQ(app->spec.seed, 0u);

    // Equipment: the small ranges, no roof, doors or windows, the attachment note.
    applyPreset(*app, "crate");
    settle(draw);
    for (const char* label : {"Roof pitch", "Doors", "Windows"})
        EXPECT_FALSE(hasItem(std::string("Generator/") + label));
    EXPECT_TRUE(hasText("Generator", "Seed changes the paint colour. Parts named attach_* are attachment points "
                                     "(hitch, wheels, fill point)."));
    // For equipment the width ends at 12, while a building may reach 80, so the limits have to
    // change with the preset.
    typeInto("Generator/Width", "100", draw);
    EXPECT_FLOAT_EQ(app->spec.width, 12.0f);
}

// A value typed past a field's range, the field left active: the field shows
// the bound, which is what is stored, and the one change is one undo step and
// (in the Generator) one regeneration.
TEST_F(SidePanelsTest, TypedValuesPastTheRangeShowWhatIsStoredAndChangeOnce) {
    using Stored = bool (*)(const AppState&);
    // A row types text into one field, then checks the text shown in it, the value stored in the
    // scene and the number of regenerations. For the seed, "-7" has to show "0", store 0 and
    // regenerate once. Rows for Properties expect none, as they edit a part directly.
    struct Case {
        void (*panel)(AppState&);
        const char* field;
        bool ctrlClick; // a slider or drag takes text after Ctrl+click
        const char* typed;
        const char* shown;
        Stored stored;
        int regenerations;
    } cases[] = {
        {generatorPanel, "Generator/Seed", false, "-7", "0", [](const AppState& a) { return a.spec.seed == 0u; }, 1},
        {generatorPanel, "Generator/Width", true, "200", "80.00",
         [](const AppState& a) { return a.spec.width == 80.0f; }, 1},
        {generatorPanel, "Generator/Doors", true, "-3", "0", [](const AppState& a) { return a.spec.doors == 0; }, 1},
        {propertiesPanel, "Properties/##Position.y", true, "9999", "500.00",
         [](const AppState& a) { return a.asset.parts.back().position.y == 500.0f; }, 0},
        {propertiesPanel, "Properties/##Size.x", true, "-5", "0.01",
         [](const AppState& a) { return a.asset.parts.back().size.x == 0.01f; }, 0},
    };
    for (const Case& c : cases) {
        applyPreset(*app, "garage");
        // All rows work on the same scene, so the steps of the row before are dropped first.
        app->undoStack.clear();
        refreshPreviousSnapshot(*app);
        // The box becomes the last part, which is the one the Properties rows read back.
        addScenePart(*app, "box");
        const Draw draw = panel(c.panel);
        settle(draw);
        const std::size_t undo = app->undoStack.size();
        clearConsole();
        const ItemRecord* i = item(c.field);
        ASSERT_NE(i, nullptr) << c.field;
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = c.ctrlClick;
        click(i->rect[0] + i->rect[2] * 0.5f, i->rect[1] + i->rect[3] * 0.5f, draw);
        io.KeyCtrl = false;
        key("ctrl+a", draw);
        type(c.typed, draw);
        // Enter is not pressed yet, so the field stays active. If the out-of-range text were
        // applied afresh in every frame, these 100 frames would add undo steps or regenerations
        // beyond the single one allowed.
        for (int f = 0; f < 100; ++f) frame(draw);
        EXPECT_EQ(editedText(), c.shown) << c.field;
        EXPECT_TRUE(c.stored(*app)) << c.field;
        EXPECT_EQ(app->undoStack.size(), undo + 1) << c.field;
        const std::vector<std::string> lines = consoleLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("Generated ", 0) == 0; }),
                  c.regenerations)
            << c.field;
        // Leaving the field must not bring the typed number back in place of the bound.
        key("enter", draw);
        settle(draw);
        EXPECT_TRUE(c.stored(*app)) << c.field;
    }

    // A start that more digits bring into the range stays as typed: 2, then 25
    // (the least width of a building is 3).
    const Draw draw = panel(generatorPanel);
    settle(draw);
    const ItemRecord* width = item("Generator/Width");
    ASSERT_NE(width, nullptr);
    ImGui::GetIO().KeyCtrl = true;
    click(width->rect[0] + width->rect[2] * 0.5f, width->rect[1] + width->rect[3] * 0.5f, draw);
    ImGui::GetIO().KeyCtrl = false;
    key("ctrl+a", draw);
    type("2", draw);
    // The text stays "2" while the stored width is already held at 3. If the field were rewritten
    // to show the bound, the next digit would be added to that text and 25 could not be typed.
    EXPECT_EQ(editedText(), "2");
    EXPECT_EQ(app->spec.width, 3.0f);
    type("5", draw);
    EXPECT_EQ(editedText(), "25");
    EXPECT_EQ(app->spec.width, 25.0f);
}

// The quit's stop request reaches the Generator's writers: held after the first mesh of
// the export's first file, the writer ends there and puts nothing in place, no folder
// either.
TEST_F(SidePanelsTest, TheQuitStopsAGeneratorExportBetweenMeshesAndWritesNothing) {
    applyPreset(*app, "garage");
    // There must be meshes left after the first one, or the stop would have nothing to cut short.
    ASSERT_GT(app->asset.parts.size(), 2u);
    const twk::test::ScratchDir tmp;
    const std::filesystem::path out = tmp / "out" / "barn";
    app->outputFolder = out.string();
    // The writer's task counts up while the test reads, so the counter has to be atomic.
    std::atomic<int> meshes{0};
    // Runs in the writer after a mesh and holds it there until the stop request arrives. The wait
    // has a limit, so a request that does not come ends in failed checks and not in a hang.
    twk::detail::setObjMeshWritten([&](std::size_t, const std::atomic<bool>* cancel) {
        ++meshes;
        (void)twk::test::waitUntil([&] { return cancel != nullptr && cancel->load(); });
    });
    const Draw draw = panel(generatorPanel);
    for (const auto& [button, line] : {std::pair{"Export OBJ", "Export failed: cancelled"},
                                       std::pair{"Export FS25 staging", "FS25 export failed: cancelled"}}) {
        SCOPED_TRACE(button);
        meshes = 0;
        clearConsole();
        settle(draw);
        clickItem(std::string("Generator/") + button, draw);
        // The stop may come only once the writer is held in the hook. Sent earlier, it could end
        // the export before any mesh was written, and the count of 1 would not be reached.
        ASSERT_TRUE(twk::test::waitUntil([&] { return meshes.load() == 1; }));
        // The checks below read the count, the console and the disk straight away, so they rely on
        // the writer having ended when this call returns.
        twkui::stopAllTasks();
        EXPECT_EQ(meshes.load(), 1) << "the writer went on after the stop";
        EXPECT_EQ(consoleLines(), std::vector<std::string>{line});
        // Looks for the parent "out" and not just "barn", so that a folder created on the way
        // would be noticed as well.
        EXPECT_FALSE(std::filesystem::exists(tmp / "out")) << "something was left behind";
        settle(draw);
    }
    // The hook refers to the local counter, so it is removed before the test returns.
    twk::detail::setObjMeshWritten({});
}

// Both slashes separate components, whatever the platform: "C:\mods\shed2" gives shed2. A path
// that ends in a separator has an empty last component, so "out/" falls back to the preset's name,
// just as an empty path does.
TEST(GeneratorPanel, TheAssetNameIsTheFoldersLastComponentOrThePreset) {
    const struct {
        std::string folder;
        std::string name;
    } cases[] = {
        {"out dir/barn01", "barn01"},
        {"C:\\mods\\shed2", "shed2"},
        {"out/", "garage"},
        {"out\\", "garage"},
        {"", "garage"},
        {"barn", "barn"},
    };
    for (const auto& c : cases) EXPECT_EQ(exportAssetName(c.folder, "garage"), c.name) << c.folder;
}

} // namespace
} // namespace twk::app
