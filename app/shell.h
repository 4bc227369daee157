#pragma once
// What the program's threads ask of the desktop shell: events to one window,
// tasks for the main thread, and the window, pill and tray operations that
// the status and the controller drive. Every call may come from any thread and
// never waits for the main thread; failures are reported as false and callers
// ignore them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/payloads.h"

namespace quelvorant::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPillWindow = "pill";

// A native window handle as a number; 0 is no window.
using WindowHandle = std::uintptr_t;

class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Sends `event` with a JSON payload (compact text) to the window labelled `window` only.
    virtual bool emit(std::string_view window, std::string_view event, std::string payload_json) = 0;
    // Runs `task` on the main thread later.
    virtual bool post_to_main(std::function<void()> task) = 0;

    // Keeps the tray icon and menu in step with a new status.
    virtual void refresh_tray(const AppStatus& status) = 0;
    // Brings the main window to the front with the focus.
    virtual void show_main_window() = 0;
    // The pill's window work after its state changed from `before` to `after`
    // (placing, showing, hiding, click-through, hover watching).
    virtual void pill_state_changed(const PillState& before, const PillState& after) = 0;
    // The pill's native window, 0 while it does not exist.
    virtual WindowHandle pill_window() const = 0;
};

}  // namespace quelvorant::app
