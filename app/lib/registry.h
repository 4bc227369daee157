#pragma once
// Values the shell reads from the user's registry: the app theme and the state of
// the launch-at-login entry.

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvorant::app {

// The DWORD "AppsUseLightTheme" says dark: at least four bytes reading 0.
bool dark_theme_from(std::optional<std::span<const std::uint8_t>> value);

#ifdef _WIN32
// A value under HKEY_CURRENT_USER, restricted to `types` (RRF_RT_* flags); none on any failure.
std::optional<std::vector<std::uint8_t>> read_registry_value(std::wstring_view key, std::wstring_view value,
                                                             std::uint32_t types);
bool system_uses_dark_theme();
// Whether the Run value exists, and the first byte of its start-up approval (0 when absent or empty).
std::pair<bool, std::uint8_t> launch_at_login_registry_state();
#endif

}  // namespace quelvorant::app
