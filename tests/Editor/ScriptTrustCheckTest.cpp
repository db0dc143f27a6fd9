// The Script Editor's verdict (does the file hold the bytes shown, are they approved),
// kept while the script, the trust list and its folder stand as they did and the same
// bytes are shown: real files in a scratch folder, the real question behind a counter.

#include "Editor/ScriptTrustCheck.h"
#include "core/Sha256.h"
#include "graph/ScriptTrust.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using twk::test::writeFile;

// Sets the modification time about an hour back, as of a file written long ago; each
// call gives another time.
void age(const fs::path& path) {
    static int calls = 0;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(++calls));
}

TEST(ScriptTrustCheck, TheVerdictIsAskedAgainOnlyWhenTheScriptOrTheTrustListChanged) {
    twk::test::ScratchDir dir;
    const twk::test::ScopedEnv appData("APPDATA", (dir / "appdata").string());
    const fs::path a = dir / "a.py", b = dir / "b.py", fresh = dir / "fresh.py";
    writeFile(a, "print(1)\n");
    writeFile(b, "print(2)\n");
    age(a);
    age(b);
    const fs::path list = twk::trustFilePath();
    int asked = 0;
    std::int64_t later = 0; // how far the check's clock is ahead of the system clock
    twkui::ScriptTrustCheck check(
        [&](const std::string& script, const std::string& shown) {
            ++asked;
            return twkui::ScriptTrustCheck::judge(script, shown);
        },
        [&] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count()) +
                   later;
        });

    const auto nothing = [] {};
    struct Step {
        const char* what;
        std::function<void()> change;
        fs::path script;
        const char* shown; // the text the editor shows
        bool askedAgain;
        bool matches, trusted;
    };
    const Step steps[] = {
        {"the first question", nothing, a, "print(1)\n", true, true, false},
        {"nothing changed", nothing, a, "print(1)\n", false, true, false},
        {"approved in the list",
         [&] {
             std::string error;
             ASSERT_TRUE(twk::trustScript(a.string(), error)) << error;
             age(list);
         },
         a, "print(1)\n", true, true, true},
        {"nothing changed since", nothing, a, "print(1)\n", false, true, true},
        {"other bytes shown", nothing, a, "print(0)\n", true, false, false},
        {"the list's folder writable by others",
         [&] { fs::permissions(list.parent_path(), fs::perms::others_write, fs::perm_options::add); }, a, "print(1)\n",
         true, true, false},
        {"the folder private again",
         [&] { fs::permissions(list.parent_path(), fs::perms::others_write, fs::perm_options::remove); }, a,
         "print(1)\n", true, true, true},
        {"rewritten in place, same size",
         [&] {
             writeFile(a, "print(3)\n");
             age(a);
         },
         a, "print(1)\n", true, false, false},
        {"another script", nothing, b, "print(2)\n", true, true, false},
        {"still that one", nothing, b, "print(2)\n", false, true, false},
        {"a script written just now", [&] { writeFile(fresh, "print(4)\n"); }, fresh, "print(4)\n", true, true, false},
        {"again at once", nothing, fresh, "print(4)\n", false, true, false},
        {"once it has settled",
         [&] { later = static_cast<std::int64_t>(twkui::ScriptTrustCheck::kSettleSeconds * 1e9) + 1; }, fresh,
         "print(4)\n", true, true, false},
        {"and then kept", nothing, fresh, "print(4)\n", false, true, false},
        {"gone", [&] { fs::remove(fresh); }, fresh, "print(4)\n", true, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const int before = asked;
        const twkui::ScriptTrustCheck::Verdict v = check.check(step.script.string(), twk::sha256Hex(step.shown));
        EXPECT_EQ(v.matches, step.matches);
        EXPECT_EQ(v.trusted, step.trusted);
        EXPECT_EQ(asked != before, step.askedAgain);
    }
}

} // namespace
