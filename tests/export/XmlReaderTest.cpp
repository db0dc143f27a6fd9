/*
 * Checks the XML reader and twk::escapeXml by exact results: error text with its line number, tree
 * shape, decoded text and bytes. parseXmlText returns the root node, or null with the first fault
 * in its error argument, and it stops reading once the root element is closed. Error cases go
 * through parseError, which also requires that no tree came back. The last test joins both halves
 * by escaping text, parsing it and comparing it with what went in.
 */
#include "export/XmlReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using twk::parseXmlText;

// The null check is an EXPECT, so a text that parses by mistake is reported here and the caller
// still compares the message.
std::string parseError(const std::string& text) {
    std::string error;
    auto root = parseXmlText(text, error);
    EXPECT_EQ(root, nullptr) << text;
    return error;
}

std::string nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<a>";
    for (int i = 0; i < levels; ++i) s += "</a>";
    return s;
}

} // namespace

TEST(XmlReader, FirstErrorMessages) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "no root element"},
        {"  \r\n\t", "no root element"},
        {"<?xml version=\"1.0\"?>\n<!-- only a comment -->\n", "no root element"},
        {"<placeable>\n <a>\n</b>\n", "line 3: </b> does not match <a>"},
        {"hello<a/>", "line 1: text outside the root element"},
        {"<placeable a=1/>", "line 1: attribute 'a' value is not quoted"},
        {"<a x/>", "line 1: attribute 'x' has no value"},
        {"<a x=", "line 1: attribute 'x' value is not quoted"},
        {"<a x='1>", "line 1: unterminated attribute value"},
        {"<a></a", "line 1: malformed closing tag"},
        {"<a></b>", "line 1: </b> does not match <a>"},
        {"<a>", "line 1: missing </a>"},
        {"<a>\n\ntext", "line 3: missing </a>"},
        {"<a", "line 1: unexpected end inside <a>"},
        {"<a /b>", "line 1: expected '>'"},
        {"<a /", "line 1: expected '>'"},
        {"<a @x='1'/>", "line 1: bad attribute in <a>"},
        {"< a/>", "line 1: missing element name"},
        {"<a><!DOCTYPE x></a>", "line 1: missing element name"},
        {"\n<?xml ", "line 2: unterminated section, expected ?>"},
        {"<?>", "line 1: unterminated section, expected ?>"},
        {"<!-->", "line 1: unterminated section, expected -->"},
        {"\n\n<!-- a\n\n", "line 3: unterminated section, expected -->"},
        {"<!DOCTYPE a", "line 1: unterminated section, expected >"},
        {"<a>\n<![CDATA[x\n", "line 2: unterminated CDATA"},
        {"<a><!-- x</a>", "line 1: unterminated section, expected -->"},
        // a byte-order mark does not shift lines; a line feed inside a value counts
        {"\xEF\xBB\xBF<p>\n<x y='1\n2'/></q>", "line 3: </q> does not match <p>"},
        {nested(258), "line 1: nesting too deep"},
        // Characters XML forbids, raw anywhere or as references, are the first fault met.
        {"<a>\n\x01</a>", "invalid character in XML at line 2"},
        {"<a v='\x1F'/>", "invalid character in XML at line 1"},
        {"<a><!-- \x0B --></a>", "invalid character in XML at line 1"},
        {"<a><![CDATA[\x02]]></a>", "invalid character in XML at line 1"},
        {"<?pi \x08?><a/>", "invalid character in XML at line 1"},
        {"<a>\n\n\xEF\xBF\xBE</a>", "invalid character in XML at line 3"},
        {"<a t='\xEF\xBF\xBF'/>", "invalid character in XML at line 1"},
        {"<a \x01/>", "line 1: bad attribute in <a>"},
        {"<a>\x01</b>", "invalid character in XML at line 1"},
        {"<a></b>\x01", "line 1: </b> does not match <a>"},
        {"<a>&#1;</a>", "invalid character in XML at line 1"},
        {"<a>\n&#x1F;</a>", "invalid character in XML at line 2"},
        {"<a>&#;</a>", "invalid character in XML at line 1"},
        {"<a>&#xFFFE;</a>", "invalid character in XML at line 1"},
        {"<a>&#xD800;</a>", "invalid character in XML at line 1"},
        {"<a>&#x110000;</a>", "invalid character in XML at line 1"},
        {"<a v='x\n&#12345678;'/>", "invalid character in XML at line 2"},
        // Ill-formed UTF-8 (a stray 0xFF, an overlong NUL, a CESU-8 surrogate, a 5-byte form) and
        // references past U+10FFFF, however many digits they take.
        {"<a>\xFF</a>", "invalid character in XML at line 1"},
        {"<a>\n\xC0\x80</a>", "invalid character in XML at line 2"},
        {"<a v='\xED\xA0\x80'/>", "invalid character in XML at line 1"},
        {"<!-- \xF8\x88\x80\x80\x80 --><a/>", "invalid character in XML at line 1"},
        {"<a>\xE2\x82</a>", "invalid character in XML at line 1"},
        {"<a>&#123456789;</a>", "invalid character in XML at line 1"},
        {"<a>&#99999999999999999999;</a>", "invalid character in XML at line 1"},
        {"<a>\n\n&#x100000041;</a>", "invalid character in XML at line 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

TEST(XmlReader, DepthLimitAllows257Levels) {
    std::string error;
    auto root = parseXmlText(nested(257), error);
    ASSERT_NE(root, nullptr) << error;
    // Starts at 1 to count the root, then follows first children down to the leaf.
    int depth = 1;
    for (const twk::XmlNode* n = root.get(); !n->children.empty(); n = n->children[0].get()) ++depth;
    EXPECT_EQ(depth, 257);
}

TEST(XmlReader, TreeAttributesTextAndLines) {
    std::string error;
    // The input is loose on purpose of the checks below: spaces around "=", no space between two
    // attributes, a repeated x and broken markup after the root. None of this is an error, and
    // both x attributes are kept, which makes four.
    auto root = parseXmlText("<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r x = '1' y=\"a'b\"z='3' x='dup'>\n"
                             "  <b/>\n  <c k='&lt;&amp;'>in c</c><b n='2'/>\n</r>trailing<junk",
                             error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_EQ(root->name, "r");
    EXPECT_EQ(root->line, 3);
    ASSERT_EQ(root->attributes.size(), 4u);
    EXPECT_EQ(root->attributes[1].value, "a'b");
    EXPECT_EQ(root->attributes[2].name, "z");
    // attribute returns a pointer that is null when the name is absent, and names are
    // case-sensitive.
    EXPECT_EQ(*root->attribute("x"), "1"); // first of the duplicates
    EXPECT_EQ(root->attribute("X"), nullptr);
    EXPECT_EQ(root->attributeOr("missing", "fb"), "fb");
    ASSERT_EQ(root->children.size(), 3u);
    EXPECT_EQ(root->children[0]->line, 4);
    EXPECT_EQ(root->child("c")->attributeOr("k", "fb"), "<&");
    EXPECT_EQ(root->child("c")->text, "in c");
    EXPECT_EQ(root->child("c")->line, 5);
    auto bs = root->childrenNamed("b");
    ASSERT_EQ(bs.size(), 2u);
    EXPECT_EQ(bs[1]->attributeOr("n", ""), "2");
    EXPECT_TRUE(root->childrenNamed("nope").empty());
    // The pieces between the children are joined: "\n  " before b, "\n  " before c, nothing
    // between c and the second b, and "\n" at the end. The text of c is not part of it.
    EXPECT_EQ(root->text, "\n  \n  \n"); // direct text only, white space kept

    auto empty = parseXmlText("<a e=''/>", error);
    ASSERT_NE(empty, nullptr);
    // A present but empty attribute counts as present, so the fallback is not used.
    EXPECT_EQ(empty->attributeOr("e", "fb"), "");

    auto first = parseXmlText("<a/>hello<b/>", error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "a");

    auto ab = parseXmlText("<a>\n  <b/>\n</a>", error);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->text, "\n  \n");
    EXPECT_EQ(ab->child("b")->line, 2);

    // prefixes and odd name bytes are kept as written; no namespace handling
    auto ns = parseXmlText("<x:y.z-1 a:b='v'></x:y.z-1>", error);
    ASSERT_NE(ns, nullptr);
    EXPECT_EQ(ns->name, "x:y.z-1");
    EXPECT_EQ(ns->attributes[0].name, "a:b");
}

TEST(XmlReader, EntitiesCdataCommentsAndInstructions) {
    struct Case {
        std::string body;
        std::string text;
    };
    // References become UTF-8, so 233 gives the two bytes C3 A9. Unknown names such as &copy; and
    // a bare "&" stay as written. In "&#65abc;" the digits end at the "a" and the rest up to the
    // semicolon is dropped. CDATA is taken literally, and comments and instructions vanish without
    // splitting the text around them.
    const Case cases[] = {
        {"1 &lt; 2 &amp;&amp; &#65;&#x42;&#X43;", "1 < 2 && ABC"},
        {"&#233;", "\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&quot;&apos;&gt;", "\"'>"},
        {"&copy; &; & x", "&copy; &; & x"},
        {"&#65abc;", "A"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#9;&#10;&#13;&#xFFFD;", "\t\n\r\xEF\xBF\xBD"},
        {"&averylongname;", "&averylongname;"}, // ";" more than 10 bytes away
        {"&#0000000000065;", "A"},              // a character reference is one by its form, however long
        {"\x7F\xC2\x85", "\x7F\xC2\x85"},       // DEL and C1 controls are characters of XML 1.0
        {"<![CDATA[x &amp; <y>]]>", "x &amp; <y>"},
        {"a<!-- c -->b<?pi ?>c", "abc"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto root = parseXmlText("<a>" + c.body + "</a>", error);
        ASSERT_NE(root, nullptr) << c.body << ": " << error;
        EXPECT_EQ(root->text, c.text) << c.body;
    }
    std::string error;
    auto attr = parseXmlText("<x linkNode=\"&#x41;&lt;&#233;&copy;&amp;\"/>", error);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(*attr->attribute("linkNode"), "A<\xC3\xA9&copy;&");
    // A document in another encoding keeps its bytes: 0xF6 and 0xFF are letters there.
    auto latin = parseXmlText("<?xml version='1.0' encoding='ISO-8859-1'?><a>Sch\xF6n\xFF</a>", error);
    ASSERT_NE(latin, nullptr) << error;
    EXPECT_EQ(latin->text, "Sch\xF6n\xFF");
}

TEST(XmlReader, LineFeedsCountEverywhere) {
    std::string error;
    auto root =
        parseXmlText("<!--\n-->\n<?pi\n?>\n<a v='\n'>\n<![CDATA[\n]]><!--\n--><b/>\n<c>&amp;\n</c><d/></a>", error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_EQ(root->line, 5);
    // An element's line is where its tag begins. The root is on 5 although its attribute value
    // runs into 6; CDATA opens on 7, the second comment on 8, and that comment closes on 9 just
    // before b.
    EXPECT_EQ(root->child("b")->line, 9);
    EXPECT_EQ(root->child("c")->line, 10);
    EXPECT_EQ(root->child("d")->line, 11);
    // a lone carriage return is not a line end
    EXPECT_EQ(parseError("<a>\r\r</b>"), "line 1: </b> does not match <a>");
}

TEST(XmlReader, ReadsFilesAsBytes) {
    twk::test::ScratchDir dir;
    twk::test::writeFile(dir / "a.xml", "<a>\r\n</a>");
    std::string error;
    auto root = twk::parseXmlFile((dir / "a.xml").string(), error);
    ASSERT_NE(root, nullptr) << error;
    // The carriage return is kept and not folded into a line feed.
    EXPECT_EQ(root->text, "\r\n");
    const std::string missing = (dir / "none.xml").string();
    EXPECT_EQ(twk::parseXmlFile(missing, error), nullptr);
    EXPECT_EQ(error, "cannot open " + missing);
    EXPECT_EQ(twk::parseXmlFile(dir.str(), error), nullptr);
    EXPECT_EQ(error, "cannot open " + dir.str());
    twk::test::writeFile(dir / "empty.xml", "");
    // An empty file opens without trouble, so the message comes from the parser and not from the
    // file access.
    EXPECT_EQ(twk::parseXmlFile((dir / "empty.xml").string(), error), nullptr);
    EXPECT_EQ(error, "no root element");
}

TEST(XmlReader, EscapeXml) {
    // The single quote is not escaped, so escaped values belong in double-quoted attributes, as in
    // the round trips below.
    EXPECT_EQ(twk::escapeXml("a<b & \"c\" 'd'"), "a&lt;b &amp; &quot;c&quot; 'd'");
    EXPECT_EQ(twk::escapeXml("x>y\xC3\xA9"), "x&gt;y\xC3\xA9");
    // What XML 1.0 forbids becomes U+FFFD; TAB, LF, CR, DEL and U+FFFD itself stay.
    const std::string r = "\xEF\xBF\xBD";
    // The length is given because the literal contains a NUL, which would otherwise end the string
    // early.
    EXPECT_EQ(twk::escapeXml(std::string("\x01\x1F\x00x\t\n\r\x7F", 8)), r + r + r + "x\t\n\r\x7F");
    // The two forbidden characters are replaced and U+FFFD stays. The cut-off sequence at the end
    // becomes one replacement, not one per byte.
    EXPECT_EQ(twk::escapeXml("a\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xEF\xBF"), "a" + r + r + r + r);
    // Whatever goes in, the result reads back.
    for (int b = 0; b < 256; ++b) {
        // Bytes from 128 up are ill-formed UTF-8 on their own, so this loop covers broken input as
        // well as control characters and markup.
        std::string one(1, static_cast<char>(b));
        std::string back;
        EXPECT_NE(parseXmlText("<a v=\"" + twk::escapeXml(one) + "\">" + twk::escapeXml(one) + "</a>", back), nullptr)
            << b << ": " << back;
    }
    std::string error;
    auto back = parseXmlText("<a v=\"" + twk::escapeXml("<&\">'") + "\">" + twk::escapeXml("<&>") + "</a>", error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(back->attributeOr("v", ""), "<&\">'");
    EXPECT_EQ(back->text, "<&>");
}
