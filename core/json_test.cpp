/*
 * Pins down the reader, the error texts and the writer of the JSON module with tables of literal
 * inputs and exact expected results. Refusal tests push a text through parse() by way of
 * error_of() and compare the whole message, position included, so changing one word or column
 * breaks them. Later tests look at the parsed Value itself: its kind, member order, positions and
 * number conversions. The last groups send values through write(), quote() and the float
 * formatters, then feed the output back to parse() so that reader and writer are held to each
 * other. The tests share no state and can run in any order.
 */
#include "core/json.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quelvorant::json {
namespace {

using namespace std::string_literals;

// Folds both outcomes of parse() into one string, so a table can compare with a plain equality. An
// accepted text yields "(parsed)", which matches no expected message and so shows up as a failure
// that names the cause.
std::string error_of(std::string_view text) {
    auto v = parse(text);
    if (v) return "(parsed)";
    return v.error();
}

// ---- Refusals ------------------------------------------------------------------

TEST(JsonParse, RefusesWhatAStrictReaderMust) {
    // The text is a std::string and not a char pointer because some inputs contain NUL bytes.
    // Those literals carry the s suffix, which keeps their full length; a pointer would end
    // "{}\0junk" after the brace and the case would test an accepted text instead.
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"white space only", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"data after the value", "{} x", "trailing characters at line 1 column 4"},
        {"second value", "1 2", "trailing characters at line 1 column 3"},
        {"NUL then data after the value", "{}\0junk"s, "trailing characters at line 1 column 3"},
        {"NUL alone after the value", "[1] \0"s, "trailing characters at line 1 column 5"},
        {"NUL inside an object", "{\"a\":1\0}"s, "expected `,` or `}` at line 1 column 7"},
        {"NUL before the value", "\0{}"s, "expected value at line 1 column 1"},
        {"line comment first", "// c\n{}", "expected value at line 1 column 1"},
        {"comment after the value", "{}\n// c", "trailing characters at line 2 column 1"},
        {"block comment in object", R"({"a":1 /* c */})", "expected `,` or `}` at line 1 column 8"},
        {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
        {"trailing comma in object", R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"invalid UTF-8 byte", "\"a\xFF" "b\"", "invalid unicode code point at line 1 column 5"},
        {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"overlong UTF-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"invalid UTF-8 in a key", "{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
        {"raw tab in string", "\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"raw line feed in string", "\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"control char wins over bad UTF-8", "\"\xFF\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"number as key", "{1:2}", "key must be a string at line 1 column 2"},
        {"bare word as key", R"({"a":1,b:2})", "key must be a string at line 1 column 8"},
        {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"missing comma in array", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"missing comma in object", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"unclosed string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"open brace only", "{", "EOF while parsing an object at line 1 column 1"},
        {"object cut after value", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {"object cut after key", R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {"object cut after colon", R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {"object cut after comma", R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        {"list cut after value", "[1", "EOF while parsing a list at line 1 column 2"},
        {"list cut after bracket", "[", "EOF while parsing a list at line 1 column 1"},
        {"list cut after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
        {"cut literal", "tru", "EOF while parsing a value at line 1 column 3"},
        {"misspelt literal", "trux", "expected ident at line 1 column 4"},
        {"capitalised literal", "Null", "expected value at line 1 column 1"},
        {"NaN", "NaN", "expected value at line 1 column 1"},
        {"single quotes", "'a'", "expected value at line 1 column 1"},
        {"closing bracket first", "]", "expected value at line 1 column 1"},
        {"leading comma", "[,1]", "expected value at line 1 column 2"},
        {"NUL byte", "\0"s, "expected value at line 1 column 1"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"leading zero in list", "[-01]", "invalid number at line 1 column 4"},
        {"fraction without digits", "1.", "EOF while parsing a value at line 1 column 2"},
        {"fraction with a letter", "[1.x]", "invalid number at line 1 column 4"},
        {"exponent without digits", "1e+]", "invalid number at line 1 column 4"},
        {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
        {"minus and letter", "-a", "invalid number at line 1 column 2"},
        {"plus sign", "+1", "expected value at line 1 column 1"},
        {"number beyond double", "[1e400]", "number out of range at line 1 column 6"},
        {"unknown escape", R"("\x")", "invalid escape at line 1 column 3"},
        {"bad hex escape", R"("\u12G4")", "invalid escape at line 1 column 6"},
        {"cut hex escape", R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        {"lone trailing surrogate", R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"leading surrogate alone", R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
        {"leading surrogate before non-trailing", R"("\uD800\u0041")",
         "lone leading surrogate in hex escape at line 1 column 13"},
        {"position on a later line", "{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
        {"carriage return counts as a byte", "{\r\n  x", "key must be a string at line 2 column 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.text), c.message) << c.name;
    }
}

// Checks both sides of the depth limit, once with arrays and once with objects, since each kind of
// container has to count towards it.
TEST(JsonParse, NestingUpTo128LevelsOnly) {
    struct Case {
        const char* open;
        const char* close;
    };
    // The object opener includes a key and colon, so that whatever is wrapped inside becomes the
    // member's value and the text stays well formed at each depth.
    for (const Case c : {Case{"[", "]"}, Case{"{\"a\":", "}"}}) {
        // The innermost 0 is a scalar and adds no level, so 128 wraps around it make exactly 128
        // levels.
        std::string ok = "0";
        std::string deep;
        for (int i = 0; i < 128; ++i) ok = c.open + ok + c.close;
        // One more wrap gives 129 levels, the smallest text that must be refused.
        deep = std::string(c.open) + ok + c.close;
        EXPECT_TRUE(parse(ok).has_value()) << c.open;
        // The error falls on the 129th opening bracket, right after 128 complete openers. For "["
        // that is 128 * 1 + 1 = 129; for the five bytes of {"a": it is 128 * 5 + 1 = 641.
        const std::size_t column = 128 * std::string_view(c.open).size() + 1;
        EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column " + std::to_string(column)) << c.open;
    }
}

// Counterpart to the refusals: guards against a reader that becomes too strict. Both exponent
// letters, signed exponents, negative zero, empty containers and the short escapes have to stay
// accepted.
TEST(JsonParse, AcceptsStrictJsonWithAnyWhiteSpace) {
    const std::string texts[] = {
        " \t\r\n{ \"a\" : [ 1 , 2.5 , \"x\" , true , false , null , { } , [ ] ] } \r\n\t ",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"",
        "-0",
        "0e0",
        "[1E2,1e-2,-1.5e+3]",
    };
    for (const std::string& t : texts) {
        EXPECT_TRUE(parse(t).has_value()) << t;
    }
    const auto s = parse("\"\\u00e9\\ud83d\\ude00\\/\"");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->as_string(), "\xC3\xA9\xF0\x9F\x98\x80/");
}

// The reader must not merge or reject repeated keys, because typed readers need to see the
// repetition to report a duplicate field. Lookup by key is a separate rule, in which the last one
// wins.
TEST(JsonParse, KeepsRepeatedKeysInSourceOrder) {
    const auto v = parse(R"({"a":1,"b":2,"a":3})");
    // ASSERT leaves the test on failure, which matters here: dereferencing an expected that holds
    // an error is undefined behaviour, so the lines below must not run.
    ASSERT_TRUE(v.has_value());
    const Object& members = v->as_object();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "a");
    EXPECT_EQ(members[1].key, "b");
    EXPECT_EQ(members[2].key, "a");
    EXPECT_EQ(members[0].value.as_int(), 1);
    // Members 0 and 2 both have the key "a"; find() has to return the later one, 3 and not 1.
    EXPECT_EQ(v->find("a")->as_int(), 3);
    EXPECT_EQ(v->find("c"), nullptr);
    // Asking a non-object for a key is allowed and gives nullptr, unlike the as_ accessors, which
    // assert on the wrong kind.
    EXPECT_EQ(Value(5).find("a"), nullptr);
}

// Error messages of typed readers are built from these positions after parsing has finished, so
// they have to agree with the columns the reader itself would report.
TEST(JsonParse, PositionsOfValuesAndKeys) {
    const auto v = parse("{\n  \"a\": 12,\n  \"b\": [1, \"xy\"],\n  \"c\": null\n}");
    ASSERT_TRUE(v.has_value());
    const Object& m = v->as_object();
    struct Case {
        const char* what;
        Position got;
        Position want;
    };
    const Case cases[] = {
        {"root object: before its brace", v->position(), {5, 0}},
        {"key a: after its quote", m[0].key_position, {2, 5}},
        {"integer: after its last digit", m[0].value.position(), {2, 9}},
        {"array: before its bracket", m[1].value.position(), {3, 15}},
        {"string: after its quote", m[1].value.as_array()[1].position(), {3, 15}},
        {"number followed by comma", m[1].value.as_array()[0].position(), {3, 9}},
        {"null", m[2].value.position(), {4, 11}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.line, c.want.line) << c.what;
        EXPECT_EQ(c.got.column, c.want.column) << c.what;
    }
    EXPECT_FALSE(Value(1).position().known());
    // Shows the intended chain for a typed reader: describe the wrong value, then append the place
    // where that value ended.
    EXPECT_EQ(at(invalid_type(m[2].value, "a string"), m[2].value.position()),
              "invalid type: null, expected a string at line 4 column 11");
}

// ---- Numbers -------------------------------------------------------------------

TEST(JsonParse, TellsIntegersFromFloats) {
    struct Case {
        const char* text;
        Value::Kind kind;
        double value;
    };
    // The rows sit on the edges of the integer ranges: 2^63 - 1 is the last Integer, 2^63 the
    // first Unsigned, and 2^64 falls over to Float, as does one below the signed minimum. A
    // fraction or an exponent makes a Float even when the value is whole, so 3.0 and 1e2 are not
    // integers. Magnitudes too small for a double become a signed zero and are accepted, whereas
    // 1e400 is refused in the table above.
    const Case cases[] = {
        {"3", Value::Kind::Integer, 3},
        {"3.0", Value::Kind::Float, 3},
        {"-3", Value::Kind::Integer, -3},
        {"-0", Value::Kind::Integer, -0.0},  // an integer for counts, signed for floats
        {"-0.0", Value::Kind::Float, -0.0},
        {"-1e-400", Value::Kind::Float, -0.0},
        {"1e2", Value::Kind::Float, 100},
        {"9223372036854775807", Value::Kind::Integer, 9223372036854775807.0},
        {"-9223372036854775808", Value::Kind::Integer, -9223372036854775808.0},
        {"9223372036854775808", Value::Kind::Unsigned, 9223372036854775808.0},
        {"18446744073709551615", Value::Kind::Unsigned, 18446744073709551615.0},
        {"18446744073709551616", Value::Kind::Float, 18446744073709551616.0},
        {"-9223372036854775809", Value::Kind::Float, -9223372036854775809.0},
        {"1e-400", Value::Kind::Float, 0},
    };
    for (const Case& c : cases) {
        const auto v = parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->kind(), c.kind) << c.text;
        EXPECT_TRUE(v->is_number()) << c.text;
        EXPECT_EQ(v->is_integer(), c.kind != Value::Kind::Float) << c.text;
        EXPECT_EQ(v->as_double(), c.value) << c.text;
        // Equality cannot tell -0.0 from 0.0, so the sign is compared separately. This is what
        // catches a lost sign for "-0", whose kind is Integer although it must still turn into
        // -0.0 as a float.
        EXPECT_EQ(std::signbit(v->as_double()), std::signbit(c.value)) << c.text;
        EXPECT_EQ(std::signbit(v->as_f32()), std::signbit(c.value)) << c.text;
    }
    // The other face of "-0": read as a count it is a plain 0.
    EXPECT_EQ(parse("-0")->as_int(), 0);
    EXPECT_EQ(parse("-9223372036854775808")->as_int(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse("18446744073709551615")->as_unsigned(), std::numeric_limits<std::uint64_t>::max());
    // 42 is stored as an Integer, so this covers as_unsigned() on a non-negative value of the
    // signed kind.
    EXPECT_EQ(parse("42")->as_unsigned(), 42u);
}

// as_f32() must round directly from the source text. Going through a double first would round
// twice and can end up on a neighbouring float.
TEST(JsonParse, RoundsToFloatOnceFromTheText) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        float want;
    };
    // 1e39 fits a double but not a float, so parsing succeeds and the narrowing gives infinity.
    // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one,
    // 16777216.
    const Case cases[] = {
        {"0.1", 0.1f},
        {"1", 1.0f},
        {"0.5", 0.5f},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"1e39", inf},
        {"-1e39", -inf},
        {"1e-50", 0.0f},
        {"16777217", 16777216.0f},
        // Just above the midpoint between 1 and the next float: through a double
        // it would land on the midpoint and round to 1.
        {"1.0000000596046448", std::nextafter(1.0f, 2.0f)},
    };
    for (const Case& c : cases) {
        const auto v = parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        // Compares bit patterns, so that zeros of different sign count as different.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v->as_f32()), std::bit_cast<std::uint32_t>(c.want)) << c.text;
    }
    EXPECT_TRUE(std::signbit(parse("-1e-50")->as_f32()));
}

// ---- Schema messages ---------------------------------------------------------------

TEST(JsonSchema, DescribesValuesAsTheMessagesShowThem) {
    struct Case {
        Value value;
        const char* want;
    };
    const Case cases[] = {
        {Value(), "null"},
        {Value(true), "boolean `true`"},
        {Value(false), "boolean `false`"},
        {Value(5), "integer `5`"},
        {Value(-5), "integer `-5`"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
        {*parse("3.0"), "floating point `3.0`"},
        {*parse("3.25"), "floating point `3.25`"},
        {*parse("1e20"), "floating point `1e20`"},
        {Value::f32(0.1f), "floating point `0.10000000149011612`"},
        {Value::f64(std::nan("")), "floating point `NaN`"},
        {Value("Hold"), "string \"Hold\""},
        {Value("a\"b\\c\nd\te\r\x01\x7f'"), "string \"a\\\"b\\\\c\\nd\\te\\r\\u{1}\\u{7f}'\""},
        {Value("caf\xC3\xA9"), "string \"caf\xC3\xA9\""},
        {Value(Array{}), "sequence"},
        {Value(Object{}), "map"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(c.value), c.want);
    }
    EXPECT_EQ(invalid_type(Value(7), "struct Settings"), "invalid type: integer `7`, expected struct Settings");
}

// The wording depends on the count: none, one, two joined by "or", and from three on a list after
// "one of".
TEST(JsonSchema, ListsAllowedVariantsLikeSerde) {
    struct Case {
        // A vector converts to the span overload, so the table exercises that one; the braced call
        // after the loop picks the initializer_list overload.
        std::vector<std::string_view> allowed;
        const char* want;
    };
    const Case cases[] = {
        {{}, "unknown variant `Hold`, there are no variants"},
        {{"hold"}, "unknown variant `Hold`, expected `hold`"},
        {{"hold", "toggle"}, "unknown variant `Hold`, expected `hold` or `toggle`"},
        {{"never", "whenSpoken", "expressive"},
         "unknown variant `Hold`, expected one of `never`, `whenSpoken`, `expressive`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unknown_variant("Hold", c.allowed), c.want);
    }
    EXPECT_EQ(unknown_variant("x", {"hold", "toggle"}), "unknown variant `x`, expected `hold` or `toggle`");
}

TEST(JsonSchema, FixedTemplates) {
    EXPECT_EQ(invalid_length(14, "fewer elements in array"), "invalid length 14, expected fewer elements in array");
    EXPECT_EQ(missing_field("term"), "missing field `term`");
    EXPECT_EQ(duplicate_field("model"), "duplicate field `model`");
    EXPECT_EQ(trailing_characters(), "trailing characters");
    EXPECT_EQ(at("missing field `term`", Position{3, 1}), "missing field `term` at line 3 column 1");
    EXPECT_EQ(at("missing field `term`", Position{}), "missing field `term`");
}

// Four members go in and three come out, because "b" is repeated and its later value 3 survives.
// The order is by byte, so "B" (42 hex) comes before "a" (61 hex).
TEST(JsonSchema, PageOrderKeepsLastOfEachKeySorted) {
    const auto v = parse(R"({"b":1,"a":2,"b":3,"B":4})");
    ASSERT_TRUE(v.has_value());
    const Object page = page_order(v->as_object());
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0].key, "B");
    EXPECT_EQ(page[1].key, "a");
    EXPECT_EQ(page[2].key, "b");
    EXPECT_EQ(page[2].value.as_int(), 3);
    // The source was parsed and therefore had real positions; the copy must have dropped them for
    // both key and value, or messages about a page argument would point into a text the page never
    // sent.
    for (const Member& m : page) {
        EXPECT_FALSE(m.key_position.known()) << m.key;
        EXPECT_FALSE(m.value.position().known()) << m.key;
    }
}

// ---- Writing -------------------------------------------------------------------

TEST(JsonWrite, PrettyAndCompactForms) {
    // Mixes nested and empty containers because they are laid out differently: an empty array or
    // object stays closed up as [] or {} in the pretty form, while a filled one gets a line per
    // element.
    const Value v(Object{
        {"a", Value(1)},
        {"b", Value(Array{Value(true), Value(), Value(Array{Value("x")})})},
        {"c", Value(Object{})},
        {"d", Value(Array{})},
        {"e", Value(Object{{"f", Value::f32(0.5f)}})},
    });
    EXPECT_EQ(write(v, Style::Pretty),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    true,\n"
              "    null,\n"
              "    [\n"
              "      \"x\"\n"
              "    ]\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": [],\n"
              "  \"e\": {\n"
              "    \"f\": 0.5\n"
              "  }\n"
              "}");
    // The compact form has to carry the same members in the same order, with just the white space
    // gone.
    EXPECT_EQ(write(v, Style::Compact), R"({"a":1,"b":[true,null,["x"]],"c":{},"d":[],"e":{"f":0.5}})");
    EXPECT_EQ(write(Value(Array{}), Style::Pretty), "[]");
    EXPECT_EQ(write(Value(Object{}), Style::Pretty), "{}");
    EXPECT_EQ(write(Value(-2), Style::Pretty), "-2");
    EXPECT_EQ(write(Value(std::numeric_limits<std::uint64_t>::max()), Style::Compact), "18446744073709551615");
}

// A realistic flat record, kept as literal text so that a change in member order, indentation or
// number format shows at once. Members come out as inserted, not sorted, and the 32-bit volume
// keeps its ".0".
TEST(JsonWrite, SettingsShapedRecordByteForByte) {
    const Value v(Object{
        {"shortcut", Value("Ctrl+Win")},
        {"microphone", Value()},
        {"sound_volume", Value::f32(1.0f)},
        {"launch_at_login", Value(true)},
    });
    EXPECT_EQ(write(v, Style::Pretty),
              "{\n  \"shortcut\": \"Ctrl+Win\",\n  \"microphone\": null,\n  \"sound_volume\": 1.0,\n"
              "  \"launch_at_login\": true\n}");
    EXPECT_EQ(write(v, Style::Compact),
              R"({"shortcut":"Ctrl+Win","microphone":null,"sound_volume":1.0,"launch_at_login":true})");
}

TEST(JsonWrite, QuotesStrings) {
    struct Case {
        std::string text;
        std::string want;
    };
    // A slash and the byte 7f stay raw. How many replacements appear depends on where decoding
    // breaks: E2 82 is a valid start cut short and counts as one piece, but A0 cannot follow ED,
    // so ED A0 80 breaks into three single bytes. F4 90 80 80 would lie above U+10FFFF and gives
    // four.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01\x1f"s + '\0', R"("\u0001\u001f\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC\""},
        // Invalid UTF-8: one replacement character per broken piece.
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},
        {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        // Failures print the expected text, since the input may hold broken UTF-8 or NUL bytes.
        EXPECT_EQ(quote(c.text), c.want) << c.want;
        // Whatever went in, what comes out reads back as a string.
        EXPECT_TRUE(parse(quote(c.text)).has_value()) << c.want;
    }
}

TEST(JsonWrite, FormatsFloatsShortestWithDecimalPoint) {
    struct F32Case {
        float value;
        const char* want;
    };
    // The switch to exponent form depends on the width. For 32-bit floats 1e12 is still written
    // out and 1e13 is not; at the small end 0.00001 is written out and 1e-6 is not. Infinity and
    // NaN have no JSON form, hence null.
    const F32Case f32_cases[] = {
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {0.5f, "0.5"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-2.5f, "-2.5"},
        {123456.0f, "123456.0"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {1.5e13f, "1.5e13"},
        {0.001f, "0.001"},
        {0.0001f, "0.0001"},
        {1e-5f, "0.00001"},
        {1e-6f, "1e-6"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {3.4028235e38f, "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const F32Case& c : f32_cases) {
        EXPECT_EQ(format_f32(c.value), c.want) << c.want;
    }
    struct F64Case {
        double value;
        const char* want;
    };
    // For doubles the upper switch lies higher, between 1e15 and 1e16, while the lower one is the
    // same: 0.00001234 is written out, 0.000001234 is not. The value with 20 digits shrinks to the
    // 17 that are enough to read the same double back.
    const F64Case f64_cases[] = {
        {5.0, "5.0"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {123.456, "123.456"},
        {12345678901234567890.0, "1.2345678901234567e19"},
        {0.00001234, "0.00001234"},
        {0.000001234, "1.234e-6"},
        {-1e300, "-1e300"},
        {5e-324, "5e-324"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const F64Case& c : f64_cases) {
        EXPECT_EQ(format_f64(c.value), c.want) << c.want;
    }
    // Both lines print 0.1, but for different reasons: the first value remembers that it is 32-bit
    // and uses the shorter text for that width. Written as a double it would be
    // 0.10000000149011612.
    EXPECT_EQ(write(Value::f32(0.1f), Style::Compact), "0.1");
    EXPECT_EQ(write(Value::f64(0.1), Style::Compact), "0.1");
    EXPECT_EQ(write(Value::f32(std::numeric_limits<float>::infinity()), Style::Compact), "null");
    // A float that came from a text is written from its 64-bit value.
    EXPECT_EQ(write(*parse("5"), Style::Compact), "5");
    // The spelling of the source is not kept, just the value and the fact that it was a float:
    // 5.00 becomes 5.0 and 1E2 becomes 100.0, while the integer 5 above gains no fraction.
    EXPECT_EQ(write(*parse("5.00"), Style::Compact), "5.0");
    EXPECT_EQ(write(*parse("1E2"), Style::Compact), "100.0");
}

// ---- Round trips -----------------------------------------------------------------

TEST(JsonRoundTrip, FloatsReadBackBitForBit) {
    // A spread of bit patterns, from subnormals to the largest finite values.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    // A xorshift generator on a fixed starting state, so a failing pattern comes back in each run.
    // The state must not start at zero, because the shifts and xors would then yield zero for
    // ever.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 2000; ++i) {
        // Keeps the low 32 bits of one draw; the double below uses a fresh draw, so the two
        // patterns of a round are not parts of the same number.
        const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(next()));
        const auto d = std::bit_cast<double>(next());
        // Random bits also produce infinities and NaNs. These are written as null and cannot come
        // back as numbers, so they are skipped.
        if (std::isfinite(f)) {
            const auto back = parse(format_f32(f));
            ASSERT_TRUE(back.has_value()) << format_f32(f);
            // Relies on as_f32() rounding from the text. Comparing bits also covers the sign of a
            // zero, and the printed text helps to reproduce a mismatch.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(back->as_f32()), std::bit_cast<std::uint32_t>(f)) << format_f32(f);
        }
        if (std::isfinite(d)) {
            const auto back = parse(format_f64(d));
            ASSERT_TRUE(back.has_value()) << format_f64(d);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(d))
                << format_f64(d);
        }
    }
}

// Where the float test covers single numbers, this one covers a whole document, in both styles and
// across them.
TEST(JsonRoundTrip, WrittenTextReadsBackToTheSameText) {
    // The text is already in the writer's own form: two-space indent, shortest numbers, lower-case
    // hex escapes and no final line feed. Otherwise the byte comparison below could not hold. The
    // big number would turn into a different one if it passed through a double, and 5.0 would lose
    // its fraction if it were stored as an integer.
    const std::string pretty =
        "[\n"
        "  {\n"
        "    \"term\": \"caf\xC3\xA9 \\\"quoted\\\"\\n\",\n"
        "    \"usageCount\": -2,\n"
        "    \"createdAt\": 5.0,\n"
        "    \"big\": 18446744073709551615,\n"
        "    \"tiny\": 1e-7,\n"
        "    \"nested\": {\n"
        "      \"list\": [],\n"
        "      \"map\": {},\n"
        "      \"ctl\": \"\\u001f\\u0000\"\n"
        "    },\n"
        "    \"flag\": false,\n"
        "    \"none\": null\n"
        "  }\n"
        "]";
    const auto v = parse(pretty);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(write(*v, Style::Pretty), pretty);
    const std::string compact = write(*v, Style::Compact);
    const auto again = parse(compact);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(write(*again, Style::Compact), compact);
    // Going from pretty to compact and back to pretty must restore the first text, which shows
    // that the compact form drops layout and no data.
    EXPECT_EQ(write(*again, Style::Pretty), pretty);
}

TEST(JsonValue, BuildsKindsFromCode) {
    struct Case {
        Value value;
        Value::Kind kind;
    };
    // Unsigned types still give an Integer when the value fits 64-bit signed, so 3u and the size_t
    // 3 match what parse() makes of "3". The bare literal "s" needs its own constructor: a char
    // pointer would otherwise prefer the built-in conversion to bool and become a Boolean.
    const Case cases[] = {
        {Value(), Value::Kind::Null},
        {Value(nullptr), Value::Kind::Null},
        {Value(false), Value::Kind::Boolean},
        {Value(3u), Value::Kind::Integer},
        {Value(std::size_t{3}), Value::Kind::Integer},
        {Value(std::int64_t{-3}), Value::Kind::Integer},
        {Value(std::numeric_limits<std::uint64_t>::max()), Value::Kind::Unsigned},
        {Value::f32(1.0f), Value::Kind::Float},
        {Value::f64(1.0), Value::Kind::Float},
        {Value("s"), Value::Kind::String},
        {Value(std::string("s")), Value::Kind::String},
        {Value(std::string_view("s")), Value::Kind::String},
        {Value(Array{}), Value::Kind::Array},
        {Value(Object{}), Value::Kind::Object},
    };
    // The rows have no names, so the index is printed to identify a failing one.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].value.kind(), cases[i].kind) << i;
    }
    EXPECT_EQ(Value::f32(0.1f).as_f32(), 0.1f);
    // Narrowing a value built as a double gives the nearest float, here the same one that the
    // literal 0.1f names.
    EXPECT_EQ(Value::f64(0.1).as_f32(), 0.1f);
    EXPECT_EQ(Value(7).as_f32(), 7.0f);
    // The non-const as_array() returns a reference to the stored array, so an element pushed
    // through it has to show up when the value itself is written.
    Value list(Array{});
    list.as_array().push_back(Value(1));
    EXPECT_EQ(write(list, Style::Compact), "[1]");
}

}  // namespace
}  // namespace quelvorant::json
