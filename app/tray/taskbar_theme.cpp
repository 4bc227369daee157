/*
 * Turns the optional setting into a theme; an empty optional compares unequal to 1u and so gives
 * Dark.
 */
#include "app/tray/taskbar_theme.h"

namespace quelvorant::tray {

TaskbarTheme taskbar_theme_from(std::optional<std::uint32_t> system_uses_light_theme) {
    return system_uses_light_theme == 1u ? TaskbarTheme::Light : TaskbarTheme::Dark;
}

}  // namespace quelvorant::tray
