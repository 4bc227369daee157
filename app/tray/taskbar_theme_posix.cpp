/*
 * Supplies a constant dark theme and an empty `watch`, so nothing is watched.
 */
#include "app/tray/taskbar_theme.h"

namespace quelvorant::tray {

TaskbarThemeSource system_taskbar_theme() { return {[] { return TaskbarTheme::Dark; }, {}}; }

}  // namespace quelvorant::tray
