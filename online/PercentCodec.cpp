/*
 * Converts bytes to and from the percent-encoded form used in URL queries and form bodies. The
 * form encoder runs names and values through the same encoder, so a '&' or '=' inside them cannot
 * be mistaken for a separator.
 */
#include "online/PercentCodec.h"

namespace twk {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string percentEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Worst case: every byte turns into three.
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and index outside kHex;
        // unsigned, it gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. "%41"
        // gives 4 * 16 + 1 = 65, 'A'.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                // Skips the '+' rule below, so an encoded plus, "%2B", stays a plus and does not
                // become a space.
                continue;
            }
        }
        out.push_back(c == '+' ? ' ' : c);
    }
    return out;
}

std::string formEncode(const FormFields& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& [name, value] = fields[i];
        if (i > 0) out.push_back('&');
        out += percentEncode(name);
        out.push_back('=');
        out += percentEncode(value);
    }
    return out;
}

} // namespace twk
