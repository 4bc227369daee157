/*
 * Decides what a shortcut recording makes of the key events it is fed; it installs no hook and
 * sends no keys, but returns steps telling the caller what to swallow, mask, report or end. A
 * recording starts Waiting, with held keys noted so that they don't count as part of the chord.
 * Key events go through track_recording_key, which asks decide_recorded_chord for a result; a
 * result, or a cancel, moves the state to Decided. From then on only releases matter, until no
 * swallowed key is down or recording_timer closes the window. recording_update turns results into
 * what the user sees.
 */
#include "platform/hotkey/recorder.h"

#include <algorithm>

#include <fmt/format.h>

namespace quelvorant::hotkey {
namespace {

enum class KeyClass : std::uint8_t { Modifier, Escape, Named, Refused, Ignored };

constexpr bool in(std::uint16_t key, std::uint16_t first, std::uint16_t last) { return key >= first && key <= last; }

// Modifiers and Escape are tested first, so the ranges below needn't exclude them. A code found in
// no range is Ignored: it is tracked and swallowed like the rest but adds nothing to a chord.
KeyClass classify(std::uint16_t key) {
    if (modifier_bit(key) != 0) return KeyClass::Modifier;
    if (key == vk::kEscape) return KeyClass::Escape;
    // The keys that shortcut texts can name.
    if (key == 0x08 || key == 0x09 || key == 0x0D || key == 0x13 || key == 0x14 || in(key, 0x20, 0x28) ||
        in(key, 0x2C, 0x2E) || in(key, 0x30, 0x39) || in(key, 0x41, 0x5A) || key == 0x5D || in(key, 0x60, 0x6B) ||
        in(key, 0x6D, 0x6F) || in(key, 0x70, 0x87) || key == 0x91 || in(key, 0xBA, 0xC0) || in(key, 0xDB, 0xDF) ||
        key == 0xE2) {
        return KeyClass::Named;
    }
    // Keys with a meaning of their own (Select, Print, Help, Sleep, the
    // browser and media keys, Num Lock...) that a shortcut cannot use.
    if (key == 0x0C || in(key, 0x29, 0x2B) || key == 0x2F || key == 0x5F || key == 0x6C || key == 0x90 ||
        in(key, 0x92, 0x96) || in(key, 0xA6, 0xB7) || key == 0xE1 || key == 0xE3 || key == 0xE4 || key == 0xE6 ||
        in(key, 0xE9, 0xFE)) {
        return KeyClass::Refused;
    }
    return KeyClass::Ignored;
}

// Both callers check for Waiting first, so a recording is decided once. Restarting the window here
// makes recording_timer measure the release window instead of the time limit.
void decide(RecorderState& state, Tick now, RecorderResult result, RecorderStep& step) {
    state.phase = RecorderPhase::Decided;
    state.window_start = now;
    state.window_length = kReleaseWindowMs;
    step.result = result;
}

// Keys held from before whose press was not swallowed don't count: their release passes through,
// so the recording need not stay for it.
bool released_all(const RecorderState& state) {
    return state.phase == RecorderPhase::Decided && state.pressed.none() && state.pre_swallowed.none();
}

}  // namespace

std::string_view stage_text(RecorderStage stage) {
    switch (stage) {
        case RecorderStage::SpawnRecorder: return "could not start recording a shortcut";
        case RecorderStage::ReachListener: return "could not reach the shortcut listener";
        case RecorderStage::WatchKeyboard: return "could not watch the keyboard";
    }
    return {};
}

RecorderState RecorderState::start(Tick now, std::uint32_t time_limit_ms, const KeySet& held) {
    RecorderState state;
    for (std::size_t key = 0; key < held.size(); ++key) {
        if (held[key] && tracked_at_start(static_cast<std::uint16_t>(key))) state.pre_held.set(key);
    }
    // A key already held has no known press time, so its auto-repeat is measured from the start of
    // the recording.
    state.last_down.fill(now);
    state.window_start = now;
    // At least 1 ms, so that a limit of 0 does not expire in the very tick it starts.
    state.window_length = std::max<std::uint32_t>(time_limit_ms, 1);
    return state;
}

// Call this after start(), which builds a fresh state. The key's press was swallowed before the
// recording, so its release must be swallowed too.
void RecorderState::hand_over(const HandedOverKey& key) {
    const auto index = static_cast<std::size_t>(key.virtual_key & 0xFF);
    pre_held.set(index);
    pre_swallowed.set(index);
    last_down[index] = key.last_down;
}

// Feed events in order. A key held from before stays out of `pressed`: with Ctrl held since before
// the recording, pressing A gives A alone.
RecorderStep track_recording_key(RecorderState& state, const KeyEvent& event) {
    RecorderStep step;
    const auto key = static_cast<std::size_t>(event.virtual_key & 0xFF);
    const Tick now = event.time;

    if (state.pre_held[key]) {
        if (!event.down) {
            const bool swallowed = state.pre_swallowed[key];
            state.pre_held.reset(key);
            state.pre_swallowed.reset(key);
            step.swallow = swallowed;
            // Held since before the recording, so nothing masked its press.
            if (!swallowed && is_alt_or_win_key(event.virtual_key)) step.inject_mask = true;
            step.done = released_all(state);
            return step;
        }
        // Another down this soon is auto-repeat, treated as the first press was: swallowed only if
        // that was.
        if (tick_diff(now, state.last_down[key]) <= static_cast<std::int32_t>(kRepeatMs)) {
            state.last_down[key] = now;  // still auto-repeating from before
            step.swallow = state.pre_swallowed[key];
            step.done = released_all(state);
            return step;
        }
        // Too long since the last down for auto-repeat, so the key must have been released unseen.
        // It counts as a new press from here on.
        state.pre_held.reset(key);
        state.pre_swallowed.reset(key);
    }

    if (event.down) {
        state.pressed.set(key);
        state.last_down[key] = now;
    } else if (state.pressed[key]) {
        state.pressed.reset(key);
    } else {
        return step;  // pressed before the recording and not tracked: none of ours
    }

    // Also once decided, so that neither repeats nor releases of recorded keys reach other
    // programs.
    step.swallow = true;
    if (state.phase == RecorderPhase::Waiting) {
        if (auto result = decide_recorded_chord(state.pressed, state.modifiers_seen)) {
            decide(state, now, *result, step);
        } else if (state.modifiers_seen != state.last_progress) {
            state.last_progress = state.modifiers_seen;
            step.result = RecorderResult::progress(state.modifiers_seen);
        }
    }
    step.done = released_all(state);
    return step;
}

// A named key decides on its press, with the modifiers down at that moment: Ctrl down, Shift down,
// Ctrl up, A down records Shift+A. Modifiers alone decide only when the last is up: Ctrl down, Win
// down, Ctrl up gives nothing yet, then Win up records both.
std::optional<RecorderResult> decide_recorded_chord(const KeySet& pressed, std::uint8_t& modifiers_seen) {
    if (pressed[vk::kEscape]) return RecorderResult::cancelled();
    std::uint8_t held = 0;
    std::optional<std::uint16_t> named;
    for (std::size_t index = 0; index < pressed.size(); ++index) {
        if (!pressed[index]) continue;
        const auto key = static_cast<std::uint16_t>(index);
        switch (classify(key)) {
            case KeyClass::Modifier: held |= modifier_bit(key); break;
            case KeyClass::Refused: return RecorderResult::refused_key(key);
            case KeyClass::Named:
                // The lowest key code wins, and the loop goes on because a refused key further up
                // still overrules it.
                if (!named) named = key;
                break;
            case KeyClass::Escape:
            case KeyClass::Ignored:
                break;
        }
    }
    if (named) {
        // A recorded key chord keeps no sides: either Ctrl key records Ctrl.
        Shortcut chord;
        chord.key = *named;
        if (held & mod::kCtrl) chord.ctrl = ModifierSide::Either;
        if (held & mod::kAlt) chord.alt = ModifierSide::Either;
        if (held & mod::kShift) chord.shift = ModifierSide::Either;
        if (held & mod::kWin) chord.win = ModifierSide::Either;
        return RecorderResult::recorded(chord);
    }
    modifiers_seen |= held;
    // Still undecided while a modifier is down, or if none has been pressed, as after an ignored
    // key.
    if (held != 0 || modifiers_seen == 0) return std::nullopt;
    return RecorderResult::recorded(shortcut_from_modifier_bits(modifiers_seen));
}

// After a decision this keeps the result already given and only tells whether the recorder can end
// now.
RecorderStep cancel_recording(RecorderState& state, Tick now) {
    RecorderStep step;
    if (state.phase == RecorderPhase::Waiting) decide(state, now, RecorderResult::cancelled(), step);
    step.done = released_all(state);
    return step;
}

RecorderTimerStep recording_timer(RecorderState& state, Tick now) {
    RecorderTimerStep step;
    // An event's time stamp can lie ahead of `now`; the negative difference counts as 0 rather
    // than wrapping to a huge elapsed time.
    const auto elapsed = static_cast<std::uint32_t>(std::max(tick_diff(now, state.window_start), 0));
    if (elapsed >= state.window_length) {
        if (state.phase == RecorderPhase::Waiting) step.result = RecorderResult::timed_out();
        step.done = true;  // whatever keys are still down
        return step;
    }
    // Never under 10 ms: with a 200 ms window and 195 ms gone, the timer is asked for 10, not 5.
    step.rearm_in_ms = std::max<std::uint32_t>(state.window_length - elapsed, 10);
    return step;
}

// `system_message` is called only for Failed, to put the error code into words.
RecordingUpdate recording_update(const RecorderResult& result, const SystemMessage& system_message) {
    using Kind = RecorderResult::Kind;
    using platform::PlatformError;
    const auto error = [](PlatformError e) {
        return RecordingUpdate{.kind = RecordingUpdate::Kind::Error, .text = {}, .error = std::move(e)};
    };
    switch (result.kind) {
        case Kind::Live: return RecordingUpdate{.kind = RecordingUpdate::Kind::Live};
        case Kind::Progress:
            return RecordingUpdate{.kind = RecordingUpdate::Kind::Progress,
                                   .text = format_shortcut(shortcut_from_modifier_bits(result.modifiers))};
        case Kind::Chord: {
            auto text = format_shortcut(result.chord);
            // The recorder accepts chords that check_shortcut may still reject, so the final
            // answer can be an error naming the chord.
            if (auto checked = check_shortcut(result.chord); !checked) {
                return error(PlatformError::invalid_shortcut(fmt::format("{}: {}", text, checked.error())));
            }
            return RecordingUpdate{.kind = RecordingUpdate::Kind::Chord, .text = std::move(text)};
        }
        case Kind::Cancelled: return error(PlatformError::recording_cancelled());
        case Kind::TimedOut: return error(PlatformError::recording_timed_out());
        case Kind::AlreadyRecording: return error(PlatformError::already_recording());
        case Kind::RefusedKey:
            return error(PlatformError::invalid_shortcut(
                fmt::format("that key (virtual key 0x{:02X}) can't be part of a shortcut", result.key)));
        case Kind::Failed:
            return error(PlatformError::failed(
                fmt::format("{}: {}", stage_text(result.stage), system_message(result.error_code))));
    }
    // Reached only by a kind outside the enum; the receiver still gets a final update.
    return recording_abandoned();
}

RecordingUpdate recording_abandoned() {
    return RecordingUpdate{.kind = RecordingUpdate::Kind::Error, .text = {},
                           .error = platform::PlatformError::recording_cancelled()};
}

}  // namespace quelvorant::hotkey
