#pragma once
// CRC-32 as PNG chunks and ZIP entries carry it (ISO-HDLC: reflected polynomial
// 0xEDB88320, register starting at 0xFFFFFFFF, complemented at the end).

#include <cstddef>
#include <cstdint>

namespace twk {

// The register before any byte; complement the last register (^ 0xFFFFFFFF) for the CRC.
inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;

// Continues the running register `crc` over `size` bytes at `data` (may be null when
// `size` is 0) and returns it; feeding a stream in pieces gives the register of the
// whole. Safe on any bytes and on any thread.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);

// The finished CRC-32 of `size` bytes at `data`: crc32Update from kCrc32Start, complemented.
inline std::uint32_t crc32(const void* data, std::size_t size) {
    return crc32Update(kCrc32Start, data, size) ^ 0xFFFFFFFFu;
}

} // namespace twk
