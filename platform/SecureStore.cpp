/*
 * Seals data into self-contained blobs with AES-256-GCM and opens them again, under a cipher key
 * that is derived anew for each call and wiped afterwards. The entry points first build a scope
 * (data folder, uid, machine id, keyring or not); a 32-byte session key is then fetched from the
 * keyring or a private file, and HKDF turns it into the cipher key. Sealing may create a missing
 * session key, while opening does not. Keyring work is serialised by one mutex shared by the whole
 * process.
 */
#include "platform/SecureStore.h"

#include "platform/FileRead.h"
#include "platform/KnownFolders.h"
#include "platform/Os.h"
#include "platform/Random.h"
#include "platform/SecureStoreInternal.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <libsecret/secret.h>
#include <pwd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace twk::platform {
namespace {

// Serves both as the length of the stored session key and as that of the AES-256 key derived from
// it (32 * 8 = 256 bits).
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// 1 GiB is 1073741824, below the largest 32-bit int (2147483647), so the casts to int for the EVP
// calls lose nothing.
constexpr std::size_t kMaxPlainBytes = std::size_t{1} << 30;
// The length is given explicitly. The header is also fed to GCM as additional data, so a blob
// whose header was altered fails the tag check.
constexpr std::string_view kHeader{"TWKS\x01", 5};
// Salt of the key derivation: a constant of the build, the same for sealing and opening.
constexpr std::string_view kSalt = "Tarnwick-session-entropy-1";
// Pins the length: another salt derives another cipher key, and blobs sealed before would no
// longer open.
static_assert(kSalt.size() == 26);
// 5 + 12 + 16 = 33 bytes are added to each plaintext; the constant that sizes and splits blobs has
// to agree.
static_assert(kHeader.size() + kNonceBytes + kTagBytes == kProtectedOverhead);

// Bytes that are wiped when they go out of scope.
template <std::size_t N>
struct SecretBytes {
    std::array<unsigned char, N> bytes{};
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // A plain memset just before the end of an object's life may be optimised away;
    // OPENSSL_cleanse is not.
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
};
using Key = SecretBytes<kKeyBytes>;

// These deleters let unique_ptr free the OpenSSL objects on each early return.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

std::string notPrivate(const std::filesystem::path& p) { return "session key file is not private: " + p.string(); }

// The mask 077 covers the group and other bits: 0600 and 0700 pass, while 0640 leaves 040 and
// fails. The owner must be the effective user, so a file of another user is refused even with mode
// 0600.
bool isPrivateTo(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

// Makes a new key under a private temporary name and links it to `keyPath`. A key that
// another process linked there first wins: link(2) never replaces.
bool makeKey(const std::filesystem::path& keys, const std::filesystem::path& keyPath, std::string& error) {
    // Written with one write(2): a short write of 32 bytes to a regular file only comes
    // with a failure (a full disk), and any failure leaves no key behind.
    Key key;
    // Eight random bytes become 16 hex digits, so processes making a key at the same moment work
    // on different temporary files.
    unsigned char suffix[8];
    if (!randomBytes(key.data(), kKeyBytes) || !randomBytes(suffix, sizeof suffix)) {
        error = "could not draw random bytes";
        return false;
    }
    static const char* const kHex = "0123456789abcdef";
    std::string name = ".session.key.";
    for (unsigned char b : suffix) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    const std::filesystem::path temp = keys / name;
    // O_EXCL makes the open fail if the name exists, so the key is written only to a file created
    // here.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const auto fail = [&](int err) {
        error = "cannot make the session key " + keyPath.string() + ": " + std::strerror(err);
        return false;
    };
    if (!fd) return fail(errno);
    // fchmod sets exactly 0600 whatever the umask took away at creation. The fsync comes before
    // the link below, so the final name does not appear before the key's bytes have been flushed.
    bool ok = ::fchmod(fd.get(), 0600) == 0 &&
              ::write(fd.get(), key.data(), kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && ::fsync(fd.get()) == 0;
    // Saved now because the close and unlink below can overwrite errno.
    int err = errno;
    // Some file systems report a failed write only at close, so its result counts too; an earlier
    // error keeps precedence.
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // EEXIST counts as success: the key made here is dropped, and readKeyFile then opens keyPath
    // and reads the one that won.
    if (ok && ::link(temp.c_str(), keyPath.c_str()) != 0 && errno != EEXIST) {
        ok = false;
        err = errno;
    }
    ::unlink(temp.c_str());
    if (!ok) return fail(err);
    // Flushing the folder makes the new name itself last through a power loss. It is best effort:
    // the key is already usable, so a failure here is ignored.
    UniqueFd dir(::open(keys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
}

// Reads the key file of `scope`, making it first when `create` is set and it is missing.
bool readKeyFile(const detail::SecureStoreScope& scope, bool create, Key& key, std::string& error) {
    if (scope.dataHome.empty()) {
        error = "no data folder for the session key";
        return false;
    }
    const std::filesystem::path keyPath = detail::sessionKeyPath(scope.dataHome);
    const std::filesystem::path keys = keyPath.parent_path();
    // lstat rather than stat: a symbolic link in place of the folder is seen as a link and fails
    // the S_ISDIR test below.
    struct stat st;
    if (::lstat(keys.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            error = errno == ENOENT ? "no session key: " + keyPath.string()
                                    : "cannot open the session key " + keyPath.string() + ": " + std::strerror(errno);
            return false;
        }
        if (!makePrivateFolders(keys, error)) return false;
        // The first lstat failed and left nothing usable in `st`, so the new folder is examined
        // before the checks below, which apply to it as well.
        if (::lstat(keys.c_str(), &st) != 0) {
            error = "cannot open the session key " + keyPath.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || !isPrivateTo(st)) {
        error = notPrivate(keys);
        return false;
    }

    // Two rounds at most: the first finds no file and makes the key, the second opens it. If the
    // file is gone again by then, the loop ends with `fd` empty and the call fails instead of
    // trying for ever.
    UniqueFd fd;
    for (int attempt = 0; attempt < 2 && !fd; ++attempt) {
        // O_NONBLOCK: a FIFO in its place must not hang the open; it fails the checks below.
        fd.reset(::open(keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd) break;
        // With O_NOFOLLOW, a symbolic link as the last path component gives ELOOP; it is refused
        // like a file with the wrong owner or mode.
        if (errno == ELOOP) {
            error = notPrivate(keyPath);
            return false;
        }
        if (errno != ENOENT) {
            error = "cannot open the session key " + keyPath.string() + ": " + std::strerror(errno);
            return false;
        }
        if (!create) {
            error = "no session key: " + keyPath.string();
            return false;
        }
        if (attempt == 0 && !makeKey(keys, keyPath, error)) return false;
    }
    if (!fd) {
        error = "no session key: " + keyPath.string();
        return false;
    }
    // Checked on the open descriptor, not on the path, so the file that passes is the very file
    // that is read, even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !isPrivateTo(st)) {
        error = notPrivate(keyPath);
        return false;
    }
    std::size_t got = 0;
    // The size must be exact: a file of 31 or 33 bytes is not read at all, `got` stays 0 and the
    // key is reported as damaged.
    if (st.st_size == static_cast<off_t>(kKeyBytes)) {
        while (got < kKeyBytes) {
            const ssize_t n = ::pread(fd.get(), key.data() + got, kKeyBytes - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    if (got != kKeyBytes) {
        error = "session key file is damaged: " + keyPath.string();
        return false;
    }
    return true;
}

// ---- The keyring --------------------------------------------------------------

constexpr const char* kKeyringApplication = "Tarnwick";
constexpr const char* kKeyringLabel = "Tarnwick session key";

// One item per user: attributes "application" and "user". Matched on the attributes
// alone, whatever schema name stored it.
const SecretSchema* keyringSchema() {
    // Built once, on first use. The zeroing matters: libsecret stops at the first attribute
    // without a name, which is the entry after "user".
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "Tarnwick.SessionKey";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Keyring calls and the move of a key file into the keyring, one at a time.
std::mutex& keyringMutex() {
    // Not recursive: readKeyringKey holds it while it calls the lookup, store and key file
    // functions, so none of those may lock it. secretServiceAnswers takes it too, but has released
    // it before a key is read.
    static std::mutex m;
    return m;
}

// Takes ownership of `error` and frees it, so the caller must not use the pointer again. Null
// gives "no answer".
std::string takeError(GError* error) {
    std::string text = error && error->message ? error->message : "no answer";
    if (error) g_error_free(error);
    return text;
}

// The session bus connection that libsecret uses (GLib's shared one), held for the
// calls of one key lookup. It must not end the program when the bus goes away.
class SessionBus {
public:
    // g_bus_get_sync returns a reference that the destructor gives back. On failure bus_ stays
    // null and error_ holds the reason, so callers test get() first.
    SessionBus() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus_)
            g_dbus_connection_set_exit_on_close(bus_, FALSE);
        else
            error_ = takeError(error);
    }
    ~SessionBus() {
        if (bus_) g_object_unref(bus_);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    GDBusConnection* get() const { return bus_; }
    const std::string& error() const { return error_; }

private:
    GDBusConnection* bus_ = nullptr;
    std::string error_;
};

// `missing` and `failed` must stay apart: only `missing` lets a new key be stored. Taking a failed
// lookup for a missing item could replace a good key, and data sealed with it would no longer
// open.
enum class Lookup { found, missing, failed };

Lookup lookUpKeyringKey(const std::string& user, Key& key, std::string& error) {
    GError* failure = nullptr;
    // A null result without an error means that no item matches, hence the order of the two tests
    // below.
    SecretValue* value =
        secret_password_lookup_binary_sync(keyringSchema(), nullptr, &failure, "application", kKeyringApplication,
                                           "user", user.c_str(), static_cast<const char*>(nullptr));
    if (failure) {
        error = "the keyring did not answer: " + takeError(failure);
        return Lookup::failed;
    }
    if (!value) return Lookup::missing;
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    // `bytes` belongs to `value`, so the key is copied out before the unref. An item of another
    // length counts as failed, not missing, and so is not replaced by a new key.
    const bool whole = bytes && size == kKeyBytes;
    if (whole) std::memcpy(key.data(), bytes, kKeyBytes);
    secret_value_unref(value);
    if (!whole) {
        error = "the session key in the keyring is damaged";
        return Lookup::failed;
    }
    return Lookup::found;
}

// Stores `key` as the user's item, in place of one that is there.
bool storeKeyringKey(const std::string& user, Key& key, std::string& error) {
    // libsecret copies the bytes into the value, so `key` stays the caller's to use and wipe.
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(key.data()), kKeyBytes, "application/octet-stream");
    GError* failure = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        keyringSchema(), SECRET_COLLECTION_DEFAULT, kKeyringLabel, value, nullptr, &failure, "application",
        kKeyringApplication, "user", user.c_str(), static_cast<const char*>(nullptr));
    secret_value_unref(value);
    if (!stored) {
        error = "cannot store the session key in the keyring: " + takeError(failure);
        return false;
    }
    return true;
}

// The key of `scope` from the keyring. A key file that is there was made by a run
// without the keyring after the item (if any), so session.dat was sealed with it: it
// moves into the keyring, replacing the item, and is removed once stored. A keyring
// that refuses it leaves the file in use. Without a key anywhere, `create` stores a
// new one; no key file is ever written.
bool readKeyringKey(const detail::SecureStoreScope& scope, bool create, Key& key, std::string& error) {
    // Locked before the bus is opened; locals go in reverse order, so the connection is given back
    // while the lock is still held.
    std::lock_guard<std::mutex> lock(keyringMutex());
    const SessionBus bus;
    if (!bus.get()) {
        error = "the keyring did not answer: " + bus.error();
        return false;
    }
    const std::filesystem::path keyPath = detail::sessionKeyPath(scope.dataHome);
    struct stat st;
    if (!keyPath.empty() && ::lstat(keyPath.c_str(), &st) == 0) {
        // `create` is false on purpose: if the file vanishes after the lstat, this fails instead
        // of making a key file in keyring mode.
        if (!readKeyFile(scope, false, key, error)) return false;
        std::string storeError;
        // The file is removed only after the keyring took the key. A run that stops in between
        // leaves both, and the next one repeats the move with the same key. The outcome does not
        // change the result, because the key has already been read.
        if (storeKeyringKey(scope.user, key, storeError) && ::unlink(keyPath.c_str()) == 0) {
            UniqueFd dir(::open(keyPath.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir) ::fsync(dir.get());
        }
        return true;
    }
    switch (lookUpKeyringKey(scope.user, key, error)) {
    case Lookup::found: return true;
    case Lookup::failed: return false;
    case Lookup::missing: break;
    }
    if (!create) {
        error = "no session key in the keyring";
        return false;
    }
    if (!randomBytes(key.data(), kKeyBytes)) {
        error = "could not draw random bytes";
        return false;
    }
    // If the new key cannot be stored, the call fails, so nothing is sealed with a key that would
    // be lost.
    return storeKeyringKey(scope.user, key, error);
}

// A keyring that fails is not replaced by the key file here: a second key made in the file could
// not open what the first one sealed.
bool readKey(const detail::SecureStoreScope& scope, bool create, Key& key, std::string& error) {
    return scope.keyring ? readKeyringKey(scope, create, key, error) : readKeyFile(scope, create, key, error);
}

// The cipher key: HKDF-SHA256 of the session key's bytes, bound to the user and the machine.
bool deriveKey(const detail::SecureStoreScope& scope, Key& fileKey, Key& out) {
    // The zero bytes keep the fields apart: without them uid 1 with id "23" and uid 12 with id "3"
    // would both give "123". Changing this layout changes the derived key and shuts out existing
    // blobs.
    std::string info = "Tarnwick session";
    info += '\0';
    info += std::to_string(scope.uid);
    info += '\0';
    info += scope.machineId;
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return false;
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return false;
    // A writable array, because the OSSL_PARAM constructor takes a non-const char*; length 0 makes
    // it use strlen.
    char digest[] = "SHA256";
    // The entries only point at their data, so `info`, `digest` and `fileKey` must live until
    // EVP_KDF_derive returns. The end entry stops the list.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, fileKey.data(), kKeyBytes),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt.data()), kSalt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(ctx.get(), out.data(), kKeyBytes, params) == 1;
}

// The session key lives only in `fileKey` and is wiped on each return; callers get the derived key
// alone. `create` also tells sealing from opening, which chooses the error text.
bool cipherKey(const detail::SecureStoreScope& scope, bool create, Key& out, std::string& error) {
    Key fileKey;
    if (!readKey(scope, create, fileKey, error)) return false;
    if (!deriveKey(scope, fileKey, out)) {
        error = create ? "encryption failed" : "the protected data does not open for this user on this machine";
        return false;
    }
    return true;
}

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

} // namespace

namespace detail {

// An empty data folder gives an empty path, not a relative one that would land in the current
// working folder.
std::filesystem::path sessionKeyPath(const std::filesystem::path& dataHome) {
    if (dataHome.empty()) return {};
    return dataHome / "Tarnwick" / "keys" / "session.key";
}

std::string machineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string text, error;
        if (!readRegularFile(path, 4096, text, error)) continue;
        // Keeps the first line: "abc\n" has size 4 and its newline at 3, so three characters
        // remain. Without a newline, find gives npos and the minimum is the whole size. An empty
        // first line moves on to the next path.
        text.resize(std::min(text.size(), text.find('\n')));
        if (!text.empty()) return text;
    }
    return {};
}

// The environment's address wins. Otherwise a runtime folder of /run/user/1000 gives
// "unix:path=/run/user/1000/bus", provided that a socket is there; a relative folder is ignored.
// Empty means no bus was found.
std::string sessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    const std::string socketPath = std::string(runtime) + "/bus";
    struct stat st;
    if (::lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return "unix:path=" + socketPath;
}

bool secretServiceAnswers() {
    // Without a bus address GLib would try to start a bus of its own: never from here.
    if (sessionBusAddress().empty()) return false;
    std::lock_guard<std::mutex> lock(keyringMutex());
    const SessionBus bus;
    if (!bus.get()) return false;
    // Asked without starting anything: a keyring that D-Bus would launch on demand
    // would only prompt for a password on a machine where nobody answers.
    GError* failure = nullptr;
    // The call consumes the floating variant from g_variant_new, so only the reply needs an unref.
    // The wait is limited to 10000 ms.
    GVariant* reply =
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
    if (!reply) {
        // Called only to free the error; the text is dropped because any failure simply means no
        // keyring.
        takeError(failure);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

// The name is the "user" attribute that finds the item, so a different result would miss the
// stored key. The uid in digits stands in when the account has no usable entry, or one too large
// for the buffer.
std::string keyringUser() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        return found->pw_name;
    return std::to_string(uid);
}

// The keyring is probed anew for each scope, so one call may use it and the next the key file.
// `user` is filled only for the keyring; the file needs no name.
SecureStoreScope currentSecureStoreScope() {
    SecureStoreScope scope{dataHomeDir(), static_cast<unsigned long>(::geteuid()), machineId()};
    scope.keyring = secretServiceAnswers();
    if (scope.keyring) scope.user = keyringUser();
    return scope;
}

// `blob` is cleared first and assigned only at the end, so a failed call leaves it empty, not half
// written.
bool protectDataIn(const SecureStoreScope& scope, std::string_view plain, std::string& blob, std::string& error) {
    blob.clear();
    if (plain.size() > kMaxPlainBytes) {
        error = "encryption failed";
        return false;
    }
    Key key;
    if (!cipherKey(scope, true, key, error)) return false;
    // Layout for 5 plain bytes, 38 in all: header at 0 to 4, nonce at 5 to 16, ciphertext at 17 to
    // 21, tag at 22 to 37.
    std::string out(kProtectedOverhead + plain.size(), '\0');
    std::memcpy(out.data(), kHeader.data(), kHeader.size());
    unsigned char* nonce = bytesOf(out) + kHeader.size();
    // A fresh nonce for each blob: GCM loses its protection when one repeats under the same key,
    // and the derived key is the same from call to call.
    if (!randomBytes(nonce, kNonceBytes)) {
        error = "could not draw random bytes";
        return false;
    }
    unsigned char* cipherText = nonce + kNonceBytes;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    // The order matters: cipher, then nonce length, then key and nonce. The update with a null
    // output adds the header as additional data before any plaintext. The tag exists only after
    // the final step.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(kHeader), static_cast<int>(kHeader.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipherText, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipherText + len, &tail) == 1 &&
        static_cast<std::size_t>(len + tail) == plain.size() &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipherText + plain.size()) == 1;
    if (!ok) {
        error = "encryption failed";
        return false;
    }
    blob = std::move(out);
    return true;
}

bool unprotectDataIn(const SecureStoreScope& scope, std::string_view blob, std::string& plain, std::string& error) {
    plain.clear();
    // The length test comes first, so the later subtraction cannot wrap below zero. Exactly 33
    // bytes is valid and opens to an empty text.
    if (blob.size() < kProtectedOverhead || blob.substr(0, kHeader.size()) != kHeader ||
        blob.size() - kProtectedOverhead > kMaxPlainBytes) {
        error = "not a protected blob";
        return false;
    }
    Key key;
    // No key is created here: a new one could not open a blob that already exists.
    if (!cipherKey(scope, false, key, error)) return false;
    const unsigned char* nonce = bytesOf(blob) + kHeader.size();
    const unsigned char* cipherText = nonce + kNonceBytes;
    const std::size_t size = blob.size() - kProtectedOverhead;
    unsigned char tag[kTagBytes];
    std::memcpy(tag, cipherText + size, kTagBytes);
    std::string out(size, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    // Mirrors the sealing steps. The update writes plaintext that is not yet verified; only the
    // final call compares the tag, which must be set before it, so `out` may be handed on only
    // when the whole chain succeeds.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(kHeader), static_cast<int>(kHeader.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), bytesOf(out), &len, cipherText, static_cast<int>(size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), bytesOf(out) + len, &tail) == 1;
    if (!ok) {
        // Decrypted bytes that failed the check are wiped and not returned; `plain` stays empty.
        // Another user, machine or key and a changed blob all end here with the same text.
        OPENSSL_cleanse(out.data(), out.size());
        error = "the protected data does not open for this user on this machine";
        return false;
    }
    plain = std::move(out);
    return true;
}

} // namespace detail

// Lets callers wipe their own plaintext without including OpenSSL.
void wipeSecret(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

bool protectData(std::string_view plain, std::string& blob, std::string& error) {
    return detail::protectDataIn(detail::currentSecureStoreScope(), plain, blob, error);
}

bool unprotectData(std::string_view blob, std::string& plain, std::string& error) {
    return detail::unprotectDataIn(detail::currentSecureStoreScope(), blob, plain, error);
}

} // namespace twk::platform
