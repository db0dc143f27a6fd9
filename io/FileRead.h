#pragma once
// Bounded whole-file reads for the model readers: a hostile or damaged file can
// make a reader take at most the size limit plus what its own limits allow.

#include "platform/FileRead.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace twk {

// Largest model file that is read (256 MiB; exactly this size is accepted). The glTF
// reader counts a document and the buffer files beside it against it together.
inline constexpr std::uint64_t kModelFileLimit = platform::kInputFileLimit;

// Reads the regular file at `path` (links followed; a FIFO or device is refused without
// waiting on it) into `bytes` (expected empty) through the platform's bounded reader: on
// success it holds the content plus one final zero byte, so text conversions stop
// inside the buffer; an empty file gives one byte. False with `error` set to "not a
// file: <path>" (missing paths too), "file is larger than 256 MB", "cannot open the
// file", "read failed" or "not enough memory to read the file"; `bytes` is
// then empty. Nothing beyond the size limit is ever allocated or read.
bool readFileLimited(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error);

// For a writer whose files the readers here must read back: true when a file of `bytes`
// bytes fits in `maxBytes` (0: any size), else false with "export too large for <reader>
// (N MiB, limit M MiB)", N the bytes rounded up to whole MiB ("a glTF reader", "an OBJ reader").
bool fitsReaderLimit(std::uint64_t bytes, std::uint64_t maxBytes, const char* reader, std::string& error);

} // namespace twk
