#pragma once
// Strict JSON for every stored file and every payload: a reader that refuses
// what a hand edit or a broken write can leave behind, and a writer whose output
// is byte-stable (pretty for files, compact for the pages).
//
// Objects keep their members in source order, repeated keys included, so the
// typed readers decide what a repeated key means.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quelvorant::json {

// 1-based line and column of a value or key in the text it was read from;
// line 0 means "not from a text" (a value built in code, or a page argument).
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    bool known() const { return line != 0; }
};

class Value;

struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : data_(i) {}
    Value(std::uint64_t u) : data_(u) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(Array a);
    Value(Object o);

    // A number written as the shortest text that reads back as the same
    // 32-bit (f32) or 64-bit (f64) float, with ".0" after a whole number.
    static Value f32(float f);
    static Value f64(double d);

    Kind kind() const;
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Boolean; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }
    // Integer, Unsigned or Float.
    bool is_number() const;
    // Integer or Unsigned: written without a fraction or exponent.
    bool is_integer() const;

    // Accessors; calling one for the wrong kind is a programming error (asserts).
    bool as_bool() const;
    std::int64_t as_int() const;        // Integer (or an Unsigned that fits)
    std::uint64_t as_unsigned() const;  // Unsigned (or a non-negative Integer)
    double as_double() const;           // any number
    float as_f32() const;               // any number, rounded once from its text to the nearest float
    const std::string& as_string() const;
    const Array& as_array() const;
    const Object& as_object() const;
    Array& as_array();
    Object& as_object();

    // Last member with this key, or nullptr (also for a non-object).
    const Value* find(std::string_view key) const;

    Position position() const { return position_; }
    void set_position(Position p) { position_ = p; }

private:
    struct FloatNumber {
        double value;
        float single;       // nearest float of the source text
        bool single_precision;  // written as f32
        std::string text;   // source text when read; empty when built in code
    };
    struct ArrayBox;
    struct ObjectBox;
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, FloatNumber, std::string,
                 std::vector<Value>, std::vector<Member>>
        data_;
    Position position_;
    friend class Reader;
    friend struct ReaderAccess;
};

struct Member {
    std::string key;
    Value value;
    Position key_position;  // just after the key's closing quote
};

// ---- Reading -----------------------------------------------------------------

// Reads one complete JSON text. Refuses a byte-order mark, empty input, data
// after the value (white space aside), comments, trailing commas, invalid UTF-8,
// control characters in strings and nesting deeper than 128. Error messages end
// with " at line {} column {}".
std::expected<Value, std::string> parse(std::string_view text);

// ---- Schema messages (typed readers build their errors with these) -------------

// `string "x"`, `integer `5``, `floating point `3.0``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe(const Value& v);
// "invalid type: {describe(v)}, expected {expected}"
std::string invalid_type(const Value& v, std::string_view expected);
// "unknown variant `{got}`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view got, std::span<const std::string_view> allowed);
// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t n, std::string_view expected);
// "missing field `{}`"
std::string missing_field(std::string_view name);
// "duplicate field `{}`"
std::string duplicate_field(std::string_view name);
// "trailing characters"
std::string trailing_characters();
// Appends " at line {} column {}" when the position is known.
std::string at(std::string message, Position where);

// Members as a page argument presents them: one per key (the last wins),
// in byte order of the keys, positions cleared.
Object page_order(const Object& object);

// ---- Writing -----------------------------------------------------------------

enum class Style : std::uint8_t {
    Pretty,   // line feed and two spaces per level, ": " after keys, no final line feed
    Compact,  // no white space at all
};

std::string write(const Value& v, Style style);

// A JSON string literal: quote and backslash escaped, \b \t \n \f \r, other
// controls as \u00xx (lower-case hex), everything else raw. Invalid UTF-8 is
// replaced with U+FFFD instead of failing.
std::string quote(std::string_view text);

// Shortest round-trip text of a float, ".0" after whole numbers, exponent form
// for very large or small magnitudes ("1e20", "1.5e-7"); "null" when not finite.
std::string format_f32(float f);
std::string format_f64(double d);

}  // namespace quelvorant::json
