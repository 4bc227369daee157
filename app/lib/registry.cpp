/*
 * Reads values under HKEY_CURRENT_USER as raw bytes and derives two answers from them: whether the
 * dark theme is in use, and the state of the launch-at-login entry. Both go through
 * read_registry_value, which turns a failed call into nullopt, so an unreadable value ends as
 * false or 0. The decoding of the theme bytes stands outside the Windows-only part and builds on
 * other platforms too.
 */
#include "app/lib/registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelvorant::app {

bool dark_theme_from(std::optional<std::span<const std::uint8_t>> value) {
    if (!value || value->size() < 4) return false;
    const auto& b = *value;
    // Little-endian: 01 00 00 00 gives 1, so light. The top byte is made unsigned first, because
    // as a promoted int its shift could reach the sign bit.
    return (b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24) == 0;
}

#ifdef _WIN32

std::optional<std::vector<std::uint8_t>> read_registry_value(std::wstring_view key, std::wstring_view value,
                                                             std::uint32_t types) {
    // Views need not end in a null character, and the API needs one.
    const std::wstring key_z(key), value_z(value);
    DWORD size = 0;
    // With no buffer this call only reports the size to allocate.
    if (RegGetValueW(HKEY_CURRENT_USER, key_z.c_str(), value_z.c_str(), types, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    DWORD got = size;
    // A zero-length value still needs a buffer pointer for the second call.
    std::uint8_t empty = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key_z.c_str(), value_z.c_str(), types, nullptr,
                     size ? bytes.data() : &empty, &got) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call may report fewer bytes than the first announced, so the surplus is cut off.
    bytes.resize(std::min<std::size_t>(got, bytes.size()));
    return bytes;
}

bool system_uses_dark_theme() {
    const auto value = read_registry_value(L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                           L"AppsUseLightTheme", RRF_RT_REG_DWORD);
    if (!value) return false;
    return dark_theme_from(std::span<const std::uint8_t>(*value));
}

std::pair<bool, std::uint8_t> launch_at_login_registry_state() {
    const bool run = read_registry_value(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quelvorant",
                                         RRF_RT_ANY)
                         .has_value();
    const auto approval = read_registry_value(
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", L"Quelvorant",
        RRF_RT_REG_BINARY);
    return {run, approval && !approval->empty() ? (*approval)[0] : std::uint8_t{0}};
}

#endif

}  // namespace quelvorant::app
