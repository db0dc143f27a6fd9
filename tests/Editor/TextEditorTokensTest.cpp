// The tokenizer under the program's language definitions.

#include "Editor/Widgets/TextEditor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using twkui::TokenClass;
using Tokens = std::vector<std::pair<std::string, TokenClass>>;

// The tokens of a text of one or more lines, the block-comment state carried along.
Tokens tokenize(const twkui::LanguageDefinition& language, const std::string& text) {
    Tokens out;
    bool inComment = false;
    // Reused for each line, and the loop appends everything in it to the result. The tokenizer
    // must therefore replace the old contents: left-over tokens would be cut out of the wrong
    // line.
    std::vector<twkui::Token> tokens;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        const std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        twkui::tokenizeLine(language, line, inComment, tokens);
        for (const twkui::Token& t : tokens) out.emplace_back(line.substr(t.begin, t.end - t.begin), t.cls);
        // Checked after the line is tokenized, so the last line needs no newline and an empty text
        // still makes one call.
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

TEST(TextEditorTokens, LanguagesColourTheirParts) {
    using T = TokenClass;
    struct Case {
        const twkui::LanguageDefinition& language;
        std::string text;
        Tokens tokens;
    };
    const Case cases[] = {
        {twkui::pythonLanguage(), "# c", {{"# c", T::Comment}}},
        {twkui::pythonLanguage(),
         "s = \"a\\\"b\" + 'c'",
         {{"s", T::Identifier},
          {"=", T::Punctuation},
          {"\"a\\\"b\"", T::String},
          {"+", T::Punctuation},
          {"'c'", T::String}}},
        {twkui::pythonLanguage(),
         "def f(x): return len(x) # n",
         {{"def", T::Keyword},
          {"f", T::Identifier},
          {"(", T::Punctuation},
          {"x", T::Identifier},
          {")", T::Punctuation},
          {":", T::Punctuation},
          {"return", T::Keyword},
          {"len", T::Type},
          {"(", T::Punctuation},
          {"x", T::Identifier},
          {")", T::Punctuation},
          {"# n", T::Comment}}},
        {twkui::cppLanguage(),
         "int x = 0x1F; /* */ y",
         {{"int", T::Keyword},
          {"x", T::Identifier},
          {"=", T::Punctuation},
          {"0x1F", T::Number},
          {";", T::Punctuation},
          {"/* */", T::Comment},
          {"y", T::Identifier}}},
        {twkui::cppLanguage(),
         "a /* b\nc */ 1.5e3f // d",
         {{"a", T::Identifier},
          {"/* b", T::Comment},
          {"c */", T::Comment},
          {"1.5e3f", T::Number},
          {"// d", T::Comment}}},
        {twkui::xmlLanguage(),
         "<?xml version=\"1.0\"?><!-- c --><placeable type='a'>",
         {{"<", T::Punctuation},
          {"?", T::Punctuation},
          {"xml", T::Keyword},
          {"version", T::Keyword},
          {"=", T::Punctuation},
          {"\"1.0\"", T::String},
          {"?", T::Punctuation},
          {">", T::Punctuation},
          {"<!-- c -->", T::Comment},
          {"<", T::Punctuation},
          {"placeable", T::Type},
          {"type", T::Identifier},
          {"=", T::Punctuation},
          {"'a'", T::String},
          {">", T::Punctuation}}},
        {twkui::xmlLanguage(),
         "<Placeable a=\"x\\\">",
         {{"<", T::Punctuation},
          {"Placeable", T::Identifier},
          {"a", T::Identifier},
          {"=", T::Punctuation},
          {"\"x\\\"", T::String},
          {">", T::Punctuation}}}, // no escape in XML
        {twkui::sqlLanguage(),
         "SELECT id FROM t -- all",
         {{"SELECT", T::Keyword},
          {"id", T::Identifier},
          {"FROM", T::Keyword},
          {"t", T::Identifier},
          {"-- all", T::Comment}}},
        {twkui::luaLanguage(),
         "--[[ a ]] local s = \"x -- y\"",
         {{"--[[ a ]]", T::Comment},
          {"local", T::Keyword},
          {"s", T::Identifier},
          {"=", T::Punctuation},
          {"\"x -- y\"", T::String}}},
        {twkui::jsonLanguage(),
         "{\"k\": [true, -1]}",
         {{"{", T::Punctuation},
          {"\"k\"", T::String},
          {":", T::Punctuation},
          {"[", T::Punctuation},
          {"true", T::Keyword},
          {",", T::Punctuation},
          {"-", T::Default},
          {"1", T::Number},
          {"]", T::Punctuation},
          {"}", T::Punctuation}}},
        {twkui::pythonLanguage(), "\"unterminated", {{"\"unterminated", T::String}}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenize(c.language, c.text), c.tokens) << c.text;
}

TEST(TextEditorTokens, XmlPunctuationIsExactlyTheSixCharacters) {
    const auto test = twkui::xmlLanguage().isPunctuation;
    // The loop below calls it, and calling a null function would crash the whole test program.
    ASSERT_NE(test, nullptr);
    std::vector<int> hits;
    // The counter is an int because a 16-bit ImWchar would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (int code = 0; code <= 0xFFFF; ++code)
        if (test(static_cast<ImWchar>(code))) hits.push_back(code);
    // These are ! / < = > ? in code order. Comparing the whole list catches an extra character as
    // well as an absent one.
    EXPECT_THAT(hits, ::testing::ElementsAre(33, 47, 60, 61, 62, 63));
}

TEST(TextEditorTokens, BytesThatAreNotUtf8StayInsideTheirLine) {
    bool inComment = false;
    std::vector<twkui::Token> tokens;
    // 0xFF and 0xFE occur nowhere in UTF-8, and 0xE2 0x82 begins a three-byte character that lacks
    // its last byte. The line has 7 bytes: stepping three from the 0xE2 at offset 5 would reach 8,
    // past the end.
    const std::string line = "\xff\xfe x \xe2\x82";
    twkui::tokenizeLine(twkui::cppLanguage(), line, inComment, tokens);
    // With no tokens the loop below would check nothing and pass.
    ASSERT_FALSE(tokens.empty());
    for (const twkui::Token& t : tokens) EXPECT_LE(t.end, line.size());
    EXPECT_FALSE(inComment);
}

} // namespace
