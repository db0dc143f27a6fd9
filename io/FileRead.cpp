#include "io/FileRead.h"

#include "core/TextUtil.h"
#include "platform/FileRead.h"

#include <sys/stat.h>

namespace twk {

bool readFileLimited(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::string reason;
    platform::ReadStatus status = platform::ReadStatus::ok;
    if (platform::readRegularFile(path, kModelFileLimit, bytes, reason, &status)) {
        bytes.push_back(0); // within the capacity the read left for it
        return true;
    }
    switch (status) {
    case platform::ReadStatus::cannotOpen: {
        // A path that names nothing counts as "not a file"; an existing file that would
        // not open (no read permission) as a failed open.
        struct stat st;
        error = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? "cannot open the file"
                                                                      : "not a file: " + path.string();
        break;
    }
    case platform::ReadStatus::folder:
    case platform::ReadStatus::notRegularFile: error = "not a file: " + path.string(); break;
    case platform::ReadStatus::tooLarge: error = "file is larger than 256 MB"; break;
    case platform::ReadStatus::outOfMemory: error = "not enough memory to read the file"; break;
    default: error = "read failed"; break;
    }
    return false;
}

bool fitsReaderLimit(std::uint64_t bytes, std::uint64_t maxBytes, const char* reader, std::string& error) {
    if (maxBytes == 0 || bytes <= maxBytes) return true;
    error = std::string("export too large for ") + reader + " (" + sizeAgainstLimit(bytes, maxBytes) + ")";
    return false;
}

} // namespace twk
