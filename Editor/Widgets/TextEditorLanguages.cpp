// The tokenizer of the text editor and the program's language definitions.

#include "Editor/Widgets/TextEditor.h"
#include "core/TextUtil.h"

#include <initializer_list>

namespace twkui {
namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isIdentifierStart(unsigned char c) { return isAsciiLetter(c) || c == '_' || c >= 0x80; }
bool isIdentifierPart(unsigned char c) { return isIdentifierStart(c) || isDigit(c); }
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool startsWithAt(std::string_view text, std::size_t at, std::string_view what) {
    return !what.empty() && text.substr(at, what.size()) == what;
}

bool inSet(ImWchar c, std::string_view set) { return c < 128 && set.find(static_cast<char>(c)) != set.npos; }

bool codePunctuation(ImWchar c) { return inSet(c, "!#$%&()*+,-./:;<=>?@[\\]^{|}~"); }
bool jsonPunctuation(ImWchar c) { return inSet(c, "[]{}:,"); }
bool markdownPunctuation(ImWchar c) { return inSet(c, "#*-+>[]()!~|=:"); }
bool xmlPunctuation(ImWchar c) { return inSet(c, "!/<=>?"); }

// The end of a number starting at `at`: hex, or digits with a fraction and an
// exponent, then any suffix letters of the C family (u, l, f).
std::size_t scanNumber(std::string_view s, std::size_t at) {
    std::size_t i = at;
    const auto digits = [&](bool hex) {
        while (i < s.size() && (hex ? isHexDigit(static_cast<unsigned char>(s[i])) : isDigit(s[i]))) ++i;
    };
    if (s[i] == '0' && i + 2 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        isHexDigit(static_cast<unsigned char>(s[i + 2]))) {
        i += 2;
        digits(true);
    } else {
        digits(false);
        if (i < s.size() && s[i] == '.') {
            ++i;
            digits(false);
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
            if (j < s.size() && isDigit(s[j])) {
                i = j;
                digits(false);
            }
        }
    }
    while (i < s.size() && (s[i] == 'u' || s[i] == 'U' || s[i] == 'l' || s[i] == 'L' || s[i] == 'f' || s[i] == 'F'))
        ++i;
    return i;
}

TokenClass wordClass(const LanguageDefinition& lang, std::string_view word) {
    if (lang.caseSensitive) {
        if (lang.keywords.count(word)) return TokenClass::Keyword;
        if (lang.types.count(word)) return TokenClass::Type;
        return TokenClass::Identifier;
    }
    const std::string lower = twk::toLower(std::string(word));
    if (lang.keywords.count(lower)) return TokenClass::Keyword;
    if (lang.types.count(lower)) return TokenClass::Type;
    return TokenClass::Identifier;
}

using Words = std::initializer_list<const char*>;

LanguageDefinition codeLanguage(const char* name, Words keywords, Words types) {
    LanguageDefinition d;
    d.name = name;
    d.blockCommentStart = "/*";
    d.blockCommentEnd = "*/";
    d.lineComment = "//";
    d.escape = '\\';
    d.keywords.insert(keywords.begin(), keywords.end());
    d.types.insert(types.begin(), types.end());
    d.isPunctuation = codePunctuation;
    return d;
}

constexpr Words kCKeywords = {"auto",    "break",  "case",     "char",   "const",    "continue", "default",
                              "do",      "double", "else",     "enum",   "extern",   "float",    "for",
                              "goto",    "if",     "inline",   "int",    "long",     "register", "restrict",
                              "return",  "short",  "signed",   "sizeof", "static",   "struct",   "switch",
                              "typedef", "union",  "unsigned", "void",   "volatile", "while",    "_Bool"};
constexpr Words kCTypes = {"size_t",   "ptrdiff_t", "FILE",      "int8_t",   "int16_t",
                           "int32_t",  "int64_t",   "uint8_t",   "uint16_t", "uint32_t",
                           "uint64_t", "intptr_t",  "uintptr_t", "bool",     "NULL"};

} // namespace

void tokenizeLine(const LanguageDefinition& lang, std::string_view s, bool& inComment, std::vector<Token>& tokens) {
    tokens.clear();
    std::size_t i = 0;
    const auto emit = [&](std::size_t begin, std::size_t end, TokenClass cls) {
        tokens.push_back(Token{begin, end, cls});
        i = end;
    };
    while (i < s.size()) {
        if (inComment) {
            const std::size_t close = s.find(lang.blockCommentEnd, i);
            if (close == s.npos) {
                emit(i, s.size(), TokenClass::Comment);
            } else {
                emit(i, close + lang.blockCommentEnd.size(), TokenClass::Comment);
                inComment = false;
            }
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (!lang.blockCommentEnd.empty() && startsWithAt(s, i, lang.blockCommentStart)) {
            const std::size_t from = i;
            const std::size_t close = s.find(lang.blockCommentEnd, i + lang.blockCommentStart.size());
            if (close == s.npos) {
                inComment = true;
                emit(from, s.size(), TokenClass::Comment);
            } else {
                emit(from, close + lang.blockCommentEnd.size(), TokenClass::Comment);
            }
            continue;
        }
        if (startsWithAt(s, i, lang.lineComment)) {
            emit(i, s.size(), TokenClass::Comment);
            continue;
        }
        if (c < 0x80 && lang.quotes.find(static_cast<char>(c)) != std::string::npos) {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != static_cast<char>(c)) j += (lang.escape && s[j] == lang.escape) ? 2 : 1;
            emit(i, j < s.size() ? j + 1 : s.size(), TokenClass::String);
            continue;
        }
        if (isDigit(c) || (c == '.' && i + 1 < s.size() && isDigit(s[i + 1]))) {
            emit(i, scanNumber(s, i), TokenClass::Number);
            continue;
        }
        if (isIdentifierStart(c)) {
            std::size_t j = i + 1;
            while (j < s.size() && isIdentifierPart(static_cast<unsigned char>(s[j]))) ++j;
            emit(i, j, wordClass(lang, s.substr(i, j - i)));
            continue;
        }
        const twk::Utf8Step step = twk::readUtf8At(s, i);
        const bool punct = step.valid && step.codePoint <= 0xFFFF && lang.isPunctuation &&
                           lang.isPunctuation(static_cast<ImWchar>(step.codePoint));
        emit(i, i + step.length, punct ? TokenClass::Punctuation : TokenClass::Default);
    }
}

// ---- Definitions ----

const LanguageDefinition& pythonLanguage() {
    static const LanguageDefinition d = [] {
        LanguageDefinition l = codeLanguage(
            "Python", {"False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
                       "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
                       "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
                       "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"},
            {"int",        "float",        "str",     "bool",       "bytes",     "list",       "dict",      "set",
             "tuple",      "object",       "type",    "len",        "print",     "range",      "open",      "enumerate",
             "zip",        "map",          "filter",  "isinstance", "super",     "abs",        "all",       "any",
             "min",        "max",          "sum",     "sorted",     "reversed",  "round",      "repr",      "iter",
             "next",       "getattr",      "setattr", "hasattr",    "Exception", "ValueError", "TypeError", "KeyError",
             "IndexError", "RuntimeError", "OSError"});
        // Docstrings read as comments; a '#' runs to the end of the line.
        l.blockCommentStart = "\"\"\"";
        l.blockCommentEnd = "\"\"\"";
        l.lineComment = "#";
        return l;
    }();
    return d;
}

const LanguageDefinition& luaLanguage() {
    static const LanguageDefinition d = [] {
        LanguageDefinition l = codeLanguage(
            "Lua", {"and", "break", "do",  "else", "elseif", "end",    "false",  "for",  "function", "goto",  "if",
                    "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"},
            {"assert",       "error",        "ipairs",   "pairs",    "pcall", "print",     "require", "select",
             "setmetatable", "getmetatable", "tonumber", "tostring", "type",  "xpcall",    "rawget",  "rawset",
             "string",       "table",        "math",     "io",       "os",    "coroutine", "utf8",    "debug"});
        l.blockCommentStart = "--[[";
        l.blockCommentEnd = "]]";
        l.lineComment = "--";
        return l;
    }();
    return d;
}

const LanguageDefinition& jsonLanguage() {
    static const LanguageDefinition d = [] {
        LanguageDefinition l;
        l.name = "JSON";
        l.quotes = "\"";
        l.escape = '\\';
        l.keywords = {"true", "false", "null"};
        l.isPunctuation = jsonPunctuation;
        return l;
    }();
    return d;
}

const LanguageDefinition& glslLanguage() {
    static const LanguageDefinition d = codeLanguage(
        "GLSL", {"attribute", "const",  "uniform",       "varying", "buffer",   "shared", "layout",    "centroid",
                 "flat",      "smooth", "noperspective", "break",   "continue", "do",     "for",       "while",
                 "switch",    "case",   "default",       "if",      "else",     "in",     "out",       "inout",
                 "true",      "false",  "invariant",     "discard", "return",   "struct", "precision", "highp",
                 "mediump",   "lowp",   "void",          "bool",    "int",      "uint",   "float",     "double"},
        {"vec2",
         "vec3",
         "vec4",
         "ivec2",
         "ivec3",
         "ivec4",
         "uvec2",
         "uvec3",
         "uvec4",
         "bvec2",
         "bvec3",
         "bvec4",
         "dvec2",
         "dvec3",
         "dvec4",
         "mat2",
         "mat3",
         "mat4",
         "mat2x3",
         "mat3x4",
         "mat4x3",
         "sampler1D",
         "sampler2D",
         "sampler3D",
         "samplerCube",
         "sampler2DShadow",
         "sampler2DArray",
         "isampler2D",
         "usampler2D",
         "image2D",
         "gl_Position",
         "gl_FragCoord",
         "gl_FragDepth",
         "gl_VertexID",
         "gl_InstanceID",
         "gl_GlobalInvocationID",
         "gl_LocalInvocationID"});
    return d;
}

const LanguageDefinition& hlslLanguage() {
    static const LanguageDefinition d =
        codeLanguage("HLSL", {"bool",      "int",     "uint",    "half",      "float",       "double",    "void",
                              "true",      "false",   "if",      "else",      "for",         "while",     "do",
                              "switch",    "case",    "default", "break",     "continue",    "return",    "discard",
                              "struct",    "cbuffer", "tbuffer", "register",  "packoffset",  "static",    "const",
                              "uniform",   "extern",  "in",      "out",       "inout",       "inline",    "typedef",
                              "technique", "pass",    "sampler", "namespace", "groupshared", "numthreads"},
                     {"float2",
                      "float3",
                      "float4",
                      "float2x2",
                      "float3x3",
                      "float4x4",
                      "int2",
                      "int3",
                      "int4",
                      "uint2",
                      "uint3",
                      "uint4",
                      "half2",
                      "half3",
                      "half4",
                      "bool2",
                      "bool3",
                      "bool4",
                      "matrix",
                      "vector",
                      "Texture1D",
                      "Texture2D",
                      "Texture3D",
                      "TextureCube",
                      "Texture2DArray",
                      "SamplerState",
                      "SamplerComparisonState",
                      "RWTexture2D",
                      "Buffer",
                      "RWBuffer",
                      "StructuredBuffer",
                      "RWStructuredBuffer",
                      "ByteAddressBuffer",
                      "RWByteAddressBuffer"});
    return d;
}

const LanguageDefinition& cLanguage() {
    static const LanguageDefinition d = codeLanguage("C", kCKeywords, kCTypes);
    return d;
}

const LanguageDefinition& cppLanguage() {
    static const LanguageDefinition d = [] {
        LanguageDefinition l = codeLanguage(
            "C++", kCKeywords, {"std",      "string",        "string_view",   "vector",     "map",        "set",
                                "array",    "unordered_map", "unordered_set", "unique_ptr", "shared_ptr", "optional",
                                "function", "size_t",        "int8_t",        "int16_t",    "int32_t",    "int64_t",
                                "uint8_t",  "uint16_t",      "uint32_t",      "uint64_t",   "ptrdiff_t",  "nullptr_t"});
        for (const char* k : {"alignas",     "alignof",
                              "asm",         "bool",
                              "catch",       "char8_t",
                              "char16_t",    "char32_t",
                              "class",       "co_await",
                              "co_return",   "co_yield",
                              "concept",     "consteval",
                              "constexpr",   "constinit",
                              "const_cast",  "decltype",
                              "delete",      "dynamic_cast",
                              "explicit",    "export",
                              "false",       "friend",
                              "mutable",     "namespace",
                              "new",         "noexcept",
                              "nullptr",     "operator",
                              "private",     "protected",
                              "public",      "reinterpret_cast",
                              "requires",    "static_assert",
                              "static_cast", "template",
                              "this",        "thread_local",
                              "throw",       "true",
                              "try",         "typeid",
                              "typename",    "using",
                              "virtual",     "wchar_t",
                              "override",    "final"})
            l.keywords.insert(k);
        return l;
    }();
    return d;
}

const LanguageDefinition& csharpLanguage() {
    static const LanguageDefinition d = codeLanguage(
        "C#",
        {"abstract",  "as",       "async",    "await",   "base",    "bool",       "break",    "byte",     "case",
         "catch",     "char",     "checked",  "class",   "const",   "continue",   "decimal",  "default",  "delegate",
         "do",        "double",   "else",     "enum",    "event",   "explicit",   "extern",   "false",    "finally",
         "fixed",     "float",    "for",      "foreach", "goto",    "if",         "implicit", "in",       "int",
         "interface", "internal", "is",       "lock",    "long",    "namespace",  "new",      "null",     "object",
         "operator",  "out",      "override", "params",  "private", "protected",  "public",   "readonly", "ref",
         "return",    "sbyte",    "sealed",   "short",   "sizeof",  "stackalloc", "static",   "string",   "struct",
         "switch",    "this",     "throw",    "true",    "try",     "typeof",     "uint",     "ulong",    "unchecked",
         "unsafe",    "ushort",   "using",    "var",     "virtual", "void",       "volatile", "while"},
        {"String", "Int32", "Int64", "Boolean", "Object", "List", "Dictionary", "Console", "Math", "Task", "Exception",
         "Action", "Func", "IEnumerable"});
    return d;
}

const LanguageDefinition& markdownLanguage() {
    static const LanguageDefinition d = [] {
        LanguageDefinition l;
        l.name = "Markdown";
        l.blockCommentStart = "<!--";
        l.blockCommentEnd = "-->";
        // Apostrophes and quotes are prose here; inline code is the string.
        l.quotes = "`";
        l.isPunctuation = markdownPunctuation;
        return l;
    }();
    return d;
}

const LanguageDefinition& sqlLanguage() {
    static const LanguageDefinition d = [] {
        LanguageDefinition l = codeLanguage(
            "SQL",
            {"select",  "from",    "where",  "insert", "into",     "values",  "update",   "set",         "delete",
             "create",  "table",   "drop",   "alter",  "index",    "primary", "key",      "foreign",     "references",
             "not",     "null",    "and",    "or",     "in",       "is",      "like",     "between",     "join",
             "inner",   "left",    "right",  "outer",  "full",     "on",      "group",    "by",          "order",
             "having",  "limit",   "offset", "as",     "distinct", "union",   "all",      "exists",      "case",
             "when",    "then",    "else",   "end",    "begin",    "commit",  "rollback", "transaction", "view",
             "trigger", "default", "unique", "check",  "if",       "replace", "asc",      "desc",        "pragma"},
            {"integer", "int", "real", "text", "blob", "numeric", "varchar", "char", "boolean", "date", "datetime",
             "timestamp", "float", "double", "bigint"});
        l.lineComment = "--";
        l.escape = 0; // a quote inside a string is doubled
        l.caseSensitive = false;
        return l;
    }();
    return d;
}

const LanguageDefinition& xmlLanguage() {
    static const LanguageDefinition d = [] {
        LanguageDefinition l;
        l.name = "XML";
        l.blockCommentStart = "<!--";
        l.blockCommentEnd = "-->";
        l.keywords = {"xml", "version", "encoding", "standalone"};
        l.types = {"placeable",      "vehicle",     "storeData",   "base",       "placement", "clearAreas",
                   "leveling",       "indoorAreas", "i3dMappings", "i3dMapping", "i3D",       "Files",
                   "File",           "Materials",   "Material",    "Shapes",     "Dynamics",  "Scene",
                   "TransformGroup", "Shape",       "Light",       "Camera"};
        l.isPunctuation = xmlPunctuation;
        return l;
    }();
    return d;
}

} // namespace twkui
