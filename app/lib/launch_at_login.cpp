/*
 * Reads a path through a buffer that grows until it fits, and turns the outcome of switching the
 * login entry into a warning text or nothing. The one-argument form passes the running program's
 * path and the platform's setter to the longer form, which takes both as parameters.
 */
#include "app/lib/launch_at_login.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/autostart/autostart.h"

namespace quelvorant::app {

std::optional<std::wstring> read_module_path(const std::function<std::size_t(wchar_t*, std::size_t)>& read) {
    // Long-path names can reach 32,767 characters.
    constexpr std::size_t kLongest = 32768;
    for (std::size_t size = 260;; size = std::min(size * 2, kLongest)) {
        std::vector<wchar_t> buffer(size);
        const std::size_t length = read(buffer.data(), size);
        if (length == 0) return std::nullopt;
        // A length equal to the size may mean a cut path, so only a shorter one counts: 260
        // characters in a 260 buffer lead to a second read with 520.
        if (length < size) return std::wstring(buffer.data(), length);
        if (size == kLongest) return std::nullopt;
    }
}

std::optional<std::string> apply_launch_at_login(bool wanted,
                                                 const std::expected<std::filesystem::path, std::string>& executable,
                                                 const SetLaunchAtLogin& set) {
    if (!executable) return executable.error();
    auto done = set(wanted, *executable);
    if (done) return std::nullopt;
    if (done.error().kind() == platform::PlatformError::Kind::NotSupported) return "Launch at login needs Windows.";
    return fmt::format("Couldn't change launch at login: {}", done.error().display());
}

std::optional<std::string> apply_launch_at_login(bool wanted) {
    return apply_launch_at_login(wanted, running_executable_path(), platform::set_launch_at_login);
}

}  // namespace quelvorant::app
