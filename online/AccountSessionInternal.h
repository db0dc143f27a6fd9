#pragma once
// Seam of the account files for tests: the application-data folder that the paths are
// built on, in place of platform::appDataDir().

#include <filesystem>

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

} // namespace twk::detail
