#pragma once
// Seams of the account files: the application-data folder that the paths are built on,
// in place of platform::appDataDir(), and the guarded replacement of a rotated session.

#include <filesystem>
#include <string>
#include <string_view>

namespace twk::detail {

// While it lives, sessionPath() and profilePath() are built on `folder`; an empty
// folder stands for "no application-data folder known". Not nested, not thread-safe
// against account calls on other threads.
class ScopedAccountFolder {
public:
    explicit ScopedAccountFolder(const std::filesystem::path& folder);
    ~ScopedAccountFolder();
    ScopedAccountFolder(const ScopedAccountFolder&) = delete;
    ScopedAccountFolder& operator=(const ScopedAccountFolder&) = delete;
};

// session.dat's bytes as they are, "" when there is none.
std::string readSessionBlob();

// Seals `refreshToken` into session.dat only while the file still holds `readBlob`
// (what readSessionBlob gave before the token was exchanged); false, and the file as
// it is, otherwise or when the new file cannot be sealed or written.
bool rotateSession(const std::string& readBlob, std::string_view refreshToken);

} // namespace twk::detail
