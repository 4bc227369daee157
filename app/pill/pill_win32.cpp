/*
 * Carries out the pill's requests with direct Win32 calls. Queries turn a failed call into an
 * empty optional, so callers can fall back, and both style changes go through one helper that
 * reads the extended style, edits it and writes it back only if it differs.
 */
#include "app/pill/pill_win32.h"

#include <windows.h>

namespace quelvorant::pill {
namespace {

HWND hwnd(NativeHandle window) { return reinterpret_cast<HWND>(window); }

// Clears first and sets second, so a bit named in both ends up set; turning click-through on
// relies on this.
void update_ex_style(HWND window, LONG_PTR clear, LONG_PTR set) {
    const LONG_PTR old_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    const LONG_PTR style = (old_style & ~clear) | set;
    if (style != old_style) SetWindowLongPtrW(window, GWL_EXSTYLE, style);
}

}  // namespace

std::optional<Point> Win32PillPlatform::foreground_monitor_centre() {
    HWND foreground = GetForegroundWindow();
    if (!foreground) return std::nullopt;
    HMONITOR monitor = MonitorFromWindow(foreground, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    // The edges are in virtual-screen coordinates, so the middle is their sum halved: 1920 and
    // 4480 give 3200.
    return Point{(info.rcMonitor.left + info.rcMonitor.right) / 2, (info.rcMonitor.top + info.rcMonitor.bottom) / 2};
}

std::optional<Point> Win32PillPlatform::cursor_position() {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return Point{p.x, p.y};
}

std::optional<Rect> Win32PillPlatform::window_rect(NativeHandle window) {
    RECT r{};
    if (!GetWindowRect(hwnd(window), &r)) return std::nullopt;
    // Windows gives the right and bottom edges; the rectangle type wants width and height.
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Win32PillPlatform::set_click_through_style(NativeHandle window, bool on) {
    update_ex_style(hwnd(window), WS_EX_TRANSPARENT, on ? WS_EX_TRANSPARENT : 0);
}

void Win32PillPlatform::make_tool_window(NativeHandle window) {
    update_ex_style(hwnd(window), WS_EX_APPWINDOW, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
}

void Win32PillPlatform::clear_layered_attributes(NativeHandle window) {
    SetLayeredWindowAttributes(hwnd(window), 0, 0, 0);
}

void Win32PillPlatform::hide(NativeHandle window) { ShowWindow(hwnd(window), SW_HIDE); }

void Win32PillPlatform::show_topmost(NativeHandle window, std::optional<Rect> rect) {
    UINT flags = SWP_SHOWWINDOW | SWP_NOACTIVATE;
    Rect at{};
    if (rect) {
        at = *rect;
    } else {
        // Without a rectangle `at` is all zeros; these flags make Windows ignore it instead of
        // shrinking the window to nothing at the origin.
        flags |= SWP_NOMOVE | SWP_NOSIZE;
    }
    // Twice: the first call can leave a window that was hidden under a topmost peer.
    SetWindowPos(hwnd(window), HWND_TOPMOST, at.x, at.y, at.width, at.height, flags);
    SetWindowPos(hwnd(window), HWND_TOPMOST, at.x, at.y, at.width, at.height, flags);
}

}  // namespace quelvorant::pill
