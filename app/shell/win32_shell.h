#pragma once
// The desktop shell on Win32: the main thread's message loop, a message-only
// window that runs posted tasks, top-level windows by label hosting their pages,
// and the notification-area icon with its menu.

#include <windows.h>
#include <dwmapi.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "app/shell/shell.h"
#include "app/shell/webview_host.h"

namespace quelvorant::shell {

class Win32Shell final : public Shell {
public:
    explicit Win32Shell(std::unique_ptr<WebViewHost> webviews = make_system_webview_host());
    ~Win32Shell() override;
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;

    // Makes the process per-monitor DPI aware; call before any window exists.
    static void enable_per_monitor_dpi();

    // Runs the event loop on the calling thread (the main thread from now on).
    // `setup` runs once inside the loop; returns the code given to `exit`.
    int run(std::function<void()> setup);

    bool post(std::function<void()> task) override;
    bool emit(std::string_view label, std::string_view event, std::string_view json) override;
    void on_page_message(PageMessageHandler handler) override;
    bool post_to_page(std::string_view label, std::string_view json) override;
    void exit(int code) override;

    std::optional<std::string> create_window(const WindowOptions& options) override;
    bool has_window(std::string_view label) const override;
    bool page_loaded(std::string_view label) const override;
    std::optional<NativeHandle> native_handle(std::string_view label) const override;
    std::optional<bool> is_visible(std::string_view label) const override;
    bool show(std::string_view label) override;
    bool hide(std::string_view label) override;
    bool unminimize(std::string_view label) override;
    bool set_focus(std::string_view label) override;
    bool set_ignore_cursor_events(std::string_view label, bool ignore) override;
    void on_window_event(WindowEventHandler handler) override;

    std::optional<Monitor> monitor_at(Point point) const override;
    std::optional<Monitor> primary_monitor() const override;
    std::optional<Point> cursor_position() const override;

    std::optional<std::string> create_tray(std::string_view id, std::span<const unsigned char> icon_png,
                                           std::string_view tooltip, std::span<const MenuItemSpec> items,
                                           TrayMenuHandler on_menu, TrayIconHandler on_icon) override;
    bool set_tray_icon(std::span<const unsigned char> icon_png) override;
    bool set_tray_tooltip(std::string_view tooltip) override;
    bool set_tray_visible(bool visible) override;
    bool set_menu_item_text(std::string_view item_id, std::string_view text) override;
    bool set_menu_item_enabled(std::string_view item_id, bool enabled) override;
    bool create_detached_menu_item(const MenuItemSpec& item) override;
    bool insert_menu_item(std::string_view item_id, std::size_t index) override;
    bool remove_menu_item(std::string_view item_id) override;

    // Called on the main thread, inside the handler, for an exception that escaped a
    // task or a window procedure (`std::current_exception()` is the one thrown).
    // Without a handler the shell logs an Error line and runs on. Once a handler
    // has been called, the shell runs no more tasks and calls no more handlers.
    using FailureHandler = std::function<void()>;
    void on_failure(FailureHandler handler) { failure_handler_ = std::move(handler); }

    // Test hook: a WM_COPYDATA message to one of the shell's windows, tagged
    // kPageMessageData, carries a UTF-8 text that is handled as if that window's page
    // had sent it; wParam names a window of the sender's, to which everything sent to
    // that page from then on is copied the same way. Only a window showing no page
    // accepts it: where the page is loaded, it alone speaks for its window.
    static constexpr ULONG_PTR kPageMessageData = 0x51565047;  // "QVPG"

    // For tests: the tray's window and the message its icon calls back with.
    HWND tray_window() const { return tray_window_; }
    HMENU tray_menu() const { return tray_menu_; }
    static constexpr UINT kTrayCallback = WM_APP + 20;
    static constexpr UINT kTrayIconUid = 1;

    // The monitor holding a native window.
    static std::optional<Monitor> monitor_of(HWND window);

    // For tests: stands in for DwmEnableBlurBehindWindow, the call that lets the
    // desktop show through a transparent window; nullptr restores the system's.
    using BlurBehindCall = HRESULT(WINAPI*)(HWND, const DWM_BLURBEHIND*);
    static void replace_blur_behind_call(BlurBehindCall call);

private:
    struct Window {
        HWND hwnd = nullptr;
        HWND message = nullptr;  // the native text shown when the page cannot be
        bool see_through = false;  // the desktop shows where nothing is drawn
        std::unique_ptr<WebView> webview;
        WindowOptions options;
    };
    struct MenuItem {
        UINT command = 0;
        std::wstring text;
        bool enabled = true;
        bool in_menu = false;
    };

    // One window procedure per class: finds the shell the window was created with
    // and lets nothing thrown by `Handle` cross into the system.
    template <LRESULT (Win32Shell::*Handle)(HWND, UINT, WPARAM, LPARAM)>
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle_tasks(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle_window(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle_tray(HWND, UINT, WPARAM, LPARAM);
    void run_tasks();
    // Inside a catch block: hands the exception to the failure handler.
    void fail(std::string_view where) noexcept;
    LRESULT page_message_from_outside(HWND hwnd, WPARAM wp, LPARAM lp);
    void copy_to_outside(std::string_view label, std::string_view json);
    void page_drawn(const std::string& label, const std::optional<std::string>& failure);
    void show_missing_page(Window& window, const std::string& why);
    Window* find(std::string_view label);
    const Window* find(std::string_view label) const;
    std::string label_of(HWND hwnd) const;
    bool add_tray_icon();
    bool modify_tray(UINT flags);
    void show_tray_menu();
    bool apply_item(const MenuItem& item, std::size_t index);

    std::unique_ptr<WebViewHost> webviews_;
    HWND task_window_ = nullptr;
    HWND tray_window_ = nullptr;
    DWORD main_thread_ = 0;
    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;
    std::atomic<bool> ending_{false};
    std::atomic<int> exit_code_{0};
    std::map<std::string, Window, std::less<>> windows_;
    WindowEventHandler window_handler_;
    PageMessageHandler page_handler_;
    FailureHandler failure_handler_;
    std::atomic<bool> failed_{false};
    std::map<std::string, HWND, std::less<>> outside_listeners_;  // by window label

    // The tray: at most one icon.
    bool tray_exists_ = false;
    bool tray_hidden_ = false;
    HICON tray_icon_ = nullptr;
    std::wstring tray_tooltip_;
    HMENU tray_menu_ = nullptr;
    std::vector<std::string> menu_order_;  // ids of the items in the menu, "" for separators
    std::map<std::string, MenuItem, std::less<>> menu_items_;
    UINT next_command_ = 100;
    TrayMenuHandler on_menu_;
    TrayIconHandler on_icon_;
    UINT taskbar_created_ = 0;
};

}  // namespace quelvorant::shell
