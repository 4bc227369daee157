/*
 * Runs a shortcut recording on a thread with its own low-level keyboard hook, message loop and
 * deadline timer. record_shortcut_with_own_hook starts the relay, claims the single slot and
 * spawns the thread. Keys then arrive through the hook, time-outs and cancels as thread messages,
 * and all of them feed one RecordingSession. The slot is freed when the thread finishes or can't
 * start.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/thread.h"
#include "platform/hotkey/hook_probe.h"
#include "platform/hotkey/hook_session.h"
#include "platform/hotkey/hook_win32.h"
#include "platform/hotkey/listener.h"
#include "platform/hotkey/recording.h"

namespace quelvorant::hotkey {
namespace {

// The one own-hook recorder that may run, as its thread and the cancel request see it.
struct StandaloneRecord {
    // 0 until the thread has a message queue; a cancel posts only to a nonzero id.
    std::atomic<std::uint32_t> thread_id{0};
    std::atomic<bool> cancel{false};
};

std::mutex g_slot_mutex;
std::shared_ptr<StandaloneRecord> g_slot;  // guarded by g_slot_mutex

void unregister(const std::shared_ptr<StandaloneRecord>& record) {
    std::lock_guard lock(g_slot_mutex);
    if (g_slot == record) g_slot.reset();
}

// keys and timer refer to locals of the thread function, so this state must not outlive them.
struct RecorderThreadState {
    RecordingSession session;
    KeyInput& keys;
    DeadlineTimer& timer;
    bool in_use = false;
};

// Windows calls a low-level hook on the thread that installed it and passes no context pointer, so
// the procedure finds its state here.
thread_local RecorderThreadState* t_recorder = nullptr;

KeyAction decide_recorded_key(int code, WPARAM message, LPARAM data) {
    if (code != HC_ACTION || data == 0) return {};
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    const auto key = filter_hook_key(static_cast<std::uint32_t>(message), event->vkCode, event->time,
                                     static_cast<std::uint64_t>(event->dwExtraInfo));
    auto* state = t_recorder;
    if (!key || !state || state->in_use) return {};
    // If the hook is entered again while the session is working, the nested call returns early and
    // leaves the session alone.
    state->in_use = true;
    KeyAction action;
    try {
        const auto step = state->session.on_key(*key);
        // Stored before the timer is touched, so a later throw doesn't lose the decision to
        // swallow this key.
        action = step.action;
        if (step.done) {
            PostQuitMessage(0);
        } else {
            // A key that decides opens the release window: the timer follows it.
            state->timer.aim(state->session.deadline(), GetTickCount());
        }
    } catch (...) {
        // Nothing may leave a hook procedure.
    }
    state->in_use = false;
    if (action.inject_mask) note_mask_key_result(state->keys.inject_mask_key());
    return action;
}

LRESULT CALLBACK recorder_hook_proc(int code, WPARAM message, LPARAM data) {
    if (decide_recorded_key(code, message, data).swallow) return 1;
    return CallNextHookEx(nullptr, code, message, data);
}

void message_loop(RecorderThreadState& state, DeadlineTimer& timer) {
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return;
        // Thread messages and windowless timers have no window handle; anything else is not for
        // this loop.
        if (msg.hwnd) continue;
        const Tick now = GetTickCount();
        bool over = false;
        if (msg.message == WM_TIMER && timer.fired(msg.wParam)) {
            over = state.session.timer(now);
        } else if (msg.message == MSG_CANCEL_RECORDING) {
            over = state.session.cancel(now);
        }
        if (over) {
            PostQuitMessage(0);
        } else {
            timer.aim(state.session.deadline(), now);
        }
    }
}

void run_shortcut_recorder_thread(std::uint32_t time_limit_ms, Sender<RecorderResult> results,
                                  std::shared_ptr<StandaloneRecord> record) {
    // The queue must exist before the id is published, or a posted cancel could fail.
    create_message_queue();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    record->thread_id = static_cast<std::uint32_t>(GetCurrentThreadId());
    const Tick start = GetTickCount();

    auto keys = make_system_key_input();
    DeadlineTimer timer;
    RecorderThreadState state{RecordingSession(RecorderState::start(start, time_limit_ms, keys->held_keys()),
                                               std::move(results)),
                              *keys, timer};
    timer.aim(state.session.deadline(), start);
    // Set before the hook exists and cleared after the inner block has destroyed it, so no key
    // event meets a dead state.
    t_recorder = &state;
    {
        auto hook = install_keyboard_hook(recorder_hook_proc);
        if (!hook) {
            state.session.send(RecorderResult::failed(RecorderStage::WatchKeyboard, GetLastError()));
        } else {
            // A cancel that came before the thread could take messages.
            const bool over = record->cancel && state.session.cancel(GetTickCount());
            // Live must not follow a final result that an early cancel has already sent.
            if (!state.session.final_sent()) state.session.send(RecorderResult::live());
            if (over) PostQuitMessage(0);
            message_loop(state, timer);
        }
    }
    t_recorder = nullptr;
    unregister(record);
    probe::recorders_ended.fetch_add(1);
}

}  // namespace

void record_shortcut_with_own_hook(std::uint32_t time_limit_ms, Sender<RecordingUpdate> updates) {
    // The relay comes first, so a refusal or a failed thread start below reaches the caller as an
    // ordinary update.
    auto results = spawn_recording_relay(std::move(updates));
    if (!results) return;
    auto record = std::make_shared<StandaloneRecord>();
    {
        std::lock_guard lock(g_slot_mutex);
        if (g_slot) {
            results->send(RecorderResult::already_recording());
            return;
        }
        g_slot = record;
    }
    // 0 becomes 1 and 700000 becomes 600000.
    const auto limit = std::clamp<std::uint32_t>(time_limit_ms, 1, kMaxRecordingMs);
    try {
        spawn_named("quelvorant-shortcut-recorder", [limit, results = *results, record] {
            run_shortcut_recorder_thread(limit, results, record);
        }).detach();
    } catch (const std::system_error& error) {
        // No thread will run to free the slot, so it is done here. Only a system_category value is
        // a Windows code; others are reported as 0.
        unregister(record);
        const bool windows_code = error.code().category() == std::system_category();
        results->send(RecorderResult::failed(RecorderStage::SpawnRecorder,
                                             windows_code ? static_cast<std::uint32_t>(error.code().value()) : 0));
    }
}

void cancel_shortcut_recording() {
    // The recorder thread needs this lock to unregister, so the thread id can't go stale before
    // the post.
    std::lock_guard lock(g_slot_mutex);
    if (!g_slot) return;
    // The flag is set before the id is read, while the thread publishes its id before it reads the
    // flag, so at least one side notices the other.
    g_slot->cancel = true;
    if (const auto thread_id = g_slot->thread_id.load()) PostThreadMessageW(thread_id, MSG_CANCEL_RECORDING, 0, 0);
}

}  // namespace quelvorant::hotkey
