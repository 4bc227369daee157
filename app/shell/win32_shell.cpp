/*
 * Runs the program's windows, its tray icon and its main-thread tasks on one Win32 message loop.
 * Three window classes share one procedure template, which finds the shell through a window
 * property and hands messages to the handler for tasks, windows or the tray. Work from other
 * threads enters through `post`, which queues a task and wakes a message-only window; messages to
 * pages and the web views' drawn reports take that path too. `windows_` ties a label to its native
 * window, options and web view, and handlers look it up anew for their message. Since Windows
 * delivers messages to the thread that created a window, `run` must be called on the thread that
 * built the shell. `ending_` refuses new tasks and silences window events from `exit` on.
 */
#include "app/shell/win32_shell.h"

#include <shellapi.h>

#include <algorithm>
#include <cmath>

#include "app/commands/wire.h"
#include "core/log.h"
#include "core/os/text.h"

namespace quelvorant::shell {
namespace {

constexpr std::string_view kTarget = "quelvorant_app::shell";
constexpr UINT kRunTasks = WM_APP + 1;
// A window message, so that modal loops (menus, message boxes, moving a window)
// dispatch it rather than drop it as they do thread messages.
constexpr UINT kEndLoop = WM_APP + 2;
constexpr wchar_t kTaskClass[] = L"QuelvorantTasks";
constexpr wchar_t kWindowClass[] = L"QuelvorantWindow";
constexpr wchar_t kTrayClass[] = L"QuelvorantTray";
// The property on a native window that holds its `Win32Shell` pointer: `procedure` sets it at
// WM_NCCREATE and removes it at WM_NCDESTROY.
constexpr wchar_t kShellProp[] = L"QuelvorantShell";

std::wstring wide(std::string_view text) { return os::widen(text); }

// Call it straight after the failed call and before any cleanup, since a further system call may
// replace the thread's last error. The code is read before the text is built for the same reason.
// A code of 5 gives "... (os error 5)".
std::string last_error_text(const char* what) {
    const DWORD code = GetLastError();
    return std::string(what) + " (os error " + std::to_string(code) + ")";
}

// The window's own DPI where the system has GetDpiForWindow, else the DPI of the whole screen,
// else 96. It is looked up at run time because a direct import would keep the program from
// starting on systems without it. A null window skips to the screen's value, which
// `dpi_of_monitor` relies on. The result is never 0, so callers may divide by 96 to get a scale.
UINT dpi_of(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (get_dpi && window) {
        if (const UINT dpi = get_dpi(window)) return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// shcore.dll is loaded once, from the system directory only, and stays loaded because the function
// pointer is kept for the life of the process. If the library, the function or the call fails, the
// screen's DPI stands in.
UINT dpi_of_monitor(HMONITOR monitor) {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get_dpi = [] {
        HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0, y = 0;
    if (get_dpi && SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x) return x;
    return dpi_of(nullptr);
}

// A RECT's right and bottom edges lie just outside it, so plain differences give the size. A
// monitor left of the primary one with left -1920 and right 0 becomes x -1920, width 1920.
Rect to_rect(const RECT& r) { return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// Empty for a null handle, which is what the MONITOR_DEFAULTTONULL lookups below give for a point
// or window on no monitor. The scale is relative to 96 DPI: 144 gives 1.5.
std::optional<Monitor> describe(HMONITOR handle) {
    if (!handle) return std::nullopt;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(handle, &info)) return std::nullopt;
    return Monitor{to_rect(info.rcMonitor), to_rect(info.rcWork), dpi_of_monitor(handle) / 96.0};
}

// A PNG image as an icon: the system reads PNG icon resources directly.
HICON icon_from_png(std::span<const unsigned char> png) {
    // The sizes passed as 0, without LR_DEFAULTSIZE, keep the image's own size. The caller owns
    // the icon and must destroy it.
    if (png.empty()) return nullptr;
    return CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE, 0x00030000, 0,
                                    0, LR_DEFAULTCOLOR);
}

std::atomic<Win32Shell::BlurBehindCall> blur_behind_replacement{nullptr};

// Asks for the replacement at each call, so it can be set or cleared at any time; clearing it with
// null brings the system function back. The result is null where dwmapi.dll or the function cannot
// be found.
Win32Shell::BlurBehindCall blur_behind_call() {
    if (const auto replacement = blur_behind_replacement.load()) return replacement;
    static const auto system_call = [] {
        HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return dwm ? reinterpret_cast<Win32Shell::BlurBehindCall>(
                         reinterpret_cast<void*>(GetProcAddress(dwm, "DwmEnableBlurBehindWindow")))
                   : nullptr;
    }();
    return system_call;
}

// The system composes a window's own alpha only while blur-behind is on; with the
// blur's region outside the client area there is no blur, so the page's clear
// pixels show the desktop as it is. Neither a colour key nor a per-pixel layered
// window reaches what the web view draws in its own child window. Off again, the
// window is opaque.
void set_see_through(HWND window, bool on) {
    const auto call = blur_behind_call();
    if (!call) return;
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE;
    blur.fEnable = on;
    HRGN nowhere = nullptr;
    if (on) {
        nowhere = CreateRectRgn(0, 0, -1, -1);
        blur.dwFlags |= DWM_BB_BLURREGION;
        blur.hRgnBlur = nowhere;
    }
    const HRESULT result = call(window, &blur);
    // The region is made here and stays ours, so it is deleted once the call has returned, whether
    // or not it succeeded.
    if (nowhere) DeleteObject(nowhere);
    // One line per process is enough, as the failure would repeat for each window. The flag is
    // touched only after a failure, so a success does not use up the one warning.
    static std::atomic<bool> logged{false};
    if (FAILED(result) && !logged.exchange(true))
        log::warn(kTarget, "a transparent window stays opaque: DwmEnableBlurBehindWindow failed ({:#x})",
                  static_cast<unsigned long>(result));
}

// Without a background brush the system fills nothing; the task and tray windows are never meant
// to be seen. The `+ 1` is how Win32 tells a system colour index from a brush handle, since index
// 0 would otherwise read as no brush.
void register_class(const wchar_t* name, WNDPROC proc, bool background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background ? reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1) : nullptr;
    RegisterClassExW(&wc);  // a second shell in the same process finds it registered
}

}  // namespace

// Must run before the process makes its first window, as Windows fixes the DPI awareness by then.
// The better modes are tried first and the first one accepted ends the search.
void Win32Shell::enable_per_monitor_dpi() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    const auto set_context = reinterpret_cast<SetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then V1, then the system-wide call.
    if (set_context && (set_context(reinterpret_cast<HANDLE>(-4)) || set_context(reinterpret_cast<HANDLE>(-3)))) return;
    SetProcessDPIAware();
}

// The classes must be registered before the first window is made from them. `this` goes along as
// the creation parameter, from which `procedure` learns which shell a window belongs to. The task
// window is message-only: it can be posted to but gets no broadcasts, so "TaskbarCreated" has to
// reach the tray window instead.
Win32Shell::Win32Shell(std::unique_ptr<WebViewHost> webviews) : webviews_(std::move(webviews)) {
    register_class(kTaskClass, procedure<&Win32Shell::handle_tasks>, false);
    register_class(kWindowClass, procedure<&Win32Shell::handle_window>, true);
    register_class(kTrayClass, procedure<&Win32Shell::handle_tray>, false);
    main_thread_ = GetCurrentThreadId();
    task_window_ = CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
}

// `ending_` comes first, so that destroying the windows calls no window handler and `post` takes
// no more tasks. The tray icon is removed while the window that identifies it still exists, and a
// web view is released before the native window it lives in.
Win32Shell::~Win32Shell() {
    ending_.store(true);
    if (tray_exists_) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = tray_window_;
        data.uID = kTrayIconUid;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    for (auto& [label, window] : windows_) {
        window.webview.reset();
        if (window.hwnd) DestroyWindow(window.hwnd);
    }
    if (tray_menu_) DestroyMenu(tray_menu_);
    if (tray_icon_) DestroyIcon(tray_icon_);
    if (tray_window_) DestroyWindow(tray_window_);
    if (task_window_) DestroyWindow(task_window_);
}

// `setup` runs as the first task rather than directly, so it already has a running loop and its
// exceptions reach `fail`. GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the
// loop. The result is the code stored by `exit`, or the initial value of `exit_code_` if the loop
// ended some other way.
int Win32Shell::run(std::function<void()> setup) {
    main_thread_ = GetCurrentThreadId();
    if (setup) post(std::move(setup));
    MSG msg;
    while (!ending_.load()) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    ending_.store(true);
    // The quit that ended a modal loop must not end the next loop on this thread.
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    // Tasks posted while ending are dropped, as their posters were told.
    std::lock_guard lock(tasks_mutex_);
    tasks_.clear();
    return exit_code_.load();
}

// May be called from any thread. False means that the task will not run; true means only that it
// was queued, since tasks still waiting when the loop ends are dropped. `ending_` is checked under
// the lock that `run` takes for its final clearing, so no task can slip in after that.
bool Win32Shell::post(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_mutex_);
        if (ending_.load()) return false;
        tasks_.push_back(std::move(task));
    }
    if (!PostMessageW(task_window_, kRunTasks, 0, 0)) {
        // The queue has the task; another wake-up already pending will run it, unless
        // the window is gone, in which case the loop is ending anyway.
        return !ending_.load();
    }
    return true;
}

// One wake-up drains the whole queue, so the wake-ups of tasks already run find it empty and
// return. The lock is released before a task runs, because a task may call `post`, which takes the
// same mutex. A task that opens a modal loop can have later tasks run inside it.
void Win32Shell::run_tasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(tasks_mutex_);
            if (tasks_.empty() || ending_.load() || failed_.load()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            fail("a main-thread task");
        }
    }
}

// Call it only from inside a catch block: the bare `throw` below raises the current exception
// again to read its text. With a failure handler set, the shell stops for good: `failed_` halts
// `run_tasks` and sends later messages to the system's default handling. Without one, the failure
// is logged and the program goes on.
void Win32Shell::fail(std::string_view where) noexcept {
    try {
        if (failure_handler_) {
            failed_.store(true);
            failure_handler_();
            return;
        }
        try {
            throw;
        } catch (const std::exception& e) {
            log::error(kTarget, "{} failed: {}", where, e.what());
        } catch (...) {
            log::error(kTarget, "{} failed", where);
        }
    } catch (...) {
        // Nothing may leave: this runs inside a window procedure.
    }
}

// May be called from any thread: the quit itself has to be posted on the loop's own thread, which
// `handle_tasks` does when kEndLoop arrives. The code is stored before `ending_`, so a loop that
// sees the flag also finds the code.
void Win32Shell::exit(int code) {
    exit_code_.store(code);
    ending_.store(true);
    PostMessageW(task_window_, kEndLoop, 0, 0);
}

bool Win32Shell::emit(std::string_view label, std::string_view event, std::string_view json) {
    // Posted so that any thread may emit.
    return post_to_page(label, commands::encode_event(event, json));
}

void Win32Shell::on_page_message(PageMessageHandler handler) { page_handler_ = std::move(handler); }

// Label and text are copied, because the caller's views may be gone when the task runs. True means
// queued, not delivered: a window closed in the meantime is skipped without notice. Messages keep
// the order in which they were posted.
bool Win32Shell::post_to_page(std::string_view label, std::string_view json) {
    return post([this, label = std::string(label), message = std::string(json)] {
        Window* window = find(label);
        if (window && window->webview) window->webview->post_message(message);
        copy_to_outside(label, message);
    });
}

// Takes a page's message from another window through WM_COPYDATA, but only for a window that has
// no web view of its own. By that message's convention `wp` is the sender, which is remembered as
// the listener that `copy_to_outside` answers. The sender's data is valid only during this call
// and carries a length rather than a terminator, so it is copied into a string first.
LRESULT Win32Shell::page_message_from_outside(HWND hwnd, WPARAM wp, LPARAM lp) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    const std::string label = label_of(hwnd);
    const Window* window = find(label);
    if (!data || data->dwData != kPageMessageData || !window || window->webview) return FALSE;
    if (const HWND listener = reinterpret_cast<HWND>(wp); listener && IsWindow(listener))
        outside_listeners_[label] = listener;
    const std::string text(static_cast<const char*>(data->lpData), data->lpData ? data->cbData : 0);
    if (page_handler_) page_handler_(label, text);
    return TRUE;
}

// Sends the same message to the window that last wrote to this label, naming our own window as the
// sender. A listener that has gone, or a label whose window is closed, is forgotten here. The send
// waits for the listener, so it can hold up the main thread for as long as 5 seconds.
void Win32Shell::copy_to_outside(std::string_view label, std::string_view json) {
    auto it = outside_listeners_.find(label);
    if (it == outside_listeners_.end()) return;
    const Window* window = find(label);
    if (!IsWindow(it->second) || !window) {
        outside_listeners_.erase(it);
        return;
    }
    COPYDATASTRUCT data{kPageMessageData, static_cast<DWORD>(json.size()), const_cast<char*>(json.data())};
    DWORD_PTR ignored = 0;
    // No SMTO_ABORTIFHUNG: a listener that has not pumped its queue for a while
    // counts as hung and would lose the message without waiting at all.
    SendMessageTimeoutW(it->second, WM_COPYDATA, reinterpret_cast<WPARAM>(window->hwnd),
                        reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 5000, &ignored);
}

// Null for an unknown label. The pointer leads into `windows_`, so it must not be used after the
// window's entry is erased; look it up again after calling a handler that may close windows.
Win32Shell::Window* Win32Shell::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}
const Win32Shell::Window* Win32Shell::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

// Empty for a window without a record. That is the case while CreateWindowExW is still running, as
// the handle is stored only when it returns, and while a closed window is being destroyed, as its
// record is erased first.
std::string Win32Shell::label_of(HWND hwnd) const {
    for (const auto& [label, window] : windows_)
        if (window.hwnd == hwnd) return label;
    return {};
}

// Empty on success, otherwise the reason. A page that cannot be attached does not count as
// failure: the window stays and shows a line of text.
std::optional<std::string> Win32Shell::create_window(const WindowOptions& o) {
    if (find(o.label)) return "a window labelled \"" + o.label + "\" exists already";
    DWORD style = o.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (o.decorations) {
        if (!o.resizable) style &= ~WS_THICKFRAME;
        if (!o.minimizable) style &= ~WS_MINIMIZEBOX;
        if (!o.maximizable) style &= ~WS_MAXIMIZEBOX;
    }
    DWORD ex = 0;
    if (o.always_on_top) ex |= WS_EX_TOPMOST;
    if (o.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
    if (!o.focusable) ex |= WS_EX_NOACTIVATE;
    if (o.transparent) ex |= WS_EX_LAYERED;

    // Sized for the monitor it will open on (the primary one, or the pointer's).
    POINT cursor{};
    GetCursorPos(&cursor);
    const auto monitor = describe(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY));
    const double scale = monitor ? monitor->scale : 1.0;
    // The options give the size of the client area at 96 DPI, while CreateWindowExW wants the
    // outer size in pixels. At a scale of 1.5 a width of 800 becomes 1200, and AdjustWindowRectEx
    // then adds the borders and the title bar.
    RECT frame{0, 0, static_cast<LONG>(std::lround(o.width * scale)), static_cast<LONG>(std::lround(o.height * scale))};
    AdjustWindowRectEx(&frame, style, FALSE, ex);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    if (o.fit_work_area && monitor) {
        width = std::min(width, monitor->work_area.width);
        height = std::min(height, monitor->work_area.height);
    }
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    // Centred in the work area, which leaves out the taskbar: a window 1200 wide in a work area
    // from 0 to 1920 starts at (1920 - 1200) / 2 = 360.
    if (o.centered && monitor) {
        x = monitor->work_area.x + (monitor->work_area.width - width) / 2;
        y = monitor->work_area.y + (monitor->work_area.height - height) / 2;
    }
    Window record;
    record.options = o;
    auto& slot = windows_.emplace(o.label, std::move(record)).first->second;
    HWND hwnd = CreateWindowExW(ex, kWindowClass, wide(o.title).c_str(), style, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
    if (!hwnd) {
        windows_.erase(o.label);
        return last_error_text("could not create the window");
    }
    slot.hwnd = hwnd;
    // Greys the close button and the menu entry; WM_CLOSE is also refused in `handle_window`, as
    // it can arrive by other ways, such as Alt+F4.
    if (!o.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    // A layered window is not shown until its attributes are set. 255 is full opacity, so this
    // adds no transparency itself; that comes from `set_see_through`.
    if (o.transparent) SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);

    PageHooks hooks;
    // The hooks hold the label, not a reference to the record, so a report that comes after the
    // window was closed finds nothing instead of touching a dead record.
    hooks.on_message = [this, label = o.label](std::string_view json) {
        if (page_handler_) page_handler_(label, json);
    };
    // Later, as a task: the host may still be inside the view that it reports on.
    hooks.on_drawn = [this, label = o.label](std::optional<std::string> failure) {
        post([this, label, failure = std::move(failure)] { page_drawn(label, failure); });
    };
    auto webview = webviews_->attach(reinterpret_cast<std::uintptr_t>(hwnd), o, std::move(hooks));
    if (webview) {
        slot.webview = std::move(*webview);
        if (o.transparent) {
            slot.see_through = true;
            set_see_through(hwnd, true);
        }
    } else {
        show_missing_page(slot, webview.error());
    }
    // Shown last, when the page or its replacement text is in place. A window that should not take
    // the focus appears without being activated.
    if (o.visible) ShowWindow(hwnd, o.focused && o.focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
    return std::nullopt;
}

// The program runs on without the page: dictation never depends on it.
void Win32Shell::show_missing_page(Window& window, const std::string& why) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) log::error(kTarget, "the pages cannot be shown: {}", why);
    if (window.see_through) {
        // Opaque again, so that the line can be read.
        window.see_through = false;
        set_see_through(window.hwnd, false);
        InvalidateRect(window.hwnd, nullptr, TRUE);
    }
    // The text is made once per window. It fills the middle third of the client area: at a height
    // of 600 it starts at 200 and is 200 high. WM_SIZE keeps it there.
    if (window.message) return;
    RECT client{};
    GetClientRect(window.hwnd, &client);
    const std::string_view text =
        window.options.missing_page_text.empty() ? kWebViewMissingText : window.options.missing_page_text;
    window.message = CreateWindowExW(0, L"STATIC", wide(text).c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER,
                                     0, client.bottom / 3, client.right, client.bottom / 3, window.hwnd, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
}

// Runs as a task, so the window may have been closed or its view dropped since the report, and
// then nothing is called. After a failure the view is released, so `page_loaded` turns false and a
// second report for the same page is ignored.
void Win32Shell::page_drawn(const std::string& label, const std::optional<std::string>& failure) {
    Window* window = find(label);
    if (!window || !window->webview) return;
    if (failure) {
        window->webview.reset();
        show_missing_page(*window, *failure);
    }
    if (window->options.on_page_drawn) window->options.on_page_drawn(!failure);
}

bool Win32Shell::has_window(std::string_view label) const { return find(label) != nullptr; }

bool Win32Shell::page_loaded(std::string_view label) const {
    const Window* window = find(label);
    return window && window->webview && window->webview->drawn();
}

std::optional<NativeHandle> Win32Shell::native_handle(std::string_view label) const {
    const Window* window = find(label);
    if (!window) return std::nullopt;
    return reinterpret_cast<NativeHandle>(window->hwnd);
}

std::optional<bool> Win32Shell::is_visible(std::string_view label) const {
    const Window* window = find(label);
    if (!window) return std::nullopt;
    return IsWindowVisible(window->hwnd) != FALSE;
}

bool Win32Shell::show(std::string_view label) {
    Window* window = find(label);
    if (!window) return false;
    ShowWindow(window->hwnd, window->options.focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
    return true;
}

bool Win32Shell::hide(std::string_view label) {
    Window* window = find(label);
    if (!window) return false;
    ShowWindow(window->hwnd, SW_HIDE);
    return true;
}

bool Win32Shell::unminimize(std::string_view label) {
    Window* window = find(label);
    if (!window) return false;
    // Only when minimized, because SW_RESTORE would also take a maximized window back to its
    // normal size.
    if (IsIconic(window->hwnd)) ShowWindow(window->hwnd, SW_RESTORE);
    return true;
}

bool Win32Shell::set_focus(std::string_view label) {
    Window* window = find(label);
    if (!window) return false;
    // False also when the system refuses: Windows limits which processes may take the foreground.
    return SetForegroundWindow(window->hwnd) != FALSE;
}

bool Win32Shell::set_ignore_cursor_events(std::string_view label, bool ignore) {
    Window* window = find(label);
    if (!window) return false;
    // The mouse passes through to the windows below only when a window is both layered and
    // transparent in the WS_EX_TRANSPARENT sense. The layered bit is set either way and stays set
    // when the window takes the mouse again. An unchanged style is not written.
    const LONG_PTR old_style = GetWindowLongPtrW(window->hwnd, GWL_EXSTYLE);
    LONG_PTR style = old_style | WS_EX_LAYERED;
    style = ignore ? (style | WS_EX_TRANSPARENT) : (style & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
    if (style != old_style) SetWindowLongPtrW(window->hwnd, GWL_EXSTYLE, style);
    return true;
}

void Win32Shell::on_window_event(WindowEventHandler handler) { window_handler_ = std::move(handler); }

void Win32Shell::replace_blur_behind_call(BlurBehindCall call) { blur_behind_replacement.store(call); }

std::optional<Monitor> Win32Shell::monitor_of(HWND window) {
    if (!window) return std::nullopt;
    return describe(MonitorFromWindow(window, MONITOR_DEFAULTTONULL));
}

std::optional<Monitor> Win32Shell::monitor_at(Point point) const {
    return describe(MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL));
}

std::optional<Monitor> Win32Shell::primary_monitor() const {
    // The primary monitor has its top-left corner at 0,0 in virtual screen coordinates, so this
    // point finds it.
    return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<Point> Win32Shell::cursor_position() const {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return Point{p.x, p.y};
}

// --- window procedures -------------------------------------------------------------

template <LRESULT (Win32Shell::*Handle)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK Win32Shell::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE brings the `this` given to CreateWindowExW. Messages that arrive before it, such
    // as the first WM_GETMINMAXINFO, find no shell and get the default handling.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetPropW(hwnd, kShellProp, create->lpCreateParams);
    }
    auto* self = static_cast<Win32Shell*>(GetPropW(hwnd, kShellProp));
    // The pointer was read just above, so the handler still gets this last message.
    if (msg == WM_NCDESTROY) RemovePropW(hwnd, kShellProp);
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    // After a failure the handlers are no longer entered. kEndLoop still gets through, or `exit`
    // could not end the loop.
    if (self->failed_.load() && msg != kEndLoop) return DefWindowProcW(hwnd, msg, wp, lp);
    try {
        return (self->*Handle)(hwnd, msg, wp, lp);
    } catch (...) {
        // Nothing may cross a window procedure.
        self->fail("a window procedure");
        return 0;
    }
}

LRESULT Win32Shell::handle_tasks(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunTasks) {
        run_tasks();
        return 0;
    }
    if (msg == kEndLoop) {
        // Reached from inside a modal loop too: end it, and the quit ends ours.
        EndMenu();
        PostQuitMessage(exit_code_.load());
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32Shell::handle_window(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The answer says whether the event may go ahead, and only WM_CLOSE uses it. With no handler,
    // while ending, or for a window without a record, nobody is asked and the answer is yes.
    const auto notify = [&](WindowEvent event) {
        // Destroying the windows at the end deactivates them: their handler's owner
        // may already be gone by then.
        if (!window_handler_ || ending_.load()) return true;
        const std::string label = label_of(hwnd);
        return label.empty() || window_handler_(label, event);
    };
    switch (msg) {
        case WM_CLOSE:
            if (const Window* window = find(label_of(hwnd)); window && !window->options.closable) return 0;
            if (notify(WindowEvent::CloseRequested)) {
                // Looked up again, as the handler may have closed windows itself. The view goes
                // before its parent window, and the record before DestroyWindow, so that the
                // deactivation this causes finds no label and reports no Blurred for a closed
                // window.
                const std::string label = label_of(hwnd);
                if (Window* window = find(label)) {
                    window->webview.reset();
                    windows_.erase(windows_.find(label));
                }
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_COPYDATA:
            return page_message_from_outside(hwnd, wp, lp);
        // Activation, not WM_SETFOCUS: with a web view inside, the focus moves between
        // the window and its page all the time.
        case WM_ACTIVATE: {
            const bool active = LOWORD(wp) != WA_INACTIVE;
            notify(active ? WindowEvent::Focused : WindowEvent::Blurred);
            // The default handling puts the keyboard focus on the window itself, so the page can
            // take it only afterwards. The record is looked up after `notify`, whose handler may
            // have closed the window.
            const LRESULT result = DefWindowProcW(hwnd, msg, wp, lp);
            const Window* window = find(label_of(hwnd));
            if (active && window && window->webview && window->options.focusable) window->webview->focus();
            return result;
        }
        case WM_WINDOWPOSCHANGED: {
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
            const Window* window = find(label_of(hwnd));
            // Only a change that shows or hides the window counts; plain moves and resizes carry
            // neither flag. A window shown while minimized keeps its page hidden.
            if (window && window->webview && (pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
                window->webview->set_visible((pos->flags & SWP_SHOWWINDOW) && !IsIconic(hwnd));
            break;  // the default sends WM_SIZE and WM_MOVE
        }
        case WM_MOVE:
            if (const Window* window = find(label_of(hwnd)); window && window->webview) window->webview->moved();
            break;
        case WM_DPICHANGED: {
            // Windows suggests a rectangle that fits the new DPI and keeps the window under the
            // pointer. Taking it brings a WM_SIZE, through which the page gets its new size.
            const auto* suggested = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_MOUSEACTIVATE: {
            const std::string label = label_of(hwnd);
            // The click still reaches the window, but does not activate it.
            if (const Window* window = find(label); window && !window->options.focusable) return MA_NOACTIVATE;
            break;
        }
        case WM_GETMINMAXINFO: {
            const std::string label = label_of(hwnd);
            const Window* window = find(label);
            // `min_size` is a client size at 96 DPI, while the system wants the smallest outer
            // size in pixels. For 400 by 300 at 144 DPI the scale is 1.5, giving 600 by 450 plus
            // the frame. The window's current styles are read, so the frame matches the one it has
            // now. The system has already filled in the other limits.
            if (window && window->options.min_size) {
                const double scale = dpi_of(hwnd) / 96.0;
                RECT frame{0, 0, static_cast<LONG>(std::lround(window->options.min_size->first * scale)),
                           static_cast<LONG>(std::lround(window->options.min_size->second * scale))};
                AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                                   static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
                auto* info = reinterpret_cast<MINMAXINFO*>(lp);
                info->ptMinTrackSize = POINT{frame.right - frame.left, frame.bottom - frame.top};
                return 0;
            }
            break;
        }
        case WM_SIZE: {
            const std::string label = label_of(hwnd);
            if (Window* window = find(label)) {
                const int w = LOWORD(lp), h = HIWORD(lp);
                if (window->webview) {
                    // A minimized window reports a size of 0 by 0; the page is hidden then and
                    // keeps its last size rather than being laid out for nothing.
                    window->webview->set_visible(wp != SIZE_MINIMIZED && IsWindowVisible(hwnd));
                    if (wp != SIZE_MINIMIZED) window->webview->resize(w, h);
                }
                if (window->message) MoveWindow(window->message, 0, h / 3, w, h / 3, TRUE);
            }
            break;
        }
        case WM_ERASEBKGND: {
            const std::string label = label_of(hwnd);
            if (const Window* window = find(label)) {
                // Any fill would show as a box around the page.
                if (window->see_through) return 1;
                // The option holds red in the high byte and blue in the low one, the reverse of a
                // COLORREF, so the parts are taken out one by one: 0x102030 gives red 0x10, green
                // 0x20, blue 0x30. Returning 1 tells the system that the background is done.
                const std::uint32_t c = window->options.background;
                HBRUSH brush = CreateSolidBrush(RGB(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF));
                RECT client;
                GetClientRect(hwnd, &client);
                FillRect(reinterpret_cast<HDC>(wp), &client, brush);
                DeleteObject(brush);
                return 1;
            }
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// --- tray ---------------------------------------------------------------------------

LRESULT Win32Shell::handle_tray(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The message number is 0 if registering it failed. 0 is also WM_NULL, which `show_tray_menu`
    // posts to this window, so without the second test that would add the icon again.
    if (msg == taskbar_created_ && taskbar_created_ != 0) {
        // Explorer restarted: the icon is gone from the new taskbar.
        if (tray_exists_) add_tray_icon();
        return 0;
    }
    if (msg == kTrayCallback) {
        // Version 4 callbacks: the event is in the low word of lParam.
        const UINT event = LOWORD(lp);
        if (event == WM_CONTEXTMENU || event == WM_RBUTTONUP) {
            show_tray_menu();
        } else if (on_icon_) {
            on_icon_(event == WM_LBUTTONUP || event == NIN_SELECT ? TrayClick::LeftUp : TrayClick::Other);
        }
        return 0;
    }
    if (msg == WM_CLOSE) return 0;  // the icon lives as long as the program
    // A high word of 0 marks a command from a menu; the low word is the number given to the item
    // when it was made. The loop stops right after the handler, which may itself change
    // `menu_items_`.
    if (msg == WM_COMMAND && HIWORD(wp) == 0) {
        const UINT command = LOWORD(wp);
        for (const auto& [id, item] : menu_items_) {
            if (item.command == command) {
                if (on_menu_) on_menu_(id);
                break;
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Builds the icon from the stored fields alone, so it serves both the first creation and a restart
// of Explorer, and the new icon keeps the current image, tooltip and hidden state.
bool Win32Shell::add_tray_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray_window_;
    data.uID = kTrayIconUid;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = tray_icon_;
    // The buffer was zeroed and its last place is left alone, so a long tooltip is cut but still
    // terminated.
    wcsncpy(data.szTip, tray_tooltip_.c_str(), std::size(data.szTip) - 1);
    data.dwState = tray_hidden_ ? NIS_HIDDEN : 0;
    data.dwStateMask = NIS_HIDDEN;
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // The version belongs to the icon, not the window, so it must be set after each NIM_ADD;
    // `handle_tray` reads its callbacks in this layout.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

// All fields are filled in, but the system applies only those named in `flags`. NIF_SHOWTIP goes
// along each time, because version 4 icons do not show the standard tooltip without it.
bool Win32Shell::modify_tray(UINT flags) {
    if (!tray_exists_) return false;
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray_window_;
    data.uID = kTrayIconUid;
    data.uFlags = flags | NIF_SHOWTIP;
    data.hIcon = tray_icon_;
    wcsncpy(data.szTip, tray_tooltip_.c_str(), std::size(data.szTip) - 1);
    data.dwState = tray_hidden_ ? NIS_HIDDEN : 0;
    data.dwStateMask = NIS_HIDDEN;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool Win32Shell::apply_item(const MenuItem& item, std::size_t index) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
    info.fType = MFT_STRING;
    info.wID = item.command;
    info.dwTypeData = const_cast<wchar_t*>(item.text.c_str());
    info.fState = item.enabled ? MFS_ENABLED : MFS_DISABLED;
    return InsertMenuItemW(tray_menu_, static_cast<UINT>(index), TRUE, &info) != FALSE;
}

// Empty on success, otherwise the reason. On failure the menu and icon are destroyed and their
// fields reset, so the call can be tried again; the tray window is kept and used the next time.
std::optional<std::string> Win32Shell::create_tray(std::string_view id, std::span<const unsigned char> icon_png,
                                                   std::string_view tooltip, std::span<const MenuItemSpec> items,
                                                   TrayMenuHandler on_menu, TrayIconHandler on_icon) {
    if (tray_exists_) return std::string("the tray icon \"") + std::string(id) + "\" exists already";
    HICON icon = icon_from_png(icon_png);
    if (!icon) return last_error_text("could not read the tray icon image");
    HMENU menu = CreatePopupMenu();
    if (!menu) {
        DestroyIcon(icon);
        return last_error_text("could not create the tray menu");
    }
    std::map<std::string, MenuItem, std::less<>> built;
    // Set before the loop because `apply_item` inserts into `tray_menu_`; the error paths reset
    // it.
    tray_menu_ = menu;
    std::size_t index = 0;
    for (const auto& entry : items) {
        // An entry without an id is a separator. It has no record but takes up a position, so
        // `index` counts it: for "open", a separator and "quit" the positions are 0, 1 and 2.
        if (entry.id.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            MenuItem item{next_command_++, wide(entry.text), entry.enabled, true};
            if (!apply_item(item, index)) {
                DestroyMenu(menu);
                DestroyIcon(icon);
                tray_menu_ = nullptr;
                return last_error_text("could not build the tray menu");
            }
            built.emplace(entry.id, std::move(item));
        }
        ++index;
    }
    if (!tray_window_) {
        // A hidden top-level window: message-only windows miss "TaskbarCreated".
        tray_window_ = CreateWindowExW(0, kTrayClass, L"Quelvorant tray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), this);
    }
    tray_icon_ = icon;
    tray_tooltip_ = wide(tooltip);
    tray_hidden_ = false;
    if (!tray_window_ || !add_tray_icon()) {
        // Taken before the cleanup, whose calls could replace the error code.
        const std::string error = last_error_text("could not add the tray icon");
        DestroyMenu(menu);
        DestroyIcon(icon);
        tray_menu_ = nullptr;
        tray_icon_ = nullptr;
        return error;
    }
    // Replaces the whole table, so detached items have to be made after the tray, not before.
    menu_items_ = std::move(built);
    on_menu_ = std::move(on_menu);
    on_icon_ = std::move(on_icon);
    tray_exists_ = true;
    return std::nullopt;
}

bool Win32Shell::set_tray_icon(std::span<const unsigned char> icon_png) {
    if (!tray_exists_) return false;
    HICON icon = icon_from_png(icon_png);
    if (!icon) return false;
    HICON old = tray_icon_;
    // The tray is given the new icon before the old one is destroyed, so it does not refer to a
    // dead handle in between. The new icon is kept even if the change fails, and `add_tray_icon`
    // would use it after a restart of Explorer.
    tray_icon_ = icon;
    const bool ok = modify_tray(NIF_ICON);
    DestroyIcon(old);
    return ok;
}

bool Win32Shell::set_tray_tooltip(std::string_view tooltip) {
    tray_tooltip_ = wide(tooltip);
    return modify_tray(NIF_TIP);
}

bool Win32Shell::set_tray_visible(bool visible) {
    tray_hidden_ = !visible;
    return modify_tray(NIF_STATE);
}

// The text is stored first, so an item outside the menu gets it when `insert_menu_item` puts it
// in; only an item in the menu needs the system call.
bool Win32Shell::set_menu_item_text(std::string_view item_id, std::string_view text) {
    auto it = menu_items_.find(item_id);
    if (it == menu_items_.end()) return false;
    it->second.text = wide(text);
    if (!it->second.in_menu) return true;
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = const_cast<wchar_t*>(it->second.text.c_str());
    return SetMenuItemInfoW(tray_menu_, it->second.command, FALSE, &info) != FALSE;
}

bool Win32Shell::set_menu_item_enabled(std::string_view item_id, bool enabled) {
    auto it = menu_items_.find(item_id);
    if (it == menu_items_.end()) return false;
    it->second.enabled = enabled;
    if (!it->second.in_menu) return true;
    // EnableMenuItem returns the item's former state, and -1 only when there is no such item.
    return EnableMenuItem(tray_menu_, it->second.command, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)) != -1;
}

// Makes an item that is known by its id but not yet in the menu. An empty id is refused, as it
// stands for a separator, and so is one already in use. The command number comes from the same
// counter as the others and stays with the item through later inserting and removing.
bool Win32Shell::create_detached_menu_item(const MenuItemSpec& item) {
    if (item.id.empty() || menu_items_.contains(item.id)) return false;
    menu_items_.emplace(item.id, MenuItem{next_command_++, wide(item.text), item.enabled, false});
    return true;
}

bool Win32Shell::insert_menu_item(std::string_view item_id, std::size_t index) {
    auto it = menu_items_.find(item_id);
    if (!tray_menu_ || it == menu_items_.end() || it->second.in_menu) return false;
    if (!apply_item(it->second, index)) return false;
    it->second.in_menu = true;
    return true;
}

bool Win32Shell::remove_menu_item(std::string_view item_id) {
    auto it = menu_items_.find(item_id);
    if (!tray_menu_ || it == menu_items_.end() || !it->second.in_menu) return false;
    // Only the menu entry goes. The record stays with its text, state and command, so the item can
    // be inserted again, at another position if wanted.
    if (!RemoveMenu(tray_menu_, it->second.command, MF_BYCOMMAND)) return false;
    it->second.in_menu = false;
    return true;
}

void Win32Shell::show_tray_menu() {
    if (!tray_menu_) return;
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(tray_window_);
    // Returns only when the menu has closed; its own loop goes on dispatching messages, so posted
    // tasks still run meanwhile. The choice arrives as WM_COMMAND in `handle_tray`.
    TrackPopupMenuEx(tray_menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, tray_window_, nullptr);
    // An empty message after the menu makes the tray window's thread switch properly, without
    // which the next menu may close as soon as it opens.
    PostMessageW(tray_window_, WM_NULL, 0, 0);
}

}  // namespace quelvorant::shell
