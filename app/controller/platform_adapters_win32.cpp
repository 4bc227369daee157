// The controller's window questions answered by Win32.

#include <windows.h>

#include "app/controller/platform_adapters.h"
#include "platform/context/foreground.h"

namespace quelvorant::app {
namespace {

// These two casts carry window handles between the port's type and Win32; 0 and a null HWND stand
// for each other, which is how "no window" crosses the port.
HWND hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }
WindowHandle handle(HWND window) { return reinterpret_cast<WindowHandle>(window); }

class SystemForeground final : public Foreground {
public:
    std::optional<ForegroundApp> foreground_app() override {
        auto app = context::foreground_app();
        if (!app) return std::nullopt;
        return ForegroundApp{std::move(app->process), std::move(app->title)};
    }
    WindowHandle foreground_window() override { return handle(GetForegroundWindow()); }
    bool belongs_to_this_process(WindowHandle window) override {
        DWORD process_id = 0;
        // GetWindowThreadProcessId returns 0 for a window that no longer exists, so that case
        // answers false before the process ids are compared.
        return GetWindowThreadProcessId(hwnd(window), &process_id) != 0 && process_id == GetCurrentProcessId();
    }
    bool is_visible(WindowHandle window) override { return IsWindowVisible(hwnd(window)) != FALSE; }
    // Holds only for the moment of the call: the window can close right afterwards, and Windows
    // may reuse its handle.
    bool exists(WindowHandle window) override { return IsWindow(hwnd(window)) != FALSE; }
    // Windows restricts which processes may take the foreground, so false is an ordinary result.
    bool set_foreground(WindowHandle window) override { return SetForegroundWindow(hwnd(window)) != FALSE; }
    WindowHandle find_app_window_behind() override {
        const auto behind = context::find_app_window_behind();
        // An empty optional becomes the port's 0.
        return behind ? reinterpret_cast<WindowHandle>(*behind) : 0;
    }
    bool focus_window(WindowHandle window) override {
        return context::focus_window(reinterpret_cast<context::WindowHandle>(window));
    }
};

}  // namespace

std::shared_ptr<Foreground> make_system_foreground() { return std::make_shared<SystemForeground>(); }

}  // namespace quelvorant::app
