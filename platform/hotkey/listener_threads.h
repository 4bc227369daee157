#pragma once
// The listener's thread lifecycle, apart from what runs on the hook thread:
// start with its 3 s wait for the hook, the events thread, and stop. The
// Windows side supplies the hook thread's body and the message post; tests
// supply their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/channel.h"
#include "platform/hotkey/listener.h"

namespace quelvorant::hotkey {

inline constexpr std::string_view kHotkeyLogTarget = "quelvorant_platform::hotkey::windows";
inline constexpr std::uint32_t kQuitMessage = 0x0012;  // WM_QUIT

struct RecordRequest {
    Sender<RecorderResult> reply;
    std::uint32_t time_limit_ms = 0;
};

// Shared by the owner and both threads.
struct ListenerShared {
    std::atomic<bool> stop{false};
    std::atomic<bool> hook_ended{false};
    std::atomic<bool> chord_held{false};  // written by the hook thread at every step
    std::mutex record_mutex;
    std::optional<RecordRequest> record_slot;  // guarded by record_mutex
};

// The hook thread's one report: its thread id, or why there is no hook.
using HookReady = std::expected<std::uint32_t, std::string>;

struct HookThreadArgs {
    Sender<HotkeyEvent> events;
    Shortcut shortcut;
    bool toggle = false;
    std::shared_ptr<ListenerShared> shared;
    ReplySender<HookReady> ready;
};

struct ListenerOps {
    // Runs on "quelvorant-shortcut-hook"; sends on `ready` once, then runs
    // until WM_QUIT or the stop flag. Dropping the event sender at its end
    // ends the events thread.
    std::function<void(HookThreadArgs)> run_hook_thread;
    // Posts a thread message; 0 when posted, else the system's error code.
    std::function<std::uint32_t(std::uint32_t thread_id, std::uint32_t message)> post;
    std::chrono::milliseconds ready_timeout{3000};
};

struct ListenerImpl {
    ListenerOps ops;
    std::shared_ptr<ListenerShared> shared;
    std::thread hook;
    std::thread events;
    std::uint32_t hook_thread_id = 0;
};

// The Windows hook thread and message post; nothing where there is no Windows.
std::optional<ListenerOps> system_listener_ops();

// Starts both threads with `ops` for a shortcut that has already been parsed.
std::expected<ShortcutListener, platform::PlatformError> start_listener_threads(ListenerOps ops, Shortcut shortcut,
                                                                                bool toggle, HotkeyHandler handler);

// The events thread's loop: ends when the channel closes, or with the event
// that finds the stop flag set.
void run_shortcut_event_thread(Receiver<HotkeyEvent>& events, const HotkeyHandler& handler,
                               const std::atomic<bool>& stop);

}  // namespace quelvorant::hotkey
