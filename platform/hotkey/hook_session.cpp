#include "platform/hotkey/hook_session.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quelvorant::hotkey {

RecordingSession::RecordingSession(RecorderState state, Sender<RecorderResult> reply)
    : state_(std::move(state)), reply_(std::move(reply)) {}

RecordingSession::Step RecordingSession::on_key(const KeyEvent& event) {
    const auto step = track_recording_key(state_, event);
    if (step.result) send(*step.result);
    return {{step.swallow, step.inject_mask}, step.done};
}

bool RecordingSession::cancel(Tick now) {
    const auto step = cancel_recording(state_, now);
    if (step.result) send(*step.result);
    return step.done;
}

bool RecordingSession::timer(Tick now) {
    const auto step = recording_timer(state_, now);
    if (step.result) send(*step.result);
    return step.done;
}

void RecordingSession::send(const RecorderResult& result) {
    if (final_sent_) return;
    reply_.send(result);
    if (result.is_final()) {
        final_sent_ = true;
        reply_.reset();
    }
}

namespace {

// The side-specific keys a key of the program's stands for: the generic code
// may land on either side.
std::array<std::uint16_t, 2> own_key_sides(std::uint16_t virtual_key) {
    switch (virtual_key) {
        case vk::kControl: return {vk::kLControl, vk::kRControl};
        case vk::kShift: return {vk::kLShift, vk::kRShift};
        case vk::kMenu: return {vk::kLMenu, vk::kRMenu};
        default: return {virtual_key, virtual_key};
    }
}

}  // namespace

void UserKeyState::user_key(const KeyEvent& event, bool swallowed) {
    if (event.virtual_key >= seen_.size()) return;
    seen_.set(event.virtual_key);
    down_.set(event.virtual_key, event.down);
    last_event_[event.virtual_key] = event.time;
    for (std::size_t i = 0; i < std::size(kModifierKeys); ++i) {
        const auto bit = kModifierKeys[i].bit;
        if (kModifierKeys[i].virtual_key != event.virtual_key) continue;
        system_stale_ = swallowed ? (system_stale_ | bit) : (system_stale_ & static_cast<std::uint8_t>(~bit));
        disagree_since_[i].reset();
        agree_since_[i].reset();
    }
}

void UserKeyState::own_key(std::uint16_t virtual_key, bool down, std::uint8_t system_mask, Tick now) {
    for (const auto key : own_key_sides(virtual_key)) {
        if (key >= seen_.size()) continue;
        own_down_.set(key, down);
        if (down) own_down_at_[key] = now;
        for (std::size_t i = 0; i < std::size(kModifierKeys); ++i) {
            const auto& modifier = kModifierKeys[i];
            if (modifier.virtual_key != key) continue;
            // With no event of the user's since the hook started, the system's
            // state (not yet changed by this key) is the user's own.
            if (!seen_[key]) {
                seen_.set(key);
                down_.set(key, (system_mask & modifier.bit) != 0);
            }
            system_stale_ |= modifier.bit;
            disagree_since_[i].reset();
            agree_since_[i].reset();
        }
    }
}

void UserKeyState::check(Tick now, std::uint8_t system_mask) {
    for (std::size_t i = 0; i < std::size(kModifierKeys); ++i) {
        const auto [key, bit] = kModifierKeys[i];
        auto& since = disagree_since_[i];
        auto& agreed = agree_since_[i];
        if (!seen_[key] || own_down_[key]) {
            since.reset();
            agreed.reset();
            continue;
        }
        const bool system_down = (system_mask & bit) != 0;
        if (system_down == down_[key]) {
            since.reset();
            // A tick inside the lag sees the state from before the program's own
            // key: only an agreement that outlasts the lag shows that key landed.
            if (!(system_stale_ & bit)) continue;
            if (!agreed) {
                agreed = now;
            } else if (tick_diff(now, *agreed) >= kUnseenChangeMs) {
                system_stale_ &= static_cast<std::uint8_t>(~bit);
                agreed.reset();
            }
            continue;
        }
        agreed.reset();
        // The program's own key, or a swallowed event, left the system's state unlike
        // the user's fingers: only the user's next event for this key settles it.
        if (system_stale_ & bit) continue;
        if (!since) {
            since = now;
        } else if (tick_diff(now, *since) >= kUnseenChangeMs) {
            down_.set(key, system_down);
            since.reset();
        }
    }
}

void UserKeyState::forget(Tick now) {
    // The program sends its keys' downs and ups together: a key of its own down
    // for longer than any lag had its up go by while no hook was there to see it.
    for (std::size_t key = 0; key < own_down_.size(); ++key) {
        if (own_down_[key] && tick_diff(now, own_down_at_[key]) >= kUnseenChangeMs) own_down_.reset(key);
    }
    KeySet keep = own_down_;
    for (std::size_t key = 0; key < seen_.size(); ++key) {
        if (!seen_[key] || !last_event_[key]) continue;
        if (tick_diff(now, *last_event_[key]) < kUnseenChangeMs) {
            keep.set(key);
        } else {
            last_event_[key].reset();
        }
    }
    seen_ &= keep;
    // A key kept keeps its mark: the system's state of it may still be the program's.
    std::uint8_t kept_bits = 0;
    for (const auto& modifier : kModifierKeys) {
        if (keep[modifier.virtual_key]) kept_bits |= modifier.bit;
    }
    system_stale_ &= kept_bits;
    disagree_since_ = {};
    agree_since_ = {};
}

std::uint8_t UserKeyState::read(std::uint8_t system_mask) const {
    std::uint8_t mask = 0;
    for (const auto& [key, bit] : kModifierKeys) {
        const bool down = seen_[key] ? down_[key] : ((system_mask & bit) != 0 && !own_down_[key]);
        if (down) mask |= bit;
    }
    return mask;
}

KeySet UserKeyState::read(KeySet system_keys) const {
    return (system_keys & ~seen_ & ~own_down_) | (down_ & seen_);
}

HookSession::HookSession(Shortcut shortcut, bool toggle, Sender<HotkeyEvent> events, KeyInput& keys,
                         std::atomic<bool>* chord_held)
    : machine_(shortcut, toggle), events_(std::move(events)), keys_(keys), chord_held_(chord_held) {}

void HookSession::send(const KeyVerdict& verdict, bool was_down) {
    const bool down = machine_.chord_down();
    if (chord_held_) chord_held_->store(down, std::memory_order_release);
    for (const auto event : verdict.events()) events_.send(event);
    if (was_down && !down) events_.send(HotkeyEvent::Released);
}

KeyAction HookSession::on_key(const KeyEvent& event) {
    if (recording_) {
        const auto step = recording_->on_key(event);
        held_.user_key(event, step.action.swallow);
        if (step.done) end_recording(event.time);
        return step.action;
    }
    const bool was_down = machine_.chord_down();
    const auto verdict = machine_.on_key_event(event, held_modifiers());
    held_.user_key(event, verdict.swallow);
    send(verdict, was_down);
    return {verdict.swallow, verdict.inject_mask};
}

void HookSession::own_key(std::uint16_t virtual_key, bool down, Tick now) {
    held_.own_key(virtual_key, down, keys_.held_modifiers(), now);
}

void HookSession::tick(Tick now) {
    held_.check(now, keys_.held_modifiers());
    if (recording_) {
        if (recording_->timer(now)) end_recording(now);
        return;
    }
    const bool was_down = machine_.chord_down();
    send(machine_.tick(now, held_modifiers()), was_down);
}

void HookSession::resync(Tick now) {
    held_.forget(now);
    tick(now);
}

void HookSession::dictation_ended() { machine_.dictation_ended(); }

void HookSession::start_recording(Sender<RecorderResult> reply, std::uint32_t time_limit_ms, Tick now) {
    if (recording_) {
        reply.send(RecorderResult::already_recording());
        return;
    }
    const bool was_down = machine_.chord_down();
    const auto hand_over = machine_.begin_recording();
    KeyVerdict verdict;
    if (hand_over.event) verdict.emit(*hand_over.event);
    send(verdict, was_down);
    auto state = RecorderState::start(now, std::min(time_limit_ms, kMaxRecordingMs), held_.read(keys_.held_keys()));
    for (const auto& key : hand_over.keys()) state.hand_over(key);
    recording_.emplace(std::move(state), std::move(reply));
    recording_->send(RecorderResult::live());
}

void HookSession::cancel_recording(Tick now) {
    if (recording_ && recording_->cancel(now)) end_recording(now);
}

void HookSession::end_recording(Tick now) {
    const auto& pre_held = recording_->state().pre_held;
    // An Alt or Win key held since before the recording and still down: its
    // release must not open the menu bar or the Start menu.
    const bool alt_or_win_held_through =
        pre_held[vk::kLMenu] || pre_held[vk::kRMenu] || pre_held[vk::kLWin] || pre_held[vk::kRWin];
    recording_.reset();
    send(machine_.end_recording(now, held_modifiers(), alt_or_win_held_through), false);
}

std::optional<Tick> HookSession::timer_deadline() const {
    auto deadline = machine_.deadline();
    if (recording_) {
        const Tick end = recording_->deadline();
        if (!deadline || tick_diff(end, *deadline) < 0) deadline = end;
    }
    return deadline;
}

bool watchdog_should_reinstall(Tick now, Tick last_hook, Tick last_input, Tick last_reinstall) {
    return tick_diff(now, last_hook) >= kHookSilenceMs && tick_diff(last_input, last_hook) >= kUnseenInputMs &&
           tick_diff(now, last_reinstall) >= kReinstallGapMs;
}

}  // namespace quelvorant::hotkey
