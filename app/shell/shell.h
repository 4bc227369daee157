#pragma once
// The desktop shell as the rest of the program sees it: tasks run on the main
// thread, windows found by label, events to a window's page, monitors, the cursor,
// a tray icon with a menu, and exit. `Win32Shell` realises it; tests use a fake.
//
// Window and tray operations are main-thread only; `post`, `emit` and `exit` may be
// called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelvorant::shell {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// Physical pixels.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    Rect area;
    Rect work_area;
    double scale = 1.0;  // 1.0 at 96 DPI
};

struct WindowOptions {
    std::string label;
    std::string page;  // an embedded page, "index.html" or "pill.html"
    std::string title;
    std::int32_t width = 800;  // inner size, logical pixels
    std::int32_t height = 600;
    std::optional<std::pair<std::int32_t, std::int32_t>> min_size;
    bool centered = false;
    bool fit_work_area = false;  // made smaller to fit its monitor's work area
    bool visible = true;
    bool decorations = true;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool shadow = true;
    bool transparent = false;  // the desktop shows wherever the page is clear
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focusable = true;
    bool focused = true;
    std::uint32_t background = 0xFFFFFF;  // 0xRRGGBB
    // What the window says in place of its page when the page cannot be shown;
    // empty for the common line. A small window needs a short one.
    std::string missing_page_text;
    // Told on the main thread whether the page is drawn, once it is known (the
    // web view is made after the window); again if it fails later.
    std::function<void(bool drawn)> on_page_drawn;
};

enum class WindowEvent { CloseRequested, Focused, Blurred };

// Opaque native window handle (an HWND on Windows).
using NativeHandle = std::uintptr_t;

struct MenuItemSpec {
    std::string id;  // empty: a separator
    std::string text;
    bool enabled = true;
};

enum class TrayClick { LeftUp, Other };

class Shell {
public:
    virtual ~Shell() = default;

    // Runs `task` on the main thread, in posting order. False once the loop is ending.
    virtual bool post(std::function<void()> task) = 0;
    // Sends an event with a JSON payload to the page of the window `label`. False
    // when there is no such window or its page cannot receive it.
    virtual bool emit(std::string_view label, std::string_view event, std::string_view json) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;

    // What a window's page sends through its web view (a command call), with the
    // window's label; on the main thread. A shell without pages ignores both.
    using PageMessageHandler = std::function<void(std::string_view label, std::string_view json)>;
    virtual void on_page_message(PageMessageHandler) {}
    // Delivers one JSON message (a command's reply) to the page of window `label`.
    // Any thread; false when there is no such window.
    virtual bool post_to_page(std::string_view, std::string_view) { return false; }

    // Windows, by label. Errors are texts.
    virtual std::optional<std::string> create_window(const WindowOptions& options) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    // False when the window shows the native "runtime missing" text instead of its page.
    virtual bool page_loaded(std::string_view label) const = 0;
    virtual std::optional<NativeHandle> native_handle(std::string_view label) const = 0;
    virtual std::optional<bool> is_visible(std::string_view label) const = 0;
    virtual bool show(std::string_view label) = 0;
    virtual bool hide(std::string_view label) = 0;
    virtual bool unminimize(std::string_view label) = 0;
    virtual bool set_focus(std::string_view label) = 0;
    virtual bool set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
    // Close, focus and blur; a close handler that returns false refuses the close.
    using WindowEventHandler = std::function<bool(std::string_view label, WindowEvent event)>;
    virtual void on_window_event(WindowEventHandler handler) = 0;

    // Monitors and the pointer.
    virtual std::optional<Monitor> monitor_at(Point point) const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    virtual std::optional<Point> cursor_position() const = 0;

    // The tray icon and its menu (one of each). Item ids are the menu's own.
    using TrayMenuHandler = std::function<void(std::string_view item_id)>;
    using TrayIconHandler = std::function<void(TrayClick click)>;
    virtual std::optional<std::string> create_tray(std::string_view id, std::span<const unsigned char> icon_png,
                                                   std::string_view tooltip, std::span<const MenuItemSpec> items,
                                                   TrayMenuHandler on_menu, TrayIconHandler on_icon) = 0;
    virtual bool set_tray_icon(std::span<const unsigned char> icon_png) = 0;
    virtual bool set_tray_tooltip(std::string_view tooltip) = 0;
    virtual bool set_tray_visible(bool visible) = 0;
    virtual bool set_menu_item_text(std::string_view item_id, std::string_view text) = 0;
    virtual bool set_menu_item_enabled(std::string_view item_id, bool enabled) = 0;
    // An item created with the menu but kept out of it until inserted.
    virtual bool create_detached_menu_item(const MenuItemSpec& item) = 0;
    virtual bool insert_menu_item(std::string_view item_id, std::size_t index) = 0;
    virtual bool remove_menu_item(std::string_view item_id) = 0;
};

}  // namespace quelvorant::shell
