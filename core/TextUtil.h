#pragma once
// Small text helpers that every part of the system shares: ASCII case folding,
// environment lookups as UTF-8 text, and UTF-8 to UTF-16 for UTF-16 interfaces.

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

// Converts UTF-8 text to UTF-16. Empty input gives empty output. Each malformed
// sequence (stray continuation byte, truncated or overlong sequence, surrogate, value
// above U+10FFFF) becomes one U+FFFD; nothing is reported. Safe on untrusted input.
std::u16string utf8ToWide(std::string_view text);

// Appends the UTF-8 bytes of the code point `cp` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// Returns `text` with each malformed sequence replaced by U+FFFD, the sequences
// told apart as utf8ToWide does; valid text comes back unchanged. Safe on any input.
std::string toValidUtf8(std::string_view text);

} // namespace twk
