/*
 * Checks both conversions against tables of input and expected output, covering plain text,
 * characters outside the 16-bit range and malformed input.
 */
#include "core/os/text.h"

#include <gtest/gtest.h>

namespace quelvorant::os {
namespace {

TEST(Text, Utf8ToUtf16ReplacesWhatIsNotUtf8) {
    struct Case {
        std::string_view utf8;
        std::u16string utf16;
    };
    // A bad sequence costs one replacement per byte: ED A0 80 fails first as a surrogate, then A0
    // and 80 fail as lead bytes. Literals are split where a following letter would be read as
    // another hex digit.
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"Stra\xC3\x9F" "e", u"Straße"},
        {"\xF0\x9F\x91\x8D", u"\U0001F44D"},
        {"a\xFF" "b", u"a\uFFFDb"},                 // stray byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
        {"\xE2\x82", u"\uFFFD\uFFFD"},              // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
}

TEST(Text, Utf16ToUtf8ReplacesUnpairedSurrogates) {
    struct Case {
        std::u16string utf16;
        std::string_view utf8;
    };
    const Case cases[] = {
        {u"caf\u00e9", "caf\xC3\xA9"},
        {u"\U0001F525", "\xF0\x9F\x94\xA5"},
        {std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
        {std::u16string{char16_t(0xDC00)}, "\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
}

}  // namespace
}  // namespace quelvorant::os
