#pragma once
// The global shortcut listener: a low-level keyboard hook on its own thread
// ("quelvorant-shortcut-hook") feeds the chord machine, and a second thread
// ("quelvorant-shortcut-events") hands each Start, Stop, Cancel, HandsFree and Released to the
// caller's handler, so the hook never waits for it. Other threads reach the
// hook thread only through thread messages posted to `hook_thread_id()`.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "core/channel.h"
#include "core/settings.h"
#include "platform/hotkey/chord_machine.h"
#include "platform/hotkey/recorder.h"
#include "platform/platform_error.h"

namespace quelvorant::hotkey {

// Thread messages of the hook thread (WM_APP + n), both parameters 0.
inline constexpr std::uint32_t MSG_WAKE = 0x8001;              // look at the session flags
inline constexpr std::uint32_t MSG_RECORD = 0x8002;            // take the waiting recording request
inline constexpr std::uint32_t MSG_CANCEL_RECORDING = 0x8003;  // stop a recording as cancelled
inline constexpr std::uint32_t MSG_DICTATION_ENDED = 0x8004;   // the dictation is over

// Called on the events thread, one event at a time. An exception is logged and
// the next event is still delivered.
using HotkeyHandler = std::function<void(HotkeyEvent)>;

struct ListenerImpl;

// Owns both threads. Dropping it stops the listener; this may be done from
// inside the handler.
class ShortcutListener {
public:
    explicit ShortcutListener(std::unique_ptr<ListenerImpl> impl);
    ShortcutListener(ShortcutListener&&) noexcept;
    ShortcutListener& operator=(ShortcutListener&&) noexcept;
    ~ShortcutListener();

    // For MSG_DICTATION_ENDED and MSG_CANCEL_RECORDING.
    std::uint32_t hook_thread_id() const;
    // The user holds the chord down (or has not let go of it since the dictation ended).
    bool chord_held() const;
    // What dropping does: every key passes from now on and both threads end.
    void stop();

private:
    friend void record_shortcut_via_listener(const ShortcutListener&, std::uint32_t, Sender<RecorderResult>);

    std::unique_ptr<ListenerImpl> impl_;
};

// Parses `shortcut` (a refusal is `InvalidShortcut`), installs the hook and
// waits up to 3 s for it; `Failed` when a thread or the hook cannot start.
std::expected<ShortcutListener, platform::PlatformError> start_shortcut_listener(std::string_view shortcut,
                                                                                 ShortcutMode mode,
                                                                                 HotkeyHandler handler);

inline void stop_shortcut_listener(ShortcutListener& listener) { listener.stop(); }

// Records a shortcut inside the running hook. A request already waiting is
// answered `AlreadyRecording` on `reply` at once.
void record_shortcut_via_listener(const ShortcutListener& listener, std::uint32_t time_limit_ms,
                                  Sender<RecorderResult> reply);

// PostThreadMessage with both parameters 0; false when Windows refused it.
bool post_to_shortcut_hook(std::uint32_t thread_id, std::uint32_t message);

}  // namespace quelvorant::hotkey
