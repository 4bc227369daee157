/*
 * Reads JSON text into `Value` trees, writes trees back as text, and words the messages for text
 * or values that do not fit. For reading, `CountingIterator` feeds nlohmann's event parser and
 * counts the bytes taken, `Builder` turns the events into values with positions, and when the
 * parser stops, `Diagnosis` re-reads the text from the last accepted event to name the fault.
 * Builder and iterators share one byte counter owned by `parse`, which has to outlive them.
 * Objects keep their members in source order, duplicates included; `find` and `key_order` then let
 * the last of equal keys win.
 */
#include "core/json.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quelvorant::json {

// Builds values whose representation the public constructors do not offer.
struct ReaderAccess {
    // Keeps both precisions and a mark for which one is meant: the writer prints `single` when
    // `single_precision` is set and `value` otherwise.
    static Value float_number(double value, float single, bool single_precision) {
        Value v;
        v.data_ = Value::FloatNumber{value, single, single_precision};
        return v;
    }
    // An integer has no negative zero, so the sign is kept in a flag beside a plain 0. `as_double`
    // and `as_f32` look at the flag, while `as_int` gives 0.
    static Value negative_zero() {
        Value v(std::int64_t{0});
        v.negative_zero_ = true;
        return v;
    }
    // Null for any value that is not a float; the writer calls it after it has checked the kind.
    static const Value::FloatNumber* float_of(const Value& v) { return std::get_if<Value::FloatNumber>(&v.data_); }
};

namespace {

// How many containers may be open at once: the 128th opening bracket is accepted and the 129th
// refused. For values that came from `parse` this also bounds the recursion in `Writer::value`.
constexpr std::size_t kMaxDepth = 128;

// Covers ASCII digits whatever the locale, and bytes above 0x7F compare false whether `char` is
// signed or not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// These four are all the white space JSON allows; `std::isspace` would also take form feed and
// vertical tab.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller has checked `is_hex(c)`; another byte would fall through to the uppercase branch and
// give a meaningless number.
unsigned hex_value(char c) {
    if (is_digit(c)) return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `bad` set to the
// length of the ill-formed part to replace (at least one byte).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    // `i` must lie inside `s`. On success `bad` is left as it was, so callers read it only after a
    // 0.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t need = 0;
    // The allowed range of the first continuation byte. The lead byte can narrow it for that byte
    // alone; later ones run from 0x80 to 0xBF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are left to the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        need = 2;
        // A lower second byte would spell a character that fits in two bytes: E0 9F BF would be
        // U+07FF.
        lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {  // no UTF-16 surrogates
        need = 2;
        hi = 0x9F;
    } else if (c == 0xF0) {
        need = 3;
        // Below 0x90 the result would lie under U+10000, which three bytes can hold.
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {  // nothing above U+10FFFF
        need = 3;
        hi = 0x8F;
    } else {
        // A continuation byte without a lead, 0xC0, 0xC1, or 0xF5 and above: just this byte is
        // replaced and reading goes on at the next.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 0; k < need; ++k) {
        const std::size_t j = i + 1 + k;
        if (j >= s.size()) {
            bad = j - i;
            return 0;
        }
        const auto d = static_cast<unsigned char>(s[j]);
        if (d < (k == 0 ? lo : 0x80) || d > (k == 0 ? hi : 0xBF)) {
            // The bytes before the offending one form a single fault, and the offender is looked
            // at again as a possible start. For E2 82 41 `bad` is 2, so the `A` survives.
            bad = j - i;
            return 0;
        }
    }
    return need + 1;
}

bool valid_utf8(std::string_view s) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// U+FFFD in UTF-8, written once for each ill-formed part that `utf8_sequence` reports.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ---- Float text ------------------------------------------------------------

// Shortest round-trip digits laid out as Rust's ryu crate does (serde_json's
// float form): plain decimal up to `max_plain` integer digits, "0.000ddd" down
// to four leading zeros, exponent form beyond ("1e20", "1.5e-7").
template <typename F>
std::string layout_float(F f, int max_plain) {
    // The shortest form of a double has at most 17 digits, a sign, a point and an exponent such as
    // `e-308`, 24 characters in all, so the conversion cannot run out of room.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!t.empty() && t.front() == '-') {
        out += '-';
        t.remove_prefix(1);
    }
    // The sign is already in `out`, so negative zero comes out as `-0.0`.
    if (f == 0) return out + "0.0";
    const std::size_t e = t.find('e');
    std::string digits;
    for (char c : t.substr(0, e)) {
        if (c != '.') digits += c;
    }
    std::string_view exponent_text = t.substr(e + 1);
    // `to_chars` writes `e+20`, but `from_chars` takes no leading plus, so it has to go first.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |f| < 10^kk
    // `kk` counts the digits before the decimal point and `k` the zeros to add behind the known
    // digits. 1500 is `1.5e+03`: digits 15, exponent 3, so `kk` is 4 and `k` is 2.
    const int k = kk - length;
    // A whole number short enough to write out: digits 15 and two zeros give `1500.0`. The `.0`
    // keeps it a float when it is read again.
    if (k >= 0 && kk <= max_plain) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_plain) {
        // The point falls among the digits: 12.5 has digits 125 and `kk` 2, which gives `12`, the
        // point and `5`.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // A small number gets `-kk` zeros after the point: 0.0015 has digits 15 and `kk` -2. The
        // smallest `kk` taken here is -4, so 0.00001 stays plain and 0.000001 becomes `1e-6`.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit goes before the point, so the exponent is `kk - 1`, written without a plus or
        // padding; a single digit gets no point at all.
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// ---- Line and column -------------------------------------------------------

class Locator {
public:
    explicit Locator(std::string_view text) : text_(text) {}

    // Scans on from where the last call stopped, so offsets asked for in rising order cost one
    // pass over the text together. An earlier offset starts again from the top.
    Position at(std::size_t offset) {
        offset = std::min(offset, text_.size());
        if (offset < scanned_) {
            scanned_ = 0;
            line_ = 1;
            line_start_ = 0;
        }
        for (; scanned_ < offset; ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        return Position{line_, offset - line_start_};
    }

private:
    std::string_view text_;
    std::size_t scanned_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

// ---- Diagnosis ---------------------------------------------------------------

struct Failure {
    // Views a string literal in each failure made here, so a `Failure` may outlive the `Diagnosis`
    // that returned it.
    std::string_view message;
    std::size_t offset;  // bytes read when the fault is noticed
};

// What the grammar allowed after the last event the reader accepted.
enum class Expect : std::uint8_t {
    TopValue,          // nothing read yet
    TopEnd,            // the whole value read: only white space may follow
    ArrayFirst,        // after "["
    ArrayNext,         // after an element
    ObjectFirst,       // after "{"
    ObjectNext,        // after a member's value
    Colon,             // after a key
};

// Re-reads the text from the last accepted event to name the fault the way
// the rest of the program words it: nlohmann only says where it stopped.
class Diagnosis {
public:
    explicit Diagnosis(std::string_view text) : t_(text) {}

    // `expect` and `from` give the reader's state after its last accepted event. Each branch
    // checks the separator the grammar wants there, steps over it and names the fault in the token
    // behind it.
    Failure run(Expect expect, std::size_t from, bool after_number) const {
        // "01": the number ended after the zero and a digit follows.
        if (after_number && from < t_.size() && is_digit(t_[from])) return {"invalid number", from + 1};
        std::size_t i = skip(from);
        const bool eof = i >= t_.size();
        switch (expect) {
        case Expect::TopValue:
            return value(i);
        case Expect::TopEnd:
            // The offset of an offending byte is given as one past it, since it has been read by
            // the time the fault is noticed; the end-of-text faults give the length of the text.
            return {"trailing characters", i + 1};
        case Expect::ArrayFirst:
            if (eof) return {"EOF while parsing a list", i};
            // A closing bracket needs no case of its own here: the reader would have accepted the
            // empty array and moved the state on.
            return value(i);
        case Expect::ArrayNext:
            if (eof) return {"EOF while parsing a list", i};
            if (t_[i] != ',') return {"expected `,` or `]`", i + 1};
            i = skip(i + 1);
            if (i >= t_.size()) return {"EOF while parsing a value", i};
            // In `[1,]` the closing bracket is byte 3, so the offset is 4 and the message says
            // column 4.
            if (t_[i] == ']') return {"trailing comma", i + 1};
            return value(i);
        case Expect::ObjectFirst:
            if (eof) return {"EOF while parsing an object", i};
            if (t_[i] != '"') return {"key must be a string", i + 1};
            return string(i);
        case Expect::ObjectNext:
            if (eof) return {"EOF while parsing an object", i};
            if (t_[i] != ',') return {"expected `,` or `}`", i + 1};
            i = skip(i + 1);
            if (i >= t_.size()) return {"EOF while parsing a value", i};
            if (t_[i] == '}') return {"trailing comma", i + 1};
            if (t_[i] != '"') return {"key must be a string", i + 1};
            return string(i);
        case Expect::Colon:
            if (eof) return {"EOF while parsing an object", i};
            if (t_[i] != ':') return {"expected `:`", i + 1};
            return value(skip(i + 1));
        }
        // Each enumerator returns above; this is there so that the function returns on all paths.
        return {"expected value", i + 1};
    }

private:
    std::size_t skip(std::size_t i) const {
        while (i < t_.size() && is_space(t_[i])) ++i;
        return i;
    }

    // The first byte decides which kind of value was meant. An opening bracket would end in
    // `default`, but the reader takes it as an event of its own, so a diagnosis does not normally
    // begin at one.
    Failure value(std::size_t i) const {
        if (i >= t_.size()) return {"EOF while parsing a value", i};
        switch (t_[i]) {
        case '"':
            return string(i);
        case 't':
            return literal(i, "true");
        case 'f':
            return literal(i, "false");
        case 'n':
            return literal(i, "null");
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return number(i);
        default:
            return {"expected value", i + 1};
        }
    }

    // The caller has matched the first letter, so comparing starts at the second. `trux` fails at
    // its fourth letter and gives offset `i + 4`.
    Failure literal(std::size_t i, std::string_view word) const {
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (i + k >= t_.size()) return {"EOF while parsing a value", t_.size()};
            if (t_[i + k] != word[k]) return {"expected ident", i + k + 1};
        }
        return {"expected value", i + 1};  // the literal itself is fine; not reached
    }

    // Follows the JSON number grammar and returns at the first byte that departs from it. In
    // `1.e5` that is the `e`, because a digit has to follow the point.
    Failure number(std::size_t i) const {
        const std::size_t n = t_.size();
        if (t_[i] == '-') ++i;
        if (i >= n) return {"EOF while parsing a value", n};
        if (t_[i] == '0') {
            ++i;
            if (i < n && is_digit(t_[i])) return {"invalid number", i + 1};
        } else if (is_digit(t_[i])) {
            while (i < n && is_digit(t_[i])) ++i;
        } else {
            return {"invalid number", i + 1};
        }
        if (i < n && t_[i] == '.') {
            ++i;
            if (i >= n) return {"EOF while parsing a value", n};
            if (!is_digit(t_[i])) return {"invalid number", i + 1};
            while (i < n && is_digit(t_[i])) ++i;
        }
        if (i < n && (t_[i] == 'e' || t_[i] == 'E')) {
            ++i;
            if (i < n && (t_[i] == '+' || t_[i] == '-')) ++i;
            if (i >= n) return {"EOF while parsing a value", n};
            if (!is_digit(t_[i])) return {"invalid number", i + 1};
            while (i < n && is_digit(t_[i])) ++i;
        }
        // Well-formed: refused only for its size.
        return {"number out of range", i};
    }

    // Four hex digits of a \u escape at t_[j]; nullopt with `failure` set when they are not.
    std::optional<unsigned> hex4(std::size_t& j, Failure& failure) const {
        // `j` belongs to the caller: on success it ends up just past the fourth digit, on failure
        // it stays at the place of the fault.
        unsigned cp = 0;
        for (int k = 0; k < 4; ++k, ++j) {
            if (j >= t_.size()) {
                failure = {"EOF while parsing a string", t_.size()};
                return std::nullopt;
            }
            if (!is_hex(t_[j])) {
                failure = {"invalid escape", j + 1};
                return std::nullopt;
            }
            cp = cp * 16 + hex_value(t_[j]);
        }
        return cp;
    }

    // `i` is at the opening quote. Control characters and bad escapes are reported where they
    // occur, but UTF-8 is checked over the whole content at the closing quote, so that fault is
    // placed just past the quote.
    Failure string(std::size_t i) const {
        const std::size_t n = t_.size();
        std::size_t j = i + 1;
        while (true) {
            if (j >= n) return {"EOF while parsing a string", n};
            const auto c = static_cast<unsigned char>(t_[j]);
            if (c == '"') {
                if (!valid_utf8(t_.substr(i + 1, j - i - 1))) return {"invalid unicode code point", j + 1};
                return {"expected value", i + 1};  // the string is fine; not reached
            }
            if (c < 0x20) return {"control character (\\u0000-\\u001F) found while parsing a string", j + 1};
            if (c != '\\') {
                ++j;
                continue;
            }
            if (++j >= n) return {"EOF while parsing a string", n};
            const char e = t_[j++];
            // `j` already stands past the escape letter, which is why the failure below gives `j`
            // and not `j + 1`.
            if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') continue;
            if (e != 'u') return {"invalid escape", j};
            Failure failure{};
            const auto cp = hex4(j, failure);
            if (!cp) return failure;
            // The low half of a surrogate pair cannot come first, so this is known as soon as its
            // four digits are read.
            if (*cp >= 0xDC00 && *cp <= 0xDFFF) return {"lone leading surrogate in hex escape", j};
            if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                for (const char want : {'\\', 'u'}) {
                    if (j >= n) return {"EOF while parsing a string", n};
                    if (t_[j++] != want) return {"unexpected end of hex escape", j};
                }
                const auto low = hex4(j, failure);
                if (!low) return failure;
                if (*low < 0xDC00 || *low > 0xDFFF) return {"lone leading surrogate in hex escape", j};
            }
        }
    }

    std::string_view t_;
};

// ---- Reader ------------------------------------------------------------------

// Walks the text for nlohmann and keeps count of the bytes its lexer has taken,
// so every event knows where in the text it happened.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    // Copies share the counter through the pointer, so the count stays right when the parser
    // copies its iterators.
    CountingIterator(const char* base, const char* p, std::size_t* taken) : base_(base), p_(p), taken_(taken) {}

    reference operator*() const { return *p_; }
    // The count is worked out from the position and not raised by one, so `*taken_` tells where
    // the iterator moved last stands.
    CountingIterator& operator++() {
        ++p_;
        *taken_ = static_cast<std::size_t>(p_ - base_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

private:
    const char* base_ = nullptr;
    const char* p_ = nullptr;
    std::size_t* taken_ = nullptr;
};

// Takes nlohmann's events; a method returns true to go on and false to stop the parse.
// `prev_end_`, `after_number_` and `expect_` describe the last accepted event, and each accepted
// event has to bring all three up to date, because `Diagnosis` starts from them. `open_` is the
// stack of containers still being filled, and `root_` the finished value.
class Builder {
public:
    using Json = nlohmann::json;

    // `text` is viewed and `taken` referred to, so both have to outlive the builder; `taken_`
    // changes between events as the lexer reads on.
    Builder(std::string_view text, const std::size_t& taken) : text_(text), taken_(taken), locate_(text) {}

    // The lexer stops right behind a literal or a closing quote, so `taken_` is the end of the
    // token here. Numbers need `number_end` instead.
    bool null() { return scalar(Value(), taken_); }
    bool boolean(bool b) { return scalar(Value(b), taken_); }
    bool number_integer(Json::number_integer_t i) {
        const std::size_t start = token_start();
        const std::size_t end = number_end(start);
        // nlohmann hands `-0` over as the integer 0 with its sign gone, so the source byte
        // decides.
        if (i == 0 && text_[start] == '-') return scalar(ReaderAccess::negative_zero(), end, true);
        return scalar(Value(static_cast<std::int64_t>(i)), end, true);
    }
    bool number_unsigned(Json::number_unsigned_t u) {
        const std::size_t end = number_end(token_start());
        return scalar(Value(static_cast<std::uint64_t>(u)), end, true);
    }
    bool number_float(Json::number_float_t, const Json::string_t&) {
        // Converted here from the source bytes: independent of the C locale, and
        // the 32-bit value is rounded once from the text, not from a double.
        const std::size_t start = token_start();
        const std::size_t end = number_end(start);
        const std::string_view digits = text_.substr(start, end - start);
        const bool negative = !digits.empty() && digits.front() == '-';
        double d = 0;
        // `from_chars` leaves `d` untouched when the result is out of range, so the signed zero
        // has to be put in by hand.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), d).ec == std::errc::result_out_of_range) {
            d = negative ? -0.0 : 0.0;  // underflow; nlohmann refuses overflow
        }
        float f = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), f).ec == std::errc::result_out_of_range) {
            // Too large and too small give the same error code, and the double tells them apart:
            // for 1e39 it is at least 1, so the float becomes infinity; for 1e-60 it is not, so
            // the float becomes 0.
            const float magnitude = std::fabs(d) >= 1 ? std::numeric_limits<float>::infinity() : 0.0f;
            f = negative ? -magnitude : magnitude;
        }
        // Not marked as single precision, so the number is written back from the double; `f` is
        // there for `as_f32`.
        return scalar(ReaderAccess::float_number(d, f, false), end, true);
    }
    bool string(Json::string_t& s) { return scalar(Value(std::move(s)), taken_); }
    bool binary(Json::binary_t&) { return false; }  // not produced by the JSON reader

    // Text input does not tell how many items will follow, so the count nlohmann passes is ignored
    // here and for arrays.
    bool start_object(std::size_t) { return open(Value(Object{}), Expect::ObjectFirst); }
    bool start_array(std::size_t) { return open(Value(Array{}), Expect::ArrayFirst); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // The parser reports a key just inside an object, so `open_` is not empty. The key waits in
    // the frame until its value arrives and `attach` joins them; a key seen before is accepted.
    bool key(Json::string_t& k) {
        Frame& top = open_.back();
        top.key = std::move(k);
        top.key_position = locate_.at(taken_);
        prev_end_ = taken_;
        after_number_ = false;
        expect_ = Expect::Colon;
        return true;
    }

    // nlohmann's own position and wording are ignored, and the state kept here is used instead.
    // Returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failure_ = Diagnosis(text_).run(expect_, prev_end_, after_number_);
        return false;
    }

    // To be called once, after the parser has returned, since it moves the root out. For `1`
    // followed by a NUL byte the root is set but the space check fails, and the state then leads
    // to "trailing characters".
    std::expected<Value, std::string> result() {
        // The lexer takes a NUL byte for the end of the input, so it never sees
        // what follows one: only white space may come after the value.
        if (root_ && !failure_ && only_space_after(prev_end_)) return std::move(*root_);
        // Without a diagnosis the handler stopped for its own reason; name it by state.
        const Failure f = failure_ ? *failure_ : Diagnosis(text_).run(expect_, prev_end_, after_number_);
        return std::unexpected(at(std::string(f.message), locate_.at(f.offset)));
    }

private:
    // A container still being filled. The two key fields matter for objects alone and belong to
    // the member whose value has not arrived yet.
    struct Frame {
        Value container;
        std::string key;
        Position key_position;
    };

    bool only_space_after(std::size_t i) const {
        while (i < text_.size() && is_space(text_[i])) ++i;
        return i == text_.size();
    }

    // Where the token after the last event starts: past white space and one separator.
    std::size_t token_start() const {
        // Has to run before `scalar` moves `prev_end_`. In `[1, 25]` the 1 ends at offset 2;
        // stepping over the comma and the space gives 4, where 25 starts.
        std::size_t i = prev_end_;
        while (i < text_.size() && is_space(text_[i])) ++i;
        if (i < text_.size() && (text_[i] == ',' || text_[i] == ':')) {
            ++i;
            while (i < text_.size() && is_space(text_[i])) ++i;
        }
        return i;
    }

    // The lexer reads one byte past a number, so its end comes from the text.
    std::size_t number_end(std::size_t i) const {
        const std::size_t n = text_.size();
        if (i < n && text_[i] == '-') ++i;
        // A leading zero is the whole integer part. For `01` the number ends after the zero, and
        // the 1 left behind is what `Diagnosis` calls an invalid number.
        if (i < n && text_[i] == '0') {
            ++i;
        } else {
            while (i < n && is_digit(text_[i])) ++i;
        }
        if (i < n && text_[i] == '.') {
            ++i;
            while (i < n && is_digit(text_[i])) ++i;
        }
        if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
            ++i;
            if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
            while (i < n && is_digit(text_[i])) ++i;
        }
        return i;
    }

    bool scalar(Value v, std::size_t end, bool number = false) {
        v.set_position(locate_.at(end));
        prev_end_ = end;
        after_number_ = number;
        attach(std::move(v));
        return true;
    }

    bool open(Value container, Expect next) {
        if (open_.size() >= kMaxDepth) {
            // The failure is set here because nlohmann does not call `parse_error` when a handler
            // stops it; without it, `result` would name some other fault from the state.
            failure_ = Failure{"recursion limit exceeded", taken_};
            return false;
        }
        open_.push_back(Frame{std::move(container), {}, {}});
        prev_end_ = taken_;
        after_number_ = false;
        expect_ = next;
        return true;
    }

    bool close() {
        // The container leaves the stack before `attach` runs, so that the top of the stack is
        // then its parent, or the stack is empty and it becomes the root.
        Value v = std::move(open_.back().container);
        open_.pop_back();
        // The offset in front of the closing bracket, one less than a scalar would use: in `[1]`
        // the array gets column 2.
        v.set_position(locate_.at(taken_ - 1));
        prev_end_ = taken_;
        after_number_ = false;
        attach(std::move(v));
        return true;
    }

    // Puts a finished value in its place, as the root or at the end of the innermost open
    // container, and sets what may follow. Adding at the end is what keeps members in source
    // order.
    void attach(Value v) {
        if (open_.empty()) {
            root_ = std::move(v);
            expect_ = Expect::TopEnd;
            return;
        }
        Frame& top = open_.back();
        if (top.container.is_array()) {
            top.container.as_array().push_back(std::move(v));
            expect_ = Expect::ArrayNext;
        } else {
            top.container.as_object().push_back(Member{std::move(top.key), std::move(v), top.key_position});
            expect_ = Expect::ObjectNext;
        }
    }

    std::string_view text_;
    const std::size_t& taken_;
    Locator locate_;
    // Offset just past the last accepted token; `token_start` and `Diagnosis` both begin here.
    std::size_t prev_end_ = 0;
    bool after_number_ = false;
    Expect expect_ = Expect::TopValue;
    std::vector<Frame> open_;
    std::optional<Value> root_;
    std::optional<Failure> failure_;
};

// ---- Writer ------------------------------------------------------------------

class Writer {
public:
    explicit Writer(Style style) : pretty_(style == Style::Pretty) {}

    // Calls itself for elements and members, adding to the one output string. `depth_` is back at
    // its old value when a call returns.
    void value(const Value& v) {
        switch (v.kind()) {
        case Value::Kind::Null:
            out_ += "null";
            break;
        case Value::Kind::Boolean:
            out_ += v.as_bool() ? "true" : "false";
            break;
        case Value::Kind::Integer:
            out_ += std::to_string(v.as_int());
            break;
        case Value::Kind::Unsigned:
            out_ += std::to_string(v.as_unsigned());
            break;
        case Value::Kind::Float: {
            const auto* f = ReaderAccess::float_of(v);
            // A single-precision number is printed with its own shortest digits: 0.1f gives `0.1`,
            // where going through double would give `0.10000000149011612`.
            out_ += f->single_precision ? format_f32(f->single) : format_f64(f->value);
            break;
        }
        case Value::Kind::String:
            out_ += quote(v.as_string());
            break;
        case Value::Kind::Array: {
            const Array& items = v.as_array();
            // An empty array stays `[]` in the pretty style too; without this the closing bracket
            // would land on a line of its own. Objects do the same.
            if (items.empty()) {
                out_ += "[]";
                break;
            }
            out_ += '[';
            ++depth_;
            for (std::size_t i = 0; i < items.size(); ++i) {
                separator(i);
                value(items[i]);
            }
            // Lowered before the line break, so the closing bracket is indented like the line that
            // holds the opening one.
            --depth_;
            newline();
            out_ += ']';
            break;
        }
        case Value::Kind::Object: {
            const Object& members = v.as_object();
            if (members.empty()) {
                out_ += "{}";
                break;
            }
            out_ += '{';
            ++depth_;
            // Members go out as they are stored, duplicates included. A caller who wants them
            // sorted and unique passes the object through `page_order` first.
            for (std::size_t i = 0; i < members.size(); ++i) {
                separator(i);
                out_ += quote(members[i].key);
                out_ += pretty_ ? ": " : ":";
                value(members[i].value);
            }
            --depth_;
            newline();
            out_ += '}';
            break;
        }
        }
    }

    std::string take() { return std::move(out_); }

private:
    // The comma goes in front of each item but the first, so none is left trailing. In the compact
    // style `newline` adds nothing.
    void separator(std::size_t index) {
        if (index > 0) out_ += ',';
        newline();
    }
    void newline() {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(depth_ * 2, ' ');
    }

    bool pretty_;
    std::size_t depth_ = 0;
    std::string out_;
};

// The text inside Rust's Debug quotes, which the schema messages show strings with.
std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    std::size_t bad = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i, bad);
        if (n == 0) {
            out += kReplacement;
            i += bad;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        unsigned cp = c;
        // Just two-byte sequences need decoding, for the controls U+0080 to U+009F: C2 85 gives
        // 0x85. For longer ones `cp` stays the lead byte, at least 0xE0, which the test below lets
        // through unescaped.
        if (n == 2) cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                out += fmt::format("\\u{{{:x}}}", cp);
            } else {
                out.append(s.substr(i, n));
            }
        }
        i += n;
    }
    out += '"';
    return out;
}

// Names NaN and the infinities, because `format_f64` would turn them into `null` and the message
// would then show the wrong kind of value.
std::string describe_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    return format_f64(d);
}

}  // namespace

// ---- Value -------------------------------------------------------------------

Value::Value(Array a) : data_(std::move(a)) {}
Value::Value(Object o) : data_(std::move(o)) {}

// Widening a float to double is exact, so both fields hold the same number here; `f64` narrows
// instead and may round.
Value Value::f32(float f) { return ReaderAccess::float_number(static_cast<double>(f), f, true); }
Value Value::f64(double d) { return ReaderAccess::float_number(d, static_cast<float>(d), false); }

// The kind is the index of the alternative held in `data_`, so the enumerators of `Kind` and the
// variant's types have to stay in the same order.
Value::Kind Value::kind() const { return static_cast<Kind>(data_.index()); }

bool Value::is_number() const {
    const Kind k = kind();
    return k == Kind::Integer || k == Kind::Unsigned || k == Kind::Float;
}

// Goes by how the number is stored: 2.0 read from text is a float and not an integer here.
bool Value::is_integer() const {
    const Kind k = kind();
    return k == Kind::Integer || k == Kind::Unsigned;
}

// Asking for the wrong kind trips the assert; where asserts are off it gives false. The other
// read-only accessors do likewise with zero or an empty value.
bool Value::as_bool() const {
    const bool* b = std::get_if<bool>(&data_);
    assert(b != nullptr);
    return b != nullptr && *b;
}

// Takes either integer kind, but an unsigned value has to be at most 2^63 - 1, so callers with
// larger numbers use `as_unsigned`.
std::int64_t Value::as_int() const {
    if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
    const auto* u = std::get_if<std::uint64_t>(&data_);
    assert(u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    return u != nullptr ? static_cast<std::int64_t>(*u) : 0;
}

// A negative integer trips the assert, and with asserts off gives 0 instead of wrapping round to a
// huge number.
std::uint64_t Value::as_unsigned() const {
    if (const auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
    const auto* i = std::get_if<std::int64_t>(&data_);
    assert(i != nullptr && *i >= 0);
    return i != nullptr && *i >= 0 ? static_cast<std::uint64_t>(*i) : 0;
}

double Value::as_double() const {
    if (const auto* f = std::get_if<FloatNumber>(&data_)) return f->value;
    // Looked at before the integer, which holds a plain 0 and would lose the sign.
    if (negative_zero_) return -0.0;
    if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
    const auto* u = std::get_if<std::uint64_t>(&data_);
    assert(u != nullptr);
    return u != nullptr ? static_cast<double>(*u) : 0.0;
}

float Value::as_f32() const {
    // For parsed text this is the value rounded straight from the digits; narrowing `as_double`
    // could round a second time and differ in the last bit.
    if (const auto* f = std::get_if<FloatNumber>(&data_)) return f->single;
    if (negative_zero_) return -0.0f;
    if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<float>(*i);
    const auto* u = std::get_if<std::uint64_t>(&data_);
    assert(u != nullptr);
    return u != nullptr ? static_cast<float>(*u) : 0.0f;
}

const std::string& Value::as_string() const {
    // Static, so the reference returned for a value of another kind outlives the call.
    static const std::string empty;
    const auto* s = std::get_if<std::string>(&data_);
    assert(s != nullptr);
    return s != nullptr ? *s : empty;
}

const Array& Value::as_array() const {
    static const Array empty;
    const auto* a = std::get_if<Array>(&data_);
    assert(a != nullptr);
    return a != nullptr ? *a : empty;
}

const Object& Value::as_object() const {
    static const Object empty;
    const auto* o = std::get_if<Object>(&data_);
    assert(o != nullptr);
    return o != nullptr ? *o : empty;
}

// Where asserts are off, a value of another kind is replaced by an empty array and its old content
// is lost, so the reference returned still names an array inside this value.
Array& Value::as_array() {
    if (!is_array()) {
        assert(false && "not an array");
        data_ = Array{};
    }
    return std::get<Array>(data_);
}

Object& Value::as_object() {
    if (!is_object()) {
        assert(false && "not an object");
        data_ = Object{};
    }
    return std::get<Object>(data_);
}

// Null when this is not an object or has no such key. The search runs from the back, so
// `{"a":1,"a":2}` finds 2. The pointer leads into this value and goes stale when the object is
// changed.
const Value* Value::find(std::string_view key) const {
    const auto* o = std::get_if<Object>(&data_);
    if (o == nullptr) return nullptr;
    for (auto it = o->rbegin(); it != o->rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

// ---- Reading -----------------------------------------------------------------

std::expected<Value, std::string> parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        // nlohmann would skip it silently; the files are written without one.
        return std::unexpected(at("expected value", Position{1, 1}));
    }
    // Declared ahead of the builder and the iterators because all of them refer to it.
    std::size_t taken = 0;
    Builder builder(text, taken);
    const CountingIterator first(text.data(), text.data(), &taken);
    const CountingIterator last(text.data(), text.data() + text.size(), &taken);
    // Faults in the text reach the builder as events, so what lands in the handlers is something
    // else, such as failed memory. `bad_alloc` comes first because it derives from
    // `std::exception` and the general handler would take it.
    try {
        // The `true` refuses text after the value and the `false` refuses comments. The return
        // value is not needed, as the builder's state tells how the parse ended.
        nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory while parsing"));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return builder.result();
}

// ---- Schema messages -----------------------------------------------------------

std::string describe(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null:
        return "null";
    case Value::Kind::Boolean:
        return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Integer:
        return fmt::format("integer `{}`", v.as_int());
    case Value::Kind::Unsigned:
        return fmt::format("integer `{}`", v.as_unsigned());
    // The wording shows which kind was found: 5 is an integer `5`, while 5.0 is a floating point
    // `5.0`.
    case Value::Kind::Float:
        return fmt::format("floating point `{}`", describe_float(v.as_double()));
    case Value::Kind::String:
        return "string " + debug_quote(v.as_string());
    case Value::Kind::Array:
        return "sequence";
    case Value::Kind::Object:
        return "map";
    }
    return "null";
}

// For a value of the wrong kind, while `invalid_value` words the case where the content does not
// fit. `expected` is put in as it stands, so callers pass a whole phrase.
std::string invalid_type(const Value& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

// The wording depends on how many names there are: two are joined with "or", and three or more are
// listed as "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view got, std::span<const std::string_view> allowed) {
    switch (allowed.size()) {
    case 0:
        return fmt::format("unknown variant `{}`, there are no variants", got);
    case 1:
        return fmt::format("unknown variant `{}`, expected `{}`", got, allowed[0]);
    case 2:
        return fmt::format("unknown variant `{}`, expected `{}` or `{}`", got, allowed[0], allowed[1]);
    default: {
        std::string out = fmt::format("unknown variant `{}`, expected one of ", got);
        for (std::size_t i = 0; i < allowed.size(); ++i) {
            if (i > 0) out += ", ";
            out += fmt::format("`{}`", allowed[i]);
        }
        return out;
    }
    }
}

// Lets callers write the names in braces. The span views the list's own array, which is enough
// because the text is finished before this returns.
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> allowed) {
    return unknown_variant(got, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string trailing_characters() { return "trailing characters"; }

std::string at(std::string message, Position where) {
    if (where.known()) message += fmt::format(" at line {} column {}", where.line, where.column);
    return message;
}

// The pointers lead into `object`, which has to stay alive and unchanged while they are in use.
// Keys are ordered by their bytes, so `B` comes before `a`.
std::vector<const Member*> key_order(const Object& object) {
    std::vector<const Member*> sorted;
    sorted.reserve(object.size());
    for (const Member& m : object) sorted.push_back(&m);
    // The sort has to be stable: with equal keys shuffled, the last of a run might not be the
    // member that `find` returns.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    // Equal keys sit together in source order: keep the last of each run.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i + 1 < sorted.size() && sorted[i + 1]->key == sorted[i]->key) continue;
        // `kept` does not get ahead of `i`, so the list can be packed in place. Keys a, a, b leave
        // the second a and the b.
        sorted[kept++] = sorted[i];
    }
    sorted.resize(kept);
    return sorted;
}

// Sorts and thins out this one level; objects nested in the members are copied with their own
// order and duplicates. The copies carry no key position, since they no longer stand where the
// text had them.
Object page_order(const Object& object) {
    Object out;
    const auto order = key_order(object);
    out.reserve(order.size());
    for (const Member* m : order) {
        Member copy{m->key, m->value, {}};
        copy.value.set_position({});
        out.push_back(std::move(copy));
    }
    return out;
}

// ---- Writing -----------------------------------------------------------------

std::string write(const Value& v, Style style) {
    Writer w(style);
    w.value(v);
    return w.take();
}

// The result is well-formed UTF-8 whatever comes in, because ill-formed parts turn into U+FFFD.
// Other text beyond ASCII is passed through and not escaped, as are `/` and 0x7F.
std::string quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Room for the text and its two quotes; escapes make the string grow beyond that.
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t bad = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Longer sequences are copied whole here, so the switch below sees ASCII alone.
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(text, i, bad);
            if (n == 0) {
                out += kReplacement;
                i += bad;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

// JSON has no NaN or infinity, so these become `null`. The limit of 13 integer digits writes 1e12
// as `1000000000000.0` and 1e13 as `1e13`.
std::string format_f32(float f) {
    if (!std::isfinite(f)) return "null";
    return layout_float(f, 13);
}

// As for floats, but with 16 integer digits: 1e15 is still written out in full and 1e16 becomes
// `1e16`.
std::string format_f64(double d) {
    if (!std::isfinite(d)) return "null";
    return layout_float(d, 16);
}

}  // namespace quelvorant::json
