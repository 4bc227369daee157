#pragma once
// Where Windows keeps the microphone privacy switch, and which value blocks.

#include <string_view>

namespace quelvorant::audio {

// Under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, each also with "\NonPackaged"
// for desktop programs; the string value "Value".
inline constexpr std::string_view kMicrophoneConsentKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
inline constexpr std::string_view kDesktopProgramsSubkey = "\\NonPackaged";
inline constexpr std::string_view kConsentValueName = "Value";

// "Deny" in any ASCII case, exactly those four letters.
bool is_deny_value(std::string_view value);

}  // namespace quelvorant::audio
