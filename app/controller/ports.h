#pragma once
// The controller's view of the platform: microphone, shortcut listener, paste
// and clipboard, the foreground window, and the clock. Adapters over the
// Windows layer implement these; tests use the recording fakes in
// app/testing/fakes.h.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "core/channel.h"
#include "core/settings.h"
#include "platform/hotkey/chord_machine.h"
#include "platform/hotkey/recorder.h"
#include "platform/paste/paste.h"
#include "platform/platform_error.h"

namespace quelvorant::app {

using Instant = std::chrono::steady_clock::time_point;
using platform::PlatformError;
using paste::GiveWay;
using paste::PasteOutcome;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Milliseconds since 1970-01-01 UTC; 0 when the system clock reads earlier.
    virtual std::uint64_t unix_millis() const = 0;
    // Blocks the calling thread; a test clock only moves its time on.
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

// The steady and system clocks.
class SystemClock final : public Clock {
public:
    Instant now() const override;
    std::uint64_t unix_millis() const override;
    void sleep_for(std::chrono::milliseconds duration) const override;
};

// ---- Microphone --------------------------------------------------------------------------

// A running capture thread; dropping it throws the take away.
class MicrophoneCapture {
public:
    virtual ~MicrophoneCapture() = default;
};

struct MicrophoneEntry {
    std::string id;
    std::string name;
    bool is_default = false;
};

using LevelCallback = std::function<void(float level)>;

class Microphone {
public:
    virtual ~Microphone() = default;
    // Opens the device (none: the default one) and starts capturing; `on_level`
    // runs on the capture thread.
    virtual std::expected<std::unique_ptr<MicrophoneCapture>, PlatformError> start(
        const std::optional<std::string>& device, LevelCallback on_level) = 0;
    // Ends the capture and returns the take: mono float samples at 16 kHz.
    virtual std::expected<std::vector<float>, PlatformError> stop(std::unique_ptr<MicrophoneCapture> capture) = 0;
    virtual void discard(std::unique_ptr<MicrophoneCapture> capture) = 0;
    virtual std::vector<MicrophoneEntry> enumerate() = 0;
    // Windows privacy settings deny desktop programs the microphone.
    virtual bool is_blocked() = 0;
};

// ---- Shortcut listener ---------------------------------------------------------------------

// Posted to the listener's hook thread.
inline constexpr std::uint32_t kStopShortcutRecordingMessage = 0x8003;  // WM_APP+3
inline constexpr std::uint32_t kDictationOverMessage = 0x8004;          // WM_APP+4

// A running listener (hook thread and event thread); dropping it stops and joins both.
class ShortcutListener {
public:
    virtual ~ShortcutListener() = default;
    virtual std::uint32_t hook_thread_id() const = 0;
    // The user holds the shortcut's chord down.
    virtual bool chord_held() const = 0;
};

using HotkeyHandler = std::function<void(hotkey::HotkeyEvent)>;

class ShortcutListeners {
public:
    virtual ~ShortcutListeners() = default;
    virtual std::expected<std::unique_ptr<ShortcutListener>, PlatformError> start(const std::string& shortcut,
                                                                                  ShortcutMode mode,
                                                                                  HotkeyHandler handler) = 0;
    // PostThreadMessageW with no parameters; the result is of no interest.
    virtual void post_to_hook_thread(std::uint32_t thread_id, std::uint32_t message) = 0;

    // Shortcut recording: through the running listener's hook, or on a hook of its own.
    virtual void record_via_listener(ShortcutListener& listener, std::uint32_t timeout_ms,
                                     Sender<hotkey::RecordingUpdate> reply) = 0;
    virtual void record_with_own_hook(std::uint64_t timeout_ms, Sender<hotkey::RecordingUpdate> reply) = 0;
    // Stops a recording that runs on a hook of its own; nothing otherwise.
    virtual void cancel_recording() = 0;
    // A shortcut recording holds the page's pending slot.
    virtual bool recording_pending() = 0;
};

// ---- Paste, clipboard and windows ---------------------------------------------------------

class Paste {
public:
    virtual ~Paste() = default;
    // `give_way` is asked while the paste waits for held keys; when it says yes the
    // paste stands aside (GaveWay) with the clipboard as it was.
    virtual std::expected<PasteOutcome, PlatformError> paste_text(const std::string& text, bool press_enter,
                                                                  const GiveWay& give_way) = 0;
    // Enter alone, for a dictation that was only the spoken press-Enter command.
    virtual std::expected<PasteOutcome, PlatformError> press_enter_only(const GiveWay& give_way) = 0;
    virtual std::expected<void, PlatformError> copy_to_clipboard(const std::string& text) = 0;
    // A dictation that could not be pasted goes on the clipboard to stay, after the
    // one left there before while the clipboard still holds it; never before the
    // last pasted text has been read, a wait that gives way to a press (Left::GaveWay).
    virtual std::expected<paste::Left, PlatformError> leave_on_clipboard(const std::string& text,
                                                                        const GiveWay& give_way = {}) = 0;
    // Once the last pasted text has been read, puts the user's clipboard back if its
    // restore is still to come.
    virtual void restore_clipboard_now() = 0;
    // A clipboard restore after a paste is still to come.
    virtual bool clipboard_restore_pending() = 0;
};

struct ForegroundApp {
    std::string process;  // lower-case image name with ".exe"
    std::optional<std::string> title;
};

class Foreground {
public:
    virtual ~Foreground() = default;
    virtual std::optional<ForegroundApp> foreground_app() = 0;
    // 0 when there is none.
    virtual WindowHandle foreground_window() = 0;
    virtual bool belongs_to_this_process(WindowHandle window) = 0;
    virtual bool is_visible(WindowHandle window) = 0;
    virtual bool exists(WindowHandle window) = 0;
    virtual bool set_foreground(WindowHandle window) = 0;
    // The first application window behind this program's windows, 0 for none.
    virtual WindowHandle find_app_window_behind() = 0;
    // Brings the window to the foreground; false when it is gone or Windows refused.
    virtual bool focus_window(WindowHandle window) = 0;
};

}  // namespace quelvorant::app
