/*
 * UTF-8 text helpers built on ICU. Trimming, splitting, counting and quoting walk the bytes
 * through two small cursors that decode one code point and move the caller's byte index past it.
 * Invalid bytes come out of the cursors as negative values, so trimming and splitting treat them
 * as ordinary text, while quoting writes a replacement. Trimming and splitting return views into
 * the caller's text, which must outlive them; lower-casing and quoting build new strings.
 */
#include "core/unicode.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quelvorant::unicode {
namespace {

// One code point at `i` (invalid UTF-8 reads as a negative value, one byte long).
UChar32 next(std::string_view text, std::size_t& i) {
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto offset = static_cast<std::int32_t>(i);
    U8_NEXT(bytes, offset, length, c);
    i = static_cast<std::size_t>(offset);
    return c;
}

// Steps back from `end` to the first byte of the code point before it; `end` must be above 0.
UChar32 previous(std::string_view text, std::size_t& end) {
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto offset = static_cast<std::int32_t>(end);
    U8_PREV(bytes, 0, offset, c);
    end = static_cast<std::size_t>(offset);
    return c;
}

bool is_separator(UChar32 c, SplitAt separators) {
    if (c < 0) return false;
    if (is_white_space(static_cast<char32_t>(c))) return true;
    if (separators == SplitAt::WhiteSpaceAndControls) return u_charType(c) == U_CONTROL_CHAR;
    return c == ',' || c == ';';
}

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // A trial position: the character that ends the run is read but not taken, since `begin`
        // moves on after the test.
        std::size_t after = begin;
        const UChar32 c = next(text, after);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        begin = after;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t before = end;
        const UChar32 c = previous(text, before);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        end = before;
    }
    return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the system's language: under Turkish rules
    // 'I' would become a dotless 'ı'.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) next(text, i);
    return count;
}

std::vector<std::string_view> split(std::string_view text, SplitAt separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (is_separator(next(text, i), separators)) {
            // Adjacent separators leave no empty piece: "a,, b" gives "a" and "b", as the second
            // comma is found at 2 with `start` already 2.
            if (at > start) pieces.push_back(text.substr(start, at - start));
            start = i;
        }
    }
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const UChar32 c = next(text, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0) {
                    out += "\\u{fffd}";
                } else if (u_charType(c) == U_CONTROL_CHAR) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(text.substr(at, i - at));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace quelvorant::unicode
