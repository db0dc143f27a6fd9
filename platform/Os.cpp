#include "platform/Os.h"

#include "platform/FileRead.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace twk::platform {

std::filesystem::path programPath() {
    std::string buf(4096, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> environmentEntries() {
    std::vector<std::string> out;
    if (environ == nullptr) return out;
    for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

std::filesystem::path searchPath(std::string_view name, std::string_view pathVar) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    size_t pos = 0;
    while (pos <= pathVar.size()) {
        size_t end = pathVar.find(':', pos);
        if (end == std::string_view::npos) end = pathVar.size();
        std::string_view dir = pathVar.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty() || dir.front() != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool readWholeFile(const std::filesystem::path& path, std::string& bytes, std::uint64_t maxBytes) {
    std::string error;
    return readRegularFile(path, maxBytes, bytes, error);
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    {
        UniqueFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0) {
            error = "cannot flush " + from.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
        return false;
    }
    // The rename itself is only durable once the folder holding it is flushed; a
    // failure here leaves the new file in place, so it is not reported.
    std::filesystem::path dir = to.parent_path();
    if (dir.empty()) dir = ".";
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.get());
    return true;
}

} // namespace twk::platform
