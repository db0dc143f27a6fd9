#pragma once
// Secrets sealed for this user on this machine (the stored sign-in session). A blob
// opens only for the same effective user on the same machine with the same session key.
//
// Where the session key lives:
// - Keyring: when a Secret Service (GNOME Keyring, KWallet) owns org.freedesktop.secrets
//   on the session bus, the key is one item of its default collection, attributes
//   "application" = "Tarnwick" and "user" = the login name, label "Tarnwick session
//   key", found through libsecret. It is as safe as the keyring: locked with the
//   user's login, absent from a copy of the home folder. No key file is written; one
//   that is there (left by a run without a keyring) moves into the keyring and is
//   removed. Keyring calls go over D-Bus and may wait for the user to unlock the
//   keyring: for task threads. Nothing is started to find a keyring.
// - Key file, without a keyring (a console, CI): <data home>/Tarnwick/keys/session.key
//   (platform::dataHomeDir()), 32 random bytes, as safe as the user's files: a copy of
//   session.dat with this key file and the machine id opens elsewhere. Only protecting
//   makes it, when it is missing: Tarnwick/ and keys/ are created 0700 and the key is
//   linked into place from a private temporary file, so an existing key is never
//   replaced. On every use keys/ must be a real folder and session.key a regular file
//   (a symbolic link is refused), both owned by this user with no group or other
//   permission bits, the key exactly 32 bytes. A key that fails a check is refused both
//   ways and left as it is (as ssh does with private keys): fix it (chmod 600) or
//   remove it.
//
// Cipher: AES-256-GCM under HKDF-SHA256 of the key bytes, with a fixed salt and the
// info "Tarnwick session" 0x00 <decimal euid> 0x00 <machine id>. The machine id is the
// first line of /etc/machine-id, else of /var/lib/dbus/machine-id, else empty.
// Blob: "TWKS", 0x01, a random 12-byte nonce, the ciphertext, a 16-byte tag; the first
// five bytes are authenticated too. Keys are wiped from memory after use.

#include <cstddef>
#include <string>
#include <string_view>

namespace twk::platform {

// A blob is this many bytes longer than the text it seals.
inline constexpr std::size_t kProtectedOverhead = 33;

// Seals `plain` (at most 1 GiB) into `blob`, making the key when it is missing (in the
// keyring, else the key file). On failure returns false, leaves `blob` empty and sets
// `error` to one of:
//   "the keyring did not answer: <reason>", "cannot store the session key in the
//   keyring: <reason>", "the session key in the keyring is damaged"   (keyring)
//   "no data folder for the session key"        neither XDG_DATA_HOME nor a home is known
//   "session key file is not private: <path>"   keys/ or session.key fails a check
//   "session key file is damaged: <path>"       session.key is not 32 bytes
//   "cannot create <folder>: <reason>", "cannot make the session key <path>: <reason>",
//   "cannot open the session key <path>: <reason>", "could not draw random bytes",
//   "encryption failed"
bool protectData(std::string_view plain, std::string& blob, std::string& error);

// Opens a blob of protectData. Creates no key (a key file may move into the keyring).
// On failure returns false, leaves `plain` empty and sets `error` to one of the key
// texts above, "no session key: <path>", "no session key in the keyring", "not a
// protected blob" (too short, another header) or "the protected data does not open
// for this user on this machine" (another key, user or machine, or a changed byte).
// Safe on untrusted blobs.
bool unprotectData(std::string_view blob, std::string& plain, std::string& error);

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps
// (OPENSSL_cleanse): for secrets that are done with.
void wipeSecret(void* data, std::size_t size);

} // namespace twk::platform
