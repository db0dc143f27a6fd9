// Asset packages: which files of a folder go in, the archive's bytes (checked with
// Python's zipfile and zlib, unzip -t and zipinfo as outside oracles), the limits, files
// that change while they are packed, and the share checklist's counts.

#include "online/AssetPackage.h"
#include "online/AssetPackageInternal.h"

#include "core/Sha256.h"
#include "core/TextUtil.h"
#include "platform/Os.h"
#include "platform/Process.h"

#include "tests/online/PackageFixture.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

namespace fs = std::filesystem;
using twk::test::kPacked;
using twk::test::makeFixture;
using twk::test::readFile;
using twk::test::ScratchDir;
using twk::test::writeFile;
using Names = std::vector<std::string>;

// 100 * 1024 * 1024 bytes, counted over the files' own bytes and not over the zip's headers: a
// single file of exactly this size is packed, one byte more is refused.
constexpr std::uint64_t kLimit = 104857600;

struct ToolRun {
    // Stays -1 when the program could not be started, was killed by a signal or was still running
    // at the deadline, so a check against 0 fails in those cases too.
    int code = -1;
    std::string output;
};

// Runs a program (found on PATH) with an argument vector and collects its output.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args) {
    ToolRun run;
    twk::platform::SpawnOptions options;
    // A name with a slash is taken as a path as it stands. A bare name goes through PATH, and an
    // empty result is caught before the spawn.
    options.exe = program.find('/') == std::string::npos
                      ? twk::platform::searchPath(program, twk::getEnv("PATH")).string()
                      : program;
    options.args = args;
    // Names are shown as the UTF-8 they are.
    for (const std::string& entry : twk::platform::environmentEntries())
        if (!entry.starts_with("LC_") && !entry.starts_with("LANG")) options.env.push_back(entry);
    // LC_ALL outranks LANG and the other LC_ variables. The loop above has already dropped an
    // inherited LC_ALL, so the child gets one value for it and not two.
    options.env.push_back("LC_ALL=C.UTF-8");
    twk::platform::ChildProcess child;
    // The order matters: an empty path stops here and does not reach spawn. The text in output
    // then becomes the failure message of the caller's check.
    if (options.exe.empty() || child.spawn(options).failure != twk::platform::SpawnFailure::none) {
        run.output = "cannot start " + program;
        return run;
    }
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + twk::test::hangCeiling();
    // A tool that hangs ends the loop at the deadline instead of blocking the test run.
    for (bool ended = false; !ended && std::chrono::steady_clock::now() < deadline;) {
        // The result is kept until after the inner read loop, so output written just before the
        // exit is still collected in the last round.
        ended = child.waitOutputOrExit(20);
        while (std::size_t n = twk::platform::readSome(child.outputFd(), buffer, sizeof buffer))
            run.output.append(buffer, n);
    }
    const twk::platform::ExitStatus st = child.status();
    // A signal or an unknown status gives no usable exit code, so both are turned into -1 and
    // cannot pass for a clean exit with 0.
    run.code = st.known && st.signal == 0 ? st.code : -1;
    return run;
}

// The byte check of tests/tools/zip_check.py, then unzip -t.
void expectGoodArchive(const fs::path& zip, const fs::path& folder, const Names& names) {
    std::vector<std::string> args = {std::string(TWK_SOURCE_DIR) + "/tests/tools/zip_check.py", zip.string(),
                                     folder.string()};
    // The expected names follow the zip and the folder in the order given, so callers must pass
    // them in the order in which the archive should hold them.
    args.insert(args.end(), names.begin(), names.end());
    const ToolRun check = runTool(TWK_PYTHON3, args);
    // The tool's own output is the failure message, which tells a missing tool from a bad archive.
    EXPECT_EQ(0, check.code) << check.output;
    const ToolRun unzip = runTool("unzip", {"-t", zip.string()});
    EXPECT_EQ(0, unzip.code) << unzip.output;
}

struct Pack {
    bool ok = false;
    Names packed, skipped;
    // A marker: packFolderZip must leave the error text alone when it succeeds, and a test can see
    // that by finding this word still there.
    std::string error = "untouched";
};

// Both lists start with a stale entry, so a call that returns early without clearing them shows up
// as a list that is not empty.
Pack pack(const fs::path& folder, const fs::path& zip) {
    Pack p;
    p.packed = {"stale"};
    p.skipped = {"stale"};
    p.ok = twk::packFolderZip(folder, zip, p.packed, p.skipped, p.error);
    return p;
}

// Takes its own copy, so the caller's list keeps its order. Used on both sides of a comparison
// where the order of the names is not being tested; duplicates still count.
Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

// No temporary file of a zip left in `folder`.
void expectNoTempFiles(const fs::path& folder) {
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.starts_with(".") && name.ends_with(".tmp")) << e.path();
    }
}

// Nothing at `zip`, and nothing left behind beside it.
void expectNoZip(const fs::path& zip) {
    // symlink_status looks at the name itself. A plain exists would follow a link and report a
    // dangling one as nothing there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(zip))) << zip;
    expectNoTempFiles(zip.parent_path());
}

// The file has to exist before resize_file can grow it, and the added bytes read as zeros. This
// gives files of 100 MB without writing that much data.
void makeSparse(const fs::path& path, std::uint64_t size) {
    writeFile(path, "");
    fs::resize_file(path, size);
}

TEST(PackFolderZip, FixtureFolderGivesTheFilesInNameOrderByteForByte) {
    ScratchDir dir;
    const fs::path f = dir / "F";
    makeFixture(f);
    const fs::path zip = dir / "out.zip";
    const Pack p = pack(f, zip);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ("untouched", p.error);
    // Compared unsorted on purpose: the order of the packed names is part of what is tested. The
    // skipped names below are sorted first, so their order is left open.
    EXPECT_EQ(kPacked, p.packed);
    EXPECT_EQ(sorted({"notes", "archive.zip", "tool.exe"}), sorted(p.skipped));
    expectGoodArchive(zip, f, kPacked);

    // A second reader beside unzip, so the archive does not pass merely because one tool is
    // lenient.
    const ToolRun tested = runTool(TWK_PYTHON3, {"-m", "zipfile", "-t", zip.string()});
    EXPECT_EQ(0, tested.code) << tested.output;
    // zipinfo: every entry stored, dated 1 January 2000 00:00. (Its names are no oracle:
    // Info-ZIP reads names of an archive made on "fat" as code page 437.)
    const ToolRun listing = runTool("zipinfo", {zip.string()});
    EXPECT_EQ(0, listing.code) << listing.output;
    EXPECT_NE(std::string::npos, listing.output.find("number of entries: 8")) << listing.output;
    std::size_t dated = 0;
    // The search moves on by one character after a hit, so the same line is not found twice. In
    // zipinfo's columns "b-" is a binary, unencrypted entry without an extra field, and "stor" is
    // stored without compression. Eight hits for eight entries mean that no entry differs.
    for (std::size_t at = 0; (at = listing.output.find(" b- stor 00-Jan-01 00:00 ", at)) != std::string::npos; ++at)
        ++dated;
    EXPECT_EQ(8u, dated) << listing.output;
    // The empty file: size 0 and CRC 0, read back through zipfile.
    const ToolRun empty =
        runTool(TWK_PYTHON3, {"-c",
                              "import sys, zipfile; i = zipfile.ZipFile(sys.argv[1]).getinfo('empty.txt');"
                              "print(i.file_size, i.CRC)",
                              zip.string()});
    // Python's print puts a space between the two values and a line break after them. If the tool
    // fails, its output differs and so does the comparison.
    EXPECT_EQ("0 0\n", empty.output);
}

TEST(PackFolderZip, SameFilesGiveTheSameBytesWhateverTheirTimesOrOrderOnDisk) {
    ScratchDir dir;
    makeFixture(dir / "F");
    ASSERT_TRUE(pack(dir / "F", dir / "first.zip").ok);
    // The digest stands for the whole archive: equal digests below mean equal bytes, including
    // headers, times and entry order.
    const std::string first = twk::sha256FileHex((dir / "first.zip").string());

    // Fifty hours move both the date and the time of day, so either one leaking into the headers
    // would change the digest.
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(50);
    // Links are passed over because last_write_time follows them and would change the target
    // instead.
    for (const auto& e : fs::recursive_directory_iterator(dir / "F"))
        if (!e.is_symlink()) fs::last_write_time(e.path(), later);
    ASSERT_TRUE(pack(dir / "F", dir / "touched.zip").ok);
    EXPECT_EQ(first, twk::sha256FileHex((dir / "touched.zip").string()));

    // The same content under another folder name and made in another order. An equal digest also
    // shows that the folder's own name does not get into the archive.
    makeFixture(dir / "G", /*reverse=*/true);
    ASSERT_TRUE(pack(dir / "G", dir / "copy.zip").ok);
    EXPECT_EQ(first, twk::sha256FileHex((dir / "copy.zip").string()));
}

TEST(PackFolderZip, LimitsOfSizeTotalAndCount) {
    ScratchDir dir;
    {
        // Exactly the limit alone is packed (a sparse file: zeros read, none stored on disk).
        makeSparse(dir / "limit/big.png", kLimit);
        const Pack p = pack(dir / "limit", dir / "limit.zip");
        ASSERT_TRUE(p.ok) << p.error;
        // A stored entry costs a 30-byte local header and a 46-byte central record, each followed
        // by the 7 letters of "big.png", and the archive ends with a 22-byte record. That is 112
        // bytes on top of the data, 104857712 in all.
        EXPECT_EQ(30 + 7 + kLimit + 46 + 7 + 22, fs::file_size(dir / "limit.zip"));
        // The zip holds the full 100 MB, so it is removed before the next cases run.
        fs::remove(dir / "limit.zip");
    }
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::uint64_t>> files;
        const char* error;
    };
    const char* const total = "the files add up to more than 100 MB (they are stored without compression); remove some "
                              "or lower the texture size";
    // The first case is one byte over for a single file. In the second, each file is 62914560
    // bytes and fits alone, but together they make 125829120, so only the sum can refuse them.
    for (const Case& c : {Case{"one-over", {{"big.png", kLimit + 1}}, "big.png is larger than the upload limit"},
                          Case{"two-60", {{"a.png", 60u << 20}, {"b.png", 60u << 20}}, total}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder named after it, so files of one case do not count in the other.
        for (const auto& [name, size] : c.files) makeSparse(dir / c.name / name, size);
        const fs::path zip = dir / (std::string(c.name) + ".zip");
        const Pack p = pack(dir / c.name, zip);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(c.error, p.error);
        // Refused for size before any file went in, so even the stale entry is gone.
        EXPECT_TRUE(p.packed.empty());
        expectNoZip(zip);
    }

    // Exactly the allowed number of files, one byte each, so the size limits play no part.
    for (int i = 0; i < 1900; ++i) writeFile(dir / "many" / ("f" + std::to_string(i) + ".txt"), "x");
    Pack p = pack(dir / "many", dir / "many.zip");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(1900u, p.packed.size());
    // Removed so that the check for no zip after the refused call cannot trip over this archive.
    fs::remove(dir / "many.zip");
    // The 1901st file, the first one past the limit.
    writeFile(dir / "many/one-more.txt", "x");
    p = pack(dir / "many", dir / "many.zip");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ("too many files (limit 1900)", p.error);
    expectNoZip(dir / "many.zip");
}

TEST(PackFolderZip, FolderAndZipPathErrors) {
    ScratchDir dir;
    // Both files have a shareable extension. One is hidden by its own name, the other by the
    // folder it lies in.
    writeFile(dir / "hidden/.a.png", "a");
    writeFile(dir / "hidden/.cache/b.png", "b");
    writeFile(dir / "plain.txt", "p");
    writeFile(dir / "ok/a.png", "a");

    Pack p = pack(dir / "hidden", dir / "h.zip");
    EXPECT_EQ("no model, image or document files found in that folder", p.error);
    EXPECT_TRUE(p.packed.empty());
    // Hidden files are passed over silently: they are not reported as skipped either.
    EXPECT_TRUE(p.skipped.empty());
    expectNoZip(dir / "h.zip");

    p = pack(dir / "plain.txt", dir / "p.zip");
    EXPECT_EQ("not a folder: " + (dir / "plain.txt").string(), p.error);
    // The lists are cleared even when the folder itself is refused.
    EXPECT_TRUE(p.skipped.empty());
    p = pack(dir / "missing", dir / "m.zip");
    EXPECT_EQ("not a folder: " + (dir / "missing").string(), p.error);
    expectNoZip(dir / "p.zip");

    p = pack(dir / "ok", dir / "no-such-folder/out.zip");
    EXPECT_FALSE(p.ok);
    // The parent folder of the zip is not created on the caller's behalf.
    EXPECT_EQ("cannot create " + (dir / "no-such-folder/out.zip").string(), p.error);
    // A device is never replaced by the renamed zip.
    p = pack(dir / "ok", "/dev/full");
    EXPECT_EQ("cannot create /dev/full", p.error);
}

TEST(PackFolderZip, AFullDiskFailsAndLeavesTheOldZip) {
    ScratchDir dir;
    // Files are stored without compression, so 200000 bytes of content make a zip well past the
    // 65536 allowed below.
    writeFile(dir / "F/COPYING", std::string(200000, 'c'));
    writeFile(dir / "out.zip", "old zip");
    // Writes past 64 KiB fail as on a full disk (EFBIG).
    const bool reported = twk::test::inChildWithFileSizeLimit(65536, [&] {
        // The result comes back as a single bool because a failed EXPECT inside a child process
        // would not reach the parent's test result.
        const Pack p = pack(dir / "F", dir / "out.zip");
        return !p.ok && p.error == "writing the zip failed (disk full?)";
    });
    EXPECT_TRUE(reported);
    // The earlier zip survives because its name is given to the new archive only after the writing
    // has succeeded.
    EXPECT_EQ("old zip", readFile(dir / "out.zip"));
    expectNoTempFiles(dir.path());
}

TEST(PackFolderZip, AFileThatChangesWhilePackingFailsTheWholeZip) {
    using twk::detail::PackStep;
    // Together the cases cover a change before the file is read at all and one between its
    // checksum and its copying, each with a larger and a smaller size. The last case keeps the
    // size and changes the bytes, so comparing sizes would not notice it.
    struct Case {
        const char* name;
        PackStep step;
        std::string newBytes; // a.png's bytes at that step
    };
    const std::string original = twk::test::fixturePng();
    for (const Case& c :
         {Case{"grown after the listing", PackStep::listed, original + "more"},
          Case{"shrunk after the listing", PackStep::listed, original.substr(0, 100)},
          Case{"grown after its checksum", PackStep::checksummed, original + "m"},
          Case{"shrunk after its checksum", PackStep::checksummed, original.substr(1)},
          Case{"rewritten after its checksum", PackStep::checksummed, std::string(original.size(), 'q')}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        makeFixture(dir / "F");
        // At the listing the write happens whatever name is passed. At the checksum step it must
        // wait for a.png: writing at an earlier file's step would change a.png before its own
        // checksum and test something else.
        twk::detail::ScopedPackHook hook([&](PackStep step, const std::string& name) {
            if (step == c.step && (step == PackStep::listed || name == "a.png")) writeFile(dir / "F/a.png", c.newBytes);
        });
        const Pack p = pack(dir / "F", dir / "out.zip");
        EXPECT_FALSE(p.ok);
        EXPECT_EQ("a.png changed while packing", p.error);
        // a.png is sixth in the packing order. A failure in the middle keeps the names already
        // done, unlike a refusal up front, which leaves the list empty.
        EXPECT_EQ(Names(kPacked.begin(), kPacked.begin() + 5), p.packed); // those before a.png
        expectNoZip(dir / "out.zip");
    }
}

TEST(PackFolderZip, AFileSwappedAfterTheListingIsNotPacked) {
    using twk::detail::PackStep;
    // Each swap keeps the listed size, so only the file's identity gives it away.
    struct Case {
        const char* name;
        const char* changed; // the zip name in the error
        // Runs once the files are listed; f is the folder being packed and outside lies beside it,
        // not in it.
        std::function<void(const fs::path& f, const fs::path& outside)> swap;
    };
    const std::string png = twk::test::fixturePng();
    const Case cases[] = {
        {"a file for a link to a secret", "a.png",
         [](const fs::path& f, const fs::path& outside) {
             // The link's target has as many bytes as a.png had, so looking up the size through
             // the link gives the listed value.
             fs::remove(f / "a.png");
             fs::create_symlink(outside / "secret.txt", f / "a.png");
         }},
        {"a file for another file", "a.png",
         [](const fs::path& f, const fs::path& outside) {
             // The copy is made after the listing, so a.png.new is not itself a listed file. The
             // rename then puts a different file under the old name.
             fs::copy_file(outside / "secret.txt", f / "a.png.new");
             fs::rename(f / "a.png.new", f / "a.png");
         }},
        {"a folder on the way for a link", "models/Barn.obj",
         [](const fs::path& f, const fs::path& outside) {
             // The size is read while the real models folder is still in place; after the next
             // step that path no longer exists.
             writeFile(outside / "models/Barn.obj", std::string(fs::file_size(f / "models/Barn.obj"), 'S'));
             fs::rename(f / "models", outside / "old-models");
             // Barn.obj at the end of the path is an ordinary file here and only the folder above
             // it is a link, so checking the last name alone would miss the swap.
             fs::create_directory_symlink(outside / "models", f / "models");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        makeFixture(dir / "F");
        const fs::path outside = dir / "outside";
        writeFile(outside / "secret.txt", std::string(png.size(), 'S')); // the size of a.png
        // An earlier archive at the target shows that the refusal leaves it as it was.
        writeFile(dir / "out.zip", "earlier zip");
        twk::detail::ScopedPackHook hook([&](PackStep step, const std::string&) {
            if (step == PackStep::listed) c.swap(dir / "F", outside);
        });
        const Pack p = pack(dir / "F", dir / "out.zip");
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(std::string(c.changed) + " changed while packing", p.error);
        EXPECT_EQ("earlier zip", readFile(dir / "out.zip"));
        expectNoTempFiles(dir.path());
    }
}

TEST(PackFolderZip, AZipPathThatIsAPackedFileIsRefusedBeforeAnythingIsWritten) {
    ScratchDir dir;
    makeFixture(dir / "F");
    const std::string before = twk::sha256FileHex((dir / "F/Barn.mtl").string());
    // Another name for the same file, outside the folder. Comparing path strings would not match
    // it to Barn.mtl; the file's identity has to be compared.
    fs::create_hard_link(dir / "F/Barn.mtl", dir / "hard.mtl");
    for (const fs::path& zip : {dir / "F/Barn.mtl", dir / "hard.mtl"}) {
        SCOPED_TRACE(zip.string());
        const Pack p = pack(dir / "F", zip);
        EXPECT_FALSE(p.ok);
        // The message gives the packed entry's name, also when the zip path was hard.mtl.
        EXPECT_EQ("zip file would overwrite a packed file: Barn.mtl", p.error);
        EXPECT_TRUE(p.packed.empty());
        // Checked through the zip path itself: a zip renamed onto hard.mtl would cut the link and
        // leave the file in the folder unchanged.
        EXPECT_EQ(before, twk::sha256FileHex(zip.string()));
    }
    EXPECT_EQ(before, twk::sha256FileHex((dir / "F/Barn.mtl").string()));
}

TEST(PackFolderZip, NamesWithABackslashOrNotUtf8AreSkipped) {
    ScratchDir dir;
    writeFile(dir / "F/a.png", "a");
    // The C++ escape stands for one backslash. On Linux it is an ordinary character of a file
    // name, while some zip readers take it for a folder separator.
    writeFile(dir / "F/odd\\name.png", "b");
    // The byte 0xff cannot occur in UTF-8. The escape ends at the dot, which is not a hex digit.
    writeFile(dir / "F/bad\xff.png", "c");
    const Pack p = pack(dir / "F", dir / "out.zip");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(Names{"a.png"}, p.packed);
    // The byte that is not UTF-8 is reported as U+FFFD, whose UTF-8 form is ef bf bd, so the list
    // can be shown as text.
    EXPECT_EQ(sorted({"odd\\name.png", "bad\xef\xbf\xbd.png"}), sorted(p.skipped));
    expectGoodArchive(dir / "out.zip", dir / "F", {"a.png"});
}

TEST(ShareFolder, ShareableNamesAndHiddenParts) {
    // Upper and lower case do not matter. A bare README, LICENCE or COPYING passes without an
    // extension, and "readme." counts as bare too. With an extension, that alone decides:
    // "readme.doc" fails although "README" passes. "licenses" shows that a longer word is not
    // accepted.
    struct Case {
        const char* name;
        bool shareable;
    };
    for (const Case& c : {Case{"Barn.OBJ", true},
                          {"tex.TGA", true},
                          {"x.i3d", true},
                          {"Barn.Mtl", true},
                          {"data.bin", true},
                          {"guide.pdf", true},
                          {"README", true},
                          {"readme.", true},
                          {"Licence", true},
                          {"COPYING", true},
                          {"LICENSE.txt", true},
                          {"notes", false},
                          {"readme.doc", false},
                          {"archive.zip", false},
                          {"tool.exe", false},
                          {"licenses", false}}) {
        EXPECT_EQ(c.shareable, twk::isShareableFile(c.name)) << c.name;
    }
    EXPECT_TRUE(twk::hasHiddenPart(".git/x.png"));
    EXPECT_TRUE(twk::hasHiddenPart("sub/.cache/y.png"));
    EXPECT_TRUE(twk::hasHiddenPart(".hidden.png"));
    // A dot inside a part does not hide it; the part has to begin with one.
    EXPECT_FALSE(twk::hasHiddenPart("sub/a.b/c.png"));
}

TEST(ShareFolder, SummaryCountsWhatWouldBePacked) {
    ScratchDir dir;
    const fs::path f = dir / "F";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Barn.obj", "o\n"},   {"x.fbx", "fbx!"},      {"y.i3d", "<i3D/>"}, {"Barn_Preview.JPG", "jpeg"},
        {"wood.bmp", "BMbmp"}, {"LICENSE.txt", "CC0"}, {"notes", "no"},     {".h.png", "hidden"}};
    std::int64_t total = 0;
    for (const auto& [name, bytes] : files) {
        writeFile(f / name, bytes);
        // Adds up what the summary should report: 2 + 4 + 6 + 4 + 5 + 3 = 24 bytes. The file
        // without a known type and the hidden one are left out.
        if (name != "notes" && name != ".h.png") total += static_cast<std::int64_t>(bytes.size());
    }
    const twk::ShareFolderSummary s = twk::summarizeShareFolder(f);
    EXPECT_EQ(3, s.models);
    EXPECT_EQ(2, s.images);
    // Three models, two images and the licence text, which counts as a file but as neither of the
    // others.
    EXPECT_EQ(6, s.files);
    EXPECT_TRUE(s.hasPreview);
    EXPECT_TRUE(s.hasLicence);
    EXPECT_EQ(total, s.totalBytes);

    struct Case {
        const char* file;
        bool preview, licence;
    };
    // A lone bmp is no preview unless its name says so, while a png is one under an unrelated
    // name. The licence is found by the start of the name, in either spelling.
    for (const Case& c : {Case{"wood.bmp", false, false},
                          {"preview.bmp", true, false},
                          {"Stone.PNG", true, false},
                          {"license_cc0.pdf", false, true},
                          {"licence", false, true}}) {
        // A new folder for each case, so a flag cannot come from an earlier file.
        ScratchDir one;
        writeFile(one / c.file, "x");
        const twk::ShareFolderSummary r = twk::summarizeShareFolder(one.path());
        EXPECT_EQ(c.preview, r.hasPreview) << c.file;
        EXPECT_EQ(c.licence, r.hasLicence) << c.file;
        EXPECT_EQ(1, r.files) << c.file;
    }
    // A missing folder gives an empty summary and no exception.
    const twk::ShareFolderSummary none = twk::summarizeShareFolder(dir / "missing");
    EXPECT_EQ(0, none.files);
    EXPECT_EQ(0, none.models);
    EXPECT_EQ(0, none.totalBytes);
    EXPECT_FALSE(none.hasPreview || none.hasLicence);
}

} // namespace
