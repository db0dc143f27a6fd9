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

// What Python reads otherwise than the editor shows: named with the editor's line, or nothing.
TEST(ScriptTrustCheck, CharactersTheEditorDoesNotShowAsPythonReadsThem) {
    const auto hint = [](int line, const std::string& what) {
        return "line " + std::to_string(line) + " holds " + what +
               " the editor does not show; trust is off for this file";
    };
    const std::string tidy =
        "# Tidy the fence posts (harmless)" + std::string(200, ' ') + "\r__import__('os').system('x')\n";
    const struct {
        std::string bytes, expected;
    } cases[] = {
        {"", ""},
        {"print(1)\n\tx = 'caf\xC3\xA9'\n", ""},
        {"a = 1\r\nb = 2\r\n", ""},                                          // CR LF is one line end to both
        {"\fdef f():\n  \f\v  pass\n", ""},                                  // page breaks before a line's text
        {"x = '\xE2\x80\xA7 \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA'\n", ""}, // the neighbours of the controls
        {"x = '\xE2\x80", ""},                                               // cut short
        {tidy, hint(1, "a carriage return")},
        {"a\nb\r", hint(2, "a carriage return")},
        {"x = 1 \f print('hi')\n", hint(1, "a form feed")},
        {"a\n# note\vprint('hi')\n", hint(2, "a vertical tab")},
        {std::string("a\n\nb = '") + '\0' + "'\n", hint(3, "a NUL character")},
        {"a\r\n# \xE2\x80\xAE evil\n", hint(2, "a right-to-left override (U+202E)")},
        {"# \xE2\x80\xAA", hint(1, "a left-to-right embedding (U+202A)")},
        {"# \xE2\x80\xAC", hint(1, "a pop directional formatting (U+202C)")},
        {"# \xE2\x81\xA6", hint(1, "a left-to-right isolate (U+2066)")},
        {"# \xE2\x81\xA9", hint(1, "a pop directional isolate (U+2069)")},
        {"# c\xE2\x80\xA8print()\n", hint(1, "a line separator (U+2028)")},
        {"# c\xE2\x80\xA9print()\n", hint(1, "a paragraph separator (U+2029)")},
        {"# \xE2\x80\xA9\r", hint(1, "a paragraph separator (U+2029)")}, // the first one counts
                                                                         // Python decodes by a declaration, the editor
                                                                         // as UTF-8: "+AAo-" is a line end in UTF-7.
        {"# -*- coding: utf-8 -*-\n", ""},
        {"#!/usr/bin/python3\n# vim: set fileencoding=UTF_8 :\n", ""},
        {"# coding=ascii\n", ""},
        {"x = 1  # coding: utf-7\n", ""}, // not a comment line
        {"#\n#\n# coding: utf-7\n", ""},  // the third line declares nothing
        {"# -*- coding: utf-7 -*-\n# note +AAo-print('x')\n",
         "line 1 declares the encoding utf-7, which the editor does not read; trust is off for this file"},
        {"#!/bin/env python\n  # coding:latin_1\n",
         "line 2 declares the encoding latin-1, which the editor does not read; trust is off for this file"},
    };
    for (const auto& c : cases) EXPECT_EQ(twkui::hiddenCharacterHint(c.bytes), c.expected) << c.bytes;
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
