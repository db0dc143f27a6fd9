#include "io/SafePath.h"

#include <string_view>

namespace twk {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

bool isSafeRelativePath(const std::filesystem::path& path) {
    // Split by hand: on Linux std::filesystem treats "\" as a letter and knows no
    // drive letters, so it would call "a\..\b" or "C:.." safe.
    std::string_view text = path.native();
    if (text.empty()) return false;
    // A drive root name is not an element: "C:.." holds the element "..". A server
    // prefix ("\\srv") splits into empty elements and the server name, none of
    // which is ".." unless the server is named so; such a path is refused too.
    if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':') text.remove_prefix(2);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        if (text.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool isPlainFileName(std::string_view name, std::size_t maxBytes) {
    if (name.empty() || name.size() > maxBytes || name == "." || name == "..") return false;
    for (const char c : name) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

} // namespace twk
