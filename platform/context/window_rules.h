#pragma once
// The rules behind the foreground context, apart from the Windows calls: how an
// image path becomes a process name, how a title is cleaned, and which windows
// count as an application window the user could be typing into.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/foreground.h"

namespace quelvorant::context {

inline constexpr std::string_view kContextLogTarget = "quelvorant_platform::context::imp";

inline constexpr std::size_t kImagePathUnits = 4096;
inline constexpr std::size_t kTitleUnits = 1024;
inline constexpr std::size_t kClassNameUnits = 256;
inline constexpr std::size_t kWindowsWalked = 4096;

// Hosts Store apps in a frame window of its own process.
inline constexpr std::string_view kFrameHostProcess = "applicationframehost.exe";

// What follows the last backslash or slash, lower-cased; none when empty.
std::optional<std::string> executable_name(std::u16string_view image_path);

// The title as read from the window: cut to kTitleUnits, then trimmed of white
// space; none when nothing is left.
std::optional<std::string> window_title(std::u16string_view text);

// The taskbars and the desktop: focused, there is nowhere to type.
bool is_shell_window_class(std::string_view class_name);

// Everything false for a window that is not visible.
struct WindowFlags {
    bool visible = false;
    bool minimised = false;
    bool tool_window = false;
    bool no_activate = false;
    bool cloaked = false;
    bool own_process = false;
    bool shell = false;
};

bool is_app_window(const WindowFlags& flags);

// Walks the z-order from `top` (null ends the walk) and returns the first
// application window, giving up after kWindowsWalked windows.
std::optional<WindowHandle> first_app_window(WindowHandle top, const std::function<WindowHandle(WindowHandle)>& next,
                                             const std::function<WindowFlags(WindowHandle)>& flags_of);

}  // namespace quelvorant::context
