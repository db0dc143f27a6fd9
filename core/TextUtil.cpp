/*
 * Helpers for text that may hold any bytes: checking, repairing, converting and shortening UTF-8,
 * plus a few for messages and the environment. Most of the UTF-8 work rests on readUtf8At, which
 * judges one sequence at a given index; the callers loop over it, advance by the length it reports
 * and decide what an ill-formed sequence becomes. No state is kept between calls.
 */
#include "core/TextUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace twk {

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string toLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string getEnv(std::string_view name) {
    // An environment name can't be empty or contain '=', so such a name counts as unset. An unset
    // variable and an empty one give the same result.
    if (name.empty() || name.find('=') != std::string_view::npos) return {};
    // getenv needs a terminating zero, which a string_view doesn't promise.
    const std::string key(name);
    const char* v = std::getenv(key.c_str());
    return v ? std::string(v) : std::string();
}

// Reads the sequence that starts at index at, which must be below text.size(). For an ill-formed
// one, valid is left unset and length tells how many bytes to skip as one unit.
Utf8Step readUtf8At(std::string_view text, std::size_t at) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned char b = s[at];
    Utf8Step step;
    if (b < 0x80) {
        step.codePoint = b;
        step.valid = true;
        return step;
    }
    // Length and the allowed range of the second byte, which rules out overlong
    // forms, surrogates and values beyond U+10FFFF in one place.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b == 0xE0) {
        len = 3;
        lo = 0xA0;
    } else if (b >= 0xE1 && b <= 0xEC)
        len = 3;
    else if (b == 0xED) {
        len = 3;
        hi = 0x9F;
    } else if (b >= 0xEE && b <= 0xEF)
        len = 3;
    else if (b == 0xF0) {
        len = 4;
        lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3)
        len = 4;
    else if (b == 0xF4) {
        len = 4;
        hi = 0x8F;
    }
    if (len == 0) return step; // a byte that starts no sequence stands alone
    // Keeps the payload bits of the first byte: 4 for a length of 3. E2 82 AC starts with 2,
    // becomes 0x82 and then 0x20AC.
    char32_t cp = b & (0xFF >> (len + 1));
    std::size_t j = at + 1;
    for (std::size_t k = 1; k < len; ++k, ++j) {
        // Only the second byte can have a narrowed range; later ones take 80 to BF.
        const unsigned char lower = k == 1 ? lo : 0x80, upper = k == 1 ? hi : 0xBF;
        // Also covers text that ends in mid-sequence. F0 9F followed by 'A' gives a length of 2,
        // and 'A' is read afresh.
        if (j >= n || s[j] < lower || s[j] > upper) {
            // The valid prefix read so far is one maximal subpart.
            step.length = j - at;
            return step;
        }
        cp = (cp << 6) | (s[j] & 0x3F);
    }
    step.codePoint = cp;
    step.length = len;
    step.valid = true;
    return step;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = readUtf8At(text, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

// Copies well-formed stretches in one go and puts U+FFFD for each ill-formed unit: "a", FF, "b"
// appends "a", the replacement and "b". text must not view out itself, as appending may move its
// storage.
void appendValidUtf8(std::string& out, std::string_view text) {
    std::size_t run = 0; // start of the pending run of bytes copied unchanged
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = readUtf8At(text, i);
        if (!step.valid) {
            out.append(text.data() + run, i - run);
            out += "\xEF\xBF\xBD";
            run = i + step.length;
        }
        i += step.length;
    }
    out.append(text.data() + run, text.size() - run);
}

std::u16string utf8ToWide(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no sequence gives more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = readUtf8At(text, i);
        i += step.length;
        char32_t cp = step.valid ? step.codePoint : U'\uFFFD';
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// cp isn't checked: a surrogate would come out as three bytes that readUtf8At rejects.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendValidUtf8(out, text);
    return out;
}

// Returns a view into text, cut between characters: "a€" is 4 bytes, so a limit of 3 gives "a". An
// ill-formed byte counts as one and is kept.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Step step = readUtf8At(text, at);
        const std::size_t length = step.valid ? step.length : 1;
        if (at + length > maxBytes) break;
        at += length;
    }
    return text.substr(0, at);
}

void copyToTextBuffer(char* buffer, std::size_t size, std::string_view text) {
    if (buffer == nullptr || size == 0) return;
    // One byte is reserved for the terminator, so a size of 1 yields an empty string.
    const std::string_view kept = utf8Prefix(text, size - 1);
    std::memcpy(buffer, kept.data(), kept.size());
    buffer[kept.size()] = '\0';
}

std::string terminalSafe(std::string_view text, std::size_t maxChars) {
    std::string out;
    // The extra 3 are the bytes of the ellipsis, which doesn't count towards maxChars.
    out.reserve(std::min(text.size(), maxChars) + 3);
    std::size_t chars = 0;
    std::size_t at = 0;
    while (at < text.size() && chars < maxChars) {
        const Utf8Step step = readUtf8At(text, at);
        const char32_t cp = step.codePoint;
        if (!step.valid) {
            // Each byte of an ill-formed sequence shows as one '?'.
            out.push_back('?');
            at += 1;
        } else {
            // Covers escape, line breaks and the range 80 to 9F, which some terminals also obey as
            // commands.
            const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
            if (control)
                out.push_back('?');
            else
                out.append(text.substr(at, step.length));
            at += step.length;
        }
        ++chars;
    }
    if (at < text.size()) out += "\xE2\x80\xA6"; // …
    return out;
}

std::string sizeAgainstLimit(std::uint64_t bytes, std::uint64_t limit) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // Rounds the size up, so that 10 MiB and one byte against a limit of 10 reads as 11 and not as
    // equal to the limit.
    return std::to_string(bytes / mib + (bytes % mib != 0)) + " MiB, limit " + std::to_string(limit / mib) + " MiB";
}

std::string tooLargeToSave(std::string_view what, std::uint64_t bytes, std::uint64_t limit) {
    return std::string(what) + " too large to save (" + sizeAgainstLimit(bytes, limit) + ")";
}

} // namespace twk
