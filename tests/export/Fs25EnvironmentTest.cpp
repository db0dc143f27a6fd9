/*
 * Tests how the Farming Simulator 25 install and its tools are found on a Linux machine, using
 * throwaway folder trees in place of a real home, Steam library or Wine prefix. A fixture points
 * HOME at an empty folder and clears the variables that steer the search, so each test sees just
 * what it has planted. Detection is then run again after each change to show which location wins
 * or is passed over. The last tests call the small helpers for folder search, trimming and file
 * reading directly.
 */
#include "export/Fs25Environment.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using twk::test::makeDirs;
using twk::test::ScopedEnv;
using twk::test::writeFile;

// A clean user: HOME is an empty scratch folder and none of the variables that steer the search.
class Fs25Discovery : public ::testing::Test {
protected:
    // Declared first because the members below take their paths from it, and destroyed last for
    // the same reason.
    twk::test::ScratchDir d;
    fs::path home = d / "h";
    ScopedEnv h{"HOME", (d / "h").string()};
    ScopedEnv a{"APPDATA", nullptr};
    ScopedEnv x{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv xd{"XDG_DOCUMENTS_DIR", nullptr};
    ScopedEnv w{"WINEPREFIX", nullptr};
    ScopedEnv f{"TWK_FS25_DIR", nullptr};
    ScopedEnv g{"TWK_GIANTS_EDITOR", nullptr};

    // HOME already names this folder, but it does not exist until here.
    void SetUp() override { makeDirs(home); }

    // Creates the two folders detection looks for. With no version given, no VERSION file is
    // written.
    static void makeInstall(const fs::path& dir, const std::string& version = "") {
        makeDirs(dir / "data");
        makeDirs(dir / "shared" / "xml" / "schema");
        if (!version.empty()) writeFile(dir / "VERSION", version);
    }
    static void writeVdf(const fs::path& steam, const std::string& body) {
        writeFile(steam / "steamapps" / "libraryfolders.vdf", "\"libraryfolders\"\n{\n" + body + "}\n");
    }
};

TEST_F(Fs25Discovery, FindsTheInstallThroughChainedSteamLibraries) {
    // The home Steam folder lists only lib2, and lib2 lists lib3, which holds the game. The search
    // must therefore read the library list of each library it finds.
    writeVdf(home / ".local/share/Steam", "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + (d / "lib2").string() + "\"\n\t}\n");
    writeVdf(d / "lib2", "\t\t\"path\"\t\t\"" + (d / "lib3").string() + "\"\n");
    const fs::path game = d / "lib3/steamapps/common/Farming Simulator 25";
    makeInstall(game, "1.4.0.0\r\n");

    twk::Fs25Environment env = twk::detectFs25Environment();
    EXPECT_EQ(env.gameDir, game.string());
    EXPECT_EQ(env.gameVersion, "1.4.0.0");
    EXPECT_EQ(env.schemaDir, (game / "shared/xml/schema").string());
    EXPECT_EQ(env.sdkDir, "");
    EXPECT_EQ(env.giantsEditor, "");
    EXPECT_EQ(env.blenderExporter, "");
    EXPECT_EQ(env.blender, "");
    EXPECT_EQ(env.modsDir, "");

    makeDirs(game / "sdk/xmlDoku");
    const fs::path mods = home / "Documents/My Games/FarmingSimulator2025/mods";
    makeDirs(mods);
    const fs::path addon = home / ".config/blender/4.2/scripts/addons/io_export_I3D";
    makeDirs(addon);
    writeFile(d / "GE.exe", "");
    ScopedEnv editor("TWK_GIANTS_EDITOR", (d / "GE.exe").string());
    env = twk::detectFs25Environment();
    EXPECT_EQ(env.sdkDir, (game / "sdk").string());
    EXPECT_EQ(env.modsDir, mods.string());
    EXPECT_EQ(env.blenderExporter, addon.string());
    EXPECT_EQ(env.giantsEditor, (d / "GE.exe").string());
    // Stays empty although a Blender settings folder now exists: the add-on's location is not
    // taken as a sign of Blender itself.
    EXPECT_EQ(env.blender, "");

    // a named editor that is a folder or missing is passed over
    for (const fs::path& bad : {d.path(), d / "missing.exe"}) {
        ScopedEnv e("TWK_GIANTS_EDITOR", bad.string());
        EXPECT_EQ(twk::detectFs25Environment().giantsEditor, "") << bad;
    }
}

TEST_F(Fs25Discovery, NamedInstallFolderWinsOnlyWhenItPassesTheTest) {
    const fs::path steamGame = home / ".local/share/Steam/steamapps/common/Farming Simulator 25";
    makeInstall(steamGame);
    // Has data but no schema folder, so it does not count as an install and the search goes on to
    // Steam.
    makeDirs(d / "nodata/data");
    makeInstall(d / "fs", "1.2.0.0");
    {
        ScopedEnv named("TWK_FS25_DIR", (d / "nodata").string());
        EXPECT_EQ(twk::detectFs25Environment().gameDir, steamGame.string());
    }
    ScopedEnv named("TWK_FS25_DIR", (d / "fs").string());
    twk::Fs25Environment env = twk::detectFs25Environment();
    EXPECT_EQ(env.gameDir, (d / "fs").string());
    EXPECT_EQ(env.gameVersion, "1.2.0.0");
}

TEST_F(Fs25Discovery, ProgramFilesMeansTheWinePrefixNeverTheCurrentFolder) {
    // A folder literally called "C:" below the working directory. Outside Windows, "C:/Program
    // Files (x86)" is a relative path, so a search using it unchanged would find this one.
    const fs::path planted = d / "cwd/C:/Program Files (x86)/Farming Simulator 2025";
    makeInstall(planted);
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end, before the scratch folder is removed.
    const fs::path old = fs::current_path();
    fs::current_path(d / "cwd");
    twk::Fs25Environment env = twk::detectFs25Environment();
    EXPECT_EQ(env.gameDir, "");

    const fs::path wine = home / ".wine/drive_c/Program Files (x86)/Farming Simulator 2025";
    makeInstall(wine);
    EXPECT_EQ(twk::detectFs25Environment().gameDir, wine.string());
    {
        const fs::path other = d / "prefix/drive_c/Program Files/Farming Simulator 2025";
        makeInstall(other);
        ScopedEnv prefix("WINEPREFIX", (d / "prefix").string());
        // Both prefixes hold a game now, so this shows that WINEPREFIX takes the place of ~/.wine.
        EXPECT_EQ(twk::detectFs25Environment().gameDir, other.string());
        ScopedEnv relative("WINEPREFIX", "prefix"); // relative: ignored, ~/.wine again
        EXPECT_EQ(twk::detectFs25Environment().gameDir, wine.string());
    }
    fs::current_path(old);
}

TEST_F(Fs25Discovery, SteamFoldersAndLibraryLines) {
    // The folder has not been created, so this default location is listed without a check that it
    // exists.
    EXPECT_EQ(twk::findSteamLibraries(), std::vector<fs::path>{home / ".local/share/Steam"});

    makeDirs(home / ".steam/steam");
    makeDirs(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
    const std::string lib = (d / "lib").string();
    writeVdf(home / ".steam/steam",
             "\"path\" \"" + d.str() +
                 "\\\\games\\\\lib\"\n" // doubled backslashes become single
                 "\"path\" \"" +
                 lib +
                 "\"\n"
                 "\"path\" \"" +
                 d.str() +
                 "\\lib\"\n" // the same folder written with "\"
                 "\"path\" \"" +
                 lib +
                 "\"\n" // listed twice
                 "\"path\" \"" +
                 d.str() +
                 "//lib\"\n" // and with a doubled separator,
                 "\"path\" \"" +
                 d.str() +
                 "/./lib/\"\n"                       // a "." step and a trailing one
                 "\"path\" \"D:\\\\SteamLibrary\"\n" // a Windows path names nothing here
                 "\"path\"\n"                        // no value
                 "\"contentid\" \"123\"\n");
    // Steam's own folders come first in a fixed order, then the libraries in the order listed.
    // Paths that differ only in separators or "." steps count as one, and the first spelling is
    // kept, which is why the games entry still has its backslashes.
    std::vector<fs::path> want = {home / ".steam/steam", home / ".local/share/Steam",
                                  home / ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                                  d.str() + "\\games\\lib", lib};
    EXPECT_EQ(twk::findSteamLibraries(), want);
}

TEST_F(Fs25Discovery, GiantsEditorInTheWineProgramFiles) {
    const fs::path giants = home / ".wine/drive_c/Program Files/GIANTS Software";
    writeFile(giants / "Tools/editor.exe", ""); // folder without the word is not looked into
    EXPECT_EQ(twk::detectFs25Environment().giantsEditor, "");
    writeFile(giants / "GIANTS_EDITOR_10.0.0/bin/editor.exe", "");
    // With no better match, an .exe one folder further down is accepted; once GIANTS_Editor.exe
    // exists directly in the editor folder, it is preferred.
    EXPECT_EQ(twk::detectFs25Environment().giantsEditor, (giants / "GIANTS_EDITOR_10.0.0/bin/editor.exe").string());
    writeFile(giants / "GIANTS_EDITOR_10.0.0/GIANTS_Editor.exe", "");
    EXPECT_EQ(twk::detectFs25Environment().giantsEditor, (giants / "GIANTS_EDITOR_10.0.0/GIANTS_Editor.exe").string());
}

TEST_F(Fs25Discovery, ModsPathThatIsAFileIsNotTaken) {
    writeFile(home / "Documents/My Games/FarmingSimulator2025/mods", "not a folder");
    EXPECT_EQ(twk::detectFs25Environment().modsDir, "");
}

TEST_F(Fs25Discovery, ExporterAddonDepth) {
    const fs::path base = home / ".config/blender";
    makeDirs(base / "a/b/c/d/e/io_export_i3d"); // six levels below: out of reach
    EXPECT_EQ(twk::detectFs25Environment().blenderExporter, "");
    makeDirs(base / "a/b/c/d/I3D_exporter"); // five levels below
    // Found although the name is in capitals, so the match ignores case.
    EXPECT_EQ(twk::detectFs25Environment().blenderExporter, (base / "a/b/c/d/I3D_exporter").string());
}

TEST(Fs25Helpers, FindDirsContaining) {
    twk::test::ScratchDir d;
    makeDirs(d / "r/xI3Dx/i3d_inner");
    makeDirs(d / "r/one/two/i3d");
    writeFile(d / "r/i3d.txt", "a file is never taken");
    std::vector<fs::path> list;
    twk::findDirsContaining(d / "r", "i3d", list, 0);
    // The last argument is how many levels to go below the direct children: 0 looks at those
    // alone, and 2 is needed to reach one/two/i3d.
    EXPECT_EQ(list, std::vector<fs::path>{d / "r/xI3Dx"}); // taken, not descended
    list.clear();
    twk::findDirsContaining(d / "r", "i3d", list, 1);
    EXPECT_EQ(list, std::vector<fs::path>{d / "r/xI3Dx"}); // one/two/i3d is three levels down
    list.clear();
    twk::findDirsContaining(d / "r", "i3d", list, 2);
    // Folder listings come in no fixed order, so results with more than one entry are sorted
    // before comparing.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<fs::path>{d / "r/one/two/i3d", d / "r/xI3Dx"}));
    list.clear();
    twk::findDirsContaining(d / "r", "", list, 3); // an empty word matches every folder
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<fs::path>{d / "r/one", d / "r/xI3Dx"}));
    list.clear();
    // A negative depth, a file as the starting point and a missing folder must each add nothing
    // and raise no error, so one shared list is enough.
    twk::findDirsContaining(d / "r", "i3d", list, -1);
    twk::findDirsContaining(d / "r/i3d.txt", "i3d", list, 4);
    twk::findDirsContaining(d / "missing", "i3d", list, 4);
    EXPECT_TRUE(list.empty());
}

TEST(Fs25Helpers, TrimLineAndReadTextFile) {
    struct Case {
        std::string in, out;
    };
    // At the front only spaces and tabs are removed, so a leading line break stops the trimming
    // and stays. At the end, line breaks go as well.
    const Case cases[] = {
        {"1.4.0.0\r\n", "1.4.0.0"},
        {" \t x y \t\r\n \t", "x y"},
        {"\nx", "\nx"},
        {"\r\n  a", "\r\n  a"},
        {"", ""},
        {" \t\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(twk::trimLine(c.in), c.out) << c.in;

    twk::test::ScratchDir d;
    // The explicit length of 5 keeps the zero byte and the b after it; without it the string would
    // stop at the zero. Reading must return all five bytes with the line break unchanged.
    const std::string bytes("a\r\n\0b", 5);
    writeFile(d / "f", bytes);
    EXPECT_EQ(twk::readTextFile(d / "f"), bytes);
    // A missing file gives the same result as an empty one, so a caller cannot tell them apart
    // from the text.
    EXPECT_EQ(twk::readTextFile(d / "missing"), "");
    EXPECT_TRUE(twk::isFs25InstallDir(d.path()) == false);
}

} // namespace
