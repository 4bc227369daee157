#pragma once
// Strict JSON for every stored file and every payload: a reader that refuses
// what a hand edit or a broken write can leave behind, and a writer whose output
// is byte-stable (pretty for files, compact for the pages).
//
// Objects keep their members in source order, repeated keys included, so the
// typed readers decide what a repeated key means.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quelvorant::json {

// Line (1-based) and column of a place in the text a value was read from; the
// column counts the bytes of that line up to the place, so it names the last
// byte read (0 right after a line feed). Line 0 means "not from a text" (a value
// built in code, or a page argument).
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    bool known() const { return line != 0; }
};

struct Member;
class Value;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
public:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"  // scoped enumerators named like the aliases above
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
#pragma GCC diagnostic pop

    Value() = default;  // null
    Value(std::nullptr_t);
    Value(bool b);
    // Any integer type; a value that fits 64-bit signed is an Integer, a larger one Unsigned.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T i);
    // Floats go through f32() or f64() so that the width they are written with is explicit.
    template <std::floating_point T>
    Value(T) = delete;
    Value(const char* s);
    Value(std::string s);
    Value(std::string_view s);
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

    // Accessors; calling one for the wrong kind is a programming error (asserts;
    // without assertions a zero or empty value comes back).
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

    // Where a value read from a text ends, as the reader's own messages count:
    // a scalar just after its last byte, an array or object just before its
    // closing bracket (where a missing field is noticed).
    Position position() const { return position_; }
    void set_position(Position p) { position_ = p; }

private:
    struct FloatNumber {
        double value;
        float single;           // nearest float of the source text (or of value)
        bool single_precision;  // built by f32(): written as a 32-bit float
    };
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, FloatNumber, std::string, Array, Object>
        data_;
    Position position_;
    bool negative_zero_ = false;  // an Integer read as "-0": 0 as a count, -0.0 as a float
    friend struct ReaderAccess;
};

struct Member {
    std::string key;
    Value value;
    Position key_position;  // just after the key's closing quote
};

// Defined here, once Member is complete: the variant holds a vector of it.
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
inline Value::Value(T i) {
    if constexpr (std::is_signed_v<T>) {
        data_ = static_cast<std::int64_t>(i);
    } else if (static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(INT64_MAX)) {
        data_ = static_cast<std::int64_t>(i);
    } else {
        data_ = static_cast<std::uint64_t>(i);
    }
}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}

// ---- Reading -----------------------------------------------------------------

// Reads one complete JSON text. Refuses a byte-order mark, empty input, data
// after the value (white space aside), comments, trailing commas, invalid UTF-8,
// control characters in strings and nesting deeper than 128. Error messages end
// with " at line {} column {}" (the empty text: "EOF while parsing a value at
// line 1 column 0").
std::expected<Value, std::string> parse(std::string_view text);

// ---- Schema messages (typed readers build their errors with these) -------------

// `string "x"`, `integer `5``, `floating point `3.0``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe(const Value& v);
// "invalid type: {describe(v)}, expected {expected}"
std::string invalid_type(const Value& v, std::string_view expected);
// "invalid value: {describe(v)}, expected {expected}"
std::string invalid_value(const Value& v, std::string_view expected);
// "unknown variant `{got}`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
// ("there are no variants" in place of "expected ..." when nothing is allowed).
std::string unknown_variant(std::string_view got, std::span<const std::string_view> allowed);
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> allowed);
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
// The same order without copying anything: pointers into `object`.
std::vector<const Member*> key_order(const Object& object);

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
