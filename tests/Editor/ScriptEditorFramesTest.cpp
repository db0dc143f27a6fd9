// The Script Editor window driven frame by frame on the headless fixture: the
// title, Ctrl+S and Ctrl+Z through the real editor, the trust button on a trust
// file of its own, the dialogs it asks for, and the status line.

#include "Application/Widgets/Dock.h"
#include "Editor/FileDialogService.h"
#include "Editor/FileDialogServiceInternal.h"
#include "Editor/ScriptEditorPanel.h"
#include "tests/support/Files.h"
#include "tests/support/ImGuiFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using twk::test::readFile;
using twk::test::writeFile;

const std::string kBomFile = "\xef\xbb\xbf"
                             "a = 1\r\nb = 2\r\n";

class ScriptEditorFrames : public twk::test::ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        twkui::dock::detail::reset();
        twkui::detail::resetFileDialogService();
        path = (dir / "a.py").string();
        writeFile(path, kBomFile);
    }
    void TearDown() override {
        twkui::detail::resetFileDialogService();
        ImGuiFixture::TearDown();
    }

    void draw() {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        panel.draw(&open);
    }
    Draw drawFn() {
        return [this] { draw(); };
    }

    // The name of the panel's window in the last frame, "" when not drawn.
    std::string title() const {
        for (const twkui::testaid::WindowRecord& w : items().windows)
            if (w.name.size() >= 16 && w.name.compare(w.name.size() - 16, 16, "###Script Editor") == 0) return w.name;
        return {};
    }
    const twk::JsonValue& state() const {
        const twk::JsonValue* s = items().state.find("script-editor");
        static const twk::JsonValue none;
        return s ? *s : none;
    }
    // Clicks the text at line 0, column 0 (the gutter's left part), which gives the editor the keys.
    void clickText() {
        const twk::JsonValue* rect = state().find("editorRect");
        ASSERT_TRUE(rect && rect->items.size() == 4);
        click(static_cast<float>(rect->items[0].number) + 12.0f, static_cast<float>(rect->items[1].number) + 12.0f,
              drawFn());
        settle(drawFn());
    }
    void typeText(const char* text) {
        type(text, drawFn());
        frame(drawFn());
    }
    const twkui::testaid::ItemRecord* trustButton() const {
        for (const char* label : {"Script Editor/Trust this script", "Script Editor/Trusted"})
            if (const auto* item = twkui::testaid::findItem(items(), label)) return item;
        return nullptr;
    }
    void openA() {
        std::string reason;
        ASSERT_TRUE(panel.openFile(path, reason)) << reason;
        frame(drawFn());
    }

    twk::test::ScratchDir dir;
    twk::test::ScopedEnv appData{"APPDATA", nullptr};
    twk::test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    std::string path;
    std::vector<std::string> log;
    twkui::ScriptEditorPanel panel{
        twkui::ScriptEditorPanel::Hooks{[this](const std::string& line) { log.push_back(line); }, {}, {}}};
    bool open = true;
};

TEST_F(ScriptEditorFrames, CtrlSSavesWithTheMarkAndCrlfAndClearsTheStar) {
    openA();
    EXPECT_EQ(title(), "Script Editor###Script Editor");
    clickText();
    typeText("x");
    EXPECT_EQ(title(), "Script Editor *###Script Editor");
    key("ctrl+s", drawFn());
    EXPECT_EQ(title(), "Script Editor###Script Editor");
    EXPECT_EQ(readFile(path), "\xef\xbb\xbf"
                              "xa = 1\r\nb = 2\r\n");
    EXPECT_EQ(state().getString("status"), "Saved a.py");
    EXPECT_THAT(log, ::testing::ElementsAre("Script editor: opened " + path, "Script editor: saved " + path));

    // Undo after the save is a change; typing after it is another one, never the saved text.
    key("ctrl+z", drawFn());
    EXPECT_EQ(title(), "Script Editor *###Script Editor");
    typeText("y");
    EXPECT_EQ(title(), "Script Editor *###Script Editor");
    const auto* trust = trustButton();
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->label, "Trust this script");
    EXPECT_TRUE(trust->disabled);
}

TEST_F(ScriptEditorFrames, UndoingEveryEditOfAnOpenedFileClearsTheStar) {
    openA();
    clickText();
    typeText("x");
    EXPECT_EQ(title(), "Script Editor *###Script Editor");
    key("ctrl+z", drawFn());
    EXPECT_EQ(title(), "Script Editor###Script Editor");
    EXPECT_FALSE(state().getBool("modified", true));
}

// Each character Python reads otherwise than the editor shows keeps the button off, with the
// hint naming it and its line beside the path and as its tooltip; a click writes nothing.
TEST_F(ScriptEditorFrames, TheTrustButtonIsOffWhileTheFileHoldsWhatTheEditorDoesNotShow) {
    const std::string many(8192, '\n'); // a NUL among the first 8 KiB is a binary file's
    const struct {
        std::string bytes;
        const char* hint;
    } cases[] = {
        {"# Tidy the fence posts (harmless)" + std::string(200, ' ') + "\r__import__('os')\nprint('fence')\n",
         "line 1 holds a carriage return the editor does not show"},
        {"x = 1\nx = 1 \f print('hi')\n", "line 2 holds a form feed the editor does not show"},
        {many + "# " + '\0' + "\n", "line 8193 holds a NUL character the editor does not show"},
        {"# \xE2\x80\xAE evil\n", "line 1 holds a right-to-left override (U+202E) the editor does not show"},
        {"#\n#\n# c\xE2\x80\xA8print()\n", "line 3 holds a line separator (U+2028) the editor does not show"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        writeFile(path, c.bytes);
        openA();
        frame(drawFn());
        const std::string hint = std::string(c.hint) + "; trust is off for this file";
        EXPECT_EQ(state().getString("trustHint"), hint);
        const auto* trust = trustButton();
        ASSERT_NE(trust, nullptr);
        EXPECT_EQ(trust->label, "Trust this script");
        EXPECT_TRUE(trust->disabled);
        EXPECT_THAT(texts(title()), ::testing::Contains("(" + hint + ")"));
        clickItem("Script Editor/Trust this script", drawFn());
        frame(drawFn());
        EXPECT_EQ(state().getString("status"), "Opened a.py");
        EXPECT_FALSE(fs::exists(dir / "config" / "Tarnwick" / "trusted_scripts.txt"));
    }
    // A plain script is approved as ever.
    writeFile(path, "print('fence')\n");
    openA();
    frame(drawFn());
    EXPECT_EQ(state().getString("trustHint"), "");
    clickItem("Script Editor/Trust this script", drawFn());
    frame(drawFn());
    EXPECT_EQ(state().getString("status"), "Trusted a.py (its current contents)");
}

TEST_F(ScriptEditorFrames, TheTrustButtonApprovesTheSavedContents) {
    openA();
    clickText();
    typeText("x");
    key("ctrl+s", drawFn());
    frame(drawFn());
    const auto* trust = trustButton();
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->label, "Trust this script");
    EXPECT_FALSE(trust->disabled);

    clickItem("Script Editor/Trust this script", drawFn());
    frame(drawFn());
    EXPECT_EQ(state().getString("status"), "Trusted a.py (its current contents)");
    trust = trustButton();
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->label, "Trusted");
    EXPECT_TRUE(trust->disabled);
    EXPECT_NE(readFile(dir / "config" / "Tarnwick" / "trusted_scripts.txt").find(path), std::string::npos);

    // Another program changes the file on disk, in place and to the same size (its time
    // set apart from the save's, which may lie within the same tick of the file system's
    // clock): what was approved is no longer there, and what is there is not what the
    // editor shows, so nothing can be approved until it is reloaded.
    const std::string approvedList = readFile(dir / "config" / "Tarnwick" / "trusted_scripts.txt");
    std::string changed = readFile(path);
    changed[changed.size() - 3] = '#'; // the last digit: a lone CR would keep the button off anyway
    writeFile(path, changed);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    frame(drawFn());
    trust = trustButton();
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->label, "Trust this script");
    EXPECT_TRUE(trust->disabled);
    EXPECT_TRUE(state().getBool("changedOnDisk"));
    EXPECT_FALSE(state().getBool("modified", true));
    EXPECT_THAT(texts(title()), ::testing::Contains("(the file changed on disk)"));
    clickItem("Script Editor/Trust this script", drawFn()); // a disabled button does nothing
    frame(drawFn());
    EXPECT_EQ(readFile(dir / "config" / "Tarnwick" / "trusted_scripts.txt"), approvedList);
    EXPECT_EQ(state().getString("status"), "Trusted a.py (its current contents)");

    // Reloading shows the file's bytes; those can be approved.
    clickItem("Script Editor/Reload", drawFn());
    frame(drawFn());
    EXPECT_FALSE(state().getBool("changedOnDisk", true));
    EXPECT_EQ(state().getString("status"), "Opened a.py");
    EXPECT_EQ(twkui::testaid::findItem(items(), "Script Editor/Reload"), nullptr);
    trust = trustButton();
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->label, "Trust this script");
    EXPECT_FALSE(trust->disabled);
    clickItem("Script Editor/Trust this script", drawFn());
    frame(drawFn());
    EXPECT_EQ(state().getString("status"), "Trusted a.py (its current contents)");
    EXPECT_EQ(trustButton()->label, "Trusted");

    settle(drawFn());
    clickText();
    typeText("z");
    trust = trustButton();
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->label, "Trust this script");
    EXPECT_TRUE(trust->disabled);
    EXPECT_EQ(state().getString("trustLabel"), "Trust this script");
    EXPECT_FALSE(state().getBool("changedOnDisk", true));
    // An edited text is never reloaded over: the file's change is marked, no Reload offered.
    writeFile(path, changed + "\n");
    frame(drawFn());
    EXPECT_TRUE(state().getBool("changedOnDisk"));
    EXPECT_EQ(twkui::testaid::findItem(items(), "Script Editor/Reload"), nullptr);
}

TEST_F(ScriptEditorFrames, ANewTextHasNoTrustButtonAndSaveAsksForAName) {
    std::vector<twkui::DialogRequest> asked;
    twkui::setNativeFileDialog([&](const twkui::DialogRequest& r, std::string&) {
        asked.push_back(r);
        return false;
    });
    twkui::setInAppFileDialog(false);
    panel.newFile();
    panel.setLanguage("Python");
    frame(drawFn());
    EXPECT_EQ(trustButton(), nullptr);
    EXPECT_EQ(state().getString("trustLabel", "?"), "");
    EXPECT_THAT(texts(title()), ::testing::Contains("(unsaved)"));

    clickItem("Script Editor/Save", drawFn());
    settle(drawFn());
    clickItem("Script Editor/Open...", drawFn());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, twkui::DialogKind::Save);
    EXPECT_EQ(asked[0].title, "Save as");
    EXPECT_EQ(asked[0].defaultName, "untitled.txt");
    EXPECT_EQ(asked[0].filter, "All files{.*},Python{.py},XML{.xml},JSON{.json},Lua{.lua}");
    EXPECT_EQ(asked[1].kind, twkui::DialogKind::Open);
    EXPECT_EQ(asked[1].title, "Open a script or text file");
    EXPECT_EQ(asked[1].filter, "Scripts and text{.py,.lua,.json,.xml,.i3d,.xsd,.glsl,.hlsl,.md,.txt,.cpp,.h,.cs,.sql,"
                               ".twkgraph},All files{.*}");
    EXPECT_TRUE(log.empty());
}

TEST_F(ScriptEditorFrames, TheStatusLineCountsFromOne) {
    openA();
    clickText();
    key("right", drawFn());
    EXPECT_THAT(texts(title()), ::testing::Contains("Ln 1, Col 2   Python   CRLF   |   Opened a.py"));
    EXPECT_THAT(texts(title()), ::testing::Contains(path));
}

TEST_F(ScriptEditorFrames, AFailedDialogOpenSetsTheStatusAndLogsIt) {
    twkui::setNativeFileDialog([&](const twkui::DialogRequest&, std::string& chosen) {
        chosen = (dir / "nothing.py").string();
        return true;
    });
    twkui::setInAppFileDialog(false);
    openA();
    clickItem("Script Editor/Open...", drawFn());
    frame(drawFn());
    const std::string missing = (dir / "nothing.py").string();
    EXPECT_EQ(state().getString("status"), "Could not open: not a file: " + missing);
    EXPECT_EQ(state().getString("path"), path);
    EXPECT_THAT(log, ::testing::ElementsAre("Script editor: opened " + path,
                                            "Script editor: Could not open: not a file: " + missing));
}

} // namespace
