#pragma once
// 64-bit FNV-1a, the small stable hash used where a name must map to the same
// number on every machine and in every run (texture seeds, temporary names).

#include <cstdint>
#include <string_view>

namespace twk {

// FNV-1a 64 of the bytes: offset basis 14695981039346656037, prime
// 1099511628211. Cannot fail.
std::uint64_t fnv1a64(std::string_view bytes);

} // namespace twk
