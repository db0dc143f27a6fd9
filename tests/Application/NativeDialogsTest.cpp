// The native dialogs on a fake zenity (a real child process speaking zenity's
// arguments and exit codes): the argument vector of each request, what counts
// as an answer, the Yes / No / Cancel question, browseFolder's whole path, and what
// happens without the tool.

#include "Application/ConsoleLog.h"
#include "Application/NativeDialogs.h"
#include "core/TextUtil.h"
#include "platform/Dialogs.h"

#include "tests/support/FakeZenity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace twk::app {
namespace {

using Args = std::vector<std::string>;
using twk::test::FakeZenity;

// Fills in a request with a two-group filter and a start folder, so that a test names just the
// parts it is about. Tests that need another filter overwrite it in the returned value.
twkui::DialogRequest request(twkui::DialogKind kind, std::string title, std::string defaultName) {
    twkui::DialogRequest r;
    r.kind = kind;
    r.title = std::move(title);
    r.filter = "Python{.py},XML{.xml}";
    r.startFolder = "/tmp";
    r.defaultName = std::move(defaultName);
    return r;
}

// Each request is run against the fake and cancelled, and the arguments the child process received
// are compared as a whole, including their order.
TEST(NativeDialogs, EachRequestGivesItsArgumentVector) {
    FakeZenity zenity;
    std::string e300;
    // Two bytes per character make the cut visible: byte 259 would be the first half of the 130th
    // character, so 129 whole characters, 258 bytes, are left.
    for (int i = 0; i < 150; ++i) e300 += "\xC3\xA9"; // 300 bytes of é
    struct Case {
        twkui::DialogRequest request;
        Args args;
    };
    twkui::DialogRequest manifest = request(twkui::DialogKind::Save, "Save extensions manifest", "extensions.json");
    manifest.filter = "JSON{.json}";
    twkui::DialogRequest graphs = request(twkui::DialogKind::Open, "Open graph", "");
    graphs.filter = "Node graphs{.twkgraph,.txt},All files{.*}";
    twkui::DialogRequest unfiltered = request(twkui::DialogKind::Open, "Open", "");
    unfiltered.filter = "";
    // What a request lacks leaves no argument behind: an empty title drops --title and an empty
    // proposed name drops --filename. Save adds --save and --confirm-overwrite. Folder ignores
    // both the proposed name and the filter. A pattern of .* becomes a plain *, and an empty
    // filter still offers all files. The start folder from request() appears in none of the
    // vectors.
    const std::vector<Case> cases = {
        // The request's title and filter, a group each.
        {request(twkui::DialogKind::Open, "Open project", "a.twkproj"),
         {"--file-selection", "--title=Open project", "--filename=a.twkproj", "--file-filter=Python (*.py) | *.py",
          "--file-filter=XML (*.xml) | *.xml"}},
        {manifest,
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save extensions manifest",
          "--filename=extensions.json", "--file-filter=JSON (*.json) | *.json"}},
        {graphs,
         {"--file-selection", "--title=Open graph", "--file-filter=Node graphs (*.twkgraph *.txt) | *.twkgraph *.txt",
          "--file-filter=All files | *"}},
        {unfiltered, {"--file-selection", "--title=Open", "--file-filter=All files | *"}},
        // The proposed name is cut to 259 bytes, never inside a character.
        {request(twkui::DialogKind::Save, "", e300),
         {"--file-selection", "--save", "--confirm-overwrite", "--filename=" + e300.substr(0, 258),
          "--file-filter=Python (*.py) | *.py", "--file-filter=XML (*.xml) | *.xml"}},
        {request(twkui::DialogKind::Folder, "Choose the output folder", "ignored"),
         {"--file-selection", "--directory", "--title=Choose the output folder"}},
    };
    for (const Case& c : cases) {
        // The log is cleared per request, so the comparison below also proves that one request
        // starts the tool exactly once.
        zenity.clearLog();
        // Exit code 1 without output is a cancel. The arguments are complete by then, and the
        // caller's path must keep its old value.
        zenity.answer({"1"});
        std::string path = "kept";
        EXPECT_FALSE(nativeFileDialog(c.request, path));
        EXPECT_EQ(path, "kept");
        EXPECT_EQ(zenity.calls(), std::vector<Args>{c.args}) << c.request.title;
    }

    // The project dialog adds the extension on both sides: "Untitled" is proposed as
    // Untitled.twkproj, and the answer /p/farm, which has none, comes back as /p/farm.twkproj.
    zenity.clearLog();
    zenity.answer({"0 /p/farm"});
    std::string path;
    ASSERT_TRUE(chooseProjectSavePath("Untitled", path));
    EXPECT_EQ(path, "/p/farm.twkproj");
    EXPECT_EQ(zenity.calls(), (std::vector<Args>{{"--file-selection", "--save", "--confirm-overwrite",
                                                  "--title=Save project", "--filename=Untitled.twkproj",
                                                  "--file-filter=Tarnwick projects (*.twkproj) | *.twkproj",
                                                  "--file-filter=All files | *"}}));
}

// Uses Save for the reply rules, since a path to be saved need not exist yet; the checks on the
// file itself follow with Open.
TEST(NativeDialogs, OnlyOneWholeLineOnExitZeroIsAChoice) {
    FakeZenity zenity;
    struct Case {
        std::string reply; // the fake's queue line
        bool chosen;
        std::string path;
    };
    // A reply is the exit code, then a space and the text to print. The doubled backslashes reach
    // the fake as \n and \0 written out, and it turns them into a real line break and NUL.
    const Case cases[] = {
        {"0 /out/a b", true, "/out/a b"}, // the warning on stderr is not part of it
        {"0 /out/x.tar.gz", true, "/out/x.tar.gz"},
        {"0", false, ""},            // exit 0 without an answer
        {"0 /out/a\\nb", false, ""}, // a second line
        {"0 /out/a\\n", false, ""},  // a line break beyond the trailing one
        {"0 /out/a\\0b", false, ""}, // a NUL
        {"1 /out/a", false, ""},     // Cancel
        {"kill", false, ""},         // the dialog was killed
        {"5", false, ""},
    };
    for (const Case& c : cases) {
        zenity.answer({c.reply});
        // Starts empty, so a refused answer that still wrote to the path would show.
        std::string path;
        EXPECT_EQ(nativeFileDialog(request(twkui::DialogKind::Save, "", "x"), path), c.chosen) << c.reply;
        EXPECT_EQ(path, c.path) << c.reply;
    }

    // An opened path must be there and not be a folder; a FIFO is left to the reader.
    const twk::test::ScratchDir dir;
    twk::test::writeFile(dir / "file.twkproj", std::string("{}"));
    // Nobody writes to this FIFO, so a check that opened it for reading in the ordinary way would
    // block. The dialog has to accept it without opening it.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The empty name stands for the scratch folder itself, which exists but must be refused as a
    // file to open.
    const struct {
        std::string name;
        bool chosen;
    } opened[] = {{"file.twkproj", true}, {"pipe", true}, {"missing.twkproj", false}, {"", false}};
    for (const auto& o : opened) {
        const std::string chosen = o.name.empty() ? dir.str() : (dir / o.name).string();
        zenity.answer({"0 " + chosen});
        std::string path;
        EXPECT_EQ(nativeFileDialog(request(twkui::DialogKind::Open, "", ""), path), o.chosen) << chosen;
    }
}

// The extra button and Cancel both end with exit code 1; the printed label is what tells them
// apart. Whatever is neither exit 0 nor exactly "No" with exit 1 counts as Cancel, so an unclear
// end never discards changes.
TEST(NativeDialogs, TheQuestionIsNoOnlyForTheNoButton) {
    FakeZenity zenity;
    struct Case {
        std::string reply;
        twk::platform::Answer answer;
    };
    const Case cases[] = {
        {"0", twk::platform::Answer::Yes},       {"1 No", twk::platform::Answer::No},
        {"1", twk::platform::Answer::Cancel}, // Cancel, Escape or the window's close button
        {"kill", twk::platform::Answer::Cancel}, {"1 Maybe", twk::platform::Answer::Cancel},
        {"5", twk::platform::Answer::Cancel},
    };
    for (const Case& c : cases) {
        zenity.clearLog();
        zenity.answer({c.reply});
        std::string problem;
        // The problem text stays empty even when the dialog is killed or ends with code 5, because
        // the tool itself could be started.
        EXPECT_EQ(twk::platform::askYesNoCancel("Tarnwick", "Save changes to \"farm\"?", problem), c.answer) << c.reply;
        EXPECT_EQ(problem, "");
        // With --no-markup zenity shows the text literally. Otherwise an ampersand or angle
        // bracket in a project name would be read as markup.
        EXPECT_EQ(zenity.calls(), (std::vector<Args>{{"--question", "--no-markup", "--title=Tarnwick",
                                                      "--text=Save changes to \"farm\"?", "--ok-label=Yes",
                                                      "--extra-button=No", "--cancel-label=Cancel"}}));
    }
}

TEST(NativeDialogs, WithoutTheToolNothingIsChosenAtOnceAndOneLineSaysWhy) {
    const twk::test::ScratchDir dir;
    const std::string missing = (dir / "no-zenity").string();
    // Two ways to have no tool: a configured path that does not exist, and no configured path with
    // nothing on the PATH. The first row points into the string above, which therefore has to
    // outlive the table.
    const struct {
        const char* zenity;
        std::string line;
    } cases[] = {
        {missing.c_str(), "No dialog shown: cannot run " + missing},
        {nullptr, "No dialog shown: zenity is not installed (not found on the PATH)"},
    };
    for (const auto& c : cases) {
        // Both settings last for one pass of the loop.
        const twk::test::ScopedEnv tool("TWK_ZENITY", c.zenity);
        const twk::test::ScopedEnv path("PATH", dir.str()); // an empty folder: no zenity on it
        clearConsole();
        std::string chosen;
        // Each of the two calls must fail and log its own line, hence the two lines expected
        // below.
        EXPECT_FALSE(nativeFileDialog(request(twkui::DialogKind::Folder, "Choose", ""), chosen));
        EXPECT_FALSE(chooseProjectSavePath("farm", chosen));
        EXPECT_EQ(chosen, "");
        const std::vector<std::string> lines = consoleLines();
        ASSERT_EQ(lines.size(), 2u);
        // Searching backwards from position 0 is a test for a prefix, so further text, such as the
        // system's reason, may follow.
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        std::string problem;
        // The question hands its reason back through the parameter, without the opening words of
        // the console line. They are added here so that the same expected text serves both.
        EXPECT_EQ(twk::platform::askYesNoCancel("Tarnwick", "?", problem), twk::platform::Answer::Cancel);
        EXPECT_EQ(("No dialog shown: " + problem).rfind(c.line, 0), 0u) << problem;
    }
}

TEST(NativeDialogs, BrowseFolderHoldsTheWholeChosenPathAndKeepsTheFieldOnCancel) {
    FakeZenity zenity;
    // browseFolder reaches the dialog through this hook, and the in-app dialog has to be off for
    // the native one to be used. Both settings are global and are put back at the end.
    twkui::setNativeFileDialog(nativeFileDialog);
    twkui::setInAppFileDialog(false);
    // At 2 + 300 = 302 bytes this is longer than the 259 bytes allowed for a proposed name. That
    // limit must not touch an answer.
    std::string accents = "a/";
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    const std::string deep = "/" + std::string(200, 'x') + "/" + std::string(133, 'y'); // 335 bytes
    const struct {
        std::string reply;
        std::string field;
    } cases[] = {
        {"0 " + deep, deep},
        {"0 " + accents, accents},
        {"1", "/start"}, // cancelled: as it was
        {"0 /short", "/short"},
    };
    for (const auto& c : cases) {
        zenity.answer({c.reply});
        std::string field = "/start";
        browseFolder(field, "Choose the output folder");
        EXPECT_EQ(field, c.field);
    }
    // The log was not cleared between the cases, so the first entry belongs to the first of them.
    EXPECT_EQ(zenity.calls().front(), (Args{"--file-selection", "--directory", "--title=Choose the output folder"}));
    // Later tests in the same process would otherwise still reach the native dialog.
    twkui::setInAppFileDialog(true);
    twkui::setNativeFileDialog({});
}

} // namespace
} // namespace twk::app
