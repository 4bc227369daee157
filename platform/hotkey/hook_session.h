#pragma once
// What a keyboard hook thread does with each key event, timer tick and thread
// message, without the Windows calls: the listener's chord machine, and a
// shortcut recording that takes the keyboard over while it runs (inside the
// listener, or on a recorder hook of its own). Events and recording results
// leave through channels; the caller acts on the returned swallow and mask
// decisions and re-arms its timer for `timer_deadline`.
// Each object lives on its hook thread and is used there only.

#include <atomic>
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

// The modifiers the user holds. The system's key state is right until the
// program injects a modifier itself (the paste's Ctrl down and up): from then
// until the user's own next event for that key, the key's state is the one the
// user's events left, not the one the injected key made.
class HeldModifiers {
public:
    // One of the user's key events, after it was handled.
    void user_key(const KeyEvent& event);
    // One of the program's own keys, as the hook sees it before Windows applies it.
    void own_key(std::uint16_t virtual_key, std::uint8_t system_mask);
    // After a lock or a wake the system's state is right again.
    void forget_own_keys() { own_ = 0; }

    std::uint8_t read(std::uint8_t system_mask) const;
    KeySet read(KeySet system_keys) const;

private:
    std::uint8_t user_ = 0;  // as the user's events left them, for the bits in own_
    std::uint8_t own_ = 0;   // changed by a key of the program's since the user's last event
};

// The listener's hook thread state: the chord machine, or a recording while one runs.
class HookSession {
public:
    // `chord_held`, when given, says at every step whether the user's chord is down;
    // it is written before the step's events are sent.
    HookSession(Shortcut shortcut, bool toggle, Sender<HotkeyEvent> events, KeyInput& keys,
                std::atomic<bool>* chord_held = nullptr);

    KeyAction on_key(const KeyEvent& event);
    // A key the program injected (it carries the marker): only its effect on the
    // system's modifier state is noted.
    void own_key(std::uint16_t virtual_key);
    // The chord timer, the watchdog timer and the re-read after a session change.
    void tick(Tick now);
    // After a lock, an unlock or a wake: keys may have been released unseen.
    void resync(Tick now);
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
    // The step's events, then Released when the step let the chord go.
    void send(const KeyVerdict& verdict, bool was_down);
    void end_recording(Tick now);
    std::uint8_t held_modifiers() { return held_.read(keys_.held_modifiers()); }

    ChordMachine machine_;
    Sender<HotkeyEvent> events_;
    KeyInput& keys_;
    std::atomic<bool>* chord_held_;
    HeldModifiers held_;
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
