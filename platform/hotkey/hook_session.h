#pragma once
// What a keyboard hook thread does with each key event, timer tick and thread
// message, without the Windows calls: the listener's chord machine, and a
// shortcut recording that takes the keyboard over while it runs (inside the
// listener, or on a recorder hook of its own). Events and recording results
// leave through channels; the caller acts on the returned swallow and mask
// decisions and re-arms its timer for `timer_deadline`.
// Each object lives on its hook thread and is used there only.

#include <cstdint>
#include <optional>

#include "core/channel.h"
#include "platform/hotkey/chord_machine.h"
#include "platform/hotkey/key_event.h"
#include "platform/hotkey/key_input.h"
#include "platform/hotkey/recorder.h"

namespace quelvorant::hotkey {

// What the hook procedure does with the event it was given.
struct KeyAction {
    bool swallow = false;
    bool inject_mask = false;
};

// One recording: the key tracker and the sender its results go to. After the
// final result the sender is dropped, so later results go nowhere.
class RecordingSession {
public:
    RecordingSession(RecorderState state, Sender<RecorderResult> reply);

    struct Step {
        KeyAction action;
        bool done = false;  // the recording is over
    };
    Step on_key(const KeyEvent& event);
    // Each returns true when the recording is over.
    bool cancel(Tick now);
    bool timer(Tick now);

    void send(const RecorderResult& result);
    bool final_sent() const { return final_sent_; }
    const RecorderState& state() const { return state_; }
    Tick deadline() const { return state_.window_end(); }

private:
    RecorderState state_;
    Sender<RecorderResult> reply_;
    bool final_sent_ = false;
};

// The listener's hook thread state: the chord machine, or a recording while one runs.
class HookSession {
public:
    HookSession(Shortcut shortcut, bool toggle, Sender<HotkeyEvent> events, KeyInput& keys);

    KeyAction on_key(const KeyEvent& event);
    // The chord timer, the watchdog timer and the re-read after a session change.
    void tick(Tick now);
    void dictation_ended();
    // A second request while a recording runs is answered `AlreadyRecording`;
    // the running one goes on.
    void start_recording(Sender<RecorderResult> reply, std::uint32_t time_limit_ms, Tick now);
    void cancel_recording(Tick now);

    // When the chord timer must fire next: the end of a tap, or of the recording's window.
    std::optional<Tick> timer_deadline() const;

    bool recording() const { return recording_.has_value(); }
    const ChordMachine& machine() const { return machine_; }

private:
    void send(const KeyVerdict& verdict);
    void end_recording(Tick now);

    ChordMachine machine_;
    Sender<HotkeyEvent> events_;
    KeyInput& keys_;
    std::optional<RecordingSession> recording_;
};

// Windows drops a low-level hook that it finds too slow without telling the
// program. When the hook has been silent for a minute while the system saw
// input it did not, install it again, at most once a minute. The last-input
// time also counts mouse input, which a keyboard hook never sees; reinstalling
// then is harmless.
inline constexpr std::int32_t kHookSilenceMs = 60000;
inline constexpr std::int32_t kUnseenInputMs = 1001;
inline constexpr std::int32_t kReinstallGapMs = 60000;

bool watchdog_should_reinstall(Tick now, Tick last_hook, Tick last_input, Tick last_reinstall);

}  // namespace quelvorant::hotkey
