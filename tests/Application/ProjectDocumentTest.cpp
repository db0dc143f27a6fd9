// The project document on real files and a fake zenity: what an opened project
// pours into the working state, Save and Save As with their names and
// extensions, the unsaved-changes question (also asked in the window when no
// dialog program runs), failed opens and saves, and the window title's
// modified mark.

#include "Application/ConsoleLog.h"
#include "Application/NativeDialogs.h"
#include "Application/NodeEditorLink.h"
#include "Application/Panels.h"
#include "Application/ProjectDocument.h"
#include "Editor/FileDialogServiceInternal.h"
#include "Editor/NodeEditorModel.h"
#include "core/TextUtil.h"
#include "graph/GraphText.h"
#include "io/Settings.h"

#include "tests/support/FakeZenity.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twk::app {
namespace {

using Args = std::vector<std::string>;

// A fresh working state and document, the settings in a scratch APPDATA, a
// fake zenity and native dialogs behind the file-dialog service.
class ProjectDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        detail::resetProjectDocument();
        detail::resetPanels();
        appSettings() = twk::AppSettings{};
        nodeEditorLink() = NodeEditorLink{};
        clearConsole();
        twkui::setNativeFileDialog(nativeFileDialog);
        twkui::setInAppFileDialog(false);
    }
    void TearDown() override {
        twkui::setInAppFileDialog(true);
        twkui::setNativeFileDialog({});
        nodeEditorLink() = NodeEditorLink{};
    }

    // One edit as its own frame, as the frame loop runs them.
    template <class Edit>
    void edit(Edit change) {
        refreshPreviousSnapshot(*app);
        change(*app);
    }

    // The document's dirty flag as the frame loop computes it.
    void check() { refreshDirty(*app); }

    twk::JsonValue readJson(const std::filesystem::path& path) {
        twk::JsonValue doc;
        std::string error;
        EXPECT_TRUE(twk::parseJson(twk::test::readFile(path), doc, error)) << path << ": " << error;
        return doc;
    }

    std::vector<Args> errorBoxes() const {
        std::vector<Args> out;
        for (const Args& a : zenity.calls())
            if (!a.empty() && a.front() == "--error") out.push_back(a);
        return out;
    }

    twk::test::ScratchDir dir;
    twk::test::ScopedEnv appData{"APPDATA", (dir / "appdata").string()};
    twk::test::FakeZenity zenity;
    std::unique_ptr<AppState> app = std::make_unique<AppState>();
};

TEST_F(ProjectDocumentTest, ApplyProjectTakesWhatFitsAndKeepsWhatItMustNotOverwrite) {
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    struct Case {
        std::int32_t mode;
        std::string preset;
        std::string folder;
        std::int32_t wantMode;
        std::int32_t wantMaterial;
        std::string wantFolder;
    };
    const Case cases[] = {
        {7, "nope", "a/" + accents, 3, 4, "a/" + accents}, // whole, whatever its length
        {-2, "wood", "", 0, 2, "/kept"},                   // empty folder keeps the field
        {2, "Wood", "out/x", 2, 4, "out/x"},               // names compare exactly
        {3, "concrete", std::string(335, 'f'), 3, 0, std::string(335, 'f')},
    };
    for (const Case& c : cases) {
        app = std::make_unique<AppState>();
        app->textureMaterial = 4;
        app->outputFolder = "/kept";
        applyPreset(*app, "garage");
        edit([](AppState& a) { addScenePart(a, "box"); });
        app->selection = 0;

        twk::Project p;
        bool ok = false;
        p.building = twk::buildingSpecForPreset("shed", ok);
        p.parts = twk::buildingParts(p.building);
        p.processingMode = c.mode;
        p.texPreset = c.preset;
        p.exportFolder = c.folder;
        p.texResolution = 99999; // as stored: the texture job judges it
        p.texSeed = 7;
        p.exportOverwrite = true;
        p.name = "barn";
        p.created = "2020-01-01T00:00:00Z";
        p.extra.set("zzz", 1);
        p.transform[12] = 5.0f;
        applyProject(*app, p);

        EXPECT_EQ(static_cast<int>(app->textureMode), c.wantMode) << c.mode;
        EXPECT_EQ(app->textureMaterial, c.wantMaterial) << c.preset;
        EXPECT_EQ(app->outputFolder, c.wantFolder);
        EXPECT_EQ(app->textureResolution, 99999);
        EXPECT_EQ(app->textureSeed, 7);
        EXPECT_TRUE(app->overwriteExisting);
        EXPECT_EQ(app->spec.preset, "shed");
        EXPECT_EQ(app->asset.parts.size(), p.parts.size());
        EXPECT_EQ(app->renderer.meshes().size(), p.parts.size()) << "rebuilt";
        EXPECT_EQ(app->selection, -1);
        EXPECT_TRUE(app->undoStack.empty() && app->redoStack.empty());
        EXPECT_FLOAT_EQ(app->sceneTransform[3][0], 5.0f);
        EXPECT_EQ(projectDocument().name, "barn");
        EXPECT_EQ(projectDocument().created, "2020-01-01T00:00:00Z");
        // Unknown keys go back into the next save.
        const twk::JsonValue saved = twk::projectToJson(captureProject(*app));
        const twk::JsonValue* zzz = saved.find("zzz");
        ASSERT_NE(zzz, nullptr);
        EXPECT_EQ(zzz->number, 1.0);
    }
}

// A graph the Node Editor refuses (or that no editor holds) stays the document's as
// read: the editor is emptied, never left with the last project's graph for a save
// to write into this one, and a graph made in the editor takes its place.
TEST_F(ProjectDocumentTest, TheGraphGoesThroughTheNodeEditorAndARefusedOneIsKeptAsRead) {
    twk::Project p;
    p.graph = "TWKGRAPH 1\nbroken";
    applyProject(*app, p); // no Node Editor panel: nothing to load, nothing logged
    EXPECT_TRUE(consoleLines().empty());
    EXPECT_EQ(captureProject(*app).graph, p.graph);

    std::string loaded = "TWKGRAPH 1\nthe last project's graph";
    nodeEditorLink().graphText = [&] { return loaded; };
    nodeEditorLink().loadGraphText = [&](const std::string& text, std::string& error) {
        if (text == "TWKGRAPH 1\nbroken") {
            error = "line 2: bad node";
            return false;
        }
        loaded = text;
        return true;
    };
    applyProject(*app, p);
    EXPECT_EQ(consoleLines(),
              (std::vector<std::string>{
                  "Project graph could not be loaded: line 2: bad node",
                  "The Node Editor starts empty; the project keeps its graph as read until a node is made there."}));
    EXPECT_EQ(loaded, "");
    markProjectClean(*app);
    const std::string saved = (dir / "refused.twkproj").string();
    projectDocument().path = saved;
    ASSERT_TRUE(saveCurrentProject(*app, false));
    twk::Project reread;
    std::string error;
    ASSERT_TRUE(twk::loadProject(saved, reread, error)) << error;
    EXPECT_EQ(reread.graph, p.graph);
    EXPECT_FALSE(projectDocument().dirty);

    loaded = "TWKGRAPH 1\nmade in the editor";
    EXPECT_EQ(captureProject(*app).graph, loaded);
    p.graph = "TWKGRAPH 1\n";
    applyProject(*app, p);
    EXPECT_EQ(captureProject(*app).graph, "TWKGRAPH 1\n");
    loaded.clear();
    EXPECT_EQ(captureProject(*app).graph, "") << "a graph the editor took is not kept";
}

// An opened project's graph is read on the open's task, and the frame that applies the
// project only hands the read graph over; a refused one goes the same way as above.
TEST_F(ProjectDocumentTest, AnOpenedProjectsGraphIsReadOnItsTaskAndHandedOver) {
    std::vector<std::string> texts;
    std::vector<std::size_t> taken;
    nodeEditorLink().graphText = [] { return std::string(); };
    nodeEditorLink().loadGraphText = [&](const std::string& text, std::string&) {
        texts.push_back(text);
        return true;
    };
    nodeEditorLink().takeGraph = [&](twk::graph::Graph graph) { taken.push_back(graph.nodes.size()); };
    const std::string path = (dir / "g.twkproj").string();
    const auto open = [&](const std::string& graph) {
        twk::Project p;
        p.graph = graph;
        std::string error;
        ASSERT_TRUE(twk::saveProject(path, p, error)) << error;
        clearConsole();
        ASSERT_TRUE(openProjectFile(*app, path));
        ASSERT_TRUE(twk::test::waitUntil([this] { return pollProjectOpen(*app); }));
    };
    open("TWKGRAPH 1\nnode 1 geo.cube 0 0\nnode 2 geo.cube 0 0\n");
    EXPECT_EQ(taken, std::vector<std::size_t>{2});
    EXPECT_TRUE(texts.empty()) << "no graph text is read on the UI thread";

    const std::string refused = "TWKGRAPH 1\nnode -1 geo.cube 0 0\n";
    open(refused);
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(texts, std::vector<std::string>{""}) << "the editor is emptied";
    EXPECT_EQ(consoleLines().front(), "Project graph could not be loaded: node -1 cannot be shown: ids start at 1");
    EXPECT_EQ(captureProject(*app).graph, refused);
}

TEST_F(ProjectDocumentTest, SaveAsKeepsAnExtensionAddsOneWhenThereIsNoneAndNamesTheDocument) {
    applyPreset(*app, "garage");
    const struct {
        std::string picked;
        std::string file;
        std::string name;
    } cases[] = {
        {"p/noext", "p/noext.twkproj", "noext"},
        {"p/copy.json", "p/copy.json", "copy"},
        {"p/farm.twkproj", "p/farm.twkproj", "farm"},
    };
    for (const auto& c : cases) {
        zenity.answer({"0 " + (dir / c.picked).string()});
        projectSaveAsDialog(*app);
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / c.file)) << c.file;
        EXPECT_EQ(projectDocument().path, (dir / c.file).string());
        EXPECT_EQ(projectDocument().name, c.name);
        EXPECT_EQ(readJson(dir / c.file).find("meta")->getString("name"), c.name);
        EXPECT_EQ(consoleLines().back(), "Saved " + (dir / c.file).string());
    }
    EXPECT_EQ(zenity.calls().front(),
              (Args{"--file-selection", "--save", "--confirm-overwrite", "--title=Save project as",
                    "--filename=Untitled.twkproj", "--file-filter=Tarnwick projects (*.twkproj) | *.twkproj",
                    "--file-filter=All files | *"}));
    twk::AppSettings stored = twk::loadAppSettings();
    ASSERT_FALSE(stored.recent.empty());
    EXPECT_EQ(stored.recent.front(), (dir / "p/farm.twkproj").string());

    // A save that cannot be written keeps the old path and name; the next Save rewrites the old file.
    twk::test::writeFile(dir / "plain", std::string("x"));
    const std::string before = twk::test::readFile(dir / "p/farm.twkproj");
    zenity.clearLog();
    zenity.answer({"0 " + (dir / "plain/x.twkproj").string()});
    projectSaveAsDialog(*app);
    EXPECT_EQ(projectDocument().path, (dir / "p/farm.twkproj").string());
    EXPECT_EQ(projectDocument().name, "farm");
    EXPECT_EQ(consoleLines().back().rfind("Save failed: cannot write " + (dir / "plain/x.twkproj").string(), 0), 0u)
        << consoleLines().back();
    const std::vector<Args> boxes = errorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][3].rfind("--text=Could not save the project:\ncannot write ", 0), 0u) << boxes[0][3];
    edit([](AppState& a) { addScenePart(a, "box"); });
    zenity.clearLog();
    EXPECT_TRUE(saveCurrentProject(*app, false));
    EXPECT_TRUE(zenity.calls().empty()) << "a saved document needs no dialog";
    EXPECT_NE(twk::test::readFile(dir / "p/farm.twkproj"), before);
}

TEST_F(ProjectDocumentTest, SavingANewDocumentAsksForTheFileAndACancelIsSilent) {
    applyPreset(*app, "garage");
    clearConsole();
    zenity.answer({"1"});
    EXPECT_FALSE(saveCurrentProject(*app, false));
    EXPECT_TRUE(consoleLines().empty());
    EXPECT_EQ(projectDocument().path, "");

    zenity.answer({"0 " + (dir / "p/farm").string()});
    ASSERT_TRUE(saveCurrentProject(*app, false));
    const std::string file = (dir / "p/farm.twkproj").string();
    EXPECT_EQ(consoleLines().back(), "Saved " + file);
    const twk::JsonValue doc = readJson(file);
    EXPECT_EQ(doc.getString("format"), "twkproj");
    EXPECT_EQ(doc.find("meta")->getString("name"), "farm");
    EXPECT_EQ(doc.find("building")->find("params")->getString("preset"), "garage");
    EXPECT_EQ(doc.find("building")->find("specs")->items.size(), app->asset.parts.size());
    EXPECT_FALSE(projectDocument().created.empty());
    EXPECT_FALSE(projectDocument().dirty);
    check();
    EXPECT_FALSE(projectDocument().dirty) << "the saved state is the baseline";
}

TEST_F(ProjectDocumentTest, TheUnsavedChangesQuestionDecidesAndIsNotAskedWhenClean) {
    // Clean: no question for New, Open or quitting.
    EXPECT_TRUE(confirmUnsavedChanges(*app));
    newProject(*app);
    EXPECT_TRUE(zenity.calls().empty());

    const auto dirtyFarm = [&] {
        applyPreset(*app, "garage");
        projectDocument().name = "farm";
        projectDocument().dirty = true;
        zenity.clearLog();
    };
    dirtyFarm();
    zenity.answer({"1"}); // Escape
    newProject(*app);
    EXPECT_EQ(app->spec.preset, "garage");
    EXPECT_EQ(projectDocument().name, "farm");
    ASSERT_EQ(zenity.calls().size(), 1u);
    EXPECT_EQ(zenity.calls()[0],
              (Args{"--question", "--no-markup", "--title=Tarnwick", "--text=Save changes to \"farm\"?",
                    "--ok-label=Yes", "--extra-button=No", "--cancel-label=Cancel"}));

    edit([](AppState& a) { addScenePart(a, "box"); });
    zenity.answer({"1 No"});
    newProject(*app);
    EXPECT_EQ(app->spec.preset, "empty");
    EXPECT_TRUE(app->asset.parts.empty());
    EXPECT_TRUE(app->undoStack.empty());
    EXPECT_EQ(projectDocument().name, "Untitled");
    EXPECT_FALSE(projectDocument().dirty);
    EXPECT_EQ(twkui::dock::tabRule().pending, "Viewport");

    // Yes on a never-saved document asks for a file; cancelling that cancels the New.
    dirtyFarm();
    projectDocument().name = "Untitled";
    zenity.answer({"0", "1"});
    newProject(*app);
    EXPECT_EQ(app->spec.preset, "garage");
    ASSERT_EQ(zenity.calls().size(), 2u);
    EXPECT_EQ(zenity.calls()[1][0], "--file-selection");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".twkproj") << "no project written: " << entry.path();

    // Yes with a file saves first, then goes on.
    zenity.answer({"0", "0 " + (dir / "kept").string()});
    EXPECT_TRUE(confirmUnsavedChanges(*app));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "kept.twkproj"));
}

TEST_F(ProjectDocumentTest, AFailedOpenChangesNothingAndEndsAtOnceOnAFifo) {
    applyPreset(*app, "garage");
    projectDocument().name = "farm";
    markProjectClean(*app);
    const std::string clean = projectStateText(*app);
    twk::test::writeFile(dir / "hello.txt", std::string("hello"));
    ASSERT_EQ(mkfifo((dir / "pipe.twkproj").c_str(), 0600), 0);
    for (const std::string name : {"hello.txt", "pipe.twkproj"}) {
        zenity.clearLog();
        clearConsole();
        zenity.answer({"0 " + (dir / name).string()});
        projectOpen(*app); // a FIFO without a writer would hang a reader that waits on it
        ASSERT_TRUE(twk::test::waitUntil([this] { return pollProjectOpen(*app); })) << name;
        const std::vector<std::string> lines = consoleLines();
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_EQ(lines[0].rfind("Open failed: ", 0), 0u) << lines[0];
        const std::vector<Args> boxes = errorBoxes();
        ASSERT_EQ(boxes.size(), 1u) << name;
        EXPECT_EQ(boxes[0][3].rfind("--text=Could not open the project:\n", 0), 0u) << boxes[0][3];
        EXPECT_EQ(projectStateText(*app), clean);
        EXPECT_EQ(projectDocument().name, "farm");
        EXPECT_EQ(projectDocument().path, "");
    }
    EXPECT_EQ(zenity.calls().front(),
              (Args{"--file-selection", "--title=Open project",
                    "--file-filter=Tarnwick projects (*.twkproj) | *.twkproj", "--file-filter=All files | *"}));

    // And a good one: "Opened", a recent file, the document clean.
    twk::Project saved;
    saved.name = "other";
    bool ok = false;
    saved.building = twk::buildingSpecForPreset("shed", ok);
    std::string error;
    ASSERT_TRUE(twk::saveProject((dir / "other.twkproj").string(), saved, error)) << error;
    clearConsole();
    ASSERT_TRUE(openProjectFile(*app, (dir / "other.twkproj").string()));
    EXPECT_TRUE(projectOpenPending());
    ASSERT_TRUE(twk::test::waitUntil([this] { return pollProjectOpen(*app); }));
    EXPECT_FALSE(projectOpenPending());
    EXPECT_EQ(consoleLines().back(), "Opened " + (dir / "other.twkproj").string());
    EXPECT_EQ(projectDocument().name, "other");
    EXPECT_EQ(projectDocument().path, (dir / "other.twkproj").string());
    EXPECT_EQ(twk::loadAppSettings().recent.front(), (dir / "other.twkproj").string());
    EXPECT_FALSE(projectDocument().dirty);
}

// Opening reads the file and makes the part meshes on a task: the scene stays until the
// poll takes the result, an open started meanwhile (or a new project) drops the earlier
// one, a cancelled one changes nothing, and the applied meshes are the assembled ones.
TEST_F(ProjectDocumentTest, OpeningRunsOnATaskThatALaterOpenOrACancelDrops) {
    applyPreset(*app, "garage");
    markProjectClean(*app);
    const std::string clean = projectStateText(*app);
    const auto write = [&](const std::string& name, const char* preset, int copies) {
        twk::Project p;
        p.name = name;
        bool ok = false;
        p.building = twk::buildingSpecForPreset(preset, ok);
        for (int i = 0; i < copies; ++i)
            for (twk::ScenePart part : twk::buildingParts(p.building)) {
                part.position.x += 40.0f * static_cast<float>(i);
                p.parts.push_back(std::move(part));
            }
        const std::string path = (dir / (name + ".twkproj")).string();
        std::string error;
        EXPECT_TRUE(twk::saveProject(path, p, error)) << error;
        return path;
    };
    const std::string big = write("big", "warehouse", 400), small = write("small", "shed", 1);
    const auto takeAll = [&] {
        return twk::test::waitUntil([&] {
            pollProjectOpen(*app);
            return !projectOpenPending();
        });
    };

    // Cancelled: nothing changes, nothing is logged.
    clearConsole();
    ASSERT_TRUE(openProjectFile(*app, big));
    std::string path;
    std::size_t done = 0, total = 0;
    EXPECT_TRUE(projectOpenProgress(path, done, total));
    EXPECT_EQ(path, big);
    cancelProjectOpen();
    EXPECT_FALSE(projectOpenProgress(path, done, total));
    ASSERT_TRUE(takeAll());
    EXPECT_EQ(projectStateText(*app), clean);
    EXPECT_TRUE(consoleLines().empty());

    // Two opens: the later one is the document.
    ASSERT_TRUE(openProjectFile(*app, big));
    ASSERT_TRUE(openProjectFile(*app, small));
    ASSERT_TRUE(takeAll());
    EXPECT_EQ(projectDocument().path, small);
    EXPECT_EQ(consoleLines(), std::vector<std::string>{"Opened " + small});

    // The big one alone, then its meshes are those of a whole assembly.
    ASSERT_TRUE(openProjectFile(*app, big));
    ASSERT_TRUE(takeAll());
    EXPECT_EQ(projectDocument().path, big);
    const twk::GeneratedAsset whole = twk::assembleAsset(app->asset.parts);
    ASSERT_EQ(app->asset.meshes.size(), whole.meshes.size());
    ASSERT_GT(whole.meshes.size(), 4000u);
    for (std::size_t i = 0; i < whole.meshes.size(); i += 97) {
        EXPECT_EQ(app->asset.meshes[i].positions.size(), whole.meshes[i].positions.size()) << i;
        EXPECT_EQ(app->asset.meshes[i].indices, whole.meshes[i].indices) << i;
    }
    EXPECT_FALSE(projectDocument().dirty);

    // A new project drops an open still running.
    ASSERT_TRUE(openProjectFile(*app, small));
    newProject(*app);
    ASSERT_TRUE(takeAll());
    EXPECT_EQ(projectDocument().name, "Untitled");
    EXPECT_EQ(projectDocument().path, "");
}

// The scene stays editable while a file is read; an edit made after the question
// was answered is asked about before the opened project replaces it.
TEST_F(ProjectDocumentTest, AnEditWhileAnOpenRunsIsAskedAboutBeforeTheOpenApplies) {
    twk::Project saved;
    saved.name = "other";
    bool ok = false;
    saved.building = twk::buildingSpecForPreset("shed", ok);
    saved.parts = twk::buildingParts(saved.building);
    const std::string other = (dir / "other.twkproj").string();
    std::string error;
    ASSERT_TRUE(twk::saveProject(other, saved, error)) << error;
    const auto openAndEdit = [&](auto change) {
        applyPreset(*app, "garage");
        projectDocument() = ProjectDocument{};
        markProjectClean(*app);
        zenity.clearLog();
        ASSERT_TRUE(openProjectFile(*app, other));
        edit(change);
        ASSERT_TRUE(twk::test::waitUntil([this] { return pollProjectOpen(*app); }));
    };
    const auto questions = [&] {
        const std::vector<Args> calls = zenity.calls();
        return std::count_if(calls.begin(), calls.end(), [](const Args& a) { return a.at(0) == "--question"; });
    };

    // Cancel keeps the edit and drops the open.
    zenity.answer({"1"});
    openAndEdit([](AppState& a) { addScenePart(a, "sphere"); });
    EXPECT_EQ(questions(), 1);
    EXPECT_EQ(app->spec.preset, "garage");
    EXPECT_EQ(app->asset.parts.back().name, "sphere");
    EXPECT_EQ(projectDocument().path, "");
    EXPECT_FALSE(projectOpenPending());

    // No gives the edit up for the opened project; so does a change of a setting.
    zenity.answer({"1 No", "1 No"});
    openAndEdit([](AppState& a) { addScenePart(a, "sphere"); });
    EXPECT_EQ(projectDocument().path, other);
    EXPECT_EQ(app->asset.parts.size(), saved.parts.size());
    openAndEdit([](AppState& a) { a.textureSeed = 77; });
    EXPECT_EQ(questions(), 1);
    EXPECT_EQ(projectDocument().path, other);

    // Without an edit the open applies at once.
    zenity.answer({"1"});
    openAndEdit([](AppState&) {});
    EXPECT_EQ(questions(), 0);
    EXPECT_EQ(projectDocument().path, other);
}

TEST_F(ProjectDocumentTest, TheTitleShowsTheNameAndTheModifiedMark) {
    TitleState title;
    std::vector<std::pair<int, std::string>> changes;
    const auto run = [&](int from, int to) {
        for (int frame = from; frame <= to; ++frame)
            if (refreshTitle(title, *app, frame)) changes.emplace_back(frame, title.title);
    };
    run(0, 119);
    EXPECT_TRUE(changes.empty()) << "the creation title until frame 120";
    EXPECT_EQ(title.title, "Tarnwick");
    run(120, 130);
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::string>>{{120, "Tarnwick - Untitled"}}));

    // An edit shows on its own frame (the loop asks after the frame's windows), an undo to the
    // saved state clears the mark on its frame too.
    edit([](AppState& a) { addScenePart(a, "box"); });
    changes.clear();
    run(131, 160);
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::string>>{{131, "Tarnwick - Untitled *"}}));
    EXPECT_TRUE(projectDocument().dirty);
    edit([](AppState& a) { undoSceneEdit(a); });
    changes.clear();
    run(161, 180);
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::string>>{{161, "Tarnwick - Untitled"}}));
    EXPECT_FALSE(projectDocument().dirty);
    // A new name alone makes the document modified.
    renameDocument("farm");
    changes.clear();
    run(181, 200);
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::string>>{{181, "Tarnwick - farm *"}}));
    // A save names and cleans the document at once: the next frame shows both.
    ASSERT_TRUE(saveProjectAs(*app, (dir / "barn").string()));
    changes.clear();
    run(201, 201);
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::string>>{{201, "Tarnwick - barn"}}));

    // Before frame 120 the first change of name ends the creation title too.
    detail::resetProjectDocument();
    TitleState early;
    for (int frame = 0; frame < 10; ++frame) refreshTitle(early, *app, frame);
    EXPECT_EQ(early.title, "Tarnwick");
    renameDocument("shed");
    projectDocument().dirty = false;
    markProjectClean(*app);
    EXPECT_TRUE(refreshTitle(early, *app, 10));
    EXPECT_EQ(early.title, "Tarnwick - shed");
}

// The Node Editor's model behind the link, as the shell wires the panel's.
void linkEditor(twk::NodeEditorModel& m) {
    NodeEditorLink& link = nodeEditorLink();
    link.graphText = [&m] { return m.graph.nodes.empty() ? std::string() : twk::graph::writeGraphText(m.graph); };
    link.graphRevision = [&m] { return m.revision(); };
    link.loadGraphText = [&m](const std::string& text, std::string& error) { return m.loadGraphText(text, error); };
    link.takeGraph = [&m](twk::graph::Graph g) { m.takeGraph(std::move(g)); };
}

// Still frames never write the document, with its graph in the Node Editor or opened in a
// project; every kind of edit shows on its frame and going back to the saved state clears it.
TEST_F(ProjectDocumentTest, TheModifiedCheckFollowsTheEditsWithoutWritingTheDocument) {
    twk::NodeEditorModel m;
    linkEditor(m);
    std::string text = "TWKGRAPH 1\n", error;
    for (int i = 1; i <= 500; ++i)
        text += "node " + std::to_string(i) + " geo.export 0 0\nparam " + std::to_string(i) + " name 0 " +
                std::string(6000, 'n') + "\n";
    ASSERT_TRUE(m.loadGraphText(text, error)) << error;
    TitleState title;
    int frame = 0;
    // One frame: the editor's start, then the loop's title step after the windows.
    const auto step = [&](const std::function<void()>& edit = {}) {
        m.beginFrame();
        refreshPreviousSnapshot(*app);
        if (edit) edit();
        refreshTitle(title, *app, frame++);
        return title.title;
    };
    const auto stillFrames = [&](int count) {
        const std::uint64_t captures = detail::documentCaptures();
        for (int i = 0; i < count; ++i) step();
        EXPECT_EQ(detail::documentCaptures(), captures) << "a still frame wrote the document";
        EXPECT_FALSE(projectDocument().dirty);
    };
    stillFrames(200);
    EXPECT_EQ(title.title, "Tarnwick - Untitled");

    struct Case {
        const char* what;
        std::function<void()> change, back;
    };
    const Case cases[] = {
        {"a node added, then undone", [&] { m.addNodeAtPopup("geo.cube"); }, [&] { m.undo(); }},
        {"a parameter dragged (the panel notes it), then undone",
         [&] {
             m.pushUndo();
             m.graph.nodes[0].params["name"].text += "x";
             m.noteEdit();
         },
         [&] { m.undo(); }},
        {"a part added, then undone", [&] { addScenePart(*app, "box"); }, [&] { undoSceneEdit(*app); }},
        {"the output folder typed, then typed back",
         [&] {
             app->outputFolder += "/x";
             ++app->outputFolderEdits;
         },
         [&] {
             app->outputFolder.resize(app->outputFolder.size() - 2);
             ++app->outputFolderEdits;
         }},
        {"a texture seed", [&] { app->textureSeed = 9; }, [&] { app->textureSeed = 1; }},
        {"the overwrite flag", [&] { app->overwriteExisting = true; }, [&] { app->overwriteExisting = false; }},
        {"the scene transform", [&] { app->sceneTransform[3][0] = 2.0f; },
         [&] { app->sceneTransform = glm::mat4(1.0f); }},
        {"the name", [&] { renameDocument("farm"); }, [&] { renameDocument("Untitled"); }},
    };
    for (const Case& c : cases) {
        const std::string changed = step(c.change);
        EXPECT_EQ(changed.substr(changed.size() - 2), " *") << c.what;
        EXPECT_TRUE(projectDocument().dirty) << c.what;
        EXPECT_EQ(step(c.back), "Tarnwick - Untitled") << c.what;
        EXPECT_FALSE(projectDocument().dirty) << c.what;
    }
    // A graph edit left standing is asked about.
    step([&] { m.addNodeAtPopup("geo.cube"); });
    EXPECT_TRUE(projectDocument().dirty);

    // Saved and opened again as a project: the graph is the editor's, and still frames cost nothing.
    ASSERT_TRUE(saveProjectAs(*app, (dir / "big").string()));
    EXPECT_FALSE(projectDocument().dirty);
    zenity.answer({"1 No"});
    step([&] { m.loadExample(0); });
    ASSERT_TRUE(openProjectFile(*app, (dir / "big.twkproj").string()));
    ASSERT_TRUE(twk::test::waitUntil([this] { return pollProjectOpen(*app); }));
    EXPECT_EQ(m.graph.nodes.size(), 501u);
    EXPECT_TRUE(m.undoStack.empty());
    stillFrames(200);
    EXPECT_EQ(title.title, "Tarnwick - big");
}

TEST(WindowTitle, HoldsAtMost200BytesCutAtAWholeCharacter) {
    const std::string e = "\xC3\xA9";            // é, two bytes
    const std::string ellipsis = "\xE2\x80\xA6"; // …
    const struct Case {
        std::string name;
        bool modified;
        std::string title;
    } cases[] = {
        {"farm", false, "Tarnwick - farm"},
        {"farm", true, "Tarnwick - farm *"},
        {"", false, "Tarnwick - "},
        // 187 bytes fit with the mark; one more and the name is cut to 184 and "…".
        {std::string(187, 'n'), true, "Tarnwick - " + std::string(187, 'n') + " *"},
        {std::string(188, 'n'), false, "Tarnwick - " + std::string(184, 'n') + ellipsis},
        {std::string(188, 'n'), true, "Tarnwick - " + std::string(184, 'n') + ellipsis + " *"},
        // A character across the cut is left out whole.
        {std::string(183, 'n') + e + "tail", false, "Tarnwick - " + std::string(183, 'n') + ellipsis},
        {std::string(182, 'n') + e + "tail", false, "Tarnwick - " + std::string(182, 'n') + e + ellipsis},
    };
    for (const Case& c : cases) {
        const std::string got = windowTitle(c.name, c.modified);
        EXPECT_EQ(got, c.title) << c.name.size() << " bytes";
        EXPECT_LE(got.size(), kWindowTitleLimit);
    }
    const std::string huge(16u << 20, 'x');
    const std::string got = windowTitle(huge, true);
    EXPECT_EQ(got.size(), 200u);
    EXPECT_EQ(got, "Tarnwick - " + std::string(184, 'x') + ellipsis + " *");
}

// No dialog program at all: the question in the window on the headless Dear
// ImGui fixture, with the in-app file dialog behind the project's save.
class InWindowQuestionTest : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        detail::resetProjectDocument();
        appSettings() = twk::AppSettings{};
        nodeEditorLink() = NodeEditorLink{};
        twkui::detail::resetFileDialogService();
        twkui::setNativeFileDialog(nativeFileDialog);
        twkui::setInAppFileDialog(false);
        markProjectClean(*app);
        addScenePart(*app, "box");
        clearConsole();
    }
    void TearDown() override {
        twkui::detail::resetFileDialogService();
        detail::resetProjectDocument();
        ImGuiFixture::TearDown();
    }
    bool questionShown() const {
        const std::vector<std::string> t = texts(kQuestion);
        return std::find(t.begin(), t.end(), "Save changes to \"Untitled\"?") != t.end();
    }

    static constexpr const char* kQuestion = "Tarnwick###unsaved-changes";
    twk::test::ScratchDir dir;
    twk::test::ScopedEnv appData{"APPDATA", (dir / "appdata").string()};
    twk::test::ScopedEnv zenity{"TWK_ZENITY", (dir / "no-zenity").string()};
    std::unique_ptr<AppState> app = std::make_unique<AppState>();
    Draw draw = [this] {
        twkui::drawFileDialog();
        drawUnsavedChangesQuestion(*app);
    };
};

TEST_F(InWindowQuestionTest, TheCommandGoesOnOnlyAfterNoOrASuccessfulSave) {
    // Cancel: nothing goes on, the question is gone.
    int first = 0, second = 0;
    EXPECT_FALSE(confirmUnsavedChanges(*app, [&] { ++first; }));
    EXPECT_EQ(consoleLines().at(0).rfind("No dialog shown: cannot run ", 0), 0u) << consoleLines().at(0);
    settle(draw);
    ASSERT_TRUE(questionShown());
    clickItem("unsaved-changes/Cancel", draw);
    frame(draw);
    EXPECT_FALSE(questionShown());
    EXPECT_FALSE(unsavedChangesQuestionAsked());

    // A later request replaces the first one's way on; No takes it, once.
    EXPECT_FALSE(confirmUnsavedChanges(*app, [&] { ++first; }));
    EXPECT_FALSE(confirmUnsavedChanges(*app, [&] { ++second; }));
    settle(draw);
    clickItem("unsaved-changes/No", draw);
    settle(draw);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(0, 1));
    EXPECT_FALSE(questionShown());

    // Yes on a never-saved document: the in-app save dialog; the way out only
    // once the file is written.
    EXPECT_FALSE(confirmQuit(*app));
    settle(draw);
    clickItem("unsaved-changes/Yes", draw);
    frame(draw);
    const twkui::detail::FileDialogServiceState dialog = twkui::detail::fileDialogServiceState();
    EXPECT_TRUE(dialog.open && dialog.kind == twkui::DialogKind::Save);
    EXPECT_EQ(dialog.defaultName, "Untitled.twkproj");
    EXPECT_FALSE(quitGranted());
    ASSERT_TRUE(twkui::FileDialog::instance().setFolder(dir.path()));
    twkui::FileDialog::instance().setName("farm");
    key("enter", draw);
    const std::filesystem::path saved = dir / "farm.twkproj";
    EXPECT_TRUE(std::filesystem::is_regular_file(saved));
    EXPECT_EQ(consoleLines().back(), "Saved " + saved.string());
    EXPECT_TRUE(quitGranted());
    EXPECT_EQ(projectDocument().name, "farm");
    EXPECT_FALSE(projectDocument().dirty);
    EXPECT_TRUE(confirmQuit(*app)) << "a saved document is let go at once";
}

TEST_F(InWindowQuestionTest, ALongNameWrapsInsideTheWindow) {
    std::string name;
    for (int i = 0; i < 25; ++i) name += "field and barn ";
    name += "end";
    renameDocument(name);
    EXPECT_FALSE(confirmQuit(*app));
    settle(draw);
    const twkui::testaid::WindowRecord* question = nullptr;
    for (const twkui::testaid::WindowRecord& w : items().windows)
        if (w.name == kQuestion) question = &w;
    ASSERT_NE(question, nullptr);
    const float width = ImGui::GetIO().DisplaySize.x;
    EXPECT_GE(question->rect[0], 0.0f);
    EXPECT_LE(question->rect[0] + question->rect[2], width);
    // The whole text, its end ("end"?) within the window.
    const std::string whole = "Save changes to \"" + name + "\"?";
    ASSERT_EQ(question->texts.size(), question->textPlaces.size());
    bool seen = false;
    for (std::size_t i = 0; i < question->texts.size(); ++i) {
        if (question->texts[i] != whole) continue;
        seen = true;
        ASSERT_TRUE(question->textPlaces[i].has_value());
        const twkui::Rect r = question->textPlaces[i]->rect;
        EXPECT_LE(r[0] + r[2], question->rect[0] + question->rect[2]);
        EXPECT_GT(r[3], 2.0f * ImGui::GetFontSize()) << "drawn on several lines";
    }
    EXPECT_TRUE(seen) << ::testing::PrintToString(question->texts);
}

} // namespace
} // namespace twk::app
