#pragma once
// A small XML reader for mod item files and .i3d scenes: elements, attributes, direct text and
// source lines, with the first error reported by line. No namespaces, DTDs or schemas.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// ---- Tree -------------------------------------------------------------------------------------

struct XmlAttribute {
    std::string name;  // as written
    std::string value; // entities decoded
};

// One element. `text` is the character data directly inside it (entities decoded, CDATA
// verbatim, white space kept); text of child elements is not part of it. `line` is the 1-based
// line of the element's "<". A node owns its attributes and its whole subtree.
struct XmlNode {
    std::string name;
    std::string text;
    std::vector<XmlAttribute> attributes; // document order, duplicates kept
    std::vector<std::unique_ptr<XmlNode>> children;
    int32_t line = 0;

    // Value of the first attribute named exactly `name`, or null. Points into this node.
    const std::string* attribute(std::string_view name) const;
    // Copy of that value, or of `fallback` when the attribute is absent (present but empty gives "").
    std::string attributeOr(std::string_view name, std::string_view fallback) const;
    // First direct child element named exactly `name`, or null.
    const XmlNode* child(std::string_view name) const;
    // All direct child elements named `name`, in document order (non-owning).
    std::vector<const XmlNode*> childrenNamed(std::string_view name) const;
};

// ---- Parsing ----------------------------------------------------------------------------------

// Parses a whole document held in memory (bytes; a leading UTF-8 byte-order mark is skipped).
// Returns the root element, or null with `error` set to the first failure ("line N: ..." or
// "no root element"). A character that XML 1.0 forbids, raw (a control byte other than TAB, LF
// and CR; U+FFFE or U+FFFF unless the declaration names another encoding than UTF-8) or as a
// character reference (&#1;, &#xFFFE;, a surrogate, past U+10FFFF, &#;), fails as a conforming
// parser fails: "invalid character in XML at line L". Whatever follows the root's end tag is
// ignored. Safe on untrusted input: nesting is limited to 257 levels and nothing outside the
// text is ever read.
std::unique_ptr<XmlNode> parseXmlText(std::string_view text, std::string& error);

// Reads the file at `path` as bytes and parses it as above. A file that cannot be opened gives
// null with `error` = "cannot open " + path; a FIFO or device is refused without waiting on it
// ("cannot open <path>: not a regular file"), and so is a file of more than 256 MiB
// ("cannot open <path>: file is larger than 268435456 bytes").
std::unique_ptr<XmlNode> parseXmlFile(const std::string& path, std::string& error);

// ---- Writing ----------------------------------------------------------------------------------

// Replaces & < > and the double quote by their entities, and each ill-formed UTF-8 piece
// (readUtf8At) and each character XML 1.0 forbids (control characters other than TAB, LF and
// CR; U+FFFE, U+FFFF) by one U+FFFD; every other byte (the apostrophe too) stays. The result
// is safe as element text and inside double-quoted attribute values of a UTF-8 document.
std::string escapeXml(std::string_view text);

} // namespace twk
