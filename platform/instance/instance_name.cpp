/*
 * Turns an instance identifier into the name of a Windows event and looks for --hidden among
 * launch arguments. instance_event_name trims the identifier, then returns it whole if it holds a
 * backslash; otherwise sanitize_instance_id filters it character by character with kept before
 * prefix and suffix go on.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/unicode.h"
#include "platform/instance/instance.h"

namespace quelvorant::platform {
namespace {

constexpr std::string_view kProductName = "Quelvorant";

bool kept(UChar32 c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string sanitize_instance_id(std::string_view identifier) {
    std::string result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(identifier.data());
    const auto length = static_cast<int32_t>(identifier.size());
    // U8_NEXT moves i past one character, so [start, i) are its bytes: "ü" is copied as two bytes,
    // while an emoji of four bytes adds a single '_'.
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);  // malformed bytes give a negative value: replaced
        if (c >= 0 && kept(c))
            result.append(identifier.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            result += '_';
    }
    return result;
}

std::string instance_event_name(std::string_view identifier) {
    const std::string_view trimmed = unicode::trim(identifier);
    if (trimmed.find('\\') != std::string_view::npos) return std::string(trimmed);
    std::string id = sanitize_instance_id(trimmed);
    // Replaced characters leave '_', so the id is empty only when the trimmed identifier was: "!"
    // gives "_", not the product name.
    if (id.empty()) id = kProductName;
    return "Local\\" + id + ".SingleInstance";
}

bool has_hidden_flag(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--hidden") return true;
    return false;
}

}  // namespace quelvorant::platform
