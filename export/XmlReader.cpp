#include "export/XmlReader.h"

#include "core/TextUtil.h"
#include "platform/FileRead.h"

#include <algorithm>

namespace twk {
namespace {

// The root has depth 0; an element deeper than this is refused, so 257 levels nest at most.
constexpr int kMaxDepth = 256;
// From "&" to ";" at most this many bytes, so an entity name has at most 9 bytes.
constexpr size_t kMaxEntitySpan = 10;
// Largest file parseXmlFile reads (item XML files and .i3d scenes alike).
constexpr std::uint64_t kXmlFileLimit = platform::kInputFileLimit;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

int digitValue(char c, unsigned base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading digits of `digits` in `base`; none give 0, a value past 32 bits stays at 0xFFFFFFFF.
uint32_t leadingNumber(std::string_view digits, unsigned base) {
    uint64_t v = 0;
    for (char c : digits) {
        int d = digitValue(c, base);
        if (d < 0) break;
        v = v * base + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull + 1; // keeps saturating without overflowing 64 bits
    }
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// XML 1.0's Char: TAB, LF, CR, U+0020..U+D7FF, U+E000..U+FFFD and U+10000..U+10FFFF.
bool isXmlChar(uint32_t v) {
    if (v < 0x20) return v == 0x09 || v == 0x0A || v == 0x0D;
    if (v < 0xD800) return true;
    if (v < 0xE000) return false;
    return v != 0xFFFE && v != 0xFFFF && v <= 0x10FFFF;
}

// A byte below 0x20 other than TAB, LF and CR, or (in a UTF-8 document) a byte of an
// ill-formed UTF-8 sequence (a stray or overlong byte, a surrogate, a value past U+10FFFF,
// a 5- or 6-byte form) or the encodings of U+FFFE and U+FFFF, is a character XML forbids
// wherever it stands. Returns its offset in text, or npos.
size_t firstForbiddenByte(std::string_view text, bool utf8) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80 || !utf8) {
            if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) return i;
            ++i;
            continue;
        }
        const Utf8Step step = readUtf8At(text, i);
        if (!step.valid || !isXmlChar(step.codePoint)) return i;
        i += step.length;
    }
    return std::string_view::npos;
}

// False when the XML declaration at the start names an encoding other than UTF-8 (whose
// bytes EF BF BE are ordinary letters); every other document is taken as UTF-8.
bool declaredUtf8(std::string_view text) {
    if (text.substr(0, 5) != "<?xml") return true;
    const std::string_view declaration = text.substr(0, text.find("?>"));
    const size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    size_t q = declaration.find_first_of("\"'", at);
    if (q == std::string_view::npos) return true;
    const size_t close = declaration.find(declaration[q], q + 1);
    if (close == std::string_view::npos) return true;
    std::string name;
    for (char c : declaration.substr(q + 1, close - q - 1)) name.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name == "utf-8" || name == "utf8";
}

// Encodes by size alone (the reader refuses references to characters XML forbids first).
void appendUtf8(std::string& out, uint32_t v) {
    auto b = [&](uint32_t x) { out.push_back(static_cast<char>(x & 0xFFu)); };
    if (v < 0x80) {
        b(v);
    } else if (v < 0x800) {
        b(0xC0 | v >> 6);
        b(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        b(0xE0 | v >> 12);
        b(0x80 | ((v >> 6) & 0x3F));
        b(0x80 | (v & 0x3F));
    } else {
        b(0xF0 | v >> 18);
        b(0x80 | ((v >> 12) & 0x3F));
        b(0x80 | ((v >> 6) & 0x3F));
        b(0x80 | (v & 0x3F));
    }
}

struct XmlParser {
    std::string_view text;
    size_t pos = 0;
    int32_t line = 1;
    std::string error;

    bool atEnd() const { return pos >= text.size(); }
    bool startsWith(std::string_view s) const { return text.substr(pos, s.size()) == s; }

    // Moves to `to`, counting the line feeds passed over.
    void advanceTo(size_t to) {
        line += static_cast<int32_t>(
            std::count(text.begin() + static_cast<ptrdiff_t>(pos), text.begin() + static_cast<ptrdiff_t>(to), '\n'));
        pos = to;
    }

    bool fail(const std::string& message) {
        if (error.empty()) error = "line " + std::to_string(line) + ": " + message;
        return false;
    }

    void skipSpace() {
        while (!atEnd() && isSpace(text[pos])) {
            if (text[pos] == '\n') ++line;
            ++pos;
        }
    }

    std::string readName() {
        size_t start = pos;
        while (!atEnd() && isNameByte(text[pos])) ++pos;
        return std::string(text.substr(start, pos - start));
    }

    // Skips a construct that opens with `openerLength` bytes to just behind the first
    // `terminator` after the opener. On failure the line stays the one the construct opens on.
    bool skipPast(std::string_view terminator, size_t openerLength) {
        size_t found = text.find(terminator, pos + openerLength);
        if (found == std::string_view::npos) return fail("unterminated section, expected " + std::string(terminator));
        advanceTo(found + terminator.size());
        return true;
    }

    // Fails (with the line of the reference) on a character reference to a character
    // XML forbids; `line` is the line on which raw begins.
    bool decodeInto(std::string& out, std::string_view raw, int32_t rawLine) {
        size_t badAt = std::string_view::npos;
        out += decodeEntities(raw, badAt);
        if (badAt == std::string_view::npos) return true;
        line =
            rawLine + static_cast<int32_t>(std::count(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(badAt), '\n'));
        return invalidCharacter();
    }

    bool invalidCharacter() {
        if (error.empty()) error = "invalid character in XML at line " + std::to_string(line);
        return false;
    }

    // `badAt` receives the offset of the first reference to a character XML forbids.
    static std::string decodeEntities(std::string_view raw, size_t& badAt) {
        if (raw.find('&') == std::string_view::npos) return std::string(raw);
        std::string out;
        out.reserve(raw.size());
        size_t i = 0;
        while (i < raw.size()) {
            char c = raw[i];
            if (c != '&') {
                out.push_back(c);
                ++i;
                continue;
            }
            // A character reference is one by its form, "&#" digits ";" or "&#x" digits ";",
            // however many digits (leading zeros included): past 32 bits its value saturates
            // and so lies beyond U+10FFFF.
            if (i + 1 < raw.size() && raw[i + 1] == '#') {
                const bool hex = i + 2 < raw.size() && (raw[i + 2] == 'x' || raw[i + 2] == 'X');
                const size_t first = i + (hex ? 3 : 2);
                size_t end = first;
                while (end < raw.size() && digitValue(raw[end], hex ? 16 : 10) >= 0) ++end;
                if (end > first && end < raw.size() && raw[end] == ';') {
                    const uint32_t v = leadingNumber(raw.substr(first, end - first), hex ? 16 : 10);
                    if (!isXmlChar(v) && badAt == std::string_view::npos) badAt = i;
                    appendUtf8(out, v);
                    i = end + 1;
                    continue;
                }
            }
            // Only the bytes an entity may span are searched, so a long run of "&" stays linear.
            size_t semi = raw.substr(0, i + kMaxEntitySpan + 1).find(';', i + 1);
            if (semi != std::string_view::npos) {
                std::string_view name = raw.substr(i + 1, semi - i - 1);
                bool known = true;
                if (name == "amp")
                    out.push_back('&');
                else if (name == "lt")
                    out.push_back('<');
                else if (name == "gt")
                    out.push_back('>');
                else if (name == "quot")
                    out.push_back('"');
                else if (name == "apos")
                    out.push_back('\'');
                else if (!name.empty() && name[0] == '#') {
                    bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
                    const uint32_t v = hex ? leadingNumber(name.substr(2), 16) : leadingNumber(name.substr(1), 10);
                    if (!isXmlChar(v) && badAt == std::string_view::npos) badAt = i;
                    appendUtf8(out, v);
                } else
                    known = false;
                if (known) {
                    i = semi + 1;
                    continue;
                }
            }
            out.push_back('&');
            ++i;
        }
        return out;
    }

    bool parseAttributes(XmlNode& node, bool& empty) {
        for (;;) {
            skipSpace();
            if (atEnd()) return fail("unexpected end inside <" + node.name + ">");
            char c = text[pos];
            if (c == '/') {
                ++pos;
                if (atEnd() || text[pos] != '>') return fail("expected '>'");
                ++pos;
                empty = true;
                return true;
            }
            if (c == '>') {
                ++pos;
                empty = false;
                return true;
            }
            std::string attrName = readName();
            if (attrName.empty()) return fail("bad attribute in <" + node.name + ">");
            skipSpace();
            if (atEnd() || text[pos] != '=') return fail("attribute '" + attrName + "' has no value");
            ++pos;
            skipSpace();
            if (atEnd() || (text[pos] != '"' && text[pos] != '\''))
                return fail("attribute '" + attrName + "' value is not quoted");
            char quote = text[pos];
            size_t close = text.find(quote, pos + 1);
            if (close == std::string_view::npos) return fail("unterminated attribute value");
            std::string_view raw = text.substr(pos + 1, close - pos - 1);
            const int32_t rawLine = line;
            advanceTo(close + 1);
            std::string value;
            if (!decodeInto(value, raw, rawLine)) return false;
            node.attributes.push_back({std::move(attrName), std::move(value)});
        }
    }

    bool parseContent(XmlNode& node, int depth) {
        for (;;) {
            if (atEnd()) return fail("missing </" + node.name + ">");
            if (startsWith("<!--")) {
                if (!skipPast("-->", 4)) return false;
            } else if (startsWith("<![CDATA[")) {
                size_t end = text.find("]]>", pos + 9);
                if (end == std::string_view::npos) return fail("unterminated CDATA");
                node.text.append(text.substr(pos + 9, end - pos - 9));
                advanceTo(end + 3);
            } else if (startsWith("<?")) {
                if (!skipPast("?>", 2)) return false;
            } else if (startsWith("</")) {
                pos += 2;
                std::string closing = readName();
                skipSpace();
                if (atEnd() || text[pos] != '>') return fail("malformed closing tag");
                ++pos;
                if (closing == node.name) return true;
                return fail("</" + closing + "> does not match <" + node.name + ">");
            } else if (text[pos] == '<') {
                auto child = parseElement(depth + 1);
                if (!child) return false;
                node.children.push_back(std::move(child));
            } else {
                size_t end = std::min(text.find('<', pos), text.size());
                std::string_view raw = text.substr(pos, end - pos);
                const int32_t rawLine = line;
                advanceTo(end);
                if (!decodeInto(node.text, raw, rawLine)) return false;
            }
        }
    }

    // With `pos` on the element's "<".
    std::unique_ptr<XmlNode> parseElement(int depth) {
        if (depth > kMaxDepth) {
            fail("nesting too deep");
            return nullptr;
        }
        auto node = std::make_unique<XmlNode>();
        node->line = line;
        ++pos;
        node->name = readName();
        if (node->name.empty()) {
            fail("missing element name");
            return nullptr;
        }
        bool empty = false;
        if (!parseAttributes(*node, empty)) return nullptr;
        if (!empty && !parseContent(*node, depth)) return nullptr;
        return node;
    }
};

} // namespace

const std::string* XmlNode::attribute(std::string_view wanted) const {
    for (const auto& a : attributes)
        if (a.name == wanted) return &a.value;
    return nullptr;
}

std::string XmlNode::attributeOr(std::string_view wanted, std::string_view fallback) const {
    const std::string* v = attribute(wanted);
    return v ? *v : std::string(fallback);
}

const XmlNode* XmlNode::child(std::string_view wanted) const {
    for (const auto& c : children)
        if (c->name == wanted) return c.get();
    return nullptr;
}

std::vector<const XmlNode*> XmlNode::childrenNamed(std::string_view wanted) const {
    std::vector<const XmlNode*> out;
    for (const auto& c : children)
        if (c->name == wanted) out.push_back(c.get());
    return out;
}

namespace {

std::unique_ptr<XmlNode> parseDocument(XmlParser& p, std::string& error) {
    for (;;) {
        if (p.atEnd()) {
            error = "no root element";
            return nullptr;
        }
        p.skipSpace();
        if (p.atEnd()) {
            error = "no root element";
            return nullptr;
        }
        bool ok = true;
        if (p.startsWith("<?"))
            ok = p.skipPast("?>", 2);
        else if (p.startsWith("<!--"))
            ok = p.skipPast("-->", 4);
        else if (p.startsWith("<!"))
            ok = p.skipPast(">", 2);
        else if (p.text[p.pos] == '<') {
            auto root = p.parseElement(0);
            if (!root) error = p.error;
            return root;
        } else
            ok = p.fail("text outside the root element");
        if (!ok) {
            error = p.error;
            return nullptr;
        }
    }
}

} // namespace

std::unique_ptr<XmlNode> parseXmlText(std::string_view text, std::string& error) {
    XmlParser p;
    p.text = text;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") p.pos = 3;
    const size_t start = p.pos;
    std::string parseError;
    std::unique_ptr<XmlNode> root = parseDocument(p, parseError);
    // A character XML forbids, in the part read up to the end of the root element or up to
    // the first other error, is the first fault of the document, as a conforming parser
    // reports it. What follows the root stays unread.
    const std::string_view read = text.substr(start, std::min(p.pos, text.size()) - start);
    const size_t bad = firstForbiddenByte(read, declaredUtf8(text.substr(start)));
    if (bad != std::string_view::npos) {
        const auto before = read.substr(0, bad);
        error =
            "invalid character in XML at line " + std::to_string(1 + std::count(before.begin(), before.end(), '\n'));
        return nullptr;
    }
    if (!root) error = parseError;
    return root;
}

std::unique_ptr<XmlNode> parseXmlFile(const std::string& path, std::string& error) {
    std::string bytes;
    std::string reason;
    platform::ReadStatus status = platform::ReadStatus::ok;
    if (!platform::readRegularFile(path, kXmlFileLimit, bytes, reason, &status)) {
        error = "cannot open " + path + platform::refusalSuffix(status, kXmlFileLimit);
        return nullptr;
    }
    return parseXmlText(bytes, error);
}

std::string escapeXml(std::string_view text) {
    std::string valid;
    if (!isValidUtf8(text)) {
        appendValidUtf8(valid, text);
        text = valid;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: {
            // What XML forbids has no escape either: it is written as U+FFFD. The text is
            // valid UTF-8 by now, so each sequence is taken whole.
            const size_t length = static_cast<unsigned char>(c) < 0x80 ? 1 : readUtf8At(text, i).length;
            if (firstForbiddenByte(text.substr(i, length), true) == 0)
                out += "\xEF\xBF\xBD";
            else
                out.append(text.substr(i, length));
            i += length - 1;
        }
        }
    }
    return out;
}

} // namespace twk
