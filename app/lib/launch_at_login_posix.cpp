/*
 * Finds the running program's path by reading the /proc/self/exe link; a failure becomes the
 * system's error text, not an exception.
 */
#include "app/lib/launch_at_login.h"

#include <system_error>

#include "core/os/files.h"

namespace quelvorant::app {

std::expected<std::filesystem::path, std::string> running_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(os::error_text(error));
    return path;
}

}  // namespace quelvorant::app
