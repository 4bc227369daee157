/*
 * Compares a registry value with the deny word one byte at a time, folding ASCII capitals itself
 * so the locale plays no part.
 */
#include "platform/audio/privacy.h"

namespace quelvorant::audio {

bool is_deny_value(std::string_view value) {
    constexpr std::string_view deny = "deny";
    if (value.size() != deny.size()) return false;
    for (std::size_t i = 0; i < deny.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != deny[i]) return false;
    }
    return true;
}

}  // namespace quelvorant::audio
