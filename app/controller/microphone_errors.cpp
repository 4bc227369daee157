/*
 * Turns a platform error from the microphone into a short text for the user. Kinds with a fixed
 * meaning are answered first, the rest are searched for signs of a privacy block, and what remains
 * is shown in the error's own words.
 */
#include "app/controller/microphone_errors.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace quelvorant::app {

bool is_privacy_denial(const platform::PlatformError& error) {
    if (error.kind() != platform::PlatformError::Kind::Failed) return false;
    std::string lowered = error.text();
    // Lowers only A to Z, whatever the locale, and leaves other bytes alone. The phrases below
    // must stay in lower case to match: "Access is denied" is found as "access is denied".
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    constexpr std::array<std::string_view, 4> kDenials{"access is denied", "access denied", "e_accessdenied",
                                                       "0x80070005"};
    return std::any_of(kDenials.begin(), kDenials.end(),
                       [&](std::string_view denial) { return lowered.find(denial) != std::string::npos; });
}

std::string microphone_error_text(const platform::PlatformError& error) {
    switch (error.kind()) {
        case platform::PlatformError::Kind::NotSupported: return "Dictation needs Windows";
        case platform::PlatformError::Kind::NoMicrophone: return "No microphone found";
        case platform::PlatformError::Kind::NoSound: return "No sound from the microphone";
        default: break;
    }
    if (is_privacy_denial(error)) return "Windows is blocking the microphone";
    return fmt::format("Microphone: {}", error.display());
}

}  // namespace quelvorant::app
