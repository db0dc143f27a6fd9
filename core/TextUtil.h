#pragma once
// Small text helpers that every part of the system shares: ASCII case folding,
// environment lookups as UTF-8 text, UTF-8 checks and repair, UTF-8 to UTF-16
// for UTF-16 interfaces, and outside text made safe for a terminal line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

// ---- Case -------------------------------------------------------------------

// Returns `text` with every byte 'A'..'Z' replaced by its lower-case letter.
// All other bytes, UTF-8 sequences included, stay as they are ("ÄBC-Z" -> "Äbc-z").
// Safe on any input.
std::string toLower(std::string text);

// ---- Environment ------------------------------------------------------------

// Returns the value of the environment variable `name` as UTF-8 text, or "" when it
// is not set (or `name` is empty or holds '='). Reads the environment afresh on every call.
std::string getEnv(std::string_view name);

// ---- Encoding ---------------------------------------------------------------

// One step of reading UTF-8 at text[at] (at < text.size()). A well-formed sequence
// gives valid, its code point and its 1 to 4 bytes. Anything else (stray continuation
// byte, truncated or overlong sequence, surrogate, value above U+10FFFF) gives valid
// false and the length of its maximal ill-formed subpart, which one U+FFFD stands
// for under Unicode's "substitution of maximal subparts". Safe on untrusted input.
struct Utf8Step {
    char32_t codePoint = 0;
    std::size_t length = 1;
    bool valid = false;
};
Utf8Step readUtf8At(std::string_view text, std::size_t at);

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool isValidUtf8(std::string_view text);

// Appends `text` to `out` with each maximal ill-formed subpart replaced by U+FFFD
// (EF BF BD); valid UTF-8 is appended unchanged.
void appendValidUtf8(std::string& out, std::string_view text);

// Converts UTF-8 text to UTF-16. Empty input gives empty output. Each malformed
// sequence becomes one U+FFFD as readUtf8At delimits it; nothing is reported. Safe
// on untrusted input.
std::u16string utf8ToWide(std::string_view text);

// Appends the UTF-8 bytes of the code point `cp` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// Returns `text` with each maximal ill-formed subpart replaced by U+FFFD, as
// appendValidUtf8 does; valid text comes back unchanged. Safe on any input.
std::string toValidUtf8(std::string_view text);

// ---- Fixed-size copies --------------------------------------------------------

// The longest start of `text` of at most `maxBytes` bytes that ends on a whole
// character: a well-formed UTF-8 sequence is never split (each byte of an
// ill-formed one counts as a character of its own). Safe on any input.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// The one copy into a fixed-size text buffer of `size` bytes: utf8Prefix of
// `text` within size - 1 bytes, then a terminating zero. A size of 0 writes
// nothing.
void copyToTextBuffer(char* buffer, std::size_t size, std::string_view text);

// ---- Terminal ---------------------------------------------------------------

// The one form in which outside text (file names, file contents, server replies) is
// printed for a person: every control character (below U+0020, U+007F and U+0080 to
// U+009F) and every byte of an ill-formed UTF-8 sequence becomes '?', so no escape
// sequence reaches the terminal; at most `maxChars` characters (code points) are kept,
// and "…" follows a cut text. Line breaks count as control characters: callers that
// print several lines split them first. JSON output keeps exact escapes instead.
// Safe on any input.
inline constexpr std::size_t kTerminalTextLimit = 500;
std::string terminalSafe(std::string_view text, std::size_t maxChars = kTerminalTextLimit);

// ---- Refusals ---------------------------------------------------------------

// A size past a limit, for the refusal of a file its reader would refuse: "N MiB, limit L
// MiB", the size rounded up and the limit down to whole MiB, so that N is above L.
std::string sizeAgainstLimit(std::uint64_t bytes, std::uint64_t limit);
// "<what> too large to save (N MiB, limit L MiB)".
std::string tooLargeToSave(std::string_view what, std::uint64_t bytes, std::uint64_t limit);

} // namespace twk
