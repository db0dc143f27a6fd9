#include "platform/image/ImageInput.h"

#include "platform/FileRead.h"

#include <string>
#include <utility>

namespace twk::platform::image {

ImageInput::ImageInput(ImageInput&& other) noexcept { *this = std::move(other); }

ImageInput& ImageInput::operator=(ImageInput&& other) noexcept {
    if (this != &other) {
        if (file_) std::fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
        base_ = other.base_;
        length_ = other.length_;
        pos_ = other.pos_;
        synced_ = other.synced_;
    }
    return *this;
}

ImageInput::~ImageInput() {
    if (file_) std::fclose(file_);
}

bool ImageInput::open(const std::filesystem::path& path) {
    // Through the one reader of named files: a FIFO swapped in for the file cannot stall
    // the call, and anything but a regular file is refused before a byte is read.
    std::uint64_t size = 0;
    std::string error;
    UniqueFd fd = openRegularFile(path, kInputFileLimit, size, error);
    if (!fd) return false;
    std::FILE* f = fdopen(fd.get(), "rb");
    if (!f) return false;
    fd.release(); // the FILE owns it now
    if (file_) std::fclose(file_);
    file_ = f;
    base_ = 0;
    length_ = size;
    pos_ = 0;
    synced_ = true;
    return true;
}

bool ImageInput::narrow(std::uint64_t offset, std::uint64_t length) {
    if (offset > length_ || length > length_ - offset) return false;
    base_ += offset;
    length_ = length;
    pos_ = 0;
    synced_ = false;
    return true;
}

bool ImageInput::seek(std::uint64_t pos) {
    if (pos > length_) return false;
    if (pos != pos_) synced_ = false;
    pos_ = pos;
    return true;
}

std::size_t ImageInput::read(void* dst, std::size_t n) {
    if (!file_) return 0;
    const std::uint64_t left = length_ - pos_;
    if (n > left) n = std::size_t(left);
    if (n == 0) return 0;
    if (!synced_) {
        if (fseeko(file_, off_t(base_ + pos_), SEEK_SET) != 0) return 0;
        synced_ = true;
    }
    const std::size_t got = std::fread(dst, 1, n, file_);
    pos_ += got;
    if (got != n) synced_ = false; // short read: the FILE may be at end or in error
    return got;
}

} // namespace twk::platform::image
