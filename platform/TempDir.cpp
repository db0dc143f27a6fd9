/*
 * Makes uniquely named private folders and ties them to an object's lifetime. The constructor
 * creates the folder before registering it for removal on a signal, and the destructor undoes this
 * in an order that keeps it registered until the tree is gone.
 */
#include "platform/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace twk::platform {

std::filesystem::path makeTempDir(std::string_view prefix, std::string& error) {
    if (prefix.find('/') != std::string_view::npos) {
        error = "temporary folder prefix must not contain '/'";
        return {};
    }
    std::filesystem::path base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') base = t;
    // mkdtemp replaces the six X's in place, so this must be a writable string; afterwards it
    // holds the real path.
    std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) {
        error = "cannot create a temporary folder in " + base.string() + ": " + std::strerror(errno);
        return {};
    }
    return templ;
}

TempDir::TempDir(std::string_view prefix, OnEndSignal onEnd) {
    path_ = makeTempDir(prefix, error_);
    if (!path_.empty() && onEnd == OnEndSignal::remove) onEnd_ = std::make_unique<RemovedOnEndSignal>(path_);
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a filesystem failure from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
    onEnd_.reset(); // only now: a signal during the removal still finds the folder registered
}

} // namespace twk::platform
