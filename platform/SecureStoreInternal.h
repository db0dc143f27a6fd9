#pragma once
// Seams of the secure store for tests: the data folder, user id and machine id that
// the key derivation uses, given explicitly. The ownership checks of the key file
// always compare with the real effective user.

#include <filesystem>
#include <string>
#include <string_view>

namespace twk::platform::detail {

struct SecureStoreScope {
    std::filesystem::path dataHome; // empty: no data folder is known
    unsigned long uid = 0;          // goes into the derivation
    std::string machineId;          // goes into the derivation
};

// dataHomeDir(), geteuid() and the machine id of this machine.
SecureStoreScope currentSecureStoreScope();

// <dataHome>/Tarnwick/keys/session.key; empty for an empty dataHome.
std::filesystem::path sessionKeyPath(const std::filesystem::path& dataHome);

// The first line of /etc/machine-id, else of /var/lib/dbus/machine-id, else "".
std::string machineId();

bool protectDataIn(const SecureStoreScope& scope, std::string_view plain, std::string& blob, std::string& error);
bool unprotectDataIn(const SecureStoreScope& scope, std::string_view blob, std::string& plain, std::string& error);

} // namespace twk::platform::detail
