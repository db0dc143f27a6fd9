/*
 * Exercises loading, saving and merging of the JSON settings document on a real disk. The fixture
 * points APPDATA at a scratch folder, so a case can plant raw text with store(), call the twk
 * functions, and then check either the loaded struct or the file parsed afresh by stored(). Two
 * routes lead to the same file: the AppSettings struct with its six keys, and the whole-document
 * functions that other modules use for their own keys. Later cases cover failed saves, unreadable
 * files, permissions and two threads writing at once.
 */
#include "io/Settings.h"

#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using twk::JsonKind;
using twk::JsonValue;
using twk::test::readFile;
using twk::test::ScratchDir;
using twk::test::writeFile;

// Returns the keys in document order, so a comparison checks their positions as well as their
// presence.
std::vector<std::string> keysOf(const JsonValue& v) {
    std::vector<std::string> out;
    for (const twk::JsonMember& m : v.members) out.push_back(m.key);
    return out;
}

// Every case gets its own application-data folder.
class AppSettings : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the case body, so no case runs against an empty
    // base path.
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()) << tmp.error(); }
    // Within a case only; the scoped variable puts the caller's value back at the end.
    void useAppData(const std::filesystem::path& p) { setenv("APPDATA", p.c_str(), 1); }
    std::filesystem::path file() const { return tmp / "Tarnwick" / "settings.json"; }
    // Creates the parent folder first, because opening an output file does not create missing
    // folders.
    void store(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        writeFile(file(), text);
    }
    // Parses the file independently of the settings loader. A parse failure is only recorded here,
    // so the case goes on with whatever value the parser left.
    JsonValue stored() {
        JsonValue v;
        std::string error;
        EXPECT_TRUE(twk::parseJson(readFile(file()), v, error)) << error;
        return v;
    }
    // The text in what is added to each failure message, since one case may call this for several
    // inputs.
    void expectDefaults(const twk::AppSettings& s, const std::string& what) {
        EXPECT_TRUE(s.showStart) << what;
        EXPECT_TRUE(s.recent.empty()) << what;
        EXPECT_TRUE(s.notifiedUpdate.empty()) << what;
        EXPECT_TRUE(s.gpuBackend.empty()) << what;
        EXPECT_EQ(s.gpuAdapter, -1) << what;
        EXPECT_EQ(s.vramBudgetMB, 0) << what;
    }

    // Must be declared before appData, whose initialiser reads tmp.path(). Members are destroyed
    // in reverse, so the variable is also dealt with before the folder object goes away.
    ScratchDir tmp;
    twk::test::ScopedEnv appData{"APPDATA", tmp.path().c_str()};
};

TEST_F(AppSettings, PathFollowsTheApplicationDataFolder) {
    EXPECT_EQ(twk::settingsFilePath(), file());
    EXPECT_FALSE(std::filesystem::exists(file().parent_path())); // asking creates nothing
}

TEST_F(AppSettings, UnusableFilesLoadAsDefaults) {
    expectDefaults(twk::loadAppSettings(), "missing");
    // Covers text cut short as well as complete JSON whose top level is an array, a string or
    // null. All must give an object without members, so that callers can set keys without checking
    // the kind first.
    for (const std::string text : {"", "[]", "{\"showStart\":", "\"text\"", "null"}) {
        store(text);
        expectDefaults(twk::loadAppSettings(), "file [" + text + "]");
        EXPECT_EQ(twk::readSettingsFile().kind, JsonKind::Object);
        EXPECT_TRUE(twk::loadSettingsJson().members.empty());
    }
    // The file has to go first, because create_directories cannot make a folder where a regular
    // file stands.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file()); // a folder where the file should be
    expectDefaults(twk::loadAppSettings(), "folder");
}

TEST_F(AppSettings, SaveIntoMissingFolderWritesTheSixKeys) {
    // Neither of these two folders exists, so the save has to create three levels, Tarnwick
    // included.
    useAppData(tmp / "not" / "yet");
    const auto target = tmp / "not" / "yet" / "Tarnwick" / "settings.json";
    ASSERT_TRUE(twk::saveAppSettings(twk::AppSettings{}));
    ASSERT_TRUE(std::filesystem::exists(target));
    // The temporary file lies beside the target under the same name plus .tmp, and must be gone
    // once the save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
    const std::string text = readFile(target);
    // Pins the text layout: no carriage returns, no newline at the end, and two spaces before a
    // top-level key.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\n  \"showStart\": true,"), std::string::npos) << text;
    JsonValue v;
    std::string error;
    ASSERT_TRUE(twk::parseJson(text, v, error)) << error;
    EXPECT_EQ(keysOf(v), (std::vector<std::string>{"showStart", "recent", "notifiedUpdate", "gpuBackend", "gpuAdapter",
                                                   "vramBudgetMB"}));
    EXPECT_EQ(v.find("recent")->dump(), "[]");
    // The second argument differs from the expected value, so a fallback result could not pass for
    // a stored one.
    EXPECT_EQ(v.getString("notifiedUpdate", "x"), "");
    EXPECT_EQ(v.getString("gpuBackend", "x"), "");
    EXPECT_EQ(v.getNumber("gpuAdapter"), -1.0);
    EXPECT_EQ(v.getNumber("vramBudgetMB", 5), 0.0);
}

// A save updates known keys where they stand and appends the absent ones. Here gpuAdapter stays
// second while its value goes from 3 to 1, and the five keys the file lacked follow
// lastSeenVersion, which makes twelve.
TEST_F(AppSettings, OtherKeysKeepTheirPlace) {
    store(R"({"theme":"dark","gpuAdapter":3,"checkUpdates":false,"includeBeta":true,)"
          R"("extensions":{"com.example.a":true},"showWelcome":false,"lastSeenVersion":"0.1.0"})");
    twk::AppSettings s = twk::loadAppSettings();
    EXPECT_EQ(s.gpuAdapter, 3);
    s.gpuAdapter = 1;
    s.recent = {"/a.twkproj"};
    ASSERT_TRUE(twk::saveAppSettings(s));
    const JsonValue v = stored();
    EXPECT_EQ(keysOf(v), (std::vector<std::string>{"theme", "gpuAdapter", "checkUpdates", "includeBeta", "extensions",
                                                   "showWelcome", "lastSeenVersion", "showStart", "recent",
                                                   "notifiedUpdate", "gpuBackend", "vramBudgetMB"}));
    EXPECT_EQ(v.getString("theme"), "dark");
    EXPECT_EQ(v.getNumber("gpuAdapter"), 1.0);
    // Comparing the dumped text shows that a nested value the struct knows nothing about came
    // through the merge whole.
    EXPECT_EQ(v.find("extensions")->dump(), R"({"com.example.a":true})");
    EXPECT_EQ(v.getString("lastSeenVersion"), "0.1.0");
    EXPECT_TRUE(v.getBool("includeBeta"));
    EXPECT_EQ(v.find("recent")->dump(), R"(["/a.twkproj"])");

    // A module owning its own key goes through the locked document functions.
    JsonValue doc = twk::loadSettingsJson();
    // The document was loaded after the struct save, so writing it back must still carry the
    // recent list.
    doc.set("checkUpdates", JsonValue(true));
    ASSERT_TRUE(twk::saveSettingsJson(doc));
    EXPECT_EQ(twk::loadAppSettings().recent, (std::vector<std::string>{"/a.twkproj"}));
    EXPECT_TRUE(stored().getBool("checkUpdates"));
}

TEST_F(AppSettings, NumbersAndTextsAreRangeChecked) {
    // One member is stored per case without its braces; the setting it does not name is expected
    // at its default, -1 or 0.
    struct Case {
        std::string member;
        int32_t adapter, budget;
    };
    // Both upper limits are inclusive: 64 and 1048576 load, one more falls back to the default
    // instead of being clamped. Fractions are cut towards zero, so 2.9 gives 2 and 4096.7 gives
    // 4096. For -1.5 the cut value and the default are both -1, so that row cannot tell them
    // apart.
    const std::vector<Case> cases = {
        {R"("gpuAdapter":64)", 64, 0},
        {R"("gpuAdapter":65)", -1, 0},
        {R"("gpuAdapter":-2)", -1, 0},
        {R"("gpuAdapter":2.9)", 2, 0},
        {R"("gpuAdapter":-1.5)", -1, 0},
        {R"("gpuAdapter":"3")", -1, 0},
        {R"("gpuAdapter":1e300)", -1, 0},
        {R"("gpuAdapter":-nan)", -1, 0},
        {R"("vramBudgetMB":1048576)", -1, 1048576},
        {R"("vramBudgetMB":1048577)", -1, 0},
        {R"("vramBudgetMB":-1)", -1, 0},
        {R"("vramBudgetMB":4096.7)", -1, 4096},
        {R"("vramBudgetMB":-inf)", -1, 0},
        {R"("vramBudgetMB":5e9)", -1, 0},
    };
    for (const Case& c : cases) {
        store("{" + c.member + "}");
        const twk::AppSettings s = twk::loadAppSettings();
        EXPECT_EQ(s.gpuAdapter, c.adapter) << c.member;
        EXPECT_EQ(s.vramBudgetMB, c.budget) << c.member;
    }

    // The number 0 must not be taken for false: showStart stays true. The store after it shows
    // that a real false does load.
    store(R"({"showStart":0,"notifiedUpdate":5,"gpuBackend":true})");
    expectDefaults(twk::loadAppSettings(), "wrong types");
    store(R"({"showStart":false})");
    EXPECT_FALSE(twk::loadAppSettings().showStart);

    // The limits are 64 characters for notifiedUpdate and 16 for gpuBackend. One character more
    // discards the whole text; it is not shortened.
    const std::string v64(64, '9'), v65(65, '9');
    store(R"({"notifiedUpdate":")" + v64 + R"(","gpuBackend":"0123456789abcdef"})");
    EXPECT_EQ(twk::loadAppSettings().notifiedUpdate, v64);
    EXPECT_EQ(twk::loadAppSettings().gpuBackend, "0123456789abcdef");
    store(R"({"notifiedUpdate":")" + v65 + R"(","gpuBackend":"0123456789abcdefg"})");
    EXPECT_EQ(twk::loadAppSettings().notifiedUpdate, "");
    EXPECT_EQ(twk::loadAppSettings().gpuBackend, "");
}

TEST_F(AppSettings, RecentListIsReadAsStored) {
    std::string ten = "[";
    // The comma goes before every entry but the first, giving /p0 to /p9. Loading keeps the first
    // eight and drops /p8 and /p9.
    for (int i = 0; i < 10; ++i) ten += (i ? ",\"/p" : "\"/p") + std::to_string(i) + "\"";
    store(R"({"recent":)" + ten + "]}");
    EXPECT_EQ(twk::loadAppSettings().recent,
              (std::vector<std::string>{"/p0", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7"}));

    // Unusable entries are skipped without ending the list. Repeats and case variants stay,
    // because folding happens when a path is added and not when the list is read.
    store(R"({"recent":["",5,{"a":1},"/a","/A","/a"]})");
    EXPECT_EQ(twk::loadAppSettings().recent, (std::vector<std::string>{"/a", "/A", "/a"}));

    // The slash plus 518 or 519 letters makes 519 and 520 characters. The longer one comes first
    // in the list, so the test also shows that dropping it does not stop the reading.
    const std::string p519 = "/" + std::string(518, 'x'), p520 = "/" + std::string(519, 'x');
    store(R"({"recent":[")" + p520 + R"(",")" + p519 + R"("]})");
    EXPECT_EQ(twk::loadAppSettings().recent, (std::vector<std::string>{p519}));

    store(R"({"recent":"/a"})");
    EXPECT_TRUE(twk::loadAppSettings().recent.empty());
}

TEST_F(AppSettings, AddRecentFileFoldsAsciiCaseOnly) {
    twk::AppSettings s;
    s.recent = {"c:\\work\\barn.twkproj", "D:\\other.twkproj"};
    // The match is replaced, not duplicated: the new spelling goes to the front and the count
    // stays at two.
    twk::addRecentFile(s, "C:\\Work\\Barn.twkproj");
    EXPECT_EQ(s.recent, (std::vector<std::string>{"C:\\Work\\Barn.twkproj", "D:\\other.twkproj"}));

    twk::addRecentFile(s, "");
    EXPECT_EQ(s.recent.size(), 2u);

    // Other bytes make other entries: separators, a trailing slash, non-ASCII case.
    s.recent = {"/w/\xc3\x84.twkproj", "C:/Work/Barn.twkproj", "/w/x/"};
    // Folding makes W equal w, but the last byte of the two-byte letter, 84 against a4, still
    // differs. None of the three additions matches an entry, so three become six.
    twk::addRecentFile(s, "/W/\xc3\xa4.twkproj");
    twk::addRecentFile(s, "C:\\Work\\Barn.twkproj");
    twk::addRecentFile(s, "/W/X");
    EXPECT_EQ(s.recent.size(), 6u);
    EXPECT_EQ(s.recent[0], "/W/X");

    s.recent.clear();
    // The newest entry goes first and the list holds eight, so the ninth addition pushes out /p1.
    for (int i = 1; i <= 9; ++i) twk::addRecentFile(s, "/p" + std::to_string(i));
    EXPECT_EQ(s.recent, (std::vector<std::string>{"/p9", "/p8", "/p7", "/p6", "/p5", "/p4", "/p3", "/p2"}));
    // Matches /p5 despite the case, so the old entry leaves its place and the length stays at
    // eight.
    twk::addRecentFile(s, "/P5");
    EXPECT_EQ(s.recent, (std::vector<std::string>{"/P5", "/p9", "/p8", "/p7", "/p6", "/p4", "/p3", "/p2"}));

    std::vector<std::string> v = {"/A", "/b", "/a", "/c"};
    // Works like std::remove: kept elements move forward in order and the new end is returned.
    // Only the part before that end is compared, because what lies behind it is not part of the
    // result.
    auto end = twk::removeMatchingPaths(v.begin(), v.end(), "/A");
    EXPECT_EQ(std::vector<std::string>(v.begin(), end), (std::vector<std::string>{"/b", "/c"}));
}

TEST_F(AppSettings, FailedSaveKeepsTheOldState) {
    // settings.json is a non-empty folder: the rename cannot replace it.
    std::filesystem::create_directories(file());
    // The file inside keeps the folder from being empty; on POSIX even a rename of a folder could
    // not replace it then.
    writeFile(file() / "keep.txt", "keep");
    EXPECT_FALSE(twk::saveAppSettings(twk::AppSettings{}));
    EXPECT_FALSE(twk::saveSettingsJson(JsonValue::object()));
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_EQ(readFile(file() / "keep.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));

    // The application-data folder is a file: nothing can be created below it.
    writeFile(tmp / "plain", "x");
    // From here file() no longer names the path being saved to, so the checks use tmp directly.
    useAppData(tmp / "plain");
    EXPECT_FALSE(twk::saveAppSettings(twk::AppSettings{}));
    EXPECT_EQ(readFile(tmp / "plain"), "x");
}

TEST_F(AppSettings, AFileThatDidNotParseIsKeptAsideBeforeTheFirstSave) {
    // The comma before the closing brace is the only error, yet nothing of the text is used: the
    // load gives plain defaults.
    const std::string broken = R"({"theme":"dark","extensions":{"a":1},"recent":["/p.twkproj"],})";
    store(broken);
    // An earlier kept copy is planted to show that the new one overwrites it.
    writeFile(file().string() + ".broken", "older");
    expectDefaults(twk::loadAppSettings(), "trailing comma");
    // One capture spans both saves. The first replaces the broken file with a good one, so the
    // second has nothing to warn about and the text must appear exactly once.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(twk::saveAppSettings(twk::AppSettings{}));
    ASSERT_TRUE(twk::saveAppSettings(twk::AppSettings{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: settings.json could not be read; kept as settings.json.broken\n");
    EXPECT_EQ(readFile(file().string() + ".broken"), broken);
    // Six keys mean that theme and extensions were not salvaged from the broken text; they live on
    // only in the kept copy.
    EXPECT_EQ(keysOf(stored()).size(), 6u);

    // The same for a module saving its own keys, and for a document that is not an object;
    // an empty file holds nothing to keep.
    for (const std::string& text : {std::string("[1,2]"), std::string("{\"extensions\":")}) {
        store(text);
        testing::internal::CaptureStderr();
        // The load yields an empty object for both texts, so this save would wipe the content if
        // it were not set aside first.
        ASSERT_TRUE(twk::saveSettingsJson(twk::loadSettingsJson()));
        EXPECT_NE(testing::internal::GetCapturedStderr(), "") << text;
        EXPECT_EQ(readFile(file().string() + ".broken"), text);
    }
    store(" \n");
    // Clears the copy left by the loop; otherwise the final check could not show that blank text
    // makes none.
    std::filesystem::remove(file().string() + ".broken");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(twk::saveAppSettings(twk::AppSettings{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".broken"));
}

TEST_F(AppSettings, AFileTheUserMayNotWriteIsNeverReplaced) {
    store(R"({"theme":"dark"})");
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    ASSERT_TRUE(twk::saveAppSettings(twk::AppSettings{}));
    struct stat st;
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask strips the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its permission bits";

    const std::string before = readFile(file());
    // With mode 0000 on the file and both folders open to all, a refused save must come from the
    // file's own mode and not from the folder. A bare rename would need only folder rights and
    // would succeed.
    ASSERT_EQ(::chmod(file().c_str(), 0000), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0); // the unprivileged child could write the folder
    ASSERT_EQ(::chmod(file().parent_path().c_str(), 0777), 0);
    // The check runs in a child because root is not bound by mode bits. The lambda negates the
    // result, so true means the save was refused.
    EXPECT_TRUE(twk::test::inChildAsUser([] { return !twk::saveAppSettings(twk::AppSettings{}); }));
    // Read permission has to return before readFile can compare the content, in case the test
    // itself does not run as root.
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(file().parent_path()), std::filesystem::directory_iterator()),
        1)
        << "no temporary file";
}

TEST_F(AppSettings, ConcurrentWritersLoseNoKey) {
    // Writes the six keys before the threads start, which fixes their order and leaves extensions
    // to be appended seventh.
    ASSERT_TRUE(twk::saveAppSettings(twk::AppSettings{}));
    constexpr int kRounds = 200;
    // Each flag is written by one thread and read only after the joins, so neither needs to be
    // atomic.
    bool allSaved1 = true, allSaved2 = true;
    std::thread shell([&] {
        twk::AppSettings s;
        for (int i = 0; i < kRounds; ++i) {
            // Stays within 0 to 59, below the accepted limit of 64.
            s.gpuAdapter = i % 60;
            // The save stands on the left of &&, so it still runs in every round after an earlier
            // one has failed.
            allSaved1 = twk::saveAppSettings(s) && allSaved1;
        }
    });
    // The extension registry adds one entry a round; a save of the shell that merged into a
    // document read outside the lock would drop entries for good.
    std::thread registry([&] {
        for (int i = 0; i < kRounds; ++i) {
            JsonValue doc = twk::loadSettingsJson();
            // This makes a copy, so ext can be changed and then moved back into doc without
            // touching the member it came from.
            JsonValue ext = doc.find("extensions") ? *doc.find("extensions") : JsonValue::object();
            ext.set("ext." + std::to_string(i), JsonValue(true));
            doc.set("extensions", std::move(ext));
            allSaved2 = twk::saveSettingsJson(doc) && allSaved2;
        }
    });
    // Both threads must have ended before the flags and the file are read.
    shell.join();
    registry.join();
    EXPECT_TRUE(allSaved1);
    EXPECT_TRUE(allSaved2);
    const JsonValue v = stored();
    EXPECT_EQ(keysOf(v), (std::vector<std::string>{"showStart", "recent", "notifiedUpdate", "gpuBackend", "gpuAdapter",
                                                   "vramBudgetMB", "extensions"}));
    ASSERT_NE(v.find("extensions"), nullptr);
    // Every round uses a new key, so 200 rounds must leave 200 entries; a smaller number means
    // that a save wrote back an older list.
    EXPECT_EQ(v.find("extensions")->members.size(), static_cast<size_t>(kRounds));
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

} // namespace
