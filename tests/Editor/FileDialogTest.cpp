// The file-dialog service against a fake dialog, and the in-app dialog's model
// on temporary folders.

#include "Editor/FileDialogService.h"
#include "Editor/FileDialogServiceInternal.h"
#include "Editor/Widgets/FileDialog.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScratchDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Answers in-app requests as a test tells it to.
struct FakeDialog final : twkui::detail::DialogBackend {
    // One recorded call of open. The filter is optional to keep a null filter, which asks for a
    // folder chooser, apart from an empty text.
    struct Opened {
        std::string key, title;
        std::optional<std::string> filter;
        twkui::FileDialogConfig config;
    };
    std::vector<Opened> opened;
    // closeNow makes the next display call report that the dialog has closed; ok says whether it
    // was confirmed or cancelled.
    bool closeNow = false, ok = false;
    // The current folder has a fixed value of its own, so a test can tell when the service fell
    // back to it instead of using the path.
    std::string path, current = "/shown";
    int closes = 0;

    void open(const std::string& key, const std::string& title, const char* filter,
              const twkui::FileDialogConfig& config) override {
        opened.push_back({key, title, filter ? std::optional<std::string>(filter) : std::nullopt, config});
    }
    // Hands out the closing once and clears it in the same step, so a later draw does not see the
    // same answer again.
    bool display(const std::string&) override { return std::exchange(closeNow, false); }
    bool isOk() override { return ok; }
    std::string filePathName() override { return path; }
    std::string currentPath() override { return current; }
    void close() override { ++closes; }
};

// The service's state is shared by the whole process, including the in-app switch and the native
// hook that some tests change, so it is reset on both sides of a test. The backend pointer must be
// taken back in TearDown, because the fake is a member and dies with the fixture.
class FileDialogService : public ::testing::Test {
protected:
    void SetUp() override {
        twkui::detail::resetFileDialogService();
        twkui::detail::setDialogBackend(&fake);
    }
    void TearDown() override {
        twkui::detail::resetFileDialogService();
        twkui::detail::setDialogBackend(nullptr);
    }
    // Builds a request whose answer lands in the chosen list; a test that needs a filter, a title
    // or another callback changes the returned value before passing it on.
    twkui::DialogRequest request(twkui::DialogKind kind, std::string start = {}, std::string name = {}) {
        twkui::DialogRequest r;
        r.kind = kind;
        r.startFolder = std::move(start);
        r.defaultName = std::move(name);
        r.onChosen = [this](const std::string& p) { chosen.push_back(p); };
        return r;
    }
    // Plays the user's reply: primes the fake, then draws once. It is this draw, not the request,
    // in which the service notices the closing and runs the callback.
    void answer(bool ok, std::string path) {
        fake.closeNow = true;
        fake.ok = ok;
        fake.path = std::move(path);
        twkui::drawFileDialog();
    }
    FakeDialog fake;
    std::vector<std::string> chosen;
};

// With nobody to receive a path the request is dropped at the start, before the dialog is opened
// or the native hook is called.
TEST_F(FileDialogService, ARequestWithoutACallbackDoesNothingInEitherMode) {
    twkui::DialogRequest bare;
    twkui::requestFileDialog(bare);
    EXPECT_TRUE(fake.opened.empty());
    EXPECT_FALSE(twkui::detail::fileDialogServiceState().open);
    int hookCalls = 0;
    // The comma operator counts the call and still returns true.
    twkui::setNativeFileDialog([&](const twkui::DialogRequest&, std::string&) { return ++hookCalls, true; });
    twkui::setInAppFileDialog(false);
    twkui::requestFileDialog(bare);
    EXPECT_EQ(hookCalls, 0);
}

// The start may be a file or a folder. A file is split into its folder and a proposed name, unless
// the request brings a name, which wins: the second request proposes x.py instead of
// scene.twkproj. A path that does not exist falls back to the working directory, and a folder
// proposes no name.
TEST_F(FileDialogService, AStartFileNamesTheFolderAndProposesItsName) {
    twk::test::ScratchDir dir;
    const fs::path file = dir.path() / "scene.twkproj";
    twk::test::writeFile(file, std::string("{}"));
    twkui::requestFileDialog(request(twkui::DialogKind::Open, file.string()));
    twkui::requestFileDialog(request(twkui::DialogKind::Save, file.string(), "x.py"));
    twkui::requestFileDialog(request(twkui::DialogKind::Open, (dir.path() / "missing").string()));
    twkui::requestFileDialog(request(twkui::DialogKind::Open, dir.path().string()));
    ASSERT_EQ(fake.opened.size(), 4u);
    EXPECT_EQ(fake.opened[0].key, "twk_file_dialog");
    EXPECT_EQ(fake.opened[0].config.path, dir.path().string());
    EXPECT_EQ(fake.opened[0].config.fileName, "scene.twkproj");
    EXPECT_EQ(fake.opened[1].config.path, dir.path().string());
    EXPECT_EQ(fake.opened[1].config.fileName, "x.py");
    EXPECT_EQ(fake.opened[2].config.path, fs::current_path().string());
    EXPECT_EQ(fake.opened[3].config.path, dir.path().string());
    EXPECT_EQ(fake.opened[3].config.fileName, "");
    // The state follows the latest request, so x.py from the second one has not lingered.
    EXPECT_EQ(twkui::detail::fileDialogServiceState().defaultName, "");
}

// Defaults by kind: without a filter an Open request gets .* and the title Select, while Save
// keeps its own texts and is the one that asks before overwriting. A Folder request passes a null
// filter, which the in-app dialog takes as the sign to list folders only.
TEST_F(FileDialogService, FilterAndOverwriteFollowTheKind) {
    twkui::DialogRequest save = request(twkui::DialogKind::Save);
    save.filter = "Python{.py}";
    save.title = "Save script";
    twkui::requestFileDialog(request(twkui::DialogKind::Open));
    twkui::requestFileDialog(std::move(save));
    twkui::requestFileDialog(request(twkui::DialogKind::Folder));
    ASSERT_EQ(fake.opened.size(), 3u);
    EXPECT_EQ(fake.opened[0].filter, std::optional<std::string>(".*"));
    EXPECT_EQ(fake.opened[0].title, "Select");
    EXPECT_FALSE(fake.opened[0].config.confirmOverwrite);
    EXPECT_EQ(fake.opened[1].filter, std::optional<std::string>("Python{.py}"));
    EXPECT_EQ(fake.opened[1].title, "Save script");
    EXPECT_TRUE(fake.opened[1].config.confirmOverwrite);
    EXPECT_EQ(fake.opened[2].filter, std::nullopt);
    EXPECT_FALSE(fake.opened[2].config.confirmOverwrite);
    EXPECT_EQ(fake.opened[2].config.countSelectionMax, 1);
    EXPECT_TRUE(fake.opened[2].config.modal);
}

// One dialog serves every request, so a new one replaces the callback of the one before, which
// then hears nothing. Once answered, the callback is dropped and the service is closed; the second
// answer therefore has no effect.
TEST_F(FileDialogService, ASecondRequestTakesOverAndOnlyItsCallbackFiresOnce) {
    std::vector<std::string> first;
    twkui::DialogRequest a = request(twkui::DialogKind::Open);
    a.onChosen = [&](const std::string& p) { first.push_back(p); };
    twkui::requestFileDialog(std::move(a));
    twkui::requestFileDialog(request(twkui::DialogKind::Open));
    answer(true, "/x/chosen.txt");
    answer(true, "/x/again.txt"); // closed: nothing is drawn any more
    EXPECT_TRUE(first.empty());
    EXPECT_THAT(chosen, ElementsAre("/x/chosen.txt"));
    EXPECT_FALSE(twkui::detail::fileDialogServiceState().open);
    EXPECT_FALSE(twkui::detail::fileDialogServiceState().hasPendingCallback);
}

// A cancelled dialog is closed, yet its callback stays stored. It does no harm there because the
// service is no longer open, and the next request overwrites it. A confirmed Open with an empty
// path is also treated as no choice.
TEST_F(FileDialogService, CancelAndAnEmptyAnswerCallNothing) {
    twkui::requestFileDialog(request(twkui::DialogKind::Open));
    twkui::drawFileDialog(); // still open: nothing happens
    answer(false, "/x/ignored");
    EXPECT_TRUE(chosen.empty());
    // One close for two draws: the draw while the dialog was still open must not close it.
    EXPECT_EQ(fake.closes, 1);
    EXPECT_TRUE(twkui::detail::fileDialogServiceState().hasPendingCallback); // inert until replaced
    twkui::requestFileDialog(request(twkui::DialogKind::Open));
    answer(true, "");
    EXPECT_TRUE(chosen.empty());
}

// Here an empty path is a valid answer, unlike for Open: the user confirmed without selecting an
// entry and means the folder on display, which the service reads from currentPath.
TEST_F(FileDialogService, AFolderRequestConfirmedWithoutASelectionGetsTheShownFolder) {
    twkui::requestFileDialog(request(twkui::DialogKind::Folder));
    answer(true, "");
    EXPECT_THAT(chosen, ElementsAre("/shown"));
}

// In native mode the hook runs inside requestFileDialog and the callback fires before that
// returns, with no draw needed. The callback needs both a true result and a path that is not
// empty; each is tried missing on its own before the case that succeeds.
TEST_F(FileDialogService, TheNativePathAnswersInsideTheRequest) {
    twkui::setInAppFileDialog(false);
    twkui::requestFileDialog(request(twkui::DialogKind::Open)); // no hook: silent
    EXPECT_TRUE(chosen.empty());

    // The hook holds these by reference, so each step below changes its reply without installing
    // it again.
    std::string answerPath;
    bool picked = true;
    int calls = 0;
    twkui::setNativeFileDialog([&](const twkui::DialogRequest& r, std::string& path) {
        ++calls;
        EXPECT_EQ(r.kind, twkui::DialogKind::Save);
        path = answerPath;
        return picked;
    });
    twkui::requestFileDialog(request(twkui::DialogKind::Save));
    EXPECT_TRUE(chosen.empty()); // true with an empty path
    answerPath = "/a/b";
    picked = false;
    twkui::requestFileDialog(request(twkui::DialogKind::Save));
    EXPECT_TRUE(chosen.empty());
    picked = true;
    twkui::requestFileDialog(request(twkui::DialogKind::Save));
    EXPECT_THAT(chosen, ElementsAre("/a/b"));
    // The request made before the hook was set is not among the three.
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(fake.opened.empty());
}

// The switch is looked at when a request comes in, not while drawing; otherwise a dialog already
// on screen would be left without an answer.
TEST_F(FileDialogService, AnOpenDialogIsStillAnsweredAfterTheSwitchChanges) {
    twkui::requestFileDialog(request(twkui::DialogKind::Open));
    twkui::setInAppFileDialog(false);
    answer(true, "/x/y");
    EXPECT_THAT(chosen, ElementsAre("/x/y"));
}

// A filter is a comma-separated list of groups, and commas inside braces separate the extensions
// of one group. A bare extension forms a group labelled with itself. Empty text, empty items and
// groups without extensions yield nothing, so ",,Empty{},X{.x}" leaves just X, while a group whose
// brace is never closed keeps its label.
TEST(FileDialogModelFilter, FilterTextsSplitIntoGroups) {
    const auto groups = twkui::parseFileFilter("All files{.*},Python{.py},XML{.xml},JSON{.json},Lua{.lua}");
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[1].label, "Python");
    EXPECT_THAT(groups[1].extensions, ElementsAre(".py"));
    struct Case {
        const char* filter;
        std::vector<std::string> labels;
    } cases[] = {
        {".*", {".*"}}, {".py,.txt", {".py", ".txt"}}, {"Images{.png, .jpg},Any{.*}", {"Images", "Any"}},
        {"", {}},       {"Broken{.a", {"Broken"}},     {",,Empty{},X{.x}", {"X"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        for (const auto& g : twkui::parseFileFilter(c.filter)) labels.push_back(g.label);
        EXPECT_EQ(labels, c.labels) << c.filter;
    }
    // The space after the comma is not part of the second extension.
    EXPECT_THAT(twkui::parseFileFilter("Images{.png, .jpg}")[0].extensions, ElementsAre(".png", ".jpg"));
}

class FileDialogModelFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        // The mix of upper and lower case, and b_dir made before a_dir, show that the listing's
        // order comes from the model and not from the order of creation.
        for (const char* f : {"x.py", "y.txt", "Z.PY", "tool.txt"}) twk::test::writeFile(root / f, std::string("1"));
        fs::create_directories(root / "b_dir");
        fs::create_directories(root / "a_dir");
    }
    std::vector<std::string> names(const twkui::FileDialog& d) {
        std::vector<std::string> out;
        for (const auto& e : d.entries()) out.push_back(e.name);
        return out;
    }
    twk::test::ScratchDir dir;
    fs::path root;
    twkui::FileDialog dialog;
};

using FileDialogModel = FileDialogModelFolder;

// Folders come first, with a slash added to their names, and stay listed whatever the group. Files
// sort by character code, which puts Z.PY before tool.txt, but the group's extension is matched
// without regard to case, so Z.PY belongs to the Python group.
TEST_F(FileDialogModel, ListsFoldersFirstThenTheFilesOfTheGroup) {
    twkui::FileDialogConfig config;
    config.path = root.string();
    dialog.open("k", "Open", "All files{.*},Python{.py}", config);
    EXPECT_THAT(names(dialog), ElementsAre("a_dir/", "b_dir/", "Z.PY", "tool.txt", "x.py", "y.txt"));
    dialog.selectGroup(1);
    EXPECT_THAT(names(dialog), ElementsAre("a_dir/", "b_dir/", "Z.PY", "x.py"));
    // Index 1 counts in the listing as shown, where b_dir follows a_dir.
    dialog.enterEntry(1);
    EXPECT_EQ(dialog.currentPath(), (root / "b_dir").string());
    EXPECT_TRUE(dialog.entries().empty());
}

// The path is worked out from the name and the group when it is asked for, so changing the group
// changes the result. In the Python group tool becomes tool.py; All files has no extension to add,
// and tool.txt keeps its own. An empty name gives an empty path, not the bare folder.
TEST_F(FileDialogModel, ATypedNameGetsTheGroupsExtensionWhenItHasNone) {
    twkui::FileDialogConfig config;
    // The trailing slash must not show up doubled in the paths below.
    config.path = root.string() + "/";
    dialog.open("k", "Save", "All files{.*},Python{.py},XML{.xml},JSON{.json},Lua{.lua}", config);
    struct Case {
        const char* name;
        int group;
        std::string expect;
    } cases[] = {
        {"tool", 1, (root / "tool.py").string()},
        {"tool", 0, (root / "tool").string()},
        {"tool.txt", 1, (root / "tool.txt").string()},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        dialog.setName(c.name);
        dialog.selectGroup(c.group);
        EXPECT_EQ(dialog.filePathName(), c.expect) << c.name << " group " << c.group;
    }
}

// A null filter makes a folder chooser. Confirming without a selection succeeds with an empty
// filePathName; a caller then takes currentPath, as the service does for Folder requests. A
// selected folder is returned as its full path, without the slash shown in the list.
TEST_F(FileDialogModel, AFolderChooserListsFoldersAndReturnsTheShownOne) {
    twkui::FileDialogConfig config;
    config.path = root.string();
    dialog.open("k", "Pick", nullptr, config);
    EXPECT_THAT(names(dialog), ElementsAre("a_dir/", "b_dir/"));
    EXPECT_TRUE(dialog.confirm());
    EXPECT_TRUE(dialog.isOk());
    EXPECT_EQ(dialog.filePathName(), "");
    EXPECT_EQ(dialog.currentPath(), root.string());
    dialog.selectEntry(0);
    EXPECT_EQ(dialog.filePathName(), (root / "a_dir").string());
}

// The check uses the completed name: x in the Python group means x.py, which exists. So confirm
// returns false and leaves a question pending. Answering no returns to the dialog with nothing
// accepted, and answering yes accepts at once without a second confirm.
TEST_F(FileDialogModel, SavingOverAnExistingFileAsksFirst) {
    twkui::FileDialogConfig config;
    config.path = root.string();
    config.fileName = "x";
    config.confirmOverwrite = true;
    dialog.open("k", "Save", "Python{.py}", config);
    EXPECT_FALSE(dialog.confirm());
    EXPECT_TRUE(dialog.replacePending());
    EXPECT_FALSE(dialog.isOk());
    dialog.answerReplace(false);
    EXPECT_FALSE(dialog.replacePending());
    EXPECT_FALSE(dialog.isOk());
    EXPECT_FALSE(dialog.confirm());
    dialog.answerReplace(true);
    EXPECT_TRUE(dialog.isOk());
    dialog.setName("");
    EXPECT_FALSE(dialog.confirm()); // nothing to return yet

    // There is no new.py yet, so confirm succeeds without a question. The values are given by
    // position and depend on the order of the fields in FileDialogConfig.
    dialog.open("k", "Save", "Python{.py}", twkui::FileDialogConfig{root.string(), "new", 1, true, true});
    EXPECT_TRUE(dialog.confirm());
    EXPECT_EQ(dialog.filePathName(), (root / "new.py").string());
}

// Names on disk may hold line feeds and control bytes: the folder and each
// entry show as one line, entries that show alike stay apart, and picking one
// returns the real name.
class FileDialogFrames : public twk::test::ImGuiFixture {};

TEST_F(FileDialogFrames, NamesShowOnOneLineAndAPickReturnsTheRealName) {
    twk::test::ScratchDir dir;
    const fs::path folder = dir.path() / "in\nfolder";
    fs::create_directories(folder);
    // Both names show as two?lines.txt. The line feed sorts before the question mark, so the name
    // that holds it is entry 0.
    for (const char* f : {"two\nlines.txt", "two?lines.txt"}) twk::test::writeFile(folder / f, std::string("1"));
    twkui::FileDialog dialog;
    twkui::FileDialogConfig config;
    config.path = folder.string();
    dialog.open("k", "Open", "All files{.*}", config);
    const Draw draw = [&] { dialog.display("k", 0, ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX)); };
    settle(draw);

    std::vector<std::string> shown;
    // Looks through every window, not just the dialog's own, so the entries are found whichever
    // window draws them.
    for (const twkui::testaid::WindowRecord& w : items().windows)
        for (const std::string& t : w.texts) {
            EXPECT_EQ(t.find('\n'), std::string::npos) << t;
            if (t.rfind("two", 0) == 0) shown.push_back(t);
        }
    EXPECT_THAT(shown, ElementsAre("two?lines.txt", "two?lines.txt"));
    // In Dear ImGui only the part from ### on makes up a window's identity; the title before it is
    // still part of the name used for this lookup.
    EXPECT_THAT(texts("Open###k"), ::testing::Contains((dir.path() / "in?folder").string()));

    // The entry's index after ## keeps the two equal labels apart, so a click can reach either
    // one. The path must come from the stored name: built from the label, the first pick would
    // return the second file.
    for (const auto& [label, name] :
         {std::pair{"k/two?lines.txt##0", "two\nlines.txt"}, std::pair{"k/two?lines.txt##1", "two?lines.txt"}}) {
        clickItem(label, draw);
        settle(draw);
        EXPECT_EQ(dialog.filePathName(), (folder / name).string()) << label;
    }
}

} // namespace
