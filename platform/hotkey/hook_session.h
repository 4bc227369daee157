#pragma once
// What a keyboard hook thread does with each key event, timer tick and thread
// message, without the Windows calls: the listener's chord machine, and a
// shortcut recording that takes the keyboard over while it runs (inside the
// listener, or on a recorder hook of its own). Events and recording results
// leave through channels; the caller acts on the returned swallow and mask
// decisions and re-arms its timer for `timer_deadline`.
// Each object lives on its hook thread and is used there only.

#include <array>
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

// The keys the user holds, as the user's own key events left them. The
// system's key state lags those events (a low-level hook runs before Windows
// updates it) and the program's own keys change it (the paste's Ctrl), so it
// only fills in keys with no event of the user's since the hook started or
// last resynced. A change the hook never saw (a release on the secure desktop,
// a hook call Windows gave up on) shows as the system's state disagreeing with
// the record for longer than any lag: checked at every tick, so the watchdog's
// one-second timer bounds it. Nothing here trusts the system's state inside
// that lag: not one agreeing tick, not a resync right after a key event.
class UserKeyState {
public:
    // One of the user's key events, after it was handled; a swallowed one never
    // reaches the system's state.
    void user_key(const KeyEvent& event, bool swallowed);
    // One of the program's own keys, as the hook sees it before Windows applies
    // it; `system_mask` is the system's modifier state at that moment.
    void own_key(std::uint16_t virtual_key, bool down, std::uint8_t system_mask, Tick now);
    // A timer tick: a disagreement with the system that outlived the lag is taken
    // as a change the hook missed, and an agreement that outlived it shows the
    // program's own change to a key has landed.
    void check(Tick now, std::uint8_t system_mask);
    // After a lock, an unlock, a wake or a new hook: keys may have changed unseen,
    // so the system's state is read anew, except for keys whose state it may not
    // show yet: those the program holds down itself right now, and those with an
    // event of the user's within the lag (the next ticks settle them).
    void forget(Tick now);

    std::uint8_t read(std::uint8_t system_mask) const;
    KeySet read(KeySet system_keys) const;

private:
    KeySet seen_;         // keys with a user event (or a settled reading) since the last resync
    KeySet down_;         // their state, for the keys in seen_
    std::array<std::optional<Tick>, 256> last_event_{};  // the user's last event of each key in seen_
    KeySet own_down_;     // keys the program holds down now
    std::array<Tick, 256> own_down_at_{};
    // Modifiers whose system state is not the user's: changed by a key of the
    // program's, or kept from changing by a swallowed event, since the user's last event.
    std::uint8_t system_stale_ = 0;
    std::array<std::optional<Tick>, 8> disagree_since_{};
    std::array<std::optional<Tick>, 8> agree_since_{};  // for the stale ones
};

// How far the system's state may lag the key events: the hook takes a
// disagreement that lasts longer as a change it never saw. Well past the lag
// seen under load.
inline constexpr std::int32_t kUnseenChangeMs = 500;

// The listener's hook thread state: the chord machine, or a recording while one runs.
class HookSession {
public:
    // `chord_held`, when given, says at every step whether the user's chord is down;
    // it is written before the step's events are sent.
    HookSession(Shortcut shortcut, bool toggle, Sender<HotkeyEvent> events, KeyInput& keys,
                std::atomic<bool>* chord_held = nullptr);

    KeyAction on_key(const KeyEvent& event);
    // A key the program injected (it carries the marker): only its effect on the
    // system's key state is noted.
    void own_key(std::uint16_t virtual_key, bool down, Tick now);
    // The chord timer, the watchdog timer and the re-read after a session change.
    void tick(Tick now);
    // After a lock, an unlock, a wake or a new hook: keys may have been released unseen.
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
    UserKeyState held_;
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
