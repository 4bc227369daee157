#pragma once
// The shortcut recorder's key tracker and its decisions. The hosts (the
// listener's hook thread, or a hook thread of its own) feed it key events and
// timer ticks and deliver the results it produces to the relay, which turns
// them into updates for the page.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/hotkey/chord_machine.h"
#include "platform/hotkey/key_event.h"
#include "platform/hotkey/shortcut.h"
#include "platform/platform_error.h"

namespace quelvorant::hotkey {

enum class RecorderStage : std::uint8_t {
    SpawnRecorder,   // the recorder thread could not be started
    ReachListener,   // the request could not be posted to the listener's hook thread
    WatchKeyboard,   // the recorder's own hook could not be installed
};

std::string_view stage_text(RecorderStage stage);

struct RecorderResult {
    enum class Kind : std::uint8_t { Chord, Cancelled, TimedOut, RefusedKey, AlreadyRecording, Failed, Live, Progress };

    Kind kind = Kind::Live;
    Shortcut chord{};                 // Chord
    std::uint16_t key = 0;            // RefusedKey
    RecorderStage stage{};            // Failed
    std::uint32_t error_code = 0;     // Failed
    std::uint8_t modifiers = 0;       // Progress

    static RecorderResult recorded(Shortcut chord) { return {.kind = Kind::Chord, .chord = chord}; }
    static RecorderResult cancelled() { return {.kind = Kind::Cancelled}; }
    static RecorderResult timed_out() { return {.kind = Kind::TimedOut}; }
    static RecorderResult refused_key(std::uint16_t key) { return {.kind = Kind::RefusedKey, .key = key}; }
    static RecorderResult already_recording() { return {.kind = Kind::AlreadyRecording}; }
    static RecorderResult failed(RecorderStage stage, std::uint32_t code) {
        return {.kind = Kind::Failed, .stage = stage, .error_code = code};
    }
    static RecorderResult live() { return {.kind = Kind::Live}; }
    static RecorderResult progress(std::uint8_t modifiers) { return {.kind = Kind::Progress, .modifiers = modifiers}; }

    // Every kind but Live and Progress ends the recording.
    bool is_final() const { return kind != Kind::Live && kind != Kind::Progress; }
    bool operator==(const RecorderResult&) const = default;
};

enum class RecorderPhase : std::uint8_t { Waiting, Decided };

// After the decision the keys pressed during the recording are still
// swallowed until released, but for this long at most.
inline constexpr std::uint32_t kReleaseWindowMs = 10000;
inline constexpr std::uint32_t kMaxRecordingMs = 600000;

struct RecorderState {
    KeySet pre_held;
    KeySet pre_swallowed;
    KeySet pressed;
    std::array<Tick, 256> last_down{};
    std::uint8_t modifiers_seen = 0;
    std::uint8_t last_progress = 0;
    RecorderPhase phase = RecorderPhase::Waiting;
    Tick window_start = 0;
    std::uint32_t window_length = 1;

    // A recording starting at `now` with the keys found held then. A time limit
    // of 0 counts as 1 ms.
    static RecorderState start(Tick now, std::uint32_t time_limit_ms, const KeySet& held);
    // A key whose press was swallowed before the recording (listener only).
    void hand_over(const HandedOverKey& key);

    Tick window_end() const { return window_start + window_length; }
};

struct RecorderStep {
    bool swallow = false;
    bool inject_mask = false;
    std::optional<RecorderResult> result;
    bool done = false;  // the recording is over; the host tears it down
};

// One key event during a recording.
RecorderStep track_recording_key(RecorderState& state, const KeyEvent& event);

// The outcome for the keys pressed during the recording and still down:
// nothing while a modifier-only chord is still being held.
std::optional<RecorderResult> decide_recorded_chord(const KeySet& pressed, std::uint8_t& modifiers_seen);

// The controller's cancel request.
RecorderStep cancel_recording(RecorderState& state, Tick now);

struct RecorderTimerStep {
    std::optional<RecorderResult> result;
    bool done = false;
    Tick rearm_in_ms = 0;  // when not done: how long until the next timer step (at least 10)
};

// The recording's timer (or the listener's chord and watchdog timers).
RecorderTimerStep recording_timer(RecorderState& state, Tick now);

// What the relay sends to the caller.
struct RecordingUpdate {
    enum class Kind : std::uint8_t { Live, Progress, Chord, Error };

    Kind kind = Kind::Live;
    std::string text;                              // Progress, Chord
    std::optional<platform::PlatformError> error;  // Error

    bool is_final() const { return kind == Kind::Chord || kind == Kind::Error; }
    bool operator==(const RecordingUpdate&) const = default;
};

// The system's message for a Windows error code.
using SystemMessage = std::function<std::string(std::uint32_t)>;

// The relay's translation of one raw result.
RecordingUpdate recording_update(const RecorderResult& result, const SystemMessage& system_message);

// What the relay sends when the raw channel closes without a final result.
RecordingUpdate recording_abandoned();

}  // namespace quelvorant::hotkey
