/*
 * Turns key events and timer ticks into dictation events, with a verdict on whether to swallow the
 * key and ask for a mask to be injected. on_key_event and tick first let refresh correct the
 * tracked modifiers; the handlers then move one shared state_ through press and release. A short
 * press leads to Tapped, where the dictation waits for a second press: a short one goes on
 * hands-free, a long one stops on release. begin_recording resets the state, and end_recording
 * picks up again from the modifiers then held.
 */
#include "platform/hotkey/chord_machine.h"

namespace quelvorant::hotkey {
namespace {

using Kind = ChordState::Kind;

struct ModifierKind {
    std::uint8_t left;
    std::uint8_t right;
    std::optional<ModifierSide> Shortcut::*field;
};

constexpr std::array<ModifierKind, 4> kKinds{{
    {mod::kLCtrl, mod::kRCtrl, &Shortcut::ctrl},
    {mod::kLAlt, mod::kRAlt, &Shortcut::alt},
    {mod::kLShift, mod::kRShift, &Shortcut::shift},
    {mod::kLWin, mod::kRWin, &Shortcut::win},
}};

}  // namespace

std::string_view debug_name(HotkeyEvent event) {
    switch (event) {
        case HotkeyEvent::Start: return "Start";
        case HotkeyEvent::Stop: return "Stop";
        case HotkeyEvent::Cancel: return "Cancel";
        case HotkeyEvent::HandsFree: return "HandsFree";
        case HotkeyEvent::Released: return "Released";
    }
    return "?";
}

// Extra modifiers are accepted, unlike in exact: Left Ctrl with Shift still includes a Left Ctrl
// shortcut. This test tells whether a chord is still held, so adding a modifier does not count as
// letting go.
bool includes(const Shortcut& shortcut, std::uint8_t mask) {
    for (const auto& kind : kKinds) {
        const auto& side = shortcut.*kind.field;
        if (!side) continue;
        const std::uint8_t allowed = *side == ModifierSide::Left    ? kind.left
                                     : *side == ModifierSide::Right ? kind.right
                                                                    : (kind.left | kind.right);
        if (!(mask & allowed)) return false;
    }
    return true;
}

// Decides whether a chord starts, so anything beyond the shortcut refuses it: for Left, holding
// both Ctrl keys fails, while Either accepts one or both.
bool exact(const Shortcut& shortcut, std::uint8_t mask) {
    for (const auto& kind : kKinds) {
        const auto& side = shortcut.*kind.field;
        const bool left = mask & kind.left;
        const bool right = mask & kind.right;
        if (!side) {
            if (left || right) return false;
        } else if (*side == ModifierSide::Either) {
            if (!left && !right) return false;
        } else if (*side == ModifierSide::Left) {
            if (!left || right) return false;
        } else if (!right || left) {
            return false;
        }
    }
    return true;
}

bool alt_or_win(std::uint8_t mask) { return (mask & (mod::kAlt | mod::kWin)) != 0; }

bool ChordMachine::chord_down() const {
    switch (state_.kind) {
        case Kind::Held:
        case Kind::SecondPress:
        case Kind::PressToStop:
        case Kind::WaitRelease:
            return true;
        default:
            return false;
    }
}

// A dictation runs or may still be kept: everything but Idle and a
// WaitRelease that ends in Idle.
bool ChordMachine::dictating() const {
    return state_.kind != Kind::Idle && !(state_.kind == Kind::WaitRelease && !state_.then_hands_free);
}

bool ChordMachine::part_of_chord(std::uint16_t virtual_key) const {
    const std::uint8_t bit = modifier_bit(virtual_key);
    for (const auto& kind : kKinds) {
        if (!(bit & (kind.left | kind.right))) continue;
        const auto& side = shortcut_.*kind.field;
        if (!side) return false;
        if (*side == ModifierSide::Either) return true;
        return (*side == ModifierSide::Left) == ((bit & kind.left) != 0);
    }
    return false;
}

// The chord is no longer down even though no release was seen (a locked
// session swallows key-ups, for one).
bool ChordMachine::released_unseen() const {
    // key_taken_ stands for the shortcut's key being held, so a key shortcut ends when either its
    // modifiers or that key go.
    return !includes(shortcut_, mask_) || (shortcut_.key && !key_taken_);
}

void ChordMachine::release(Tick now, KeyVerdict& verdict) {
    switch (state_.kind) {
        case Kind::Held:
            // In toggle mode the first release keeps the dictation running, however short or long
            // the press was.
            if (toggle_) {
                state_ = ChordState::hands_free();
            } else if (tick_diff(now, state_.at) < kTapMs) {
                state_ = ChordState::tapped(now);
            } else {
                verdict.emit(HotkeyEvent::Stop);
                state_ = ChordState::idle();
            }
            break;
        case Kind::SecondPress:
            // Here `at` is the start of the second press, so tap-tap goes hands-free and
            // tap-then-hold ends on letting go.
            if (tick_diff(now, state_.at) < kTapMs) {
                verdict.emit(HotkeyEvent::HandsFree);
                state_ = ChordState::hands_free();
            } else {
                verdict.emit(HotkeyEvent::Stop);
                state_ = ChordState::idle();
            }
            break;
        case Kind::PressToStop:
            verdict.emit(HotkeyEvent::Stop);
            state_ = ChordState::idle();
            break;
        case Kind::WaitRelease:
            state_ = state_.then_hands_free ? ChordState::hands_free() : ChordState::idle();
            break;
        case Kind::Idle:
        case Kind::Tapped:
        case Kind::HandsFree:
            break;
    }
}

void ChordMachine::press(Tick now, KeyVerdict& verdict) {
    // A new press with the chord still marked down means its release was missed. Closing it first
    // can put a Stop ahead of the new Start in one verdict.
    if (chord_down()) release(now, verdict);
    // A released Win or Alt would open the Start menu or the menu bar.
    if (modifier_only() && names_alt_or_win()) mask_pending_ = true;
    switch (state_.kind) {
        case Kind::Idle:
            verdict.emit(HotkeyEvent::Start);
            state_ = ChordState::held(now);
            break;
        case Kind::Tapped:
            if (tick_diff(now, state_.at) < kTapMs) {
                state_ = ChordState::second_press(now);
            } else {
                verdict.emit(HotkeyEvent::Cancel);
                verdict.emit(HotkeyEvent::Start);
                state_ = ChordState::held(now);
            }
            break;
        case Kind::HandsFree:
            // Stop waits for the release here, since another key may still show that these
            // modifiers were meant for typing.
            if (modifier_only()) {
                state_ = ChordState::press_to_stop();
            } else {
                verdict.emit(HotkeyEvent::Stop);
                state_ = ChordState::wait_release(false);
            }
            break;
        default:
            break;
    }
}

void ChordMachine::refresh(std::uint8_t mask, Tick now, KeyVerdict& verdict) {
    // The caller's mask overrides the tracked one, which repairs lost key-ups. Such a release is
    // timed at `now`, so the press may count as longer than it was.
    mask_ = mask;
    if (chord_down() && released_unseen()) release(now, verdict);
    clear_mask_if_released();
}

void ChordMachine::clear_mask_if_released() {
    if (!alt_or_win(mask_)) {
        masked_ = false;
        mask_pending_ = false;
    }
}

// Another key while a modifier-only chord is down: the user is typing with
// Ctrl or Win held, not dictating.
void ChordMachine::typing_during_chord(Tick now, KeyVerdict& verdict) {
    switch (state_.kind) {
        case Kind::Held:
        case Kind::SecondPress:
            verdict.emit(tick_diff(now, state_.at) < kTypingCancelsMs ? HotkeyEvent::Cancel : HotkeyEvent::Stop);
            state_ = ChordState::wait_release(false);
            break;
        case Kind::PressToStop:
            // With Ctrl as the chord, Ctrl+C during a hands-free dictation goes through
            // PressToStop to here, and back to HandsFree on release without any event.
            state_ = ChordState::wait_release(true);
            break;
        default:
            break;
    }
}

void ChordMachine::mask_now(KeyVerdict& verdict) {
    // masked_ limits this to one injection until both Alt and Win are up. The mask is needed
    // because swallowing the key leaves the system seeing Alt or Win pressed alone.
    if (!masked_ && alt_or_win(mask_)) {
        masked_ = true;
        verdict.inject_mask = true;
    }
}

KeyVerdict ChordMachine::on_key_event(const KeyEvent& event, std::uint8_t mask) {
    KeyVerdict verdict;
    // `mask` must hold the modifiers as they were before this event. If a newly pressed modifier
    // were already in it, on_modifier would take the press for a repeat and return.
    refresh(mask, event.time, verdict);
    if (const auto bit = modifier_bit(event.virtual_key)) {
        on_modifier(event, bit, verdict);
    } else if (shortcut_.key && event.virtual_key == *shortcut_.key) {
        on_shortcut_key(event, verdict);
    } else if (event.virtual_key == vk::kEscape) {
        on_escape(event, verdict);
    } else {
        on_other_key(event, verdict);
    }
    // on_modifier needs mask_pending_ while handling the last Alt or Win key-up, so the flag is
    // cleared again only afterwards.
    clear_mask_if_released();
    return verdict;
}

void ChordMachine::on_modifier(const KeyEvent& event, std::uint8_t bit, KeyVerdict& verdict) {
    const Tick now = event.time;
    if (event.down) {
        if (mask_ & bit) return;  // auto-repeat
        const std::uint8_t old = mask_;
        mask_ = static_cast<std::uint8_t>(old | bit);
        const bool part = part_of_chord(event.virtual_key);
        if (!part && state_.kind == Kind::Tapped) {
            verdict.emit(HotkeyEvent::Cancel);
            state_ = ChordState::idle();
        }
        if (!modifier_only()) return;  // a key shortcut only tracks its modifiers
        // Only the change into an exact match presses: for Ctrl+Win, in either order, the second
        // key does it. With Either, adding the other Ctrl leaves the match as it was and starts
        // nothing.
        if (exact(shortcut_, mask_) && !exact(shortcut_, old)) {
            press(now, verdict);
        } else if (!part) {
            typing_during_chord(now, verdict);
        }
        return;
    }
    mask_ = static_cast<std::uint8_t>(mask_ & ~bit);
    if (mask_pending_ && is_alt_or_win_key(event.virtual_key)) verdict.inject_mask = true;
    if (chord_down() && released_unseen()) release(now, verdict);
}

void ChordMachine::on_shortcut_key(const KeyEvent& event, KeyVerdict& verdict) {
    const Tick now = event.time;
    if (event.down) {
        // A down within kRepeatMs of the last is auto-repeat and is swallowed or passed like the
        // first; after a longer gap the key-up is taken as lost and the press as new.
        if (key_down_ && tick_diff(now, key_last_down_) <= kRepeatMs) {
            key_last_down_ = now;
            verdict.swallow = key_taken_;
            return;
        }
        key_down_ = true;
        key_last_down_ = now;
        key_taken_ = false;
        if (exact(shortcut_, mask_)) {
            key_taken_ = true;
            verdict.swallow = true;
            mask_now(verdict);
            press(now, verdict);
        } else if (state_.kind == Kind::Tapped) {
            verdict.emit(HotkeyEvent::Cancel);
            state_ = ChordState::idle();
        }
        return;
    }
    key_down_ = false;
    if (key_taken_) {
        key_taken_ = false;
        verdict.swallow = true;
        // The modifiers may have gone up first and already released the chord. The key-up is still
        // swallowed, but nothing is released twice.
        if (chord_down()) release(now, verdict);
    }
}

void ChordMachine::on_escape(const KeyEvent& event, KeyVerdict& verdict) {
    const Tick now = event.time;
    if (!event.down) {
        escape_down_ = false;
        if (escape_taken_) {
            escape_taken_ = false;
            verdict.swallow = true;
        }
        return;
    }
    if (escape_down_ && tick_diff(now, escape_last_down_) <= kRepeatMs) {
        escape_last_down_ = now;
        verdict.swallow = escape_taken_;
        return;
    }
    escape_down_ = true;
    escape_last_down_ = now;
    escape_taken_ = false;
    if (!dictating()) return;  // Escape belongs to the application
    verdict.emit(HotkeyEvent::Cancel);
    verdict.swallow = true;
    escape_taken_ = true;
    mask_now(verdict);
    // If the chord is still held, WaitRelease absorbs its release, so no Stop follows the Cancel.
    state_ = (state_.kind == Kind::Tapped || state_.kind == Kind::HandsFree) ? ChordState::idle()
                                                                           : ChordState::wait_release(false);
}

void ChordMachine::on_other_key(const KeyEvent& event, KeyVerdict& verdict) {
    if (!event.down) return;
    if (state_.kind == Kind::Tapped) {
        verdict.emit(HotkeyEvent::Cancel);
        state_ = ChordState::idle();
    } else if (modifier_only()) {
        typing_during_chord(event.time, verdict);
    }
}

KeyVerdict ChordMachine::tick(Tick now, std::uint8_t mask) {
    KeyVerdict verdict;
    refresh(mask, now, verdict);
    if (state_.kind == Kind::Tapped && tick_diff(now, state_.at) >= kTapMs) {
        verdict.emit(HotkeyEvent::Cancel);
        state_ = ChordState::idle();
    }
    return verdict;
}

void ChordMachine::dictation_ended() {
    state_ = chord_down() ? ChordState::wait_release(false) : ChordState::idle();
}

RecordingHandOver ChordMachine::begin_recording() {
    RecordingHandOver hand_over;
    if (dictating()) hand_over.event = HotkeyEvent::Cancel;
    // Keys whose press was swallowed are handed over with their last down time, because the flags
    // that would swallow their key-up are cleared below. At most two slots are filled.
    if (key_taken_ && shortcut_.key) {
        hand_over.key_slots[hand_over.key_count++] = {*shortcut_.key, key_last_down_};
    }
    if (escape_taken_) hand_over.key_slots[hand_over.key_count++] = {vk::kEscape, escape_last_down_};
    state_ = ChordState::idle();
    key_down_ = false;
    key_taken_ = false;
    escape_down_ = false;
    escape_taken_ = false;
    masked_ = false;
    mask_pending_ = false;
    return hand_over;
}

KeyVerdict ChordMachine::end_recording(Tick now, std::uint8_t mask, bool alt_or_win_held_through) {
    // tick must run first: its refresh updates mask_ and clears mask_pending_ when no Alt or Win
    // is held. Setting the flag after it lets the coming Alt or Win key-up ask for the mask.
    KeyVerdict verdict = tick(now, mask);
    if (alt_or_win_held_through && alt_or_win(mask_)) mask_pending_ = true;
    return verdict;
}

std::optional<Tick> ChordMachine::deadline() const {
    // Tapped is the one state that runs out by time alone; from this moment tick cancels it.
    if (state_.kind == Kind::Tapped) return state_.at + static_cast<Tick>(kTapMs);
    return std::nullopt;
}

}  // namespace quelvorant::hotkey
