#pragma once
// Turns the keyboard hook's key events into Start, Stop and Cancel, and decides
// for every event whether it is swallowed and whether the mask key goes first.
// Runs on the hook thread only; no locks, no allocation on the key path.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/hotkey/key_event.h"
#include "platform/hotkey/shortcut.h"

namespace quelvorant::hotkey {

// HandsFree: a hold-mode double press keeps the dictation going until the next
// press, so the pill may offer Finish. Released: the user's chord is up again
// (the hook thread sends it after any events of the same step; the machine never does).
enum class HotkeyEvent : std::uint8_t { Start, Stop, Cancel, HandsFree, Released };

// "Start", "Stop", "Cancel", "HandsFree", "Released".
std::string_view debug_name(HotkeyEvent event);

struct KeyVerdict {
    bool swallow = false;
    bool inject_mask = false;
    std::array<HotkeyEvent, 4> event_slots{};
    std::uint8_t event_count = 0;

    std::span<const HotkeyEvent> events() const { return {event_slots.data(), event_count}; }
    void emit(HotkeyEvent event) {
        if (event_count < event_slots.size()) event_slots[event_count++] = event;
    }
};

struct ChordState {
    enum class Kind : std::uint8_t { Idle, Held, Tapped, SecondPress, HandsFree, PressToStop, WaitRelease };

    Kind kind = Kind::Idle;
    Tick at = 0;                   // `since` of Held, `at` of Tapped and SecondPress
    bool then_hands_free = false;  // WaitRelease only

    static ChordState idle() { return {}; }
    static ChordState held(Tick since) { return {Kind::Held, since, false}; }
    static ChordState tapped(Tick at) { return {Kind::Tapped, at, false}; }
    static ChordState second_press(Tick at) { return {Kind::SecondPress, at, false}; }
    static ChordState hands_free() { return {Kind::HandsFree, 0, false}; }
    static ChordState press_to_stop() { return {Kind::PressToStop, 0, false}; }
    static ChordState wait_release(bool then_hands_free) { return {Kind::WaitRelease, 0, then_hands_free}; }

    bool operator==(const ChordState&) const = default;
};

// A held key whose press was swallowed before a recording took over, so that
// the recorder swallows its release too.
struct HandedOverKey {
    std::uint16_t virtual_key;
    Tick last_down;
};

struct RecordingHandOver {
    std::optional<HotkeyEvent> event;  // Cancel for a dictation in progress
    std::array<HandedOverKey, 2> key_slots{};
    std::uint8_t key_count = 0;

    std::span<const HandedOverKey> keys() const { return {key_slots.data(), key_count}; }
};

// A tap is released within this time; a second press within it goes hands-free.
inline constexpr std::int32_t kTapMs = 300;
// A down of a key already down within this time is auto-repeat.
inline constexpr std::int32_t kRepeatMs = 1500;
// Typing with a modifier-only chord held this long after the start stops
// rather than cancels.
inline constexpr std::int32_t kTypingCancelsMs = 1000;

// The held modifiers' bits are read by the caller (GetAsyncKeyState) at the
// moment of each step and passed in as `mask`.
bool includes(const Shortcut& shortcut, std::uint8_t mask);
bool exact(const Shortcut& shortcut, std::uint8_t mask);
bool alt_or_win(std::uint8_t mask);

class ChordMachine {
public:
    ChordMachine(Shortcut shortcut, bool toggle) : shortcut_(shortcut), toggle_(toggle) {}

    KeyVerdict on_key_event(const KeyEvent& event, std::uint8_t mask);
    // Chord and watchdog timers, and the re-read after a session change; events only.
    KeyVerdict tick(Tick now, std::uint8_t mask);
    // The dictation is over: a chord still down must not start anything on release.
    void dictation_ended();

    // A recording takes the keyboard: drop the dictation state and hand over
    // the keys whose releases must stay swallowed.
    RecordingHandOver begin_recording();
    // The recording is over; `alt_or_win_held_through` says an Alt or Win key
    // held since before it is still down, so its release must be masked.
    KeyVerdict end_recording(Tick now, std::uint8_t mask, bool alt_or_win_held_through);

    // When the tapped state runs out, for the chord timer.
    std::optional<Tick> deadline() const;

    const ChordState& state() const { return state_; }
    const Shortcut& shortcut() const { return shortcut_; }
    bool toggle() const { return toggle_; }
    bool masked() const { return masked_; }
    bool mask_pending() const { return mask_pending_; }
    std::uint8_t mask() const { return mask_; }
    // The chord is down as far as the machine knows: held, pressed again, or waiting for its release.
    bool chord_down() const;

private:
    bool dictating() const;
    bool modifier_only() const { return !shortcut_.key.has_value(); }
    bool names_alt_or_win() const { return shortcut_.alt.has_value() || shortcut_.win.has_value(); }
    bool part_of_chord(std::uint16_t virtual_key) const;
    bool released_unseen() const;

    void release(Tick now, KeyVerdict& verdict);
    void press(Tick now, KeyVerdict& verdict);
    void refresh(std::uint8_t mask, Tick now, KeyVerdict& verdict);
    void typing_during_chord(Tick now, KeyVerdict& verdict);
    void mask_now(KeyVerdict& verdict);
    void clear_mask_if_released();

    void on_modifier(const KeyEvent& event, std::uint8_t bit, KeyVerdict& verdict);
    void on_shortcut_key(const KeyEvent& event, KeyVerdict& verdict);
    void on_escape(const KeyEvent& event, KeyVerdict& verdict);
    void on_other_key(const KeyEvent& event, KeyVerdict& verdict);

    Shortcut shortcut_;
    bool toggle_;
    ChordState state_;
    bool key_down_ = false;
    Tick key_last_down_ = 0;
    bool key_taken_ = false;
    bool escape_down_ = false;
    Tick escape_last_down_ = 0;
    bool escape_taken_ = false;
    bool masked_ = false;
    bool mask_pending_ = false;
    std::uint8_t mask_ = 0;
};

}  // namespace quelvorant::hotkey
