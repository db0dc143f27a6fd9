#pragma once
// A read-only window onto an open file, shared by the image decoders: a whole
// file, or one resource inside it (an icon's embedded PNG).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace twk::platform::image {

class ImageInput {
public:
    ImageInput() = default;
    ImageInput(const ImageInput&) = delete;
    ImageInput& operator=(const ImageInput&) = delete;
    ImageInput(ImageInput&& other) noexcept;
    ImageInput& operator=(ImageInput&& other) noexcept;
    ~ImageInput();

    // Opens path for reading; false when it is not a regular file of at most 256 MiB
    // or cannot be opened.
    bool open(const std::filesystem::path& path);
    bool isOpen() const { return file_ != nullptr; }

    // Narrows the window to [offset, offset + length) of the current window and
    // moves to its start. False when that range leaves the current window.
    bool narrow(std::uint64_t offset, std::uint64_t length);

    std::uint64_t size() const { return length_; }
    std::uint64_t tell() const { return pos_; }
    // Moves to pos within the window; false when pos lies past its end.
    bool seek(std::uint64_t pos);
    // Reads up to n bytes, never past the window's end; returns the count read.
    std::size_t read(void* dst, std::size_t n);
    // Reads exactly n bytes or fails.
    bool readExact(void* dst, std::size_t n) { return read(dst, n) == n; }

private:
    std::FILE* file_ = nullptr;
    std::uint64_t base_ = 0;   // window start in the file
    std::uint64_t length_ = 0; // window length
    std::uint64_t pos_ = 0;    // position within the window
    bool synced_ = false;      // the FILE position equals base_ + pos_
};

// Little- and big-endian fields of a header buffer.
inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

} // namespace twk::platform::image
