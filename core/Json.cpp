#include "core/Json.h"

#include "core/CLocaleNumbers.h"
#include "core/TextUtil.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace twk {

// ---- Construction ----

JsonValue::JsonValue(bool value) : kind(JsonKind::Bool), boolean(value) {}
JsonValue::JsonValue(double value) : kind(JsonKind::Number), number(value) {}
JsonValue::JsonValue(std::int32_t value) : kind(JsonKind::Number), number(value) {}
JsonValue::JsonValue(std::uint32_t value) : kind(JsonKind::Number), number(value) {}
JsonValue::JsonValue(std::int64_t value) : kind(JsonKind::Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(std::uint64_t value) : kind(JsonKind::Number), number(static_cast<double>(value)) {}
JsonValue::JsonValue(const char* value) : kind(JsonKind::String), text(value) {}
JsonValue::JsonValue(std::string value) : kind(JsonKind::String), text(std::move(value)) {}

JsonValue::JsonValue(const JsonValue& other) = default;

JsonValue::JsonValue(JsonValue&& other) noexcept
    : kind(other.kind), boolean(other.boolean), number(other.number), text(std::move(other.text)),
      items(std::move(other.items)), members(std::move(other.members)) {
    // A moved-from string is only "valid but unspecified"; callers rely on empty.
    other.text.clear();
    other.items.clear();
    other.members.clear();
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    // Through a copy, so assigning a value from inside its own tree is safe.
    if (this != &other) *this = JsonValue(other);
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this == &other) return *this;
    // `other` may live inside this value's tree: take it out before the old
    // contents are released.
    JsonValue taken(std::move(other));
    kind = taken.kind;
    boolean = taken.boolean;
    number = taken.number;
    text.swap(taken.text);
    items.swap(taken.items);
    members.swap(taken.members);
    return *this;
}

JsonValue::~JsonValue() = default;

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind = JsonKind::Object;
    return v;
}

JsonValue JsonValue::array() {
    JsonValue v;
    v.kind = JsonKind::Array;
    return v;
}

// ---- Reading members ----

const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != JsonKind::Object) return nullptr;
    for (const JsonMember& m : members)
        if (m.key.size() == key.size() && std::memcmp(m.key.data(), key.data(), key.size()) == 0) return &m.value;
    return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
    return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(key));
}

bool JsonValue::getBool(std::string_view key, bool fallback) const {
    const JsonValue* v = find(key);
    return v && v->kind == JsonKind::Bool ? v->boolean : fallback;
}

double JsonValue::getNumber(std::string_view key, double fallback) const {
    const JsonValue* v = find(key);
    return v && v->kind == JsonKind::Number ? v->number : fallback;
}

std::string JsonValue::getString(std::string_view key, std::string_view fallback) const {
    const JsonValue* v = find(key);
    return v && v->kind == JsonKind::String ? v->text : std::string(fallback);
}

// ---- Building ----

JsonValue& JsonValue::push(JsonValue value) {
    if (kind != JsonKind::Array) *this = array();
    items.push_back(std::move(value));
    return *this;
}

JsonValue& JsonValue::set(std::string_view key, JsonValue value) {
    if (kind != JsonKind::Object) *this = object();
    if (JsonValue* existing = find(key)) {
        *existing = std::move(value);
    } else {
        members.push_back(JsonMember{std::string(key), std::move(value)});
    }
    return *this;
}

// ---- Writer ----

namespace {

// Text appended to a string in place. Room is made in steps of up to 64 KiB and the
// pieces are stored straight into it, so that the many short pieces of a document
// cost no library call each; the string gets its true length back when the sink
// goes.
class TextSink {
public:
    explicit TextSink(std::string& out) : out_(out), length_(out.size()) {}
    ~TextSink() { out_.resize(length_); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    // Space for n more bytes at the end; commit says how many were written.
    char* room(std::size_t n) {
        if (out_.size() - length_ < n) {
            const std::size_t size = length_ + std::max(n, std::clamp<std::size_t>(length_, 64, std::size_t{1} << 16));
            // Large texts grow fourfold: fewer copies and fewer fresh pages touched; the
            // room not written to yet is never touched.
            if (size > out_.capacity() && size > (std::size_t{1} << 20))
                out_.reserve(std::max(size, out_.capacity() * 4));
            out_.resize(size);
        }
        return out_.data() + length_;
    }
    void commit(std::size_t n) { length_ += n; }

    void put(char c) {
        *room(1) = c;
        ++length_;
    }
    void put(const char* bytes, std::size_t n) {
        std::memcpy(room(n), bytes, n);
        length_ += n;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }

    // A line feed and `spaces` spaces.
    void newline(std::size_t spaces) {
        char* p = room(spaces + 1);
        *p = '\n';
        std::memset(p + 1, ' ', spaces);
        length_ += spaces + 1;
    }

private:
    std::string& out_;
    std::size_t length_; // bytes of text; out_ may hold room past them
};

void putNumber(TextSink& out, double x) {
    if (!std::isfinite(x)) {
        out.put("null", 4);
        return;
    }
    // The same digits as "%.0f" and "%.9g" in the C locale, whatever the
    // process locale is.
    constexpr std::size_t kWidest = 40;
    char* buf = out.room(kWidest);
    std::to_chars_result r;
    if (std::fabs(x) < 1e15 && std::trunc(x) == x) {
        // Whole numbers print as their integer, which is exact below 1e15 and much
        // cheaper to convert; only -0 keeps its sign that way.
        if (x == 0.0 && std::signbit(x)) {
            out.put("-0", 2);
            return;
        }
        r = std::to_chars(buf, buf + kWidest, static_cast<std::int64_t>(x));
    } else {
        r = std::to_chars(buf, buf + kWidest, x, std::chars_format::general, 9);
    }
    out.commit(static_cast<std::size_t>(r.ptr - buf));
}

void putString(TextSink& out, std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    out.put('"');
    std::size_t run = 0; // start of the pending run of bytes copied unchanged
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            // Strict readers refuse text that is not UTF-8: each ill-formed piece
            // becomes one U+FFFD, well-formed sequences stay as they are.
            const Utf8Step step = readUtf8At(bytes, i);
            if (!step.valid) {
                out.put(bytes.data() + run, i - run);
                out.put("\xEF\xBF\xBD", 3);
                run = i + step.length;
            }
            i += step.length - 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.put(bytes.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out.put("\\\"", 2); break;
        case '\\': out.put("\\\\", 2); break;
        case '\t': out.put("\\t", 2); break;
        case '\n': out.put("\\n", 2); break;
        case '\r': out.put("\\r", 2); break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.put(esc, 6);
        }
        }
    }
    out.put(bytes.data() + run, bytes.size() - run);
    out.put('"');
}

void putNewlineIndent(TextSink& out, int indent, int depth) {
    if (indent >= 0) out.newline(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth));
}

void putValue(TextSink& out, const JsonValue& v, int indent, int depth) {
    switch (v.kind) {
    case JsonKind::Null: out.put("null", 4); break;
    case JsonKind::Bool: v.boolean ? out.put("true", 4) : out.put("false", 5); break;
    case JsonKind::Number: putNumber(out, v.number); break;
    case JsonKind::String: putString(out, v.text); break;
    case JsonKind::Array:
        out.put('[');
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i) out.put(',');
            putNewlineIndent(out, indent, depth + 1);
            putValue(out, v.items[i], indent, depth + 1);
        }
        if (!v.items.empty()) putNewlineIndent(out, indent, depth);
        out.put(']');
        break;
    case JsonKind::Object:
        out.put('{');
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            if (i) out.put(',');
            putNewlineIndent(out, indent, depth + 1);
            putString(out, v.members[i].key);
            indent >= 0 ? out.put(": ", 2) : out.put(':');
            putValue(out, v.members[i].value, indent, depth + 1);
        }
        if (!v.members.empty()) putNewlineIndent(out, indent, depth);
        out.put('}');
        break;
    }
}

} // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
    TextSink sink(out);
    putString(sink, bytes);
}

void appendNewlineIndent(std::string& out, int indent, int depth) {
    TextSink sink(out);
    putNewlineIndent(sink, indent, depth);
}

void JsonValue::writeTo(std::string& out, int indent, int depth) const {
    TextSink sink(out);
    putValue(sink, *this, indent, depth);
}

std::string JsonValue::dump(int indent) const {
    std::string out;
    writeTo(out, indent, 0);
    return out;
}

// ---- Reader ----

namespace {

constexpr int kMaxDepth = 128;
// A document of millions of values takes seconds to read: the cancel flag is looked
// at this often.
constexpr std::size_t kCancelStride = 4096;

// Up to this many members an object being parsed looks each new key up member by member;
// past it the members are taken as they come and repeated keys merged once the object
// is complete (mergeRepeatedKeys), so that parsing stays linear in the object's size
// (n log n at worst) and never probes a large table at random.
constexpr std::size_t kLookUpUpTo = 32;

// A member's position with the top bits of its key's hash, which decide its place.
struct HashedPosition {
    std::uint64_t hash;
    std::size_t position;
};

constexpr int kHashBitsSorted = 33; // of 64, in three passes of 11 bits

// Sorts by the top kHashBitsSorted bits of the hashes: linear in the entries, a plain
// sort for few of them.
void sortByHashTop(std::vector<HashedPosition>& entries) {
    if (entries.size() < 1024) {
        std::sort(entries.begin(), entries.end(), [](const HashedPosition& a, const HashedPosition& b) {
            return a.hash >> (64 - kHashBitsSorted) < b.hash >> (64 - kHashBitsSorted);
        });
        return;
    }
    std::vector<HashedPosition> sorted(entries.size());
    for (int shift = 64 - kHashBitsSorted; shift < 64; shift += 11) {
        std::size_t start[2048] = {};
        for (const HashedPosition& e : entries) ++start[(e.hash >> shift) & 2047];
        std::size_t sum = 0;
        for (std::size_t& s : start) sum += std::exchange(s, sum);
        for (const HashedPosition& e : entries) sorted[start[(e.hash >> shift) & 2047]++] = e;
        entries.swap(sorted);
    }
}

// Merges the repeated keys of an object read without looking them up, as if each repeat
// had replaced the earlier member's value in place (JsonValue::set): the first member of
// a key keeps its place and takes the value of the last. The members are sorted by their
// keys' hashes, in linear time; keys whose hashes sort alike are sorted apart by their
// bytes, so that even many equal hashes cost no more than n log n.
void mergeRepeatedKeys(std::vector<JsonMember>& members) {
    std::vector<HashedPosition> byHash(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) byHash[i] = {std::hash<std::string>{}(members[i].key), i};
    sortByHashTop(byHash);
    const auto top = [](const HashedPosition& e) { return e.hash >> (64 - kHashBitsSorted); };
    std::vector<bool> dropped; // by position, made at the first repeat
    for (std::size_t run = 0; run < byHash.size();) {
        std::size_t end = run + 1;
        while (end < byHash.size() && top(byHash[end]) == top(byHash[run])) ++end;
        if (end - run > 1) {
            // Equal keys together, each group in member order.
            std::sort(byHash.begin() + static_cast<std::ptrdiff_t>(run),
                      byHash.begin() + static_cast<std::ptrdiff_t>(end),
                      [&members](const HashedPosition& a, const HashedPosition& b) {
                          const int order = members[a.position].key.compare(members[b.position].key);
                          return order != 0 ? order < 0 : a.position < b.position;
                      });
            for (std::size_t group = run; group < end;) {
                const std::string& key = members[byHash[group].position].key;
                std::size_t last = group + 1;
                while (last < end && members[byHash[last].position].key == key) ++last;
                if (last - group > 1) {
                    if (dropped.empty()) dropped.assign(members.size(), false);
                    members[byHash[group].position].value = std::move(members[byHash[last - 1].position].value);
                    for (std::size_t d = group + 1; d < last; ++d) dropped[byHash[d].position] = true;
                }
                group = last;
            }
        }
        run = end;
    }
    if (dropped.empty()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (dropped[i]) continue;
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
    }
    members.resize(kept);
}

// Reads one value recursively. `text` is NUL-terminated at `size` so strtod
// can run on it in place.
struct JsonParser {
    JsonParser(const char* t, std::size_t n, std::size_t limit)
        : text(t), size(n), maxValues(limit), checkpoint(std::max<std::size_t>(1, limit / 16)) {}

    const char* text;
    std::size_t size;
    std::size_t maxValues;
    std::size_t checkpoint;                    // see countingFindsTooMany
    const std::atomic<bool>* cancel = nullptr; // looked at every kCancelStride values
    // False for a pass that only reads and counts: every item and member value goes into
    // `discard`, overwritten by the next, so the tree never grows.
    bool build = true;
    JsonValue discard;
    std::size_t values = 0;
    std::string error;
    std::size_t pos = 0;
    int depth = 0;

    bool atEnd() const { return pos >= size; }

    // A sixteenth of the limit into the building pass (the checkpoint), a text whose values
    // so far, spread over the rest of it, would pass the limit is read once more without
    // building anything (the same grammar, so it stops at the same place with the same
    // error): a document of tiny values is then refused at once instead of after making and
    // freeing millions of them. Documents of fewer values never get here.
    bool countingFindsTooMany() const {
        if (static_cast<double>(values) * static_cast<double>(size) <=
            static_cast<double>(maxValues) * static_cast<double>(pos))
            return false;
        JsonParser counting(text, size, maxValues);
        counting.build = false;
        return !counting.parseValue(counting.discard) && counting.values > maxValues;
    }

    void skipWhitespace() {
        while (pos < size) {
            const char c = text[pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos;
        }
    }

    bool fail(const char* message) {
        if (error.empty()) {
            error = message;
            error += " at offset ";
            error += std::to_string(pos);
        }
        return false;
    }

    bool startsWith(const char* literal, std::size_t n) const {
        return size - pos >= n && std::memcmp(text + pos, literal, n) == 0;
    }

    bool parseValue(JsonValue& out) {
        skipWhitespace();
        if (atEnd()) return fail("unexpected end");
        if (++depth > kMaxDepth) {
            --depth;
            return fail("nesting too deep");
        }
        if (++values > maxValues || (values == checkpoint && build && countingFindsTooMany())) {
            --depth;
            if (error.empty()) error = "the document has too many values (limit " + std::to_string(maxValues) + ")";
            return false;
        }
        if (cancel != nullptr && values % kCancelStride == 0 && cancel->load(std::memory_order_relaxed)) {
            --depth;
            if (error.empty()) error = "cancelled";
            return false;
        }
        const bool ok = parseAfterDepth(out);
        --depth;
        return ok;
    }

    bool parseAfterDepth(JsonValue& out) {
        const char c = text[pos];
        if (c == '{') return parseObject(out);
        if (c == '[') return parseArray(out);
        if (c == '"') {
            std::string s;
            if (!parseString(s)) return false;
            out = JsonValue(std::move(s));
            return true;
        }
        if (startsWith("true", 4)) {
            out = JsonValue(true);
            pos += 4;
            return true;
        }
        if (startsWith("false", 5)) {
            out = JsonValue(false);
            pos += 5;
            return true;
        }
        if (startsWith("null", 4)) {
            out = JsonValue();
            pos += 4;
            return true;
        }
        if (c != '-' && !(c >= '0' && c <= '9')) return fail("unexpected character");
        const char* start = text + pos;
        const char* end = nullptr;
        const double value = parseCDouble(start, &end);
        if (end == start) return fail("bad number");
        out = JsonValue(value);
        pos += static_cast<std::size_t>(end - start);
        return true;
    }

    // A repeated key replaces the earlier member's value in place, as JsonValue::set does:
    // at once while the object is small, else when it is complete (mergeRepeatedKeys).
    static void addMember(JsonValue& object, std::string& key, JsonValue& value) {
        if (object.members.size() < kLookUpUpTo) {
            if (JsonValue* existing = object.find(key)) {
                *existing = std::move(value);
                return;
            }
        }
        object.members.push_back(JsonMember{std::move(key), std::move(value)});
    }

    bool parseObject(JsonValue& out) {
        ++pos;
        out = JsonValue::object();
        skipWhitespace();
        if (!atEnd() && text[pos] == '}') {
            ++pos;
            return true;
        }
        for (;;) {
            skipWhitespace();
            if (atEnd()) return false; // reported as "parse error"
            std::string key;
            if (!parseString(key)) return false;
            skipWhitespace();
            if (atEnd() || text[pos] != ':') return fail("expected ':'");
            ++pos;
            JsonValue value;
            if (!parseValue(value)) return false;
            if (build) addMember(out, key, value);
            skipWhitespace();
            if (!atEnd() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (!atEnd() && text[pos] == '}') {
                ++pos;
                if (out.members.size() > kLookUpUpTo) mergeRepeatedKeys(out.members);
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool parseArray(JsonValue& out) {
        ++pos;
        out = JsonValue::array();
        skipWhitespace();
        if (!atEnd() && text[pos] == ']') {
            ++pos;
            return true;
        }
        for (;;) {
            if (build) out.items.emplace_back();
            if (!parseValue(build ? out.items.back() : discard)) return false;
            skipWhitespace();
            if (!atEnd() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (!atEnd() && text[pos] == ']') {
                ++pos;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool readHex4(std::uint16_t& unit) {
        if (size - pos < 4) return false;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(text[pos++]);
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        unit = static_cast<std::uint16_t>(v);
        return true;
    }

    bool parseUnicodeEscape(std::string& s) {
        std::uint16_t high = 0;
        if (!readHex4(high)) return fail("bad \\u escape");
        if (high >= 0xDC00 && high <= 0xDFFF) return fail("lone surrogate");
        if (high < 0xD800 || high > 0xDBFF) {
            appendUtf8(s, high);
            return true;
        }
        if (!startsWith("\\u", 2)) return fail("lone surrogate");
        pos += 2;
        std::uint16_t low = 0;
        if (!readHex4(low) || low < 0xDC00 || low > 0xDFFF) return fail("bad surrogate pair");
        appendUtf8(s, 0x10000u + (std::uint32_t(high - 0xD800) << 10) + std::uint32_t(low - 0xDC00));
        return true;
    }

    bool parseString(std::string& s) {
        if (atEnd() || text[pos] != '"') return fail("expected string");
        ++pos;
        while (pos < size) {
            // Copy the run of plain bytes in one go.
            std::size_t run = pos;
            while (run < size) {
                const unsigned char b = static_cast<unsigned char>(text[run]);
                if (b < 0x20 || b == '"' || b == '\\') break;
                ++run;
            }
            s.append(text + pos, run - pos);
            pos = run;
            if (pos >= size) break;
            const unsigned char c = static_cast<unsigned char>(text[pos++]);
            if (c == '"') return true;
            if (c < 0x20) return fail("control character in string");
            // A backslash.
            if (pos >= size) break;
            const char e = text[pos++];
            switch (e) {
            case '"': s += '"'; break;
            case '/': s += '/'; break;
            case '\\': s += '\\'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u':
                if (!parseUnicodeEscape(s)) return false;
                break;
            default: return fail("bad escape");
            }
        }
        pos = size;
        return fail("unterminated string");
    }
};

} // namespace

bool parseJson(std::string_view text, JsonValue& out, std::string& error, std::size_t maxValues,
               const std::atomic<bool>* cancel) {
    // One NUL-terminated copy, so numbers convert in place.
    const std::string buffer(text);
    JsonParser parser(buffer.c_str(), buffer.size(), maxValues);
    parser.cancel = cancel;
    JsonValue value;
    if (!parser.parseValue(value)) {
        error = parser.error.empty() ? std::string("parse error") : parser.error;
        return false;
    }
    parser.skipWhitespace();
    if (!parser.atEnd()) {
        error = "trailing data at offset " + std::to_string(parser.pos);
        return false;
    }
    out = std::move(value);
    return true;
}

} // namespace twk
