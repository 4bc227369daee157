/*
 * Test doubles for the app's ports, built from plain public fields: a test sets the answer fields
 * first, drives the code, then reads the logs and counters. Where an override both logs and fails,
 * the log entry usually comes first, so a failed attempt stays visible; the exceptions are noted
 * where they occur. No field is guarded by a lock, so the test must read them from the thread that
 * drives the code or after that thread is done. Objects handed out by `FakeListeners` point back
 * into it and must not outlive it.
 */
#pragma once
// Recording stand-ins for the desktop shell, the sound player, the clock and
// the controller's platform ports. Each keeps what it was asked and answers
// what the test set up; none starts a thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/controller/ports.h"
#include "app/messages.h"
#include "app/shell.h"
#include "app/sound_player.h"

namespace quelvorant::app::testing {

// Holds owned strings because `emit` receives views that may end with the call.
struct Emitted {
    std::string window;
    std::string event;
    std::string payload;
};

class RecordingShell final : public DesktopShell {
public:
    bool emit(std::string_view window, std::string_view event, std::string payload_json) override {
        // The throw comes before the push, so an exploding event leaves no trace in `emitted`.
        if (event == throw_on_event) throw std::runtime_error("event exploded");
        emitted.push_back({std::string(window), std::string(event), std::move(payload_json)});
        return true;
    }
    bool post_to_main(std::function<void()> task) override {
        // The task is kept, not run. Work the code posts has no effect until the test calls the
        // stored function itself.
        posted.push_back(std::move(task));
        return true;
    }
    void refresh_tray(const AppStatus& status) override { tray_refreshes.push_back(status); }
    void show_main_window() override { ++main_window_shown; }
    void pill_state_changed(const PillState& before, const PillState& after) override {
        pill_changes.emplace_back(before, after);
    }
    WindowHandle pill_window() const override { return pill; }

    // Every event named `event`, in order.
    std::vector<Emitted> events(std::string_view event) const {
        // Returns copies, so the result stays valid when later emits make `emitted` grow.
        std::vector<Emitted> out;
        for (const auto& e : emitted)
            if (e.event == event) out.push_back(e);
        return out;
    }

    std::vector<Emitted> emitted;
    std::vector<std::function<void()>> posted;
    std::vector<AppStatus> tray_refreshes;
    std::vector<std::pair<PillState, PillState>> pill_changes;
    int main_window_shown = 0;
    WindowHandle pill = 0;
    std::string throw_on_event;  // emitting this event throws
};

class RecordingSounds final : public SoundPlayer {
public:
    void play_cue(std::string_view sound_set, Cue cue, float volume) override {
        played.push_back({std::string(sound_set), cue, volume});
    }
    std::vector<SoundRequest> played;
};

// Time stands still except through `sleep_for`, `advance` or a direct write to the fields, so
// deadlines can be tested exactly and without waiting.
class ManualClock final : public Clock {
public:
    Instant now() const override { return instant; }
    std::uint64_t unix_millis() const override {
        // Wall time is derived from `instant`, so both clocks move together. At the start this
        // gives 1,700,000,000,000 + 3,600,000 (the initial hour) = 1,700,003,600,000; fractions of
        // a millisecond are cut off.
        return wall_ms + static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(instant - Instant{}).count());
    }
    void sleep_for(std::chrono::milliseconds duration) const override {
        // Returns at once, having moved the clock as a real sleep would. The method is const,
        // which is why `instant` and `slept` are mutable. `slept` sums only these sleeps; time
        // moved by `advance` is not in it.
        instant += duration;
        slept += duration;
    }
    void advance(std::chrono::steady_clock::duration by) { instant += by; }

    // Starts an hour past the epoch, so code can subtract up to an hour without getting an instant
    // before `Instant{}`.
    mutable Instant instant{std::chrono::hours{1}};
    mutable std::chrono::milliseconds slept{0};
    std::uint64_t wall_ms = 1'700'000'000'000;
};

// Carries nothing but its number, which lets a test match the capture that was started with the
// one later stopped or discarded.
class FakeCapture final : public MicrophoneCapture {
public:
    explicit FakeCapture(int id) : number(id) {}
    int number;
};

class FakeMicrophone final : public Microphone {
public:
    // The device and the level callback are kept even when the start then fails, and a new
    // callback replaces the earlier one. Only a successful start raises `captures`, so the first
    // capture is number 1 however many starts failed before it.
    std::expected<std::unique_ptr<MicrophoneCapture>, PlatformError> start(const std::optional<std::string>& device,
                                                                           LevelCallback on_level) override {
        starts.push_back(device);
        level = std::move(on_level);
        if (start_error) return std::unexpected(*start_error);
        return std::make_unique<FakeCapture>(++captures);
    }
    std::expected<std::vector<float>, PlatformError> stop(std::unique_ptr<MicrophoneCapture> capture) override {
        // The number is noted before anything can fail. Then the hook runs, then the throw, then
        // the error, so `while_stopping` may still set `throw_on_stop`, `stop_error` or `take` for
        // this very call. The capture itself is destroyed when the call ends, whatever the
        // outcome.
        stopped.push_back(number_of(*capture));
        if (while_stopping) while_stopping();
        if (throw_on_stop) throw std::runtime_error("microphone exploded");
        if (stop_error) return std::unexpected(*stop_error);
        // Copied, not moved: each later stop returns the same samples until the test changes them.
        return take;
    }
    void discard(std::unique_ptr<MicrophoneCapture> capture) override { discarded.push_back(number_of(*capture)); }
    std::vector<MicrophoneEntry> enumerate() override {
        ++enumerations;
        return devices;
    }
    bool is_blocked() override { return blocked; }

    // A capture made outside `start`, for a test that sets the record up itself.
    std::unique_ptr<MicrophoneCapture> make_capture() { return std::make_unique<FakeCapture>(++captures); }

    std::optional<PlatformError> start_error;
    std::optional<PlatformError> stop_error;
    bool throw_on_stop = false;
    // Runs inside `stop`, where the real capture records its tail while the caller waits.
    std::function<void()> while_stopping;
    bool blocked = false;
    std::vector<float> take;
    std::vector<MicrophoneEntry> devices;
    std::vector<std::optional<std::string>> starts;
    std::vector<int> stopped;
    std::vector<int> discarded;
    // The callback from the latest start; a test calls it to feed levels into the code.
    LevelCallback level;
    int captures = 0;
    int enumerations = 0;

private:
    // The cast is unchecked, so only captures made by this class, through `start` or
    // `make_capture`, may be passed to `stop` and `discard`.
    static int number_of(const MicrophoneCapture& capture) { return static_cast<const FakeCapture&>(capture).number; }
};

// Counts itself in `alive` for exactly as long as it exists, so a test can see when the code drops
// a listener. Both pointers refer to fields of the `FakeListeners` that made it.
class FakeListener final : public ShortcutListener {
public:
    FakeListener(std::uint32_t id, int* counter, const bool* chord) : thread_id(id), alive(counter), held(chord) {
        ++*alive;
    }
    ~FakeListener() override { --*alive; }
    std::uint32_t hook_thread_id() const override { return thread_id; }
    // Read through the pointer at each call, so flipping `chord_held` in `FakeListeners` is seen
    // by listeners that are already running.
    bool chord_held() const override { return *held; }
    std::uint32_t thread_id;
    int* alive;
    const bool* held;
};

struct ListenerStart {
    std::string shortcut;
    ShortcutMode mode;
};

struct Posted {
    std::uint32_t thread_id;
    std::uint32_t message;
    // Lets a test compare `posts` with an expected list directly.
    bool operator==(const Posted&) const = default;
};

class FakeListeners final : public ShortcutListeners {
public:
    std::expected<std::unique_ptr<ShortcutListener>, PlatformError> start(const std::string& shortcut,
                                                                          ShortcutMode mode,
                                                                          HotkeyHandler on_event) override {
        // Every attempt is logged first, then the ways to fail are tried in order: the throw,
        // `refuse`, `start_errors`. An attempt that `refuse` turns down does not use up an entry
        // of `start_errors`.
        starts.push_back({shortcut, mode});
        if (throw_on_start) throw std::runtime_error("hook exploded");
        if (refuse) {
            if (auto error = refuse(shortcut, mode)) return std::unexpected(*error);
        }
        if (!start_errors.empty()) {
            // Copied out before the erase, which would leave a reference to the front element
            // dangling. With errors {A, B} the first start fails with A and removes it; the second
            // and all later ones fail with B until the test clears the list.
            PlatformError error = start_errors.front();
            if (start_errors.size() > 1) start_errors.erase(start_errors.begin());
            return std::unexpected(error);
        }
        // Reached only on success, so a failed start leaves the handler of the previous listener
        // in place.
        handler = std::move(on_event);
        // Ids begin at 101 and are not reused, so a post can be traced to one particular listener.
        return std::make_unique<FakeListener>(++last_thread_id, &alive, &chord_held);
    }
    void post_to_hook_thread(std::uint32_t thread_id, std::uint32_t message) override {
        posts.push_back({thread_id, message});
        // Pushed together with `posts`, so equal indexes belong together. A count of 0 shows that
        // the listener was already gone when the message was sent.
        alive_when_posted.push_back(alive);
    }
    void record_via_listener(ShortcutListener& listener, std::uint32_t timeout_ms,
                             Sender<hotkey::RecordingUpdate> reply) override {
        // Takes the id from the listener itself, so the test can check which one was asked to
        // record.
        via_listener.emplace_back(listener.hook_thread_id(), timeout_ms);
        // No update is ever sent: the sender goes away when the call returns.
        static_cast<void>(reply);
    }
    void record_with_own_hook(std::uint64_t timeout_ms, Sender<hotkey::RecordingUpdate> reply) override {
        // Kept apart from `via_listener`, so a test can tell which of the two ways of recording
        // was chosen.
        own_hook.push_back(timeout_ms);
        static_cast<void>(reply);
    }
    void cancel_recording() override { ++cancels; }
    bool recording_pending() override { return pending; }

    // Errors the next starts fail with; the last one repeats. Empty: starts succeed.
    std::vector<PlatformError> start_errors;
    bool throw_on_start = false;
    // Refuses the shortcuts it answers an error for.
    std::function<std::optional<PlatformError>(const std::string& shortcut, ShortcutMode mode)> refuse;
    bool pending = false;
    bool chord_held = false;  // the user's fingers on the shortcut, as the hook tells them
    std::vector<int> alive_when_posted;  // listeners alive at each post
    std::vector<ListenerStart> starts;
    std::vector<Posted> posts;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> via_listener;
    std::vector<std::uint64_t> own_hook;
    HotkeyHandler handler;
    int cancels = 0;
    int alive = 0;
    std::uint32_t last_thread_id = 100;
};

class FakePaste final : public Paste {
public:
    // The checks run in a fixed order: `stall`, then held keys, then the log entry, then the throw
    // and the error. A paste that gave way is missing from `pastes`, while one that failed is in
    // it, so an entry there does not by itself mean success.
    std::expected<PasteOutcome, PlatformError> paste_text(const std::string& text, bool press_enter,
                                                          const GiveWay& give_way) override {
        if (stall && stall(give_way)) return PasteOutcome::GaveWay;
        // As the real paste does once its wait for Shift, Alt and Win runs out.
        if (keys_held && keys_held()) {
            // Giving way wins over the held-key error, and nothing is logged for it.
            if (give_way && give_way()) return PasteOutcome::GaveWay;
            // Logged although the call fails, so the test can still see which text was meant.
            pastes.emplace_back(text, press_enter);
            return std::unexpected(PlatformError::failed(
                "Shift, Alt or Win is still held, so Ctrl+V would become another shortcut; the dictation is on the clipboard"));
        }
        pastes.emplace_back(text, press_enter);
        if (throw_on_paste) throw std::runtime_error("paste exploded");
        if (paste_error) return std::unexpected(*paste_error);
        return PasteOutcome::Pasted;
    }
    std::expected<PasteOutcome, PlatformError> press_enter_only(const GiveWay&) override {
        // Counted apart from `pastes`, whose bool covers only an Enter asked for together with
        // text.
        ++enters;
        if (enter_error) return std::unexpected(*enter_error);
        return PasteOutcome::Pasted;
    }
    std::expected<void, PlatformError> copy_to_clipboard(const std::string& text) override {
        copies.push_back(text);
        if (copy_error) return std::unexpected(*copy_error);
        return {};
    }
    // Recorded with the copies.
    std::expected<paste::Left, PlatformError> leave_on_clipboard(const std::string& text,
                                                                const GiveWay& = {}) override {
        copies.push_back(text);
        // Shares `copy_error` with `copy_to_clipboard`, so setting that one field makes both calls
        // fail.
        if (copy_error) return std::unexpected(*copy_error);
        return left;
    }
    void restore_clipboard_now() override { ++restores_now; }
    bool clipboard_restore_pending() override {
        if (throw_on_restore_query) throw std::runtime_error("clipboard exploded");
        return restore_pending;
    }

    // Shift, Alt or Win held (for the shortcut): a paste refuses as the real one does.
    std::function<bool()> keys_held;
    // Runs first in a paste: a paste held up. True: it gave way, touching nothing.
    std::function<bool(const GiveWay&)> stall;
    std::optional<PlatformError> paste_error;
    std::optional<PlatformError> copy_error;
    std::optional<PlatformError> enter_error;
    int enters = 0;
    paste::Left left = paste::Left::Alone;  // where a left text went
    int restores_now = 0;
    bool throw_on_paste = false;
    bool throw_on_restore_query = false;
    bool restore_pending = false;
    std::vector<std::pair<std::string, bool>> pastes;
    std::vector<std::string> copies;
};

// Windows are bare handles. One that the test never mentioned is visible and belongs to another
// program; `hidden` and `own` list the exceptions.
class FakeForeground final : public Foreground {
public:
    std::optional<ForegroundApp> foreground_app() override {
        if (throw_on_app) throw std::runtime_error("process lookup exploded");
        return app;
    }
    WindowHandle foreground_window() override { return foreground; }
    bool belongs_to_this_process(WindowHandle window) override { return own.contains(window); }
    bool is_visible(WindowHandle window) override { return !hidden.contains(window); }
    // Any nonzero handle exists, so the only missing window a test can present is 0.
    bool exists(WindowHandle window) override { return window != 0; }
    bool set_foreground(WindowHandle window) override {
        // The attempt is logged even when `focus_allowed` is false; `foreground` then keeps its
        // old value.
        focused.push_back(window);
        if (!focus_allowed) return false;
        foreground = window;
        return true;
    }
    WindowHandle find_app_window_behind() override { return behind; }
    // Goes through `set_foreground`, so both calls log to `focused` and obey `focus_allowed`.
    bool focus_window(WindowHandle window) override { return set_foreground(window); }

    std::optional<ForegroundApp> app;
    WindowHandle foreground = 0;
    std::set<WindowHandle> own;     // this program's windows
    std::set<WindowHandle> hidden;  // windows that are not visible
    bool focus_allowed = true;
    bool throw_on_app = false;
    WindowHandle behind = 0;
    std::vector<WindowHandle> focused;
};

}  // namespace quelvorant::app::testing
