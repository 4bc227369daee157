/*
 * Runs the hook thread on Windows: it installs the low-level keyboard hook, pumps messages and
 * keeps the hook alive across locks, sleep and silent removal. Key events go from the hook
 * procedure through `decide_key` into the session, whose answer says whether the key is swallowed;
 * timers and posted messages reach the same session through `with_state`. The session belongs to
 * this one thread, and other threads act on it through `ListenerShared` and thread messages. The
 * message queue must exist before the thread id is reported, and the state before the hook is
 * installed.
 */
#include <windows.h>
#include <wtsapi32.h>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/hotkey/hook_probe.h"
#include "platform/hotkey/hook_session.h"
#include "platform/hotkey/hook_win32.h"
#include "platform/hotkey/injected_input.h"
#include "platform/hotkey/key_input_win32.h"
#include "platform/hotkey/listener_threads.h"
#include "core/os/files.h"

namespace quelvorant::hotkey {

namespace probe {
std::atomic<std::uint32_t> hook_installs{0};
std::atomic<std::uint32_t> thread_messages{0};
std::atomic<std::uint32_t> recorders_ended{0};
std::atomic<HookTimeSink> hook_time_sink{nullptr};
// Added to the current time and the last input time but not to the last hook tick. A skew of 5000
// makes the hook look 5 s further behind the input than it is.
std::atomic<std::int32_t> watchdog_skew_ms{0};
// While true, keys pass without updating the last hook tick, so to the watchdog the hook looks as
// if Windows had dropped it.
std::atomic<bool> hook_gone{false};
}  // namespace probe

namespace {

constexpr wchar_t kWatcherClass[] = L"QuelvorantShortcutWatcher";

// Call it straight after the failing call, because a later Windows call on this thread may
// overwrite the error code.
std::string last_error_text() {
    return os::error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// Everything the hook procedure, the watcher window and the message loop share;
// all on the hook thread.
struct HookThreadState {
    HookSession session;
    const ListenerShared& shared;
    DeadlineTimer chord_timer;
    bool in_use = false;  // a step is running: a re-entrant call passes its key
};

thread_local HookThreadState* t_state = nullptr;
// Time of the last key event the hook saw; the watchdog compares it with the system's last input
// time.
thread_local Tick t_last_hook_tick = 0;
// Requests for `message_loop`, which carries them out after the current message and clears them.
thread_local bool t_resync = false;
thread_local bool t_reinstall = false;

// Runs one step of the session unless one is already running on this thread.
template <class Step>
bool with_state(Step&& step) {
    auto* state = t_state;
    // A step that finds another one running is dropped, not queued. `decide_key` then keeps its
    // default action and the key passes.
    if (!state || state->in_use) return false;
    state->in_use = true;
    try {
        step(*state);
    } catch (...) {
        // Nothing may leave a hook procedure or a message handler.
    }
    state->in_use = false;
    return true;
}

// Follows each step that can move the session's next deadline; otherwise the timer would still be
// set for the old one.
void aim_chord_timer(HookThreadState& state, Tick now) { state.chord_timer.aim(state.session.timer_deadline(), now); }

KeyAction decide_key(int code, WPARAM message, LPARAM data) {
    if (code != HC_ACTION || data == 0 || probe::hook_gone.load(std::memory_order_relaxed)) return {};
    // Stamped before any filtering, so injected and ignored keys also count as proof that the hook
    // is alive.
    t_last_hook_tick = GetTickCount();
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    // Input this program injected itself: the session is told about it, but the key always passes.
    if (static_cast<std::uint64_t>(event->dwExtraInfo) == kInjectedInputMarker) {
        // The paste's Ctrl up would otherwise hide a Ctrl the user holds.
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        with_state([&](HookThreadState& state) {
            state.session.own_key(static_cast<std::uint16_t>(event->vkCode), down, event->time);
        });
        return {};
    }
    const auto key = filter_hook_key(static_cast<std::uint32_t>(message), event->vkCode, event->time,
                                     static_cast<std::uint64_t>(event->dwExtraInfo));
    if (!key) return {};
    KeyAction action;
    with_state([&](HookThreadState& state) {
        // From the moment stop is set each key passes, even though the hook stays installed until
        // the thread ends.
        if (state.shared.stop.load(std::memory_order_relaxed)) return;
        action = state.session.on_key(*key);
        aim_chord_timer(state, GetTickCount());
    });
    // Sent after the step is over, so `in_use` is already clear if the hook is entered again for
    // the mask key.
    if (action.inject_mask) {
        // Before answering for this event, so the mask key lands ahead of the
        // Win or Alt release it hides.
        note_mask_key_result(send_mask_key());
    }
    return action;
}

LRESULT CALLBACK shortcut_hook_proc(int code, WPARAM message, LPARAM data) {
    // Loaded once, so a sink set or removed during the call cannot lead to a time taken from an
    // unset start. The sink gets raw performance counter ticks, not milliseconds.
    const auto sink = probe::hook_time_sink.load(std::memory_order_relaxed);
    LARGE_INTEGER started{};
    if (sink) QueryPerformanceCounter(&started);
    const auto action = decide_key(code, message, data);
    if (sink) {
        LARGE_INTEGER ended{};
        QueryPerformanceCounter(&ended);
        sink(ended.QuadPart - started.QuadPart);
    }
    // A nonzero result without `CallNextHookEx` keeps the key from later hooks and from the
    // focused window.
    if (action.swallow) return 1;
    return CallNextHookEx(nullptr, code, message, data);
}

UniqueHook install_listener_hook() {
    auto hook = install_keyboard_hook(shortcut_hook_proc);
    if (hook) probe::hook_installs.fetch_add(1);
    return hook;
}

// Sets flags and leaves the work to `message_loop`. Windows can call the window procedure from
// inside `GetMessageW`, which does not return for a sent message; the posted `MSG_WAKE` makes it
// return so the flags are seen at once.
void wake_for_session_change(bool reinstall) {
    t_resync = true;
    if (reinstall) t_reinstall = true;
    PostThreadMessageW(GetCurrentThreadId(), MSG_WAKE, 0, 0);
}

// Windows may drop the hook while the session is locked or the machine
// sleeps: re-read the keys on lock, install the hook again on the way back.
LRESULT CALLBACK shortcut_watcher_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_WTSSESSION_CHANGE) {
        if (wparam == WTS_SESSION_LOCK) {
            wake_for_session_change(false);
        } else if (wparam == WTS_CONSOLE_CONNECT || wparam == WTS_REMOTE_CONNECT || wparam == WTS_SESSION_UNLOCK) {
            wake_for_session_change(true);
        }
    } else if (message == WM_POWERBROADCAST) {
        if (wparam == PBT_APMRESUMESUSPEND || wparam == PBT_APMRESUMEAUTOMATIC) wake_for_session_change(true);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class WatcherWindow {
public:
    WatcherWindow() {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = shortcut_watcher_wnd_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = kWatcherClass;
        // A second listener finds the class registered already.
        RegisterClassExW(&window_class);
        // A hidden top-level window, not a message-only one, because message-only windows do not
        // receive broadcasts such as WM_POWERBROADCAST.
        window_ = CreateWindowExW(0, kWatcherClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        if (!window_) {
            log::warn(kHotkeyLogTarget, "shortcut: no session watcher ({}); the hook is not refreshed after unlock or sleep",
                      last_error_text());
            return;
        }
        // If this fails the window stays, and waking from sleep still refreshes the hook.
        registered_ = WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION);
        if (!registered_) log::warn(kHotkeyLogTarget, "shortcut: no session notifications ({})", last_error_text());
    }
    WatcherWindow(const WatcherWindow&) = delete;
    WatcherWindow& operator=(const WatcherWindow&) = delete;
    // Unregistering needs a window that still exists, so it comes first. Windows lets only the
    // creating thread destroy a window, so this object must live and die on the hook thread.
    ~WatcherWindow() {
        if (registered_) WTSUnRegisterSessionNotification(window_);
        if (window_) DestroyWindow(window_);
    }

private:
    HWND window_ = nullptr;
    bool registered_ = false;
};

// A timer without a window, so its WM_TIMER arrives as a thread message each second. That also
// wakes `GetMessageW` regularly, which lets the loop see the stop flag when WM_QUIT could not be
// posted.
class WatchdogTimer {
public:
    WatchdogTimer() : id_(SetTimer(nullptr, 0, 1000, nullptr)) {}
    WatchdogTimer(const WatchdogTimer&) = delete;
    WatchdogTimer& operator=(const WatchdogTimer&) = delete;
    ~WatchdogTimer() {
        if (id_ != 0) KillTimer(nullptr, id_);
    }
    // Id 0 means `SetTimer` failed, and then no message matches.
    bool is(UINT_PTR id) const { return id_ != 0 && id == id_; }

private:
    UINT_PTR id_;
};

// New hook first, so no key slips through between the two.
bool reinstall(UniqueHook& hook) {
    auto fresh = install_listener_hook();
    // On failure the old hook is kept.
    if (!fresh) return false;
    hook = std::move(fresh);
    return true;
}

// `dwTime` is on the `GetTickCount` clock, so it compares directly with the hook tick. When the
// query fails, the current time stands in.
Tick last_input_tick(Tick now) {
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    return GetLastInputInfo(&info) ? info.dwTime : now;
}

void handle_thread_message(const MSG& msg, Tick now, ListenerShared& shared, const WatchdogTimer& watchdog,
                           UniqueHook& hook, Tick& last_reinstall) {
    switch (msg.message) {
        case WM_TIMER:
            if (watchdog.is(msg.wParam)) {
                with_state([&](HookThreadState& state) {
                    state.session.tick(now);
                    aim_chord_timer(state, now);
                });
                const auto skew = static_cast<Tick>(probe::watchdog_skew_ms.load(std::memory_order_relaxed));
                const Tick seen = now + skew;
                if (watchdog_should_reinstall(seen, t_last_hook_tick, last_input_tick(now) + skew, last_reinstall)) {
                    reinstall(hook);
                    // Recorded whether or not the install worked.
                    last_reinstall = seen;
                    // The old hook missed keys: what it last saw of them is stale.
                    t_resync = true;
                }
            } else {
                with_state([&](HookThreadState& state) {
                    if (state.chord_timer.fired(msg.wParam)) {
                        state.session.tick(now);
                        aim_chord_timer(state, now);
                    } else {
                        // Neither the watchdog nor the timer the session is waiting for, so it is
                        // stopped to keep it from firing again.
                        KillTimer(nullptr, msg.wParam);
                    }
                });
            }
            return;
        // Nothing to do here: returning takes the loop on to the session flags.
        case MSG_WAKE:
            return;
        case MSG_RECORD: {
            std::optional<RecordRequest> request;
            {
                // The request is moved out under the lock and started after it is released. The
                // slot is free again at once, so another caller can file a request while this one
                // is being recorded.
                std::lock_guard lock(shared.record_mutex);
                request.swap(shared.record_slot);
            }
            if (!request) return;
            with_state([&](HookThreadState& state) {
                state.session.start_recording(std::move(request->reply), request->time_limit_ms, now);
                aim_chord_timer(state, now);
            });
            return;
        }
        case MSG_CANCEL_RECORDING:
            with_state([&](HookThreadState& state) {
                state.session.cancel_recording(now);
                aim_chord_timer(state, now);
            });
            return;
        case MSG_DICTATION_ENDED:
            with_state([&](HookThreadState& state) {
                state.session.dictation_ended();
                aim_chord_timer(state, now);
            });
            return;
        default:
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            return;
    }
}

void message_loop(ListenerShared& shared, const WatchdogTimer& watchdog, UniqueHook& hook) {
    Tick last_reinstall = GetTickCount();
    MSG msg;
    while (!shared.stop) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) return;
        if (got == -1) {
            log::error(kHotkeyLogTarget, "shortcut: the hook's message loop failed: {}", last_error_text());
            return;
        }
        // Stop may have been set while `GetMessageW` was waiting; the message it returned is then
        // left unhandled.
        if (shared.stop) return;
        const Tick now = GetTickCount();
        // Messages for the watcher window need dispatching. Thread messages have no window, so
        // `DispatchMessageW` could not deliver them.
        if (msg.hwnd) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            handle_thread_message(msg, now, shared, watchdog, hook, last_reinstall);
        }
        // Comes after the message is handled, so a resync the watchdog has just asked for happens
        // in the same round.
        if (t_resync) {
            t_resync = false;
            with_state([&](HookThreadState& state) {
                state.session.resync(now);
                aim_chord_timer(state, now);
            });
        }
        if (t_reinstall) {
            t_reinstall = false;
            if (!reinstall(hook)) {
                log::warn(kHotkeyLogTarget, "shortcut: could not refresh the keyboard hook: {}", last_error_text());
            }
            last_reinstall = now;
        }
        // Counted last: a message that shows up in the count has also had its resync and reinstall
        // done.
        probe::thread_messages.fetch_add(1);
    }
}

void run_shortcut_hook_thread(HookThreadArgs args) {
    // Posting to a thread without a message queue fails, so the queue must exist before the
    // starter learns the thread id.
    create_message_queue();
    // Windows holds each key back until a low-level hook answers, so a delay on this thread is a
    // delay in typing.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    const auto thread_id = static_cast<std::uint32_t>(GetCurrentThreadId());
    t_last_hook_tick = GetTickCount();
    t_resync = false;
    t_reinstall = false;

    auto keys = make_system_key_input();
    // The session refers to `*keys` and to the shared flag, so both must outlive it: `keys` is
    // declared earlier and `args` holds the shared state. The session takes the event sender, so
    // its end closes the channel and with it the events thread's loop.
    HookThreadState state{HookSession(args.shortcut, args.toggle, std::move(args.events), *keys, &args.shared->chord_held), *args.shared, {}};
    t_state = &state;
    // Locals are destroyed in reverse order: the hook, the watchdog and the watcher go first, then
    // this clears the pointer, then the state goes. No callback can find a dead state.
    struct ClearSlot {
        ~ClearSlot() { t_state = nullptr; }
    } clear_slot;

    WatcherWindow watcher;
    WatchdogTimer watchdog;
    auto hook = install_listener_hook();
    if (!hook) {
        args.ready.send(HookReady(std::unexpected(fmt::format("could not install the keyboard hook: {}", last_error_text()))));
        return;
    }
    // Nobody waits any more: the starter gave up.
    if (!args.ready.send(HookReady(thread_id))) return;
    message_loop(*args.shared, watchdog, hook);
}

}  // namespace

std::optional<ListenerOps> system_listener_ops() {
    ListenerOps ops;
    ops.run_hook_thread = run_shortcut_hook_thread;
    ops.post = [](std::uint32_t thread_id, std::uint32_t message) -> std::uint32_t {
        // The error code is read on the posting thread right after the refusal and is passed on to
        // the caller, for example in a failed recording result.
        return PostThreadMessageW(thread_id, message, 0, 0) ? 0 : GetLastError();
    };
    return ops;
}

bool post_to_shortcut_hook(std::uint32_t thread_id, std::uint32_t message) {
    return PostThreadMessageW(thread_id, message, 0, 0) != FALSE;
}

}  // namespace quelvorant::hotkey
