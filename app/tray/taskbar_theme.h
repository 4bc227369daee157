#pragma once
// Which taskbar the tray icon sits on, light or dark (Windows' own
// SystemUsesLightTheme setting, independent of the apps' theme), and a watch
// that says when it may have changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quelvorant::tray {

enum class TaskbarTheme : std::uint8_t { Dark, Light };

// 1 is a light taskbar; 0, another value or none is dark (Windows 10 before its
// light theme had only a dark taskbar).
TaskbarTheme taskbar_theme_from(std::optional<std::uint32_t> system_uses_light_theme);

struct TaskbarThemeSource {
    std::function<TaskbarTheme()> read;
    // Calls `changed` on a thread of its own whenever the setting may have
    // changed, until the returned object is dropped. Empty: no watching.
    std::function<std::shared_ptr<void>(std::function<void()> changed)> watch;
};

// The registry on Windows; elsewhere a dark taskbar that never changes.
TaskbarThemeSource system_taskbar_theme();

}  // namespace quelvorant::tray
