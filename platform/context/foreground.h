#pragma once
// Which application the dictation types into, and the window to hand the focus
// back to when one of the program's own windows is in front. Called from the
// dictation controller's thread.

#include <cstdint>
#include <optional>
#include <string>

namespace quelvorant::context {

// A top-level window (an HWND on Windows), as the controller keeps it between calls.
using WindowHandle = void*;

struct ForegroundApp {
    // The executable's file name, lower-cased ("notepad.exe"); for a Store app,
    // the hosted app's executable rather than its frame host.
    std::string process;
    // Trimmed, at most 1,024 UTF-16 units; absent when blank, unreadable or
    // when the window is one of ours.
    std::optional<std::string> title;

    bool operator==(const ForegroundApp&) const = default;
};

// None when no window is in front or its executable cannot be named.
std::optional<ForegroundApp> foreground_app();

// The topmost visible window that the user could be typing into: not minimised,
// a tool or no-activate window, cloaked, ours, the taskbar or the desktop.
std::optional<WindowHandle> find_app_window_behind();

// Brings `window` to the front; false when it is gone or Windows refuses.
bool focus_window(WindowHandle window);

// The lower-cased executable file name of a process, as in `ForegroundApp`.
std::optional<std::string> process_name(std::uint32_t process_id);

}  // namespace quelvorant::context
