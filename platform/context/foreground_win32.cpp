/*
 * Names the application in front, finds the window to return to behind the program's own, and
 * moves the focus. foreground_app goes from the window to its process id and on to the executable
 * name, with one more step for a Store app's frame host. find_app_window_behind walks the windows
 * from the top down and hands first_app_window a set of flags for a window when asked. The only
 * state kept between calls is the DwmGetWindowAttribute pointer.
 */
#include "platform/context/foreground.h"
#include "platform/context/window_win32.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "core/log.h"
#include "platform/context/window_rules.h"
#include "core/os/handle_win32.h"
#include "core/os/text.h"

namespace quelvorant::context {
namespace {

constexpr DWORD kDwmwaCloaked = 14;

using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);

// Not every system has the window manager's library, and it is loaded from the
// system folder only.
DwmGetWindowAttributeFn dwm_get_window_attribute() {
    // A failed lookup is remembered as null as well, so the warning is logged at most once. The
    // module is never freed, because the pointer has to stay valid for later calls.
    static std::once_flag once;
    static DwmGetWindowAttributeFn function = nullptr;
    std::call_once(once, [] {
        HMODULE module = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            log::warn(kContextLogTarget, "context: dwmapi.dll didn't load; cloaked windows won't be told apart");
            return;
        }
        // The step through void* avoids compiler warnings about casting between unrelated function
        // types.
        function = reinterpret_cast<DwmGetWindowAttributeFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "DwmGetWindowAttribute")));
    });
    return function;
}

// When the attribute can't be read, the window counts as not cloaked, so the search still works on
// systems without the library.
bool is_cloaked(HWND window) {
    const auto get_attribute = dwm_get_window_attribute();
    if (get_attribute == nullptr) return false;
    DWORD cloaked = 0;
    return SUCCEEDED(get_attribute(window, kDwmwaCloaked, &cloaked, sizeof(cloaked))) && cloaked != 0;
}

DWORD window_process_id(HWND window) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    return process_id;
}

WindowFlags window_flags(HWND window) {
    WindowFlags flags;
    // An invisible window keeps the default flags, which spares the remaining queries.
    if (!IsWindowVisible(window)) return flags;
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    const DWORD process_id = window_process_id(window);
    flags.visible = true;
    flags.minimised = IsIconic(window) != FALSE;
    flags.tool_window = (ex_style & WS_EX_TOOLWINDOW) != 0;
    flags.no_activate = (ex_style & WS_EX_NOACTIVATE) != 0;
    flags.cloaked = is_cloaked(window);
    // An id of 0 means the owner could not be read, for instance because the window has just gone.
    flags.own_process = process_id != 0 && process_id == GetCurrentProcessId();
    flags.shell = is_shell_window_class(window_class_name(window));
    return flags;
}

// frame_process is the input to the enumeration and process its result, 0 when nothing was found.
struct HostedApp {
    DWORD frame_process = 0;
    DWORD process = 0;
};

// FALSE ends the enumeration, so the first child window of another process wins. It is noexcept
// because an exception must not unwind through the Windows code that calls it.
BOOL CALLBACK find_hosted_app(HWND child, LPARAM data) noexcept {
    auto* hosted = reinterpret_cast<HostedApp*>(data);
    const DWORD process_id = window_process_id(child);
    if (process_id != 0 && process_id != hosted->frame_process) {
        hosted->process = process_id;
        return FALSE;
    }
    return TRUE;
}

std::optional<std::string> title_of(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length < 1) return std::nullopt;
    const auto wanted = std::min<std::size_t>(static_cast<std::size_t>(length), kTitleUnits);
    // One unit more than wanted, for the NUL that GetWindowTextW writes; a longer title is cut to
    // fit.
    std::u16string text(wanted + 1, u'\0');
    const int read = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), static_cast<int>(text.size()));
    if (read < 1) return std::nullopt;
    // The title can change between the two calls, so the count just read decides and not the
    // earlier length.
    text.resize(static_cast<std::size_t>(read));
    return window_title(text);
}

}  // namespace

std::string window_class_name(HWND window) {
    std::u16string name(kClassNameUnits + 1, u'\0');
    const int length = GetClassNameW(window, reinterpret_cast<wchar_t*>(name.data()), static_cast<int>(name.size()));
    // A failed call returns 0 and so gives an empty name.
    name.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return os::utf16_to_utf8(name);
}

std::optional<std::string> process_name(std::uint32_t process_id) {
    // This limited right is enough for the image path and is granted for many processes that
    // refuse full query access, such as elevated ones.
    os::unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return std::nullopt;
    std::u16string path(kImagePathUnits, u'\0');
    // Goes in as the buffer's capacity and comes back as the path's length without the NUL. A path
    // that doesn't fit makes the call fail.
    auto size = static_cast<DWORD>(path.size());
    const BOOL ok = QueryFullProcessImageNameW(process.get(), 0, reinterpret_cast<wchar_t*>(path.data()), &size);
    process.reset();
    if (!ok) return std::nullopt;
    path.resize(size);
    return executable_name(path);
}

std::optional<ForegroundApp> foreground_app() {
    HWND window = GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    const DWORD process_id = window_process_id(window);
    if (process_id == 0) return std::nullopt;
    auto name = process_name(process_id);
    if (!name) return std::nullopt;
    if (*name == kFrameHostProcess) {
        HostedApp hosted{process_id, 0};
        EnumChildWindows(window, find_hosted_app, reinterpret_cast<LPARAM>(&hosted));
        // The frame host's own name stays when no hosted process is found or it can't be named.
        if (hosted.process != 0) {
            if (auto hosted_name = process_name(hosted.process)) name = std::move(hosted_name);
        }
    }
    ForegroundApp app{std::move(*name), std::nullopt};
    // process_id is still the owner of the front window, so a frame's title is read from the
    // frame, whichever process the name came from.
    if (process_id != GetCurrentProcessId()) app.title = title_of(window);
    return app;
}

std::optional<WindowHandle> find_app_window_behind() {
    const auto found = first_app_window(
        GetTopWindow(nullptr),
        [](WindowHandle window) -> WindowHandle { return GetWindow(static_cast<HWND>(window), GW_HWNDNEXT); },
        [](WindowHandle window) { return window_flags(static_cast<HWND>(window)); });
    return found;
}

bool focus_window(WindowHandle window) {
    const auto handle = static_cast<HWND>(window);
    // The controller keeps handles between calls, so the window may have been destroyed since.
    if (!IsWindow(handle)) return false;
    return SetForegroundWindow(handle) != FALSE;
}

}  // namespace quelvorant::context
