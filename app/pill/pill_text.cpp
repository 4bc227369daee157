/*
 * Cuts a long notice in two passes: forward to count characters and note the cut, then backward
 * over white space.
 */
#include "app/pill/pill_text.h"

#include <cstdint>

#include <unicode/utf8.h>

#include "core/unicode.h"

namespace quelvorant::pill {

std::string shorten_pill_message(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0, count = 0, cut = 0;
    while (at < length) {
        // Keeps the byte offset where the ninetieth character starts: 178 after 89 two-byte
        // letters. It is used only when the count passes 90.
        if (count == 89) cut = at;
        U8_FWD_1(bytes, at, length);
        ++count;
    }
    if (count <= 90) return std::string(text);
    std::int32_t end = cut;
    while (end > 0) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !unicode::is_white_space(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end))) + "\u2026";
}

}  // namespace quelvorant::pill
