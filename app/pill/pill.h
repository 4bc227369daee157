#pragma once
// The recording pill: a small always-on-top capsule at the bottom centre of the
// screen that never takes the focus and lets the mouse through, except while a
// recording is shown and the pointer is over it. The shared state stores each new
// state and sends it to the page; `state_changed` does the window's part: window
// changes run as main-thread tasks, and a watcher thread per recording follows
// the pointer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.h"
#include "core/payloads.h"

namespace quelvorant::pill {

using shell::NativeHandle;
using shell::Point;
using shell::Rect;

// The Windows calls the pill makes itself (a fake in tests).
class PillPlatform {
public:
    virtual ~PillPlatform() = default;
    // Centre of the rectangle of the monitor nearest the foreground window.
    virtual std::optional<Point> foreground_monitor_centre() = 0;
    virtual std::optional<Point> cursor_position() = 0;
    virtual std::optional<Rect> window_rect(NativeHandle window) = 0;
    // WS_EX_TRANSPARENT on or off, written only when it changes.
    virtual void set_click_through_style(NativeHandle window, bool on) = 0;
    // A tool window that never activates: off the taskbar and the task switcher.
    virtual void make_tool_window(NativeHandle window) = 0;
    virtual void clear_layered_attributes(NativeHandle window) = 0;
    virtual void hide(NativeHandle window) = 0;
    // Topmost, shown, never activated; at `rect`, or where it was.
    virtual void show_topmost(NativeHandle window, std::optional<Rect> rect) = 0;
};

// Centred at the bottom of the work area, 14 logical pixels above its edge.
Rect pill_rect(const shell::Monitor& monitor);

// Follows the pointer over the pill during a recording. Pure: the caller brings
// the time, the cursor and the window rectangle.
class HoverMachine {
public:
    using Clock = std::chrono::steady_clock;
    struct Step {
        std::optional<bool> click_through;  // post a click-through request: on = not inside
        std::optional<bool> hover;          // report "pill-hover"
    };
    Step step(Clock::time_point now, std::optional<Point> cursor, std::optional<Rect> window, bool can_finish);
    bool hovered() const { return hovered_; }

private:
    bool hovered_ = false;
    bool inside_last_ = false;
    std::optional<Clock::time_point> leave_timer_;
    std::optional<Clock::time_point> grace_end_;
};

class Pill {
public:
    Pill(shell::Shell& shell, PillPlatform& platform);
    ~Pill();
    Pill(const Pill&) = delete;
    Pill& operator=(const Pill&) = delete;

    // Main thread, once. `no_click_through` is QUELVORANT_PILL_NO_CLICK_THROUGH's
    // value, if set. Returns the shell's error text.
    std::optional<std::string> create_pill_window(std::optional<std::string_view> no_click_through);

    // Controller thread, after the state changed from `before` to `after`.
    void state_changed(const PillState& before, const PillState& after);

    // The pill's handle once created (0 before): the program's own window.
    NativeHandle pill_window_handle() const { return handle_.load(); }
    bool click_through_enabled() const { return click_through_.load(); }
    std::uint64_t hover_generation() const;

    // Main-thread task: a stale watcher's "off" is dropped.
    void set_pill_click_through(std::optional<std::uint64_t> generation, NativeHandle window, bool on);
    // The body of "quelvorant-pill-hover".
    void watch_pill_hover(NativeHandle window, std::uint64_t generation);

private:
    void place_and_show(NativeHandle window);
    void emit_hover(bool hovered);

    shell::Shell& shell_;
    PillPlatform& platform_;
    std::atomic<NativeHandle> handle_{0};
    std::atomic<bool> click_through_{true};
    std::atomic<bool> can_finish_{false};
    mutable std::mutex hover_mutex_;
    std::uint64_t hover_generation_ = 0;
    // Running watchers, so the pill is not destroyed under one.
    std::mutex watchers_mutex_;
    std::condition_variable watchers_done_;
    int watchers_ = 0;
};

}  // namespace quelvorant::pill
