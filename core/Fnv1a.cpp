/*
 * Hashes text bytewise; the unsigned cast keeps bytes above 127 from sign-extending into the
 * state.
 */
#include "core/Fnv1a.h"

namespace twk {

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace twk
