/*
 * Reads, writes and deletes the current user's Run value and combines it with the Startup apps
 * switch. Turning on makes the path absolute, lets launch_command check and quote it, and only
 * then opens the key, so a refused path changes nothing. In both directions the Run value is dealt
 * with first and the StartupApproved value is cleared after it succeeds. No state is kept between
 * calls; the registry is asked again each time.
 */
#include <windows.h>

#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/autostart/autostart.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "core/os/win32_handle.h"

namespace quelvorant::platform {
namespace {

constexpr std::string_view kTarget = "quelvorant_platform::autostart::imp";

std::string system_error(LSTATUS status) {
    // Registry functions return their error code rather than setting the last error, so the status
    // itself is wrapped.
    return os::error_text({static_cast<int>(status), std::system_category()});
}

PlatformError failed_to(std::string_view step, std::string_view reason) {
    return PlatformError::failed(fmt::format("could not {} launch at login: {}", step, reason));
}

// ERROR_FILE_NOT_FOUND: the value is gone already.
LSTATUS delete_value(const wchar_t* key) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, kRunValueName);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Lifts a veto the user set in Windows; failing here never fails the caller.
void clear_startup_approved() {
    if (const LSTATUS status = delete_value(kStartupApprovedKey); status != ERROR_SUCCESS)
        log::warn(kTarget, "autostart: could not clear the Startup apps switch: {}", system_error(status));
}

std::optional<std::vector<std::uint8_t>> read_startup_approved() {
    DWORD size = 0;
    // Without a buffer this call only reports the size. If the value grows before the second call,
    // that one fails and the switch counts as unreadable.
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName, RRF_RT_ANY, nullptr,
                                  nullptr, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    status = RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, kRunValueName, RRF_RT_ANY, nullptr,
                          bytes.data(), &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The second call sets size to the bytes it copied, which can be fewer than first reported.
    bytes.resize(size);
    return bytes;
}

}  // namespace

bool launch_at_login_enabled() {
    // With no data or size pointer this only asks whether the value exists, whatever its type.
    const LSTATUS run = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValueName, RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                                     nullptr, nullptr);
    if (run != ERROR_SUCCESS) return false;
    const auto approved = read_startup_approved();
    if (!approved) return true;
    return startup_approved_allows(std::span<const std::uint8_t>(*approved));
}

std::expected<void, PlatformError> set_launch_at_login(bool enabled, const std::filesystem::path& executable) {
    if (!enabled) {
        if (const LSTATUS status = delete_value(kRunKey); status != ERROR_SUCCESS)
            return std::unexpected(failed_to("turn off", system_error(status)));
        clear_startup_approved();
        return {};
    }

    if (executable.empty()) return std::unexpected(failed_to("set up", "cannot make an empty path absolute"));
    std::error_code error;
    // The command runs at a later login, when this process's current directory no longer applies,
    // so a relative path would be lost.
    const auto absolute = std::filesystem::absolute(executable, error);  // GetFullPathNameW: no disk access
    if (error) return std::unexpected(failed_to("set up", os::error_text(error)));
    auto command = launch_command(absolute);
    if (!command) return std::unexpected(command.error());

    os::unique_hkey key;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                     nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS) {
        const std::wstring wide = os::widen(*command);
        // The size is in bytes and includes the terminating NUL: a command of 30 units is stored
        // as 62 bytes.
        status = RegSetValueExW(key.get(), kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS) return std::unexpected(failed_to("turn on", system_error(status)));
    clear_startup_approved();
    return {};
}

}  // namespace quelvorant::platform
