#include "core/Json.h"

#include "core/CLocaleNumbers.h"
#include "core/Simd.h"
#include "core/TextUtil.h"

#include <algorithm>
#include <atomic>
#include <bit>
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

JsonValue JsonValue::array(const std::vector<std::string>& items) {
    JsonValue v = array();
    for (const std::string& item : items) v.push(JsonValue(item));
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
// (n log n at worst) and never probes a table larger than a bit or two per member.
constexpr std::size_t kLookUpUpTo = 32;

// An object that reaches this many members has the rest counted (membersAhead) and room made
// for them at once: growing by doubling would move every member a second time and take fresh
// pages for each larger copy.
constexpr std::size_t kReserveAt = 1024;

// Merges the repeated keys of an object read without looking them up, as if each repeat
// had replaced the earlier member's value in place (JsonValue::set): the first member of
// a key keeps its place and takes the value of the last. Repeats are rare, so a bit per
// hash value (eight to sixteen per member, a table that stays in the cache) finds the members
// whose key may repeat one; only those are sorted, by hash, then bytes, then place. Linear
// in the members for keys that hash apart, n log n at worst (every key hashing alike).
std::uint64_t keyHash(const std::string& key) { return std::hash<std::string>{}(key); }

// hashes[i] is keyHash(members[i].key).
void mergeRepeatedKeys(std::vector<JsonMember>& members, const std::vector<std::uint64_t>& hashes) {
    const std::size_t n = members.size();
    const int bits = std::bit_width(n) + 3;
    const auto slot = [bits](std::uint64_t h) { return h >> (64 - bits); };
    std::vector<std::uint64_t> seen((std::size_t{1} << bits) / 64 + 1), twice(seen.size());
    for (const std::uint64_t h : hashes) {
        const std::uint64_t b = slot(h), bit = std::uint64_t{1} << (b & 63);
        if (seen[b >> 6] & bit) twice[b >> 6] |= bit;
        seen[b >> 6] |= bit;
    }
    std::vector<std::size_t> maybe; // positions whose slot two keys took
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t b = slot(hashes[i]);
        if (twice[b >> 6] >> (b & 63) & 1) maybe.push_back(i);
    }
    if (maybe.empty()) return;
    std::sort(maybe.begin(), maybe.end(), [&](std::size_t a, std::size_t b) {
        if (hashes[a] != hashes[b]) return hashes[a] < hashes[b];
        const int order = members[a].key.compare(members[b].key);
        return order != 0 ? order < 0 : a < b;
    });
    std::vector<bool> dropped; // by position, made at the first repeat
    for (std::size_t group = 0; group < maybe.size();) {
        const std::string& key = members[maybe[group]].key;
        std::size_t last = group + 1;
        while (last < maybe.size() && hashes[maybe[last]] == hashes[maybe[group]] && members[maybe[last]].key == key)
            ++last;
        if (last - group > 1) {
            if (dropped.empty()) dropped.assign(n, false);
            members[maybe[group]].value = std::move(members[maybe[last - 1]].value);
            for (std::size_t d = group + 1; d < last; ++d) dropped[maybe[d]] = true;
        }
        group = last;
    }
    if (dropped.empty()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (dropped[i]) continue;
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
    }
    members.resize(kept);
}

// Reads one value recursively from text[0, size).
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
    std::size_t countedUpTo = 0; // membersAhead has counted the text before this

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
            become(out, JsonKind::String);
            return parseString(out.text);
        }
        if (startsWith("true", 4)) {
            become(out, JsonKind::Bool);
            out.boolean = true;
            pos += 4;
            return true;
        }
        if (startsWith("false", 5)) {
            become(out, JsonKind::Bool);
            pos += 5;
            return true;
        }
        if (startsWith("null", 4)) {
            become(out, JsonKind::Null);
            pos += 4;
            return true;
        }
        if (c != '-' && !(c >= '0' && c <= '9')) return fail("unexpected character");
        const char* start = text + pos;
        const char* end = nullptr;
        const double value = parseCDouble(start, text + size, &end);
        if (end == start) return fail("bad number");
        become(out, JsonKind::Number);
        out.number = value;
        pos += static_cast<std::size_t>(end - start);
        return true;
    }

    // Values are read straight into the place they keep: a value the parser fills is new
    // (default) while it builds, else `discard`, which is emptied first.
    void become(JsonValue& out, JsonKind kind) {
        if (!build) {
            out.text.clear();
            out.items.clear();
            out.members.clear();
            out.boolean = false;
            out.number = 0.0;
        }
        out.kind = kind;
    }

    // The members of the object whose text continues at pos, counted by their commas at its
    // own depth (strings and nested values skipped): the room to reserve once an object turns
    // out large. Stops at the object's end or the text's. Each byte is counted at most once
    // in a parse: a large object inside one counted already grows as it comes.
    std::size_t membersAhead() {
        std::size_t commas = 0;
        int nesting = 0;
        bool inString = false;
        bool escaped = false; // the byte at `at` follows a backslash in a string
        // One byte of the count; true at the object's end.
        const auto step = [&](char ch) {
            if (inString) {
                if (ch == '\\')
                    escaped = true;
                else if (ch == '"')
                    inString = false;
            } else if (ch == '"') {
                inString = true;
            } else if (ch == '{' || ch == '[') {
                ++nesting;
            } else if (ch == '}' || ch == ']') {
                if (nesting-- == 0) return true;
            } else if (ch == ',' && nesting == 0) {
                ++commas;
            }
            return false;
        };
        std::size_t at = pos;
#if TWK_SSE2
        // Sixteen bytes at a time: only the bytes that can change the count are looked at.
        for (; at + 16 <= size; at += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            const auto is = [&v](char ch) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(ch)); };
            const __m128i marks =
                _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('{'), is('['))),
                             _mm_or_si128(_mm_or_si128(is('}'), is(']')), is(',')));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(marks));
            if (escaped) {
                mask &= ~1u;
                escaped = false;
            }
            while (mask != 0) {
                const int i = std::countr_zero(mask);
                mask &= mask - 1;
                if (step(text[at + static_cast<std::size_t>(i)])) {
                    countedUpTo = at + static_cast<std::size_t>(i);
                    return commas + 1;
                }
                if (escaped && i < 15) {
                    mask &= ~(1u << (i + 1));
                    escaped = false;
                }
            }
        }
#endif
        for (; at < size; ++at) {
            if (escaped) {
                escaped = false;
                continue;
            }
            if (step(text[at])) break;
        }
        countedUpTo = at;
        return commas + 1;
    }

    bool parseObject(JsonValue& out) {
        ++pos;
        become(out, JsonKind::Object);
        skipWhitespace();
        if (!atEnd() && text[pos] == '}') {
            ++pos;
            return true;
        }
        // The hashes of the keys once the object outgrows looking them up, taken while each
        // key is at hand, for mergeRepeatedKeys.
        std::vector<std::uint64_t> hashes;
        for (;;) {
            skipWhitespace();
            if (atEnd()) return false; // reported as "parse error"
            std::string key;
            if (!parseString(key)) return false;
            skipWhitespace();
            if (atEnd() || text[pos] != ':') return fail("expected ':'");
            ++pos;
            if (!build) {
                if (!parseValue(discard)) return false;
            } else if (JsonValue* existing = out.members.size() < kLookUpUpTo ? out.find(key) : nullptr) {
                // A repeated key replaces the earlier member's value in place, as JsonValue::set
                // does: at once while the object is small, else when it is complete
                // (mergeRepeatedKeys).
                JsonValue value;
                if (!parseValue(value)) return false;
                *existing = std::move(value);
            } else {
                if (out.members.size() == kReserveAt && pos >= countedUpTo) {
                    // The members still to come, bounded by the values the limit leaves.
                    const std::size_t ahead = std::min(membersAhead(), maxValues - std::min(values, maxValues));
                    out.members.reserve(out.members.size() + ahead);
                    hashes.reserve(out.members.size() + ahead);
                }
                if (out.members.size() >= kLookUpUpTo) {
                    if (hashes.empty())
                        for (const JsonMember& m : out.members) hashes.push_back(keyHash(m.key));
                    hashes.push_back(keyHash(key));
                }
                out.members.push_back(JsonMember{std::move(key), JsonValue()});
                if (!parseValue(out.members.back().value)) return false;
            }
            skipWhitespace();
            if (!atEnd() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (!atEnd() && text[pos] == '}') {
                ++pos;
                if (out.members.size() > kLookUpUpTo) mergeRepeatedKeys(out.members, hashes);
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool parseArray(JsonValue& out) {
        ++pos;
        become(out, JsonKind::Array);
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
    JsonParser parser(text.data(), text.size(), maxValues);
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
