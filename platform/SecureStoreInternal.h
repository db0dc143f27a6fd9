#pragma once
// Seams of the secure store for tests: the data folder, user id, machine id and key
// place that sealing uses, given explicitly. The ownership checks of the key file
// always compare with the real effective user.

#include <filesystem>
#include <string>
#include <string_view>

namespace twk::platform::detail {

struct SecureStoreScope {
    std::filesystem::path dataHome; // empty: no data folder is known
    unsigned long uid = 0;          // goes into the derivation
    std::string machineId;          // goes into the derivation
    bool keyring = false;           // the key lives in the Secret Service, not in the key file
    std::string user{};             // the keyring item's "user" attribute
};

// dataHomeDir(), geteuid(), the machine id of this machine, and the keyring with the
// login name when secretServiceAnswers().
SecureStoreScope currentSecureStoreScope();

// <dataHome>/Tarnwick/keys/session.key; empty for an empty dataHome.
std::filesystem::path sessionKeyPath(const std::filesystem::path& dataHome);

// The first line of /etc/machine-id, else of /var/lib/dbus/machine-id, else "".
std::string machineId();

// $DBUS_SESSION_BUS_ADDRESS, else "unix:path=$XDG_RUNTIME_DIR/bus" when that socket
// exists, else "" (no session bus).
std::string sessionBusAddress();

// True when a session bus is known and the name org.freedesktop.secrets has an owner
// on it now (nothing is started to answer). Blocks for at most one bus round trip.
bool secretServiceAnswers();

// The login name of the effective user, else its number in decimal.
std::string keyringUser();

bool protectDataIn(const SecureStoreScope& scope, std::string_view plain, std::string& blob, std::string& error);
bool unprotectDataIn(const SecureStoreScope& scope, std::string_view blob, std::string& plain, std::string& error);

} // namespace twk::platform::detail
