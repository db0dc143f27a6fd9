/*
 * Checks the SHA-256 code against known digests, its two code paths against each other, and the
 * file version against the string version and the sha256sum tool. A file that cannot be read gives
 * an empty string, which differs from the digest of an empty file. The file tests write their
 * inputs below outDir first, and the last one needs a shell with sha256sum.
 */
#include "core/Sha256.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace twk;
using twk::test::outDir;
using twk::test::writeFile;

namespace {

// The lengths sit around the 64-byte block: padding adds one byte and an 8-byte length, so 55
// bytes still fit one block (55 + 1 + 8 = 64) and 56 need a second. Entries 0 and 8 are looked up
// by index in the file test, so new ones belong at the end.
const struct {
    std::string message;
    const char* digest;
} kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, '\0'), "02779466cdec163811d078815c633f21901413081449002f24aa3e80f0b88ef7"},
    {std::string(56, '\0'), "d4817aa5497628e7c77e6b606107042bbba3130888c5f47a375e6179be789fbb"},
    {std::string(63, '\0'), "c7723fa1e0127975e49e62e753db53924c1bd84b8ac1ac08df78d09270f3d971"},
    {std::string(64, '\0'), "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b"},
    {std::string(65, '\0'), "98ce42deef51d40269d542f5314bef2c7468d401ad5d85168bfab4c0108f75f7"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

} // namespace

TEST(Sha256, KnownDigestsInLowerCaseHex) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(sha256Hex(v.message), v.digest) << v.message.size() << " bytes";
        EXPECT_EQ(detail::sha256HexPortable(v.message), v.digest) << v.message.size() << " bytes";
    }
}

TEST(Sha256, HardwareAndPortablePathsAgreeOnEveryLength) {
    std::string msg;
    for (int n = 0; n < 300; ++n) {
        // The comparison runs before the append, so n is also the message length. As 131 is odd,
        // the appended byte takes 256 different values before it repeats.
        EXPECT_EQ(sha256Hex(msg), detail::sha256HexPortable(msg)) << n;
        msg += static_cast<char>(n * 131 + 7);
    }
}

TEST(Sha256, FilesHashTheirBytesOrGiveEmpty) {
    const std::filesystem::path dir = outDir("sha-cases");
    EXPECT_EQ(sha256FileHex((dir / "does-not-exist").string()), "");
    EXPECT_EQ(sha256FileHex(dir.string()), "");
    // A regular file whose reading fails must not be digested as if empty.
    EXPECT_EQ(sha256FileHex("/proc/self/mem"), "");

    writeFile(dir / "empty.bin", "");
    EXPECT_EQ(sha256FileHex((dir / "empty.bin").string()), kVectors[0].digest);
    writeFile(dir / "crlf.txt", "a\r\nb\r\n");
    EXPECT_EQ(sha256FileHex((dir / "crlf.txt").string()), sha256Hex("a\r\nb\r\n"));
    EXPECT_NE(sha256FileHex((dir / "crlf.txt").string()), sha256Hex("a\nb\n"));
    // Larger than one read piece.
    writeFile(dir / "million.bin", std::string(1000000, 'a'));
    writeFile(dir / "big.bin", std::string(3u << 20, 'x') + "tail");
    EXPECT_EQ(sha256FileHex((dir / "million.bin").string()), kVectors[8].digest);
    EXPECT_EQ(sha256FileHex((dir / "big.bin").string()), sha256Hex(std::string(3u << 20, 'x') + "tail"));
    // create_symlink throws if the name exists, so a link left by an earlier run has to go first.
    std::filesystem::remove(dir / "link.bin");
    std::filesystem::create_symlink(dir / "crlf.txt", dir / "link.bin");
    EXPECT_EQ(sha256FileHex((dir / "link.bin").string()), sha256Hex("a\r\nb\r\n"));
    std::filesystem::remove(dir / "big.bin");
}

TEST(Sha256, FilesPassSha256sum) {
    const std::filesystem::path dir = outDir("sha");
    std::string list;
    for (int n : {0, 55, 56, 63, 64, 65}) {
        const std::string name = "zeros_" + std::to_string(n) + ".bin";
        writeFile(dir / name, std::string(n, '\0'));
        list += sha256FileHex((dir / name).string()) + "  " + name + "\n";
    }
    writeFile(dir / "crlf.txt", "a\r\nb\r\n");
    list += sha256FileHex((dir / "crlf.txt").string()) + "  crlf.txt\n";
    writeFile(dir / "digests.txt", list);

    // The names in the list are relative, hence the cd. With --quiet matching files go
    // unmentioned, and 2>&1 adds the error text, so any output means a mismatch or a problem.
    const std::string cmd = "cd '" + dir.string() + "' && sha256sum -c --quiet digests.txt 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, "");
}
