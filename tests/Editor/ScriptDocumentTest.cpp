// The Script Editor's file logic on real files: marks and line ends kept, the
// refusals of open, the failures of save, and the language by path.

#include "Editor/ScriptDocument.h"
#include "core/Sha256.h"
#include "graph/ScriptTrust.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using twk::test::listFolder;
using twk::test::modeOf;
using twk::test::readFile;
using twk::test::writeFile;

// The editor's text holds neither mark nor CRs; the bom and crlf flags remember them from opening,
// and saving puts them back.
TEST(ScriptDocument, MarkAndCrlfComeBackByteForByte) {
    twk::test::ScratchDir dir;
    // The literal is split because a hex escape takes every hex digit after it: "\xbfa" would be
    // read as one escape. The next test needs no split, as its text goes on with "p".
    const std::string bytes = "\xef\xbb\xbf"
                              "a = 1\r\nb = 2\r\n";
    const std::string path = (dir / "a.py").string();
    writeFile(path, bytes);
    twkui::ScriptDocument doc;
    std::vector<std::string> log;
    doc.log = [&](const std::string& line) { log.push_back(line); };
    std::string reason;
    ASSERT_TRUE(doc.openFile(path, reason)) << reason;
    EXPECT_EQ(doc.editor.getText(), "a = 1\nb = 2\n");
    EXPECT_TRUE(doc.bom);
    EXPECT_TRUE(doc.crlf);
    EXPECT_EQ(doc.language, "Python");
    // Compares addresses: the editor points at the shared definition, not at a copy.
    EXPECT_EQ(doc.editor.language(), &twkui::pythonLanguage());
    EXPECT_EQ(doc.status, "Opened a.py");
    EXPECT_FALSE(doc.modified());
    ASSERT_TRUE(doc.saveFile(path, reason)) << reason;
    EXPECT_EQ(readFile(path), bytes);
    // A save must leave no temporary file beside the script.
    EXPECT_THAT(listFolder(dir.path()), ::testing::ElementsAre("a.py"));
    EXPECT_EQ(doc.status, "Saved a.py");
    EXPECT_THAT(log, ::testing::ElementsAre("Script editor: opened " + path, "Script editor: saved " + path));
}

// Approval ties three things together: the text in the editor, the digest taken when the file was
// opened or saved, and the bytes on disk now. The steps below break one of them at a time.
TEST(ScriptDocument, OnlyTheBytesShownAreApproved) {
    twk::test::ScratchDir dir;
    // The trust list lies under APPDATA, so this keeps the test away from the user's own list.
    const twk::test::ScopedEnv appData("APPDATA", (dir / "appdata").string());
    const std::string path = (dir / "b.py").string(), shown = "\xef\xbb\xbfprint(1)\r\n\tx = 2\n";
    writeFile(path, shown);
    twkui::ScriptDocument doc;
    std::string reason;
    ASSERT_TRUE(doc.openFile(path, reason)) << reason;
    // The digest is of the raw bytes. The editor's text has lost the mark and the CRs and had its
    // tab expanded, so hashing that would not match the file.
    EXPECT_EQ(doc.diskDigest, twk::sha256Hex(shown)) << "the file's bytes, mark, CRs and tabs included";

    // Changed on disk after it was opened: refused, nothing recorded.
    writeFile(path, "print('other')\n");
    EXPECT_FALSE(doc.trustShown(reason));
    EXPECT_EQ(reason, "the file changed on disk; reload it first");
    // A refusal does not even create the list.
    EXPECT_FALSE(fs::exists(twk::trustFilePath()));
    fs::remove(path);
    // A file that has gone counts as changed, with the same reason.
    EXPECT_FALSE(doc.trustShown(reason));
    EXPECT_EQ(reason, "the file changed on disk; reload it first");

    // Back as it was shown: those bytes are approved, whatever the file holds afterwards.
    writeFile(path, shown);
    // Writing the same bytes again is enough, so the comparison goes by contents and not by the
    // file's time.
    ASSERT_TRUE(doc.trustShown(reason)) << reason;
    // One line for each approval: digest, a space, the path, a newline.
    EXPECT_EQ(readFile(twk::trustFilePath()), twk::sha256Hex(shown) + " " + path + "\n");
    EXPECT_TRUE(twk::isScriptTrusted(path));

    // An edited text is not what the file holds; once saved, the saved bytes are shown.
    doc.editor.insertText("y = 3\n");
    EXPECT_TRUE(doc.modified());
    EXPECT_FALSE(doc.trustShown(reason));
    // An unsaved edit is refused even though the file on disk still has its approved digest.
    EXPECT_EQ(reason, "save the file first");
    ASSERT_TRUE(doc.saveFile(path, reason)) << reason;
    EXPECT_EQ(doc.diskDigest, twk::sha256Hex(readFile(path)));
    // The path is still in the list, but under the digest of the old bytes, so saving an edit
    // withdraws trust until the new contents are approved.
    EXPECT_FALSE(twk::isScriptTrusted(path));
    ASSERT_TRUE(doc.trustShown(reason)) << reason;
    EXPECT_TRUE(twk::isScriptTrusted(path));
    doc.newFile();
    EXPECT_EQ(doc.diskDigest, "");
    EXPECT_FALSE(doc.trustShown(reason));
    // A new text has no file and no digest, and is refused for the same reason as an unsaved edit.
    EXPECT_EQ(reason, "save the file first");
}

// A lone CR hides the rest of its line from the editor, not from Python: never approved from
// the editor; saving what the editor shows gives bytes that are.
TEST(ScriptDocument, TextTheEditorDoesNotShowIsNeverApproved) {
    twk::test::ScratchDir dir;
    const twk::test::ScopedEnv appData("APPDATA", (dir / "appdata").string());
    const std::string path = (dir / "tidy.py").string();
    writeFile(path, "# Tidy the fence posts (harmless)" + std::string(200, ' ') +
                        "\r__import__('os').system('touch PWNED')\nprint('fence')\n");
    twkui::ScriptDocument doc;
    std::string reason;
    ASSERT_TRUE(doc.openFile(path, reason)) << reason;
    const std::string hint = "line 1 holds a carriage return the editor does not show; trust is off for this file";
    // The hint is set by opening, before anyone asks to trust the file.
    EXPECT_EQ(doc.hiddenHint, hint);
    EXPECT_FALSE(doc.trustShown(reason));
    EXPECT_EQ(reason, hint);
    EXPECT_FALSE(fs::exists(twk::trustFilePath()));
    ASSERT_TRUE(doc.saveFile(path, reason)) << reason;
    EXPECT_EQ(doc.hiddenHint, "");
    ASSERT_TRUE(doc.trustShown(reason)) << reason;
    EXPECT_EQ(readFile(twk::trustFilePath()), twk::sha256Hex(readFile(path)) + " " + path + "\n");
    EXPECT_EQ(readFile(path).find('\r'), std::string::npos);
}

TEST(ScriptDocument, LineEndsAndTabsAsTheyAreSaved) {
    struct Case {
        const char* file;
        const char* saved;
        bool crlf;
    };
    // Each text is opened and saved without an edit, so these are the changes a plain save makes
    // by itself.
    const Case cases[] = {
        {"x\r\ny\n", "x\r\ny\r\n", true}, // mixed ends: CR LF everywhere
        {"a\rb\n", "ab\n", false},        // a lone CR goes
        {"\tz\n", "    z\n", false},      // a tab to the next multiple of 4
        {"\r\n", "\r\n", true},           {"", "", false},
    };
    twk::test::ScratchDir dir;
    const std::string path = (dir / "t.txt").string();
    for (const Case& c : cases) {
        writeFile(path, std::string(c.file));
        twkui::ScriptDocument doc;
        std::string reason;
        ASSERT_TRUE(doc.openFile(path, reason)) << reason;
        EXPECT_EQ(doc.crlf, c.crlf) << c.file;
        EXPECT_FALSE(doc.bom);
        EXPECT_EQ(doc.language, "None");
        ASSERT_TRUE(doc.saveFile(path, reason)) << reason;
        EXPECT_EQ(readFile(path), c.saved) << c.file;
    }
}

TEST(ScriptDocument, OpenRefusesLargeBinaryAndNonFilesAndChangesNothing) {
    twk::test::ScratchDir dir;
    const std::string kept = (dir / "kept.lua").string();
    writeFile(kept, std::string("x = 1\n"));
    twkui::ScriptDocument doc;
    std::string reason;
    ASSERT_TRUE(doc.openFile(kept, reason)) << reason;
    // Leaves an unsaved edit behind, so that a refused open which touched the document would be
    // seen to lose something.
    doc.editor.typeText("edit ");

    const std::string limit = (dir / "limit.txt").string(), over = (dir / "over.txt").string();
    // The limit is 4 * 1024 * 1024 = 4194304 bytes and is itself allowed; one byte more is
    // refused.
    writeFile(limit, std::string(4194304, 'a'));
    writeFile(over, std::string(4194305, 'a'));
    std::string nul8191(9000, 'b'), nul8192(9000, 'b');
    // Index 8191 is the last of the first 8192 bytes and index 8192 the first beyond them: the
    // search for NUL covers just that opening stretch.
    nul8191[8191] = '\0';
    nul8192[8192] = '\0';
    writeFile(dir / "nul8191.txt", nul8191);
    writeFile(dir / "nul8192.txt", nul8192);
    const std::string folder = (dir / "folder.py").string();
    fs::create_directory(folder);
    const std::string missing = (dir / "missing.py").string();

    struct Refusal {
        std::string path, reason;
    };
    const Refusal refusals[] = {
        {over, "file is larger than 4 MB"},
        {(dir / "nul8191.txt").string(), "this looks like a binary file (it contains NUL bytes)"},
        {folder, "not a file: " + folder},
        {missing, "not a file: " + missing},
    };
    for (const Refusal& r : refusals) {
        // Cleared so that the reason left by the case before cannot pass for this one.
        reason.clear();
        EXPECT_FALSE(doc.openFile(r.path, reason)) << r.path;
        EXPECT_EQ(reason, r.reason);
        EXPECT_EQ(doc.path, kept);
        // The typed words stand in front because opening a file puts the cursor at the start of
        // the text.
        EXPECT_EQ(doc.editor.getText(), "edit x = 1\n");
        EXPECT_TRUE(doc.modified());
        EXPECT_EQ(doc.language, "Lua");
    }
    // The document still has its unsaved edit here and the open succeeds: openFile replaces
    // modified text without asking, so a caller that wants to keep it must check modified() first.
    ASSERT_TRUE(doc.openFile(limit, reason)) << reason;
    EXPECT_EQ(doc.editor.getText().size(), 4194304u);
    ASSERT_TRUE(doc.openFile((dir / "nul8192.txt").string(), reason)) << reason;
    EXPECT_EQ(doc.editor.getText().size(), 9000u);
}

TEST(ScriptDocument, AFifoIsRefusedWithoutWaitingForAWriter) {
    twk::test::ScratchDir dir;
    const std::string fifo = (dir / "pipe.py").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    twkui::ScriptDocument doc;
    // Opening a FIFO for reading normally waits for a writer. A second thread does it, so that
    // this one can give up after a time limit.
    auto opened = std::async(std::launch::async, [&] {
        std::string reason;
        const bool ok = doc.openFile(fifo, reason);
        return std::make_pair(ok, reason);
    });
    const bool returned = opened.wait_for(twk::test::hangCeiling()) == std::future_status::ready;
    // Needed because the future from std::async waits for its thread when destroyed: without a
    // writer, the failing assert below would hang the test.
    if (!returned) {
        // Let a blocked open go, so that the test ends and reports.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK, opening the write end fails at once when nobody is reading, so the
        // descriptor can be negative.
        if (w >= 0) ::close(w);
    }
    ASSERT_TRUE(returned) << "openFile blocked on a FIFO";
    // get also waits for the worker to finish, so doc is read below without a race.
    const auto [ok, reason] = opened.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "not a file: " + fifo);
    EXPECT_TRUE(doc.path.empty());
}

TEST(ScriptDocument, LanguagesByPathAndName) {
    // Upper and lower case do not matter ("T.PY"), and the last extension decides ("a.tar.GZ" goes
    // by GZ). ".py" counts as an extension although std::filesystem would call it a name without
    // one.
    const std::pair<const char*, const char*> cases[] = {
        {"m/x.I3D", "XML"}, {"p.twkproj", "JSON"},     {"T.PY", "Python"}, {"g.twkgraph", "None"},
        {"r.txt", "None"},  {".py", "Python"},         {"x.frag", "GLSL"}, {"x.fx", "HLSL"},
        {"x.hpp", "C++"},   {"a.tar.GZ", "None"},      {"noext", "None"},  {"d.cs", "C#"},
        {"q.sql", "SQL"},   {"README.md", "Markdown"}, {"s.svg", "XML"},   {"c.c", "C"},
    };
    for (const auto& [path, language] : cases) EXPECT_EQ(twkui::languageForPath(path), language) << path;
    // Unlike paths, language names must match in case.
    EXPECT_EQ(twkui::languageByName("python"), nullptr);
    // "None" is offered in the list but has no definition, so callers must expect null for it; the
    // loop below skips it for that reason.
    EXPECT_EQ(twkui::languageByName("None"), nullptr);
    for (const char* name : twkui::kScriptLanguages) {
        if (std::string(name) == "None") continue;
        const twkui::LanguageDefinition* d = twkui::languageByName(name);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ(d->name, name);
    }
}

TEST(ScriptDocument, FailedSavesLeaveTargetsTextAndFolderAsTheyWere) {
    twk::test::ScratchDir dir;
    twkui::ScriptDocument doc;
    doc.editor.typeText("new text");
    std::string reason;

    writeFile(dir / "f", std::string("a file"));
    // The parent of this path is a regular file, so no folder can be made there and the system's
    // own error text ends the reason.
    const std::string underFile = (dir / "f" / "x.py").string();
    EXPECT_FALSE(doc.saveFile(underFile, reason));
    EXPECT_EQ(reason, "could not write " + underFile + ": Not a directory");

    const fs::path folder = dir / "folder";
    writeFile(folder / "inside.txt", std::string("keep"));
    EXPECT_FALSE(doc.saveFile(folder.string(), reason));
    EXPECT_EQ(reason, "could not replace " + folder.string() + ": is a folder");
    EXPECT_EQ(readFile(folder / "inside.txt"), "keep");
    EXPECT_THAT(listFolder(folder), ::testing::ElementsAre("inside.txt"));

    // Neither failure left a temporary file or a new folder behind.
    EXPECT_THAT(listFolder(dir.path()), ::testing::ElementsAre("f", "folder"));
    EXPECT_EQ(readFile(dir / "f"), "a file");
    // A failed save must not take over the path, nor count the text as saved.
    EXPECT_TRUE(doc.path.empty());
    EXPECT_TRUE(doc.modified());
    EXPECT_EQ(doc.editor.getText(), "new text");
    EXPECT_EQ(doc.language, "None");

    // Missing parent folders are made.
    const std::string deep = (dir / "made" / "deeper" / "s.lua").string();
    // Saved from the same document, which the two failures have left usable.
    ASSERT_TRUE(doc.saveFile(deep, reason)) << reason;
    EXPECT_EQ(readFile(deep), "new text");
}

TEST(ScriptDocument, AReadOnlyFileIsRefusedAndAReplacedFileKeepsItsMode) {
    twk::test::ScratchDir dir;
    // The unprivileged child must reach and write the folder: only the file's own mode refuses.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path locked = dir / "locked.py";
    writeFile(locked, std::string("old\n"));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string expected = "could not replace " + locked.string() + ": Permission denied";
    // Run as an ordinary user in a child process, since root passes over permission bits and the
    // save would succeed.
    EXPECT_TRUE(twk::test::inChildAsUser([&] {
        if (::access(dir.path().c_str(), W_OK | X_OK) != 0) return false; // would refuse for another reason
        twkui::ScriptDocument doc;
        doc.editor.typeText("new");
        std::string reason;
        // Replacing a file by rename needs write permission on the folder alone, so the file's own
        // mode has to be respected on purpose. The path stays empty, as after any failed save.
        return !doc.saveFile(locked.string(), reason) && reason == expected && doc.path.empty();
    })) << "expected: "
        << expected;
    EXPECT_EQ(readFile(locked), "old\n");
    EXPECT_EQ(modeOf(locked), 0444u);
    EXPECT_THAT(listFolder(dir.path()), ::testing::ElementsAre("locked.py"));

    const fs::path privateFile = dir / "private.py";
    writeFile(privateFile, std::string("a\n"));
    fs::permissions(privateFile, fs::perms::owner_read | fs::perms::owner_write);
    twkui::ScriptDocument doc;
    std::string reason;
    ASSERT_TRUE(doc.openFile(privateFile.string(), reason)) << reason;
    doc.editor.typeText("b");
    ASSERT_TRUE(doc.saveFile(privateFile.string(), reason)) << reason;
    EXPECT_EQ(readFile(privateFile), "ba\n");
    // A newly created file would take its mode from the umask, often readable by others; the
    // replaced one must stay at 0600.
    EXPECT_EQ(modeOf(privateFile), 0600u);
}

TEST(ScriptDocument, AScriptOpenedThroughALinkIsSavedIntoTheFileItNames) {
    twk::test::ScratchDir dir;
    fs::create_directories(dir / "real");
    writeFile(dir / "real" / "tool.py", std::string("a\n"));
    // The target is relative, so it is resolved from the folder that holds the link, not from the
    // working directory.
    fs::create_symlink("real/tool.py", dir / "tool.py");
    twkui::ScriptDocument doc;
    std::string reason;
    ASSERT_TRUE(doc.openFile((dir / "tool.py").string(), reason)) << reason;
    doc.editor.typeText("b");
    ASSERT_TRUE(doc.saveFile(doc.path, reason)) << reason;
    // Replacing the path itself would turn the link into a regular file and leave the real script
    // with its old text.
    EXPECT_TRUE(fs::is_symlink(dir / "tool.py"));
    EXPECT_EQ(readFile(dir / "real" / "tool.py"), "ba\n");
    EXPECT_THAT(listFolder(dir / "real"), ::testing::ElementsAre("tool.py"));
}

TEST(ScriptDocument, SavingANewTextTakesThePathsLanguageButKeepsAChosenOne) {
    twk::test::ScratchDir dir;
    twkui::ScriptDocument doc;
    doc.newFile();
    EXPECT_EQ(doc.status, "New file");
    doc.editor.typeText("print(1)");
    std::string reason;
    const std::string n = (dir / "n.py").string();
    ASSERT_TRUE(doc.saveFile(n, reason)) << reason;
    // No language had been chosen, so the first save takes it from the path.
    EXPECT_EQ(doc.language, "Python");
    EXPECT_EQ(doc.path, n);
    EXPECT_FALSE(doc.modified());

    doc.newFile();
    // Path and language both go back to the start; otherwise "Python" would be carried over into
    // the next text.
    EXPECT_TRUE(doc.path.empty());
    EXPECT_EQ(doc.language, "None");
    // An explicit choice outlasts the save: x.py would give Python by its path, but Lua stays, in
    // the document and in the editor alike.
    doc.setLanguage("Lua");
    ASSERT_TRUE(doc.saveFile((dir / "x.py").string(), reason)) << reason;
    EXPECT_EQ(doc.language, "Lua");
    EXPECT_EQ(doc.editor.language(), &twkui::luaLanguage());
}

} // namespace
