// The UI extension catalogue and its registry: the table's own rules, the checks
// against a Dear ImGui version, the switches in the real settings file, and the report.

#include "online/ExtensionCatalogue.h"
#include "online/ExtensionRegistry.h"

#include "io/Settings.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using twk::ExtensionCheck;
using twk::ExtensionInfo;
using twk::ExtensionKind;
using twk::ExtensionRegistry;
using twk::JsonValue;

// Gives the member names in stored order, repeats included, so comparing two lists checks the
// order of the keys as well as their presence.
std::vector<std::string> keysOf(const JsonValue& v) {
    std::vector<std::string> keys;
    for (const auto& m : v.members) keys.push_back(m.key);
    return keys;
}

TEST(ExtensionCatalogue, HoldsItsInvariants) {
    const std::vector<ExtensionInfo>& c = twk::extensionCatalogue();
    // ASSERT, because front() and back() below need a table that is not empty.
    ASSERT_EQ(36u, c.size());
    // Both calls must give the same object: later checks compare pointers to its rows, such as
    // &c.back() with the result of findExtension.
    EXPECT_EQ(&c, &twk::extensionCatalogue());
    EXPECT_EQ("imgui", c.front().id);
    EXPECT_EQ("quenlo-addons", c.back().id);

    const std::vector<std::string> categories = twk::extensionCategories();
    ASSERT_EQ(30u, categories.size());
    EXPECT_EQ("Automation / Testing", categories.front());
    EXPECT_EQ("Third-Party Repositories", categories.back());
    std::set<std::string> used, ids;
    std::map<std::string, std::vector<std::string>> byRepo;
    std::map<ExtensionKind, int> counts;
    // Tests the shape of a date, not the calendar. The size comes first, so d[4] and d[7] are read
    // only in a string of ten characters.
    const auto isDate = [](const std::string& d) {
        return d.size() == 10 && d[4] == '-' && d[7] == '-' &&
               std::all_of(d.begin(), d.end(), [](char ch) { return (ch >= '0' && ch <= '9') || ch == '-'; });
    };
    for (const ExtensionInfo& e : c) {
        // insert() reports false when the id is already in the set, which is how a duplicate
        // shows.
        EXPECT_TRUE(ids.insert(e.id).second) << "duplicate id " << e.id;
        // all_of is true for an empty string, so emptiness needs its own test.
        EXPECT_TRUE(!e.id.empty() && std::all_of(e.id.begin(), e.id.end(), [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
        })) << e.id;
        EXPECT_NE(categories.end(), std::find(categories.begin(), categories.end(), e.category)) << e.id;
        used.insert(e.category);
        EXPECT_TRUE(e.repo.starts_with("https://")) << e.id;
        byRepo[e.repo].push_back(e.id);
        EXPECT_FALSE(e.name.empty() || e.notes.empty()) << e.id;
        ++counts[e.kind];
        switch (e.kind) {
        case ExtensionKind::integrated:
            EXPECT_EQ("MIT", e.license) << e.id;
            EXPECT_FALSE(e.pin.empty()) << e.id;
            EXPECT_EQ(19300, e.imguiMin) << e.id;
            EXPECT_EQ(19399, e.imguiMax) << e.id;
            EXPECT_TRUE(isDate(e.evaluatedOn)) << e.id;
            break;
        case ExtensionKind::evaluated:
            EXPECT_EQ("MIT", e.license) << e.id;
            EXPECT_TRUE(isDate(e.evaluatedOn)) << e.id;
            EXPECT_TRUE(e.pin.empty() && e.imguiMin == 0 && e.imguiMax == 0) << e.id;
            break;
        // These two kinds share one rule, with no pin, range or date, and differ only in the
        // licence text they must carry.
        case ExtensionKind::native:
        case ExtensionKind::notEvaluated:
            EXPECT_EQ(e.kind == ExtensionKind::native ? "ours" : "not checked", e.license) << e.id;
            EXPECT_TRUE(e.pin.empty() && e.imguiMin == 0 && e.imguiMax == 0 && e.evaluatedOn.empty()) << e.id;
            break;
        }
    }
    // Each row's category was found in the list of 30 above, so 30 different ones in use mean that
    // no listed category is without a row.
    EXPECT_EQ(30u, used.size());
    // The four counts add up to the whole table: 7 + 3 + 2 + 24 = 36.
    EXPECT_EQ(7, counts[ExtensionKind::integrated]);
    EXPECT_EQ(3, counts[ExtensionKind::native]);
    EXPECT_EQ(2, counts[ExtensionKind::evaluated]);
    EXPECT_EQ(24, counts[ExtensionKind::notEvaluated]);
    // Collects the repositories named by more than one row. Inside a group the ids keep catalogue
    // order, because byRepo was filled in the loop over the table.
    std::vector<std::vector<std::string>> shared;
    for (const auto& [repo, rows] : byRepo)
        if (rows.size() > 1) shared.push_back(rows);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"imguizmo", "imguizmo-curves"},
                                                     {"imgui-memory-editor", "imgui-multicontext"}}),
              shared); // by repo address

    ASSERT_NE(nullptr, twk::findExtension("imgui"));
    EXPECT_EQ("v1.93.0-docking", twk::findExtension("imgui")->pin);
    EXPECT_EQ(&c.back(), twk::findExtension("quenlo-addons"));
    // The lookup is case-sensitive, and an empty id finds nothing.
    EXPECT_EQ(nullptr, twk::findExtension("IMGUI"));
    EXPECT_EQ(nullptr, twk::findExtension(""));
    EXPECT_STREQ("integrated", twk::extensionKindName(ExtensionKind::integrated));
    EXPECT_STREQ("not evaluated", twk::extensionKindName(ExtensionKind::notEvaluated));
    // Values that belong to no kind, on either side of the named ones, must still give a printable
    // name.
    EXPECT_STREQ("?", twk::extensionKindName(static_cast<ExtensionKind>(4)));
    EXPECT_STREQ("?", twk::extensionKindName(static_cast<ExtensionKind>(-1)));
}

TEST(ExtensionRegistry, ChecksAgainstTheRunningVersion) {
    EXPECT_EQ(18600, twk::kRegistryImguiVersionNum) << "the Dear ImGui the desktop program links";
    // 19300 is the lowest version the integrated rows accept, so this also proves that the lower
    // bound is inclusive.
    const ExtensionRegistry current(19300);
    ASSERT_EQ(36u, current.checks.size());
    int ok = 0, unchecked = 0;
    for (size_t i = 0; i < current.checks.size(); ++i) {
        const ExtensionCheck& check = current.checks[i];
        // Checks stand at the same index as their catalogue rows; the report test relies on this
        // when it changes checks[0] to affect the first row.
        EXPECT_EQ(twk::extensionCatalogue()[i].id, check.id);
        EXPECT_TRUE(check.messages.empty()) << check.id;
        // Level 0 is a passed check and 3 an entry that is not checked; 1 is a warning and 2 a
        // problem.
        ok += check.level == 0;
        unchecked += check.level == 3;
    }
    EXPECT_EQ(7, ok);
    // The 29 are the entries of the other kinds: 3 native, 2 evaluated and 24 not evaluated.
    EXPECT_EQ(29, unchecked);
    EXPECT_FALSE(current.hasProblems());
    EXPECT_EQ(&current.checks[35], current.findCheck("quenlo-addons"));
    EXPECT_EQ(nullptr, current.findCheck("Imgui"));

    // The Dear ImGui this build runs lies below the range the integrations were built for,
    // a newer one above it: a warning each, no problem.
    for (const std::int32_t version : {twk::kRegistryImguiVersionNum, 19400}) {
        const ExtensionRegistry other(version);
        EXPECT_EQ(version, other.imguiVersionNum);
        int warned = 0;
        for (const ExtensionCheck& check : other.checks) {
            // Entries that are not checked stay at level 3 whatever the version, so only the
            // integrated ones are counted.
            if (check.level == 3) continue;
            ++warned;
            EXPECT_EQ(1, check.level) << check.id;
            EXPECT_EQ((std::vector<std::string>{"running Dear ImGui " + std::to_string(version) +
                                                " is outside the range 19300..19399 this integration was built for"}),
                      check.messages)
                << check.id;
        }
        EXPECT_EQ(7, warned);
        EXPECT_FALSE(other.hasProblems());
    }
    // checkExtension also works on a single row without a registry, and a negative version is
    // reported as given. at(0) throws if there is no message, so the test fails instead of reading
    // past the end.
    EXPECT_EQ("running Dear ImGui -5 is outside the range 19300..19399 this integration was built for",
              twk::checkExtension(twk::extensionCatalogue()[0], -5).messages.at(0));
}

TEST(ExtensionRegistry, ProblemsCollectInOrderAndAreNeverLowered) {
    // A copy, so that the edits below leave the shared catalogue as it is. Row 0 is an integrated
    // entry, the kind that gets checked.
    ExtensionInfo bad = twk::extensionCatalogue()[0];
    bad.license = "GPL-3.0";
    bad.pin = "main";
    bad.repo = "http://x";
    bad.imguiMin = 0;
    bad.imguiMax = 0;
    const ExtensionCheck check = twk::checkExtension(bad, 19300);
    // The messages follow the order licence, pin, repository, range. An unusable range alone gives
    // level 1, as noRange shows below, so coming last it must not pull the level down from 2.
    EXPECT_EQ(2, check.level);
    EXPECT_EQ((std::vector<std::string>{"licence 'GPL-3.0' is not in the allowed list (check redistribution terms)",
                                        "not pinned to an exact tag or commit", "repository URL is not https",
                                        "no tested Dear ImGui range recorded"}),
              check.messages);

    ExtensionInfo noRange = twk::extensionCatalogue()[0];
    noRange.imguiMin = 19400; // above its maximum
    EXPECT_EQ(1, twk::checkExtension(noRange, 19300).level);
    // Keeps all the faults of `bad` and changes only the kind: a candidate gets level 3 and no
    // messages, so the faults count only for an integrated entry.
    ExtensionInfo candidate = bad;
    candidate.kind = ExtensionKind::evaluated;
    EXPECT_EQ(3, twk::checkExtension(candidate, 19300).level);
    EXPECT_TRUE(twk::checkExtension(candidate, 19300).messages.empty());

    // Names of moving branches are refused in any mix of upper and lower case, and so is an empty
    // reference.
    for (const char* ref : {"", "Main", "Head", "develop", "MASTER", "latest"})
        EXPECT_FALSE(twk::isPinnedRef(ref)) << ref;
    // "release" passes, so a reference need not look like a version or a hash, and "main2" passes
    // because the whole name is compared, not its beginning.
    for (const char* ref : {"v1.1", "release", "105e4fde45e4e74aae8973d98750820ef7aca7e2", "main2"})
        EXPECT_TRUE(twk::isPinnedRef(ref)) << ref;
}

class ExtensionRegistrySwitches : public ::testing::Test {
protected:
    // After a fatal failure here gtest skips the test body, so nothing is written to the relative
    // path that file() would give for an empty folder.
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()) << tmp.error(); }
    std::filesystem::path file() const { return tmp.path() / "Tarnwick" / "settings.json"; }

    // Must be declared before appData, whose initialiser reads tmp.path(). Members are destroyed
    // in reverse, so the variable's guard goes before the folder does.
    twk::test::ScratchDir tmp{"twk-extensions-"};
    twk::test::ScopedEnv appData{"APPDATA", tmp.path().c_str()};
};

TEST_F(ExtensionRegistrySwitches, KeptInTheSettingsFile) {
    // One case per switch: "imgui" is integrated, "zep" is a candidate, "implot" has a value that
    // is not a boolean, and "bogus" is in no catalogue row.
    twk::test::writeFile(
        file(), std::string(R"({"theme":1,"extensions":{"imgui":false,"zep":false,"implot":"no","bogus":false}})"));
    ExtensionRegistry registry(twk::kRegistryImguiVersionNum);
    EXPECT_TRUE(registry.setEnabled("imguizmo", false));
    registry.loadEnabled(twk::loadSettingsJson()); // replaces what was set before
    EXPECT_FALSE(registry.isEnabled("imgui"));
    // The text "no" is not a boolean, so it is ignored and the switch stays at its default, on.
    EXPECT_TRUE(registry.isEnabled("implot"));
    EXPECT_TRUE(registry.isEnabled("imguizmo"));
    EXPECT_TRUE(registry.isEnabled("native-knob"));
    EXPECT_FALSE(registry.isEnabled("zep")); // candidates are never on, though the false is kept
    EXPECT_FALSE(registry.isEnabled("bogus"));
    // A candidate or an unknown id is refused with false, and the call adds no entry, as the count
    // below confirms.
    EXPECT_FALSE(registry.setEnabled("zep", true));
    EXPECT_FALSE(registry.setEnabled("bogus", true));
    // The two are "imgui" and "zep"; the entries for "implot" and "bogus" were dropped on loading.
    EXPECT_EQ(2u, registry.enabled.size());

    // saveEnabled starts from the current settings and replaces only "extensions", which is why
    // "theme" survives. The file is then read back directly, to see what was really stored.
    ASSERT_TRUE(twk::saveSettingsJson(registry.saveEnabled(twk::loadSettingsJson())));
    JsonValue stored;
    std::string error;
    ASSERT_TRUE(twk::parseJson(twk::test::readFile(file()), stored, error)) << error;
    EXPECT_EQ((std::vector<std::string>{"theme", "extensions"}), keysOf(stored));
    EXPECT_EQ(R"({"imgui":false,"zep":false})", stored.find("extensions")->dump());

    // Only switches that differ from their default are written. "imgui" goes off and on again and
    // "native-spinner" is set to its default, so the object comes out empty and the old entries in
    // `stored` are gone.
    ExtensionRegistry fresh(twk::kRegistryImguiVersionNum);
    ASSERT_TRUE(fresh.setEnabled("imgui", false));
    ASSERT_TRUE(fresh.setEnabled("imgui", true));
    ASSERT_TRUE(fresh.setEnabled("native-spinner", true));
    EXPECT_EQ(R"({"theme":1,"extensions":{}})", fresh.saveEnabled(stored).dump());

    // Without an "extensions" object every switch is at its default; a settings value
    // that is not an object becomes one.
    for (const char* text : {R"({"extensions":[false]})", R"({"extensions":{"imgui":true,"imgui":false}})", "{}"}) {
        JsonValue settings;
        ASSERT_TRUE(twk::parseJson(text, settings, error)) << text;
        // The same registry is loaded each time, so every load must forget the one before: the
        // second text turns "imgui" off, since the last of two equal keys wins, and "{}" must turn
        // it on again.
        registry.loadEnabled(settings);
        EXPECT_EQ(std::string(text).find("\"imgui\":false") == std::string::npos, registry.isEnabled("imgui")) << text;
    }
    // Emptied by hand, so that the output below can hold only the switch set next.
    registry.enabled.clear();
    registry.setEnabled("imgui", false);
    EXPECT_EQ(R"({"extensions":{"imgui":false}})", registry.saveEnabled(JsonValue("text")).dump());
}

TEST(ExtensionRegistry, ReportListsEveryEntryWithChecksForTheIntegratedOnes) {
    const ExtensionRegistry registry(19400);
    // Starts as a text, to show that writeReport replaces whatever the value held.
    JsonValue report("old content");
    registry.writeReport(report);
    EXPECT_EQ((std::vector<std::string>{"schema", "imguiVersionNum", "categories", "extensions"}), keysOf(report));
    EXPECT_EQ(1, report.getNumber("schema"));
    EXPECT_EQ(19400, report.getNumber("imguiVersionNum"));
    ASSERT_EQ(30u, report.find("categories")->items.size());
    EXPECT_EQ("Docking", report.find("categories")->items[27].text);
    const std::vector<JsonValue>& rows = report.find("extensions")->items;
    ASSERT_EQ(36u, rows.size());

    const std::vector<std::string> common = {"id",      "name", "category",    "status", "repo",
                                             "license", "pin",  "evaluatedOn", "notes"};
    // Integrated rows have the same nine keys first and four more after them, and keysOf makes the
    // order count too.
    std::vector<std::string> integrated = common;
    integrated.insert(integrated.end(), {"imguiMin", "imguiMax", "compatibility", "compatibilityMessages"});
    int withChecks = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ExtensionInfo& e = twk::extensionCatalogue()[i];
        const bool isIntegrated = e.kind == ExtensionKind::integrated;
        EXPECT_EQ(isIntegrated ? integrated : common, keysOf(rows[i])) << e.id;
        EXPECT_EQ(e.id, rows[i].getString("id"));
        EXPECT_EQ(twk::extensionKindName(e.kind), rows[i].getString("status")) << e.id;
        // The fallback tells a missing key from an empty one: a row without a pin must still write
        // "pin" as an empty string.
        EXPECT_EQ(e.pin, rows[i].getString("pin", "missing")) << e.id;
        if (!isIntegrated) continue;
        ++withChecks;
        EXPECT_EQ("warning", rows[i].getString("compatibility")) << e.id;
        EXPECT_EQ(19399, rows[i].getNumber("imguiMax")) << e.id;
        ASSERT_EQ(1u, rows[i].find("compatibilityMessages")->items.size()) << e.id;
    }
    EXPECT_EQ(7, withChecks);

    ExtensionRegistry current(19300);
    current.setEnabled("imgui", false); // the switches are not part of the report
    // This call overwrites the report, so `rows`, which refers to its earlier content, must not be
    // used from here on; the first row is looked up afresh.
    current.writeReport(report);
    const JsonValue& first = report.find("extensions")->items[0];
    EXPECT_EQ("ok", first.getString("compatibility"));
    EXPECT_EQ("[]", first.find("compatibilityMessages")->dump());
    EXPECT_EQ(std::string::npos, report.dump().find("enabled"));

    // A check of any other level reads "problem".
    current.checks[0].level = 2;
    // The report takes the level from the stored checks and does not work it out again, so the
    // change made by hand shows.
    current.writeReport(report);
    EXPECT_EQ("problem", report.find("extensions")->items[0].getString("compatibility"));
}

} // namespace
