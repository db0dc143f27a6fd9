#pragma once
// Release versions of the form MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], ordered by the
// precedence rules of Semantic Versioning 2.0.0. Used to compare the running build with
// the releases that the update manifest names.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// ---- Versions ---------------------------------------------------------------

// One parsed version. An invalid one has all numbers 0 and an empty pre-release.
struct SemVer {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
    std::string prerelease; // dot-separated identifiers without the leading '-'; empty when none
    bool valid = false;

    // -1, 0 or 1: this version ranks below, equal to or above `other`. Numeric
    // pre-release identifiers compare by value at any length ("007" equals "7",
    // "99999999999" ranks above "2147483648"); build metadata never counts.
    int compare(const SemVer& other) const;
};

// Parses `text`: 1 to 64 bytes, all printable ASCII (0x21..0x7E); build metadata after
// the first '+' is dropped; a pre-release after the first '-' is one or more non-empty
// identifiers of ASCII letters, digits and '-', split at '.'; the core is exactly three
// numbers by parseVersionNumber. No "v" prefix, no blanks. Safe on any input.
SemVer parseSemVer(std::string_view text);

// One core number: 1 to 6 ASCII digits without a leading '0' (except "0" itself). On
// success sets `out` and returns true; otherwise leaves `out` alone and returns false.
bool parseVersionNumber(std::string_view part, std::int32_t& out);

// ---- Text -------------------------------------------------------------------

// The pieces of `text` between the `separator` bytes; a trailing or doubled separator
// gives an empty piece ("1..2" -> "1", "", "2"; "a." -> "a", ""; "" -> one empty piece).
std::vector<std::string> splitString(std::string_view text, char separator);

// `value` in plain decimal with a '-' for negatives, whatever the locale.
std::string decimalText(std::int32_t value);

} // namespace twk
