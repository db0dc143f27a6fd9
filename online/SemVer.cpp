/*
 * Parses release versions strictly and ranks them. Parsing checks the whole text before it returns
 * a valid result, and comparing relies on that: it does not look at `valid`, so callers test it
 * first. Pre-releases are stored as one string and split into identifiers again at each
 * comparison.
 */
#include "online/SemVer.h"

#include <algorithm>
#include <charconv>

namespace twk {
namespace {

constexpr size_t kMaxVersionBytes = 64;
// Six digits reach at most 999999, so the sum in parseVersionNumber cannot overflow an int32.
constexpr size_t kMaxCoreDigits = 6;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isAllDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

bool isIdentifierByte(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

int sign(int v) { return (v > 0) - (v < 0); }

int compareNumbers(std::int32_t a, std::int32_t b) { return (a > b) - (a < b); }

// Digit strings by value, at any length: no conversion that could overflow.
int compareDigitStrings(std::string_view a, std::string_view b) {
    // For "000" the search finds nothing and returns npos; the min turns that into the full
    // length, leaving an empty string that stands for zero.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is the larger; at equal length, byte order is
    // numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return sign(a.compare(b));
}

int compareIdentifiers(std::string_view a, std::string_view b) {
    const bool numericA = isAllDigits(a), numericB = isAllDigits(b);
    if (numericA && numericB) return compareDigitStrings(a, b);
    // A numeric identifier ranks below one with letters: "1.0.0-1" is below "1.0.0-alpha".
    if (numericA != numericB) return numericA ? -1 : 1;
    return sign(a.compare(b)); // char_traits<char> compares as unsigned bytes
}

} // namespace

int SemVer::compare(const SemVer& other) const {
    if (int c = compareNumbers(major, other.major)) return c;
    if (int c = compareNumbers(minor, other.minor)) return c;
    if (int c = compareNumbers(patch, other.patch)) return c;
    // A release outranks its own pre-releases, so 1.0.0 is above 1.0.0-rc.1; two plain releases
    // are equal here.
    if (prerelease.empty() || other.prerelease.empty())
        return prerelease.empty() == other.prerelease.empty() ? 0 : (prerelease.empty() ? 1 : -1);
    const std::vector<std::string> mine = splitString(prerelease, '.');
    const std::vector<std::string> theirs = splitString(other.prerelease, '.');
    const size_t shared = std::min(mine.size(), theirs.size());
    for (size_t i = 0; i < shared; ++i)
        if (int c = compareIdentifiers(mine[i], theirs[i])) return c;
    // All shared identifiers are equal, so the longer list wins: "beta" ranks below "beta.1".
    return (mine.size() > theirs.size()) - (mine.size() < theirs.size());
}

bool parseVersionNumber(std::string_view part, std::int32_t& out) {
    if (part.empty() || part.size() > kMaxCoreDigits || !isAllDigits(part)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    std::int32_t value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    out = value;
    return true;
}

SemVer parseSemVer(std::string_view text) {
    SemVer invalid;
    if (text.empty() || text.size() > kMaxVersionBytes) return invalid;
    // Versions end up in headlines and JSON output: control bytes and non-ASCII bytes
    // in the otherwise unchecked build metadata must not get that far.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) return invalid;

    // The build metadata goes first, because it may hold a '-': in "1.2.3+a-b" that dash must not
    // start a pre-release. Without a '+', npos keeps the whole text.
    std::string_view rest = text.substr(0, text.find('+'));
    std::string_view core = rest;
    std::string_view prerelease;
    // Only the first dash splits, so "1.0.0-rc-1" has the pre-release "rc-1".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        core = rest.substr(0, dash);
        prerelease = rest.substr(dash + 1);
        if (prerelease.empty()) return invalid;
        for (const std::string& id : splitString(prerelease, '.'))
            if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentifierByte)) return invalid;
    }

    const std::vector<std::string> parts = splitString(core, '.');
    SemVer v;
    // The numbers are written into `v`, so a failure at the third part still returns the untouched
    // `invalid` with all zeros.
    if (parts.size() != 3 || !parseVersionNumber(parts[0], v.major) || !parseVersionNumber(parts[1], v.minor) ||
        !parseVersionNumber(parts[2], v.patch))
        return invalid;
    v.prerelease = std::string(prerelease);
    v.valid = true;
    return v;
}

std::vector<std::string> splitString(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != separator) continue;
        pieces.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string decimalText(std::int32_t value) {
    // The longest value, "-2147483648", takes 11 characters, so the conversion always fits.
    // to_chars writes no terminating zero; the length comes from result.ptr.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace twk
