// Stand-in where there is no Run key: launch at login is never on and cannot be set.
#include "platform/autostart/autostart.h"

namespace quelvorant::platform {

bool launch_at_login_enabled() { return false; }

std::expected<void, PlatformError> set_launch_at_login(bool, const std::filesystem::path&) {
    return std::unexpected(PlatformError::not_supported());
}

}  // namespace quelvorant::platform
