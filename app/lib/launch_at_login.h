#pragma once
// Switches Windows' launch-at-login entry for this program on or off. Start-up's
// reconciliation and the settings page both go through `apply_launch_at_login`.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform_error.h"

namespace quelvorant::app {

// The full path of the running program, or the system's error text.
std::expected<std::filesystem::path, std::string> running_executable_path();

// Reads a module path with a GetModuleFileNameW-like call: `read(buffer, size)`
// returns the characters written, `size` itself when the path did not fit, 0 on
// failure. Grows the buffer up to the longest path Windows has; a path that still
// does not fit is refused (none) rather than cut.
std::optional<std::wstring> read_module_path(const std::function<std::size_t(wchar_t*, std::size_t)>& read);

using SetLaunchAtLogin =
    std::function<std::expected<void, platform::PlatformError>(bool, const std::filesystem::path&)>;

// Nothing when Windows now does as asked, or the warning text when the change was not made.
std::optional<std::string> apply_launch_at_login(bool wanted);
std::optional<std::string> apply_launch_at_login(bool wanted,
                                                 const std::expected<std::filesystem::path, std::string>& executable,
                                                 const SetLaunchAtLogin& set);

}  // namespace quelvorant::app
