#include "io/SafePath.h"

#include "core/TextUtil.h"

#include <string_view>

namespace twk {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// U+FFFE and U+FFFF, which XML cannot hold: an item XML would name U+FFFD instead.
bool isNoncharacterFFFx(char32_t cp) { return cp == 0xFFFE || cp == 0xFFFF; }

} // namespace

bool entryExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(path, ec));
}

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
    return isFileNameText(name);
}

bool isFileNameText(std::string_view text) {
    // In well-formed UTF-8 the bytes EF BF BE/BF can only be U+FFFE/U+FFFF themselves.
    return isValidUtf8(text) && text.find("\xEF\xBF\xBE") == std::string_view::npos &&
           text.find("\xEF\xBF\xBF") == std::string_view::npos;
}

std::string withPlainCharacters(std::string_view text, std::string_view alsoReplaced) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            const bool replaced = b < 0x20 || b == 0x7F || alsoReplaced.find(text[i]) != std::string_view::npos;
            out.push_back(replaced ? '_' : text[i]);
            ++i;
            continue;
        }
        const Utf8Step step = readUtf8At(text, i);
        if (!step.valid || isNoncharacterFFFx(step.codePoint))
            out.push_back('_');
        else
            out.append(text.substr(i, step.length));
        i += step.length;
    }
    return out;
}

} // namespace twk
