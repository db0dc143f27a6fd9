#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The kind of a JSON value; the numbering is stable and may be stored.
enum class JsonKind : std::int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct JsonMember;

// One JSON value with public fields. Only the fields matching `kind` are
// meaningful; the others stay false, 0 or empty. A value owns its whole tree:
// copies are deep, and a move leaves the source's text, items and members empty.
struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;                // bytes of a string, UTF-8 by convention, never validated
    std::vector<JsonValue> items;    // array elements in order
    std::vector<JsonMember> members; // object members in insertion order, keys unique

    // ---- Construction ----
    JsonValue() = default;
    JsonValue(bool value);
    JsonValue(double value);
    JsonValue(std::int32_t value);
    JsonValue(std::uint32_t value);
    JsonValue(std::int64_t value);  // exact up to 2^53 in magnitude, like every JSON number
    JsonValue(std::uint64_t value); // exact up to 2^53
    JsonValue(const char* value);   // must be NUL-terminated and not null
    JsonValue(std::string value);

    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    static JsonValue object();
    static JsonValue array();
    static JsonValue array(const std::vector<std::string>& items); // an array of those texts

    // ---- Reading members of an object ----

    // The value of the first member whose key equals `key` byte for byte, or
    // nullptr; always nullptr when this value is not an object. Linear scan.
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);

    // The member's boolean, number or a copy of its text when it exists and has
    // that kind; the default for a missing member, a member of another kind or
    // a value that is not an object. Numbers come back as stored (no rounding).
    bool getBool(std::string_view key, bool fallback = false) const;
    double getNumber(std::string_view key, double fallback = 0.0) const;
    std::string getString(std::string_view key, std::string_view fallback = {}) const;

    // ---- Building ----

    // Appends `value` as the last item. A value that is not an array first
    // becomes an empty array (what it held is dropped). Returns *this.
    JsonValue& push(JsonValue value);

    // Replaces the value of the member with an equal key in place, or appends a
    // new member. A value that is not an object first becomes an empty object
    // (what it held is dropped). Returns *this, so runs of set keep their order.
    JsonValue& set(std::string_view key, JsonValue value);

    // ---- Text ----

    // The JSON text of this value. indent < 0 gives compact text without any
    // spaces; indent >= 0 puts each item and member on its own line (LF only),
    // indented by indent spaces per level, with ": " after keys. Equal values
    // give equal text; no final line feed. Infinities and NaN are written as null.
    std::string dump(int indent = -1) const;

    // Appends the text of this value at nesting `depth` to `out` (see dump).
    void writeTo(std::string& out, int indent, int depth) const;
};

// One object member: its key (exact bytes) and its value.
struct JsonMember {
    std::string key;
    JsonValue value;
};

// ---- Reading and writing text ----

// The most values one text may hold by default. A parsed value takes about 100 bytes
// whatever its text, so this keeps the tree of any document below some 1.7 GB.
inline constexpr std::size_t kJsonValueLimit = 16777216;

// Parses the whole of `text` (any value kind at the top level). On success
// moves the value into `out`, leaves `error` alone and returns true. On
// failure returns false, sets `error` to the first error ("... at offset N")
// and leaves `out` untouched. Safe on untrusted input: nesting is limited to
// 128 levels, numbers are read without the process locale, and a text with
// more than `maxValues` values (every value counts, nested ones and object
// members too; keys do not) stops there with "the document has too many values
// (limit N)" before the tree grows past it. `cancel` (may be null) turning true
// stops the parse within a few thousand values with "cancelled".
bool parseJson(std::string_view text, JsonValue& out, std::string& error, std::size_t maxValues = kJsonValueLimit,
               const std::atomic<bool>* cancel = nullptr);

// Appends `bytes` as a quoted JSON string: \" \\ \t \n \r, every other byte
// below 0x20 as \u00xx (lower case), each ill-formed UTF-8 piece as one U+FFFD
// (readUtf8At); all other bytes, well-formed UTF-8 included, unchanged.
void appendJsonString(std::string& out, std::string_view bytes);

// Appends the line break of the indented layout: nothing when indent < 0,
// else a line feed and indent * depth spaces.
void appendNewlineIndent(std::string& out, int indent, int depth);

} // namespace twk
