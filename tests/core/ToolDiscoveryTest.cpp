#include "core/ToolDiscovery.h"

#include "platform/Os.h"
#include "tests/support/ScratchDir.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using twk::detail::findBlenderIn;
using twk::detail::findBundledScriptsDirFrom;
using twk::detail::findPythonIn;

namespace {

using twk::test::ScopedEnv;

// Creates missing parent folders, writes a small file and then sets its mode; the default lets the
// owner execute it, which the searches need. The stream is a temporary, closed before the mode
// changes. Returns the path so that a test can compare it with what was found.
fs::path touch(const fs::path& p, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, perms);
    return p;
}

} // namespace

// ---- Blender ------------------------------------------------------------------

TEST(ToolDiscovery, FindBlenderOverride) {
    twk::test::ScratchDir dir;
    const fs::path root = dir.path() / "root";
    const std::string installed = touch(root / "Blender 4.2" / "blender").string();
    {
        ScopedEnv env("TWK_BLENDER", (dir.path() / "missing" / "blender").c_str());
        EXPECT_EQ(findBlenderIn({root}, ""), installed); // a missing override is ignored
    }
    // The override wins over the copy installed under the root, and the trailing slash shows that
    // it is returned as given, not normalised.
    ScopedEnv env("TWK_BLENDER", (dir.path().string() + "/").c_str());
    EXPECT_EQ(findBlenderIn({root}, ""), dir.path().string() + "/"); // a folder passes, unchanged
}

TEST(ToolDiscovery, FindBlenderPicksTheGreatestFolderNameAndTheFirstRoot) {
    ScopedEnv env("TWK_BLENDER", nullptr);
    twk::test::ScratchDir dir;
    const fs::path first = dir.path() / "first", second = dir.path() / "second";
    // Names compare as bytes, not as version numbers: after "Blender 4." the '1' of 4.10 is less
    // than the '2' of 4.2, so 4.2 is chosen.
    touch(first / "Blender 4.10" / "blender");
    const std::string v42 = touch(first / "Blender 4.2" / "blender").string();
    // Both of these names are greater than "Blender 4.2", but one folder has no program in it and
    // the other entry is a plain file, so neither may win.
    fs::create_directories(first / "Blender 9 empty");
    std::ofstream(first / "Blender 99 file") << "not a folder";
    EXPECT_EQ(findBlenderIn({first}, ""), v42);

    // With equal folder names, the root listed first decides.
    const std::string same = touch(second / "Blender 4.2" / "blender").string();
    EXPECT_EQ(findBlenderIn({first, second}, ""), v42);
    EXPECT_EQ(findBlenderIn({second, first}, ""), same);

    // A greater name in a later root beats a lesser one in the first: names are compared across
    // all the roots, and root order only breaks ties.
    const std::string v5 = touch(second / "Blender 5.0" / "blender").string();
    EXPECT_EQ(findBlenderIn({first, second}, ""), v5);
}

TEST(ToolDiscovery, FindBlenderRootFileAloneAndPathFallback) {
    ScopedEnv env("TWK_BLENDER", nullptr);
    twk::test::ScratchDir dir;
    const fs::path root = dir.path() / "root";
    touch(root / "blender");
    // A program lying directly in a root does not count, only one in a folder below it, and a root
    // that does not exist does no harm. With an empty PATH nothing is left, so the result is
    // empty.
    EXPECT_EQ(findBlenderIn({root, dir.path() / "absent"}, ""), "");
    const fs::path bin = dir.path() / "bin";
    const std::string onPath = touch(bin / "blender").string();
    // PATH is the last resort; its relative entry is passed over and the absolute one after it is
    // used.
    EXPECT_EQ(findBlenderIn({root}, "relative:" + bin.string()), onPath);
}

TEST(ToolDiscovery, CompareToolFoldersIsByteWiseGreatestFirst) {
    using twk::compareToolFolders;
    EXPECT_TRUE(compareToolFolders("/r/Blender 4.2/blender", "/r/Blender 4.10/blender"));
    EXPECT_TRUE(compareToolFolders("/r/Blender 5.0/blender", "/r/Blender 4.5/blender"));
    EXPECT_TRUE(compareToolFolders("/r/Blender 4.5/blender", "/r/Blender 4.10/blender"));
    // When one name is the start of the other, the longer one is greater.
    EXPECT_TRUE(compareToolFolders("/r/Blender 4.20/blender", "/r/Blender 4.2/blender"));
    // 0xC3 is 195, above 'z' at 122; as a signed char it would be -61 and sort last.
    EXPECT_TRUE(compareToolFolders("/r/\xC3\x84/blender", "/r/z/blender")); // unsigned bytes
    // Only the folder holding the program is compared, not its parents. Equal names must give
    // false both ways, as a sort requires of its comparison.
    EXPECT_FALSE(compareToolFolders("/a/Blender 4.2/blender", "/b/Blender 4.2/blender"));
    EXPECT_FALSE(compareToolFolders("/b/Blender 4.2/blender", "/a/Blender 4.2/blender"));
}

// ---- Python -------------------------------------------------------------------

TEST(ToolDiscovery, FindPythonSearchesOnlyAbsolutePathEntries) {
    ScopedEnv env("TWK_PYTHON", nullptr);
    twk::test::ScratchDir dir;
    const fs::path here = dir.path() / "here";
    touch(here / "python3");
    const fs::path old = fs::current_path();
    // A python3 now lies in the current folder, where an empty or relative PATH entry would find
    // it, as a shell would. The current folder belongs to the whole process, so it is restored
    // below, before the scratch folder goes away.
    fs::current_path(here);
    EXPECT_EQ(findPythonIn("."), "");
    EXPECT_EQ(findPythonIn(""), "");
    EXPECT_EQ(findPythonIn(":/no/such:"), "");
    EXPECT_EQ(findPythonIn("./:python3"), "");
    fs::current_path(old);

    // python3 first, then python; a non-executable or a folder is passed over.
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    // The first folder offers a python3 without execute permission and a folder named python; both
    // must be passed over for the second PATH entry.
    touch(a / "python3", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(a / "python");
    const std::string plain = touch(b / "python").string();
    EXPECT_EQ(findPythonIn(a.string() + ":" + b.string()), plain);
    const std::string three = touch(b / "python3").string();
    EXPECT_EQ(findPythonIn(a.string() + ":" + b.string()), three);
}

TEST(ToolDiscovery, FindPythonRejectsWindowsAppsAndHonoursOverride) {
    twk::test::ScratchDir dir;
    const fs::path apps = dir.path() / "WindowsApps", lower = dir.path() / "windowsapps";
    touch(apps / "python3");
    const std::string ok = touch(lower / "python3").string();
    {
        ScopedEnv env("TWK_PYTHON", nullptr);
        // The search ends with nothing once its first match lies in WindowsApps: the usable
        // python3 in the next entry is not tried. The folder name is matched by exact case, so the
        // lower-case one is accepted.
        EXPECT_EQ(findPythonIn(apps.string() + ":" + lower.string()), "");
        EXPECT_EQ(findPythonIn(lower.string()), ok);
    }
    {
        ScopedEnv env("TWK_PYTHON", "/no/such/python");
        EXPECT_EQ(findPythonIn(lower.string()), ok);
    }
    // As with Blender, an override that exists is taken even when it is a folder.
    ScopedEnv env("TWK_PYTHON", dir.path().c_str());
    EXPECT_EQ(findPythonIn(lower.string()), dir.path().string());
}

// ---- Scripts folder ----------------------------------------------------------

TEST(ToolDiscovery, ScriptsDirBesideTheProgramAndUpToFiveAbove) {
    twk::test::ScratchDir dir;
    const fs::path top = dir.path() / "top";
    fs::path progDir = top;
    for (int i = 0; i < 6; ++i) progDir /= "d" + std::to_string(i);
    std::vector<fs::path> levels; // levels[k] = k folders above the program's folder
    fs::create_directories(progDir);
    // Stops before the scratch folder itself, so levels[0] is d5, levels[5] is d0 and levels[6] is
    // top.
    for (fs::path p = progDir; p != dir.path(); p = p.parent_path()) levels.push_back(p);
    // The program file is never created; its path alone gives the starting point.
    const fs::path program = progDir / "Tarnwick.CLI";

    auto plant = [](const fs::path& folder) {
        fs::create_directories(folder / "python");
        std::ofstream(folder / "python" / "twk_sdk.py") << "# sdk\n";
        // Set explicitly because a umask of 002 would leave the folder group-writable, which could
        // get it refused.
        fs::permissions(folder / "python", fs::perms(0755));
    };
    ASSERT_EQ(levels.size(), 7u); // d5 .. d0, then top: six folders above the program's
    plant(levels[6]);
    // Six folders up is one too far. The next two checks then show that the fifth is still reached
    // and that the nearest folder wins over it.
    EXPECT_EQ(findBundledScriptsDirFrom(program), "");
    plant(levels[5]);
    EXPECT_EQ(findBundledScriptsDirFrom(program), (levels[5] / "python").string());
    plant(levels[0]);
    EXPECT_EQ(findBundledScriptsDirFrom(program), (progDir / "python").string());
    EXPECT_EQ(findBundledScriptsDirFrom(""), "");
}

namespace {

// A group, other than `not_`, that some other user of this system has as primary group
// or belongs to; nullopt when there is none.
std::optional<gid_t> groupOfAnotherUser(gid_t not_) {
    std::optional<gid_t> found;
    setpwent();
    // The entry returned belongs to the system and is reused by the next call, so only the group
    // number is copied out. The scan compares each entry's primary group and stops at the first
    // match.
    while (const passwd* p = getpwent()) {
        if (p->pw_uid != geteuid() && p->pw_gid != not_) {
            found = p->pw_gid;
            break;
        }
    }
    endpwent();
    return found;
}

// True when no user but this one has `gid` as primary group or is listed in it.
bool onlyMineIs(gid_t gid) {
    bool alone = true;
    setpwent();
    while (const passwd* p = getpwent()) alone = alone && (p->pw_gid != gid || p->pw_uid == geteuid());
    endpwent();
    // The user list shows primary groups only, so extra members must be read from the group's own
    // list, which ends in a null pointer and holds names, not numbers. Our own entry is fetched
    // after the scan because these calls may share one static buffer.
    const group* g = getgrgid(gid);
    const passwd* me = getpwuid(geteuid());
    for (char** m = g != nullptr ? g->gr_mem : nullptr; m != nullptr && *m != nullptr; ++m)
        alone = alone && me != nullptr && std::string(*m) == me->pw_name;
    return alone;
}

} // namespace

TEST(ToolDiscovery, ScriptsDirSkipsFoldersOthersCouldWrite) {
    twk::test::ScratchDir dir;
    const fs::path progDir = dir.path() / "a" / "b";
    const fs::path scripts = progDir / "python";
    fs::create_directories(scripts);
    std::ofstream(scripts / "twk_sdk.py") << "# planted\n";
    fs::create_directories(dir.path() / "a" / "python");
    std::ofstream(dir.path() / "a" / "python" / "twk_sdk.py") << "# sdk\n";
    fs::permissions(dir.path() / "a" / "python", fs::perms(0755));
    // One level above the first candidate, this is what the search must return whenever it refuses
    // the nearer folder.
    const std::string fallback = (dir.path() / "a" / "python").string();

    // Writable by every user: refused, and the first refusal says why, once.
    testing::internal::CaptureStderr();
    // Each mode lets every user write; the sticky bit in 01777 makes no difference.
    for (auto mode : {fs::perms(0757), fs::perms(01777), fs::perms(0777)}) {
        fs::permissions(scripts, mode);
        EXPECT_EQ(findBundledScriptsDirFrom(progDir / "prog"), fallback);
    }
    // The whole captured text is compared, so a second warning from the later two modes would fail
    // here.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: the scripts folder " + scripts.string() + " is not used: every user may write to it\n");
    fs::permissions(scripts, fs::perms(0700));
    // An earlier refusal is not remembered: with the mode corrected, the same folder is accepted.
    EXPECT_EQ(findBundledScriptsDirFrom(progDir / "prog"), scripts.string());

    // Made under umask 002: group-writable, in the user's own group.
    const gid_t mine = getpwuid(geteuid())->pw_gid;
    // A new folder can take its group from its parent, so the group is set outright; a user id of
    // -1 leaves the owner unchanged.
    ASSERT_EQ(::chown(scripts.c_str(), static_cast<uid_t>(-1), mine), 0);
    fs::permissions(scripts, fs::perms(0775));
    std::string why;
    // Acceptance can be expected only where nobody else is in the group, which depends on the
    // machine.
    if (onlyMineIs(mine)) {
        EXPECT_EQ(findBundledScriptsDirFrom(progDir / "prog"), scripts.string());
        EXPECT_TRUE(twk::platform::isPrivateFolder(scripts, &why)) << why;
    }
    // The same folder in a group that another user has: refused.
    const std::optional<gid_t> shared = groupOfAnotherUser(mine);
    // An ordinary user may give a folder only to a group they belong to, so a failed change means
    // the case cannot be set up here, not that the search is wrong.
    if (!shared || ::chown(scripts.c_str(), static_cast<uid_t>(-1), *shared) != 0)
        GTEST_SKIP() << "no group of another user that this user may give the folder";
    // The mode is still 0775; only the group has changed, so the group alone causes the refusal.
    EXPECT_EQ(findBundledScriptsDirFrom(progDir / "prog"), fallback);
    EXPECT_FALSE(twk::platform::isPrivateFolder(scripts, &why));
    // Finding the text at position 0 means that the reason starts with it; the group name after it
    // varies between machines.
    EXPECT_EQ(why.rfind("its group '", 0), 0u) << why;
}
