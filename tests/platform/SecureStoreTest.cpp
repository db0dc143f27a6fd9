// Sealing secrets for this user on this machine, and the checks on the key file.

#include "platform/SecureStore.h"
#include "platform/SecureStoreInternal.h"
#include "platform/TempDir.h"

#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using twk::platform::detail::protectDataIn;
using twk::platform::detail::SecureStoreScope;
using twk::platform::detail::sessionKeyPath;
using twk::platform::detail::unprotectDataIn;

// Uses lstat so that a symlink is described itself, not the file it points to. The mask also keeps
// the set-id and sticky bits, so a stray one would show up in a comparison.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(0, ::lstat(p.c_str(), &st)) << p;
    return st.st_mode & 07777;
}

// A temporary folder with a scope of fixed identity inside it. The order of the members matters:
// scope is built from dir.path(), so dir has to come first. The data folder is only named here,
// not created, which lets a test see whether a call made it.
struct Store {
    twk::platform::TempDir dir{"twk-secure-store-"};
    SecureStoreScope scope{dir.path() / "data", static_cast<unsigned long>(::geteuid()), "machine-1"};

    std::string seal(std::string_view plain) {
        std::string blob, error;
        EXPECT_TRUE(protectDataIn(scope, plain, blob, error)) << error;
        return blob;
    }
    bool open(const SecureStoreScope& s, std::string_view blob, std::string& plain, std::string& error) const {
        return unprotectDataIn(s, blob, plain, error);
    }
};

TEST(SecureStore, SealsAndOpensWithAFreshNonceEachTime) {
    Store store;
    const std::string blob = store.seal("rt-1");
    // 5 bytes of header, 12 of nonce, 4 of ciphertext for "rt-1" and 16 of tag make 37.
    ASSERT_EQ(37u, blob.size());
    EXPECT_EQ(std::string("TWKS\x01", 5), blob.substr(0, 5));
    EXPECT_EQ(std::string::npos, blob.find("rt-1"));
    std::string plain, error;
    ASSERT_TRUE(store.open(store.scope, blob, plain, error)) << error;
    EXPECT_EQ("rt-1", plain);
    // The same text under the same key gives another blob, because the nonce differs.
    EXPECT_NE(blob, store.seal("rt-1"));

    const fs::path key = sessionKeyPath(store.scope.dataHome);
    EXPECT_EQ(store.scope.dataHome / "Tarnwick" / "keys" / "session.key", key);
    EXPECT_EQ(0700u, modeOf(key.parent_path()));
    EXPECT_EQ(0700u, modeOf(key.parent_path().parent_path()));
    EXPECT_EQ(0600u, modeOf(key));
    EXPECT_EQ(32u, fs::file_size(key));
    // The key stays: a second seal neither replaces it nor leaves a temporary file.
    const std::string keyBytes = twk::test::readFile(key);
    store.seal("again");
    EXPECT_EQ(keyBytes, twk::test::readFile(key));
    // The key must be the sole entry in its folder.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()));
}

TEST(SecureStore, AnyChangedByteOrOtherKeyUserOrMachineFails) {
    Store store;
    const std::string blob = store.seal("rt-1");
    std::string plain, error;
    // The offsets are the first and last byte of each part: 0 and 4, 5 and 16, 17 and 20, 21 and
    // 36. A part left out of the authentication would let its changed byte through.
    for (std::size_t at : {0u, 4u, 5u, 16u, 17u, 20u, 21u, 36u}) { // header, nonce, ciphertext, tag
        std::string changed = blob;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(store.open(store.scope, changed, plain, error)) << at;
        EXPECT_EQ("", plain);
    }
    // Header, nonce and tag alone take 33 bytes, so 32 is too short for even an empty text and is
    // refused by its form.
    EXPECT_FALSE(store.open(store.scope, blob.substr(0, 32), plain, error));
    EXPECT_EQ("not a protected blob", error);

    // The same blob fails here for two different reasons: first the other folder has no key, then,
    // once sealing has created one there, the key is the wrong one.
    SecureStoreScope otherHome = store.scope;
    otherHome.dataHome = store.dir.path() / "other";
    EXPECT_FALSE(store.open(otherHome, blob, plain, error));
    EXPECT_EQ("no session key: " + sessionKeyPath(otherHome.dataHome).string(), error);
    std::string otherBlob;
    ASSERT_TRUE(protectDataIn(otherHome, "x", otherBlob, error)) << error; // now it has a key of its own
    EXPECT_FALSE(store.open(otherHome, blob, plain, error));
    EXPECT_EQ("the protected data does not open for this user on this machine", error);

    // The key file is the right one in both of the next scopes; only the user id or the machine id
    // differs, so each must take part in the sealing by itself.
    SecureStoreScope otherUser = store.scope;
    otherUser.uid += 1;
    EXPECT_FALSE(store.open(otherUser, blob, plain, error));
    SecureStoreScope otherMachine = store.scope;
    otherMachine.machineId = "machine-2";
    EXPECT_FALSE(store.open(otherMachine, blob, plain, error));
    EXPECT_EQ("the protected data does not open for this user on this machine", error);
    // The original scope still opens the blob, so the refusals above came from the changes and did
    // no harm to the key.
    ASSERT_TRUE(store.open(store.scope, blob, plain, error)) << error;
}

TEST(SecureStore, OpeningWithoutAKeyOrDataFolderCreatesNothing) {
    Store store;
    std::string plain, blob, error;
    // A correct header and 45 bytes in all get past the check of the form, so the missing key is
    // what stops the call.
    EXPECT_FALSE(store.open(store.scope, std::string("TWKS\x01", 5) + std::string(40, 'a'), plain, error));
    EXPECT_EQ("no session key: " + sessionKeyPath(store.scope.dataHome).string(), error);
    EXPECT_FALSE(fs::exists(store.scope.dataHome));

    SecureStoreScope none = store.scope;
    none.dataHome.clear();
    EXPECT_FALSE(protectDataIn(none, "rt-1", blob, error));
    EXPECT_EQ("no data folder for the session key", error);
    EXPECT_EQ("", blob);
    EXPECT_FALSE(unprotectDataIn(none, std::string(40, 'a'), plain, error));
    // An empty data folder joined with the key's subfolders would give a relative path, and the
    // key would land in the working directory.
    EXPECT_FALSE(fs::exists("Tarnwick"));
    EXPECT_TRUE(fs::is_empty(store.dir.path()));
}

// Each case seals with a good key, spoils the key or its folder, then expects sealing and opening
// to fail with the same message.
TEST(SecureStore, KeyFilesThatFailTheChecksAreRefusedAndLeftAlone) {
    struct Case {
        const char* what;
        // Receives the key's path and changes the key file or the folder around it.
        std::function<void(const fs::path& key)> spoil;
        const char* text; // error prefix; the path follows
        bool folder;      // the folder is named, not the key
    };
    const Case cases[] = {
        {"a 0640 key", [](const fs::path& k) { ::chmod(k.c_str(), 0640); }, "session key file is not private: ", false},
        {"a symlinked key",
         [](const fs::path& k) {
             // The key moves one folder up with its bytes and mode unchanged, so the link in its
             // place is the only thing to object to.
             const fs::path real = k.parent_path().parent_path() / "real.key";
             fs::rename(k, real);
             fs::create_symlink(real, k);
         },
         "session key file is not private: ", false},
        {"a 31-byte key", [](const fs::path& k) { EXPECT_EQ(0, ::truncate(k.c_str(), 31)); },
         "session key file is damaged: ", false},
        {"a 0755 keys folder", [](const fs::path& k) { ::chmod(k.parent_path().c_str(), 0755); },
         "session key file is not private: ", true},
    };
    for (const Case& c : cases) {
        // A new store for each case, since the damage done by the previous one is lasting.
        Store store;
        const std::string blob = store.seal("rt-1");
        const fs::path key = sessionKeyPath(store.scope.dataHome);
        c.spoil(key);
        // Taken after the spoiling, so the comparisons below show that a refused key is neither
        // repaired nor replaced.
        const std::string bytes = twk::test::readFile(key);
        const unsigned keyMode = modeOf(key), folderMode = modeOf(key.parent_path());
        const std::string expected = c.text + (c.folder ? key.parent_path() : key).string();

        std::string plain, sealed, error;
        EXPECT_FALSE(protectDataIn(store.scope, "rt-2", sealed, error)) << c.what;
        EXPECT_EQ(expected, error) << c.what;
        EXPECT_FALSE(store.open(store.scope, blob, plain, error)) << c.what;
        EXPECT_EQ(expected, error) << c.what;
        EXPECT_EQ(bytes, twk::test::readFile(key)) << c.what;
        EXPECT_EQ(keyMode, modeOf(key)) << c.what;
        EXPECT_EQ(folderMode, modeOf(key.parent_path())) << c.what;
    }
}

} // namespace
