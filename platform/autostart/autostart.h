#pragma once
// Launch at login: a "Quelvorant" value under the user's Run key holding the
// quoted executable path and " --hidden". Windows' Startup apps switch (the
// StartupApproved value Task Manager and Settings write) can veto it; turning
// the launch on from the program lifts that veto.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/platform_error.h"

namespace quelvorant::platform {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kStartupApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr const wchar_t* kRunValueName = L"Quelvorant";

// True when the Run value exists and Startup apps does not veto it.
bool launch_at_login_enabled();
// Writes or deletes the Run value for `executable`; NotSupported where there is no Run key.
std::expected<void, PlatformError> set_launch_at_login(bool enabled, const std::filesystem::path& executable);

// The Run value's text for an absolute path: the path in double quotes, then " --hidden".
// Fails for a path that is not valid Unicode or holds a double quote.
std::expected<std::string, PlatformError> launch_command(const std::filesystem::path& absolute_path);
// The Startup apps switch: nullopt when the value is missing or unreadable. An odd
// first byte means the user switched the entry off.
bool startup_approved_allows(std::optional<std::span<const std::uint8_t>> value);

}  // namespace quelvorant::platform
