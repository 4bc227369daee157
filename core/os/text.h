#pragma once
// UTF-8 everywhere inside the program; UTF-16 only at the Win32 boundary.

#include <filesystem>
#include <string>
#include <string_view>

namespace quelvorant::os {

// Both directions replace what cannot be converted (invalid UTF-8, an unpaired
// surrogate) with U+FFFD instead of failing.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

#ifdef _WIN32
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

// A path as UTF-8 for messages and logs; lossy only where the path holds an
// unpaired surrogate, which the path itself keeps.
std::string display_path(const std::filesystem::path& path);

}  // namespace quelvorant::os
