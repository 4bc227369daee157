/*
 * Shows a small topmost window while the state is not hidden and, during a recording, lets it take
 * the mouse while the pointer is over its middle. State changes may arrive off the main thread, so
 * window operations are posted to the shell, using the handle that create_pill_window published.
 * Each recording gets a detached watcher thread that polls the pointer, feeds it to a HoverMachine
 * and passes on the changes. The generation counter ties a watcher to its recording: it moves on
 * at the start, at the end and on destruction, and a watcher holding an old value stops.
 */
#include "app/pill/pill.h"

#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/thread.h"

namespace quelvorant::pill {
namespace {

constexpr std::string_view kTarget = "quelvorant_app::pill";
constexpr auto kPoll = std::chrono::milliseconds(16);
// Tested once per poll, so with exact 16 ms steps the leave is reported 288 ms after the first
// poll outside: 17 steps make 272, still too few.
constexpr auto kLeaveDelay = std::chrono::milliseconds(280);
// How long the hit area stays wide after the hover has been reported as over.
constexpr auto kGrace = std::chrono::milliseconds(240);
// The window's common line needs two lines of the system font; the pill has room for one.
constexpr std::string_view kMissingPageText = "Microsoft Edge WebView2 Runtime needed";

// Rounds halves away from zero into the 32-bit range; not-a-number is 0.
std::int32_t scaled(double logical, double scale) {
    const double value = std::round(logical * scale);
    // Not-a-number compares false with both limits, so it must be caught before the cast, which is
    // undefined for values the target type cannot hold.
    if (std::isnan(value)) return 0;
    if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

bool is_hidden(const PillState& s) { return std::holds_alternative<PillState::Hidden>(s.kind); }
bool is_recording(const PillState& s) { return std::holds_alternative<PillState::Recording>(s.kind); }

}  // namespace

Rect pill_rect(const shell::Monitor& monitor) {
    const double f = monitor.scale;
    const std::int32_t w = scaled(424, f), h = scaled(49, f), m = scaled(14, f);
    const auto& area = monitor.work_area;
    return Rect{area.x + (area.width - w) / 2, area.y + area.height - h - m, w, h};
}

// Takes one poll and fills in just the fields that changed, so the caller acts on edges. An
// unknown cursor or window counts as outside.
HoverMachine::Step HoverMachine::step(Clock::time_point now, std::optional<Point> cursor, std::optional<Rect> window,
                                      bool can_finish) {
    Step step;
    // Uses the state left by the previous poll, so the wider area applies from the poll after the
    // pointer enters. The difference in width stops flicker at the edge.
    const bool expanded = hovered_ || (grace_end_ && now < *grace_end_);
    bool inside = false;
    if (cursor && window && window->width > 0) {
        const double left_half = expanded ? 66 : 40;
        const double right_half = expanded && can_finish ? 66 : 40;
        // The scale comes from the window's actual width: at 636 pixels it is 1.5, so the left
        // edge lies 60 pixels from the centre, or 99 when expanded.
        const double s = window->width / 424.0;
        const double cx = window->x + window->width / 2.0, cy = window->y + window->height / 2.0;
        const double x = cursor->x, y = cursor->y;
        inside = cx - left_half * s <= x && x < cx + right_half * s && cy - 12.5 * s <= y && y < cy + 12.5 * s;
    }
    // Click-through follows the pointer at once, while the end of the hover waits for kLeaveDelay;
    // coming back sooner clears the timer.
    if (inside != inside_last_) {
        step.click_through = !inside;
        inside_last_ = inside;
    }
    if (inside && !hovered_) {
        hovered_ = true;
        grace_end_.reset();
        step.hover = true;
    }
    if (inside) {
        leave_timer_.reset();
    } else if (hovered_) {
        if (!leave_timer_) leave_timer_ = now;
        if (now - *leave_timer_ >= kLeaveDelay) {
            hovered_ = false;
            grace_end_ = now + kGrace;
            leave_timer_.reset();
            step.hover = false;
        }
    }
    return step;
}

Pill::Pill(shell::Shell& shell, PillPlatform& platform) : shell_(shell), platform_(platform) {}

// Watchers are detached and use this object, so they are made stale first and then waited for
// until the last has counted itself out.
Pill::~Pill() {
    {
        std::lock_guard lock(hover_mutex_);
        ++hover_generation_;
    }
    std::unique_lock lock(watchers_mutex_);
    watchers_done_.wait(lock, [&] { return watchers_ == 0; });
}

std::optional<std::string> Pill::create_pill_window(std::optional<std::string_view> no_click_through) {
    shell::WindowOptions options;
    options.label = "pill";
    options.page = "pill.html";
    options.title = "Quelvorant Recording";
    options.width = 424;
    options.height = 49;
    options.visible = false;
    options.resizable = options.minimizable = options.maximizable = options.closable = false;
    options.decorations = false;
    options.shadow = false;
    options.transparent = true;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.focused = options.focusable = false;
    options.missing_page_text = kMissingPageText;
    options.on_page_drawn = [this](bool drawn) {
        if (!drawn) return;
        if (auto handle = shell_.native_handle("pill")) platform_.clear_layered_attributes(*handle);
    };
    if (auto error = shell_.create_window(options)) return error;

    if (no_click_through && *no_click_through == "1") {
        // With this false, neither state_changed nor the watcher touches the click-through style;
        // hover events still go to the page.
        click_through_.store(false);
        log::info(kTarget, "pill: click-through skipped (QUELVORANT_PILL_NO_CLICK_THROUGH=1)");
    } else {
        click_through_.store(true);
        if (!shell_.set_ignore_cursor_events("pill", true)) return std::string("could not make the pill click-through");
        log::info(kTarget, "pill: click-through on");
    }
    // Without its page the window stays opaque, so its native text can be read; a
    // page drawn later (the web view comes after the window) makes it clear then.
    // Both modes get the same layered attributes: a layered window at full alpha
    // can draw a transparent web view as a solid sheet, and the pill taking the
    // mouse must look as it does while the pointer is over it.
    if (auto handle = shell_.native_handle("pill"); handle && shell_.page_loaded("pill"))
        platform_.clear_layered_attributes(*handle);
    if (auto handle = shell_.native_handle("pill")) {
        platform_.make_tool_window(*handle);
        // Published last: until then state_changed reads no handle for this window and skips its
        // window operations.
        handle_.store(*handle);
    }
    return std::nullopt;
}

std::uint64_t Pill::hover_generation() const {
    std::lock_guard lock(hover_mutex_);
    return hover_generation_;
}

void Pill::state_changed(const PillState& old, const PillState& state) {
    if (const auto* recording = std::get_if<PillState::Recording>(&state.kind)) can_finish_.store(recording->can_finish);

    // 0 when the window is missing: window operations are skipped. The handle is the
    // one published at creation: the shell's window table is the main thread's alone.
    const NativeHandle window = handle_.load();
    if (is_recording(old) && !is_recording(state)) {
        {
            // The watcher also checks the generation and emits under this lock, so a late "true"
            // cannot follow this "false".
            std::lock_guard lock(hover_mutex_);
            ++hover_generation_;
            shell_.emit("pill", "pill-hover", "false");
        }
        if (click_through_.load() && window)
            shell_.post([this, window] { set_pill_click_through(std::nullopt, window, true); });
    }
    if (window) {
        if (is_hidden(state)) {
            shell_.post([this, window] { platform_.hide(window); });
        } else if (is_hidden(old)) {
            place_and_show(window);
        }
    }
    if (is_recording(state) && !is_recording(old)) {
        std::uint64_t generation;
        {
            std::lock_guard lock(hover_mutex_);
            generation = ++hover_generation_;
        }
        if (window) {
            try {
                {
                    // Counted before the thread starts, so the destructor cannot miss a watcher
                    // that has yet to run. If the thread cannot be created, the catch takes the
                    // count back and the pill works without hover.
                    std::lock_guard lock(watchers_mutex_);
                    ++watchers_;
                }
                spawn_named("quelvorant-pill-hover", [this, window, generation] {
                    watch_pill_hover(window, generation);
                    std::lock_guard lock(watchers_mutex_);
                    if (--watchers_ == 0) watchers_done_.notify_all();
                }).detach();
            } catch (const std::system_error& e) {
                {
                    std::lock_guard lock(watchers_mutex_);
                    --watchers_;
                }
                log::warn(kTarget, "pill: no hover watcher: {}", e.what());
            }
        }
    }
}

// Tries the foreground monitor, then the one under the cursor, then the primary. If none is found,
// the show is still posted, without a rectangle.
void Pill::place_and_show(NativeHandle window) {
    std::optional<shell::Monitor> monitor;
    if (auto centre = platform_.foreground_monitor_centre()) monitor = shell_.monitor_at(*centre);
    if (!monitor) {
        if (auto cursor = shell_.cursor_position()) monitor = shell_.monitor_at(*cursor);
    }
    if (!monitor) monitor = shell_.primary_monitor();
    std::optional<Rect> rect;
    if (monitor) rect = pill_rect(*monitor);
    shell_.post([this, window, rect] { platform_.show_topmost(window, rect); });
}

// The generation is checked when the posted task runs, not when it was queued: a stale request to
// take the mouse is dropped, while turning click-through on goes through whatever the generation.
void Pill::set_pill_click_through(std::optional<std::uint64_t> generation, NativeHandle window, bool on) {
    if (generation && !on) {
        std::lock_guard lock(hover_mutex_);
        if (*generation != hover_generation_) return;
    }
    platform_.set_click_through_style(window, on);
}

void Pill::watch_pill_hover(NativeHandle window, std::uint64_t generation) {
    HoverMachine machine;
    const auto current = [&] { return hover_generation() == generation; };
    std::this_thread::sleep_for(kPoll);
    while (current()) {
        const auto step = machine.step(HoverMachine::Clock::now(), platform_.cursor_position(),
                                       platform_.window_rect(window), can_finish_.load());
        if (step.click_through && click_through_.load()) {
            shell_.post([this, generation, window, on = *step.click_through] {
                set_pill_click_through(generation, window, on);
            });
        }
        if (step.hover) {
            // The recording may have ended since the loop condition was tested, so the generation
            // is compared again under the lock that covers the emit.
            std::lock_guard lock(hover_mutex_);
            if (hover_generation_ == generation) shell_.emit("pill", "pill-hover", *step.hover ? "true" : "false");
        }
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace quelvorant::pill
