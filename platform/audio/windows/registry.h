#pragma once
// Reading one string value from the registry.

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace quelvorant::audio {

// A REG_SZ or REG_EXPAND_SZ value as stored (never expanded), up to its first NUL;
// an unpaired surrogate becomes U+FFFD. A missing key or value, another type, or
// a value that keeps growing while it is read is the system's error.
std::expected<std::string, std::error_code> read_registry_string(HKEY root, std::string_view subkey,
                                                                  std::string_view value_name);

}  // namespace quelvorant::audio
