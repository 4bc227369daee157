#include "platform/hotkey/hook_session.h"

#include <algorithm>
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

// The bits a key of the program's changes: the generic code may land on either side.
std::uint8_t own_key_bits(std::uint16_t virtual_key) {
    switch (virtual_key) {
        case vk::kControl: return mod::kCtrl;
        case vk::kShift: return mod::kShift;
        case vk::kMenu: return mod::kAlt;
        default: return modifier_bit(virtual_key);
    }
}

}  // namespace

void HeldModifiers::user_key(const KeyEvent& event) {
    const auto bit = modifier_bit(event.virtual_key);
    if (bit == 0) return;
    user_ = event.down ? (user_ | bit) : (user_ & ~bit);
    own_ &= static_cast<std::uint8_t>(~bit);
}

void HeldModifiers::own_key(std::uint16_t virtual_key, std::uint8_t system_mask) {
    const auto bits = own_key_bits(virtual_key);
    // Before the first of them the system's state is still the user's own.
    const auto fresh = static_cast<std::uint8_t>(bits & ~own_);
    user_ = static_cast<std::uint8_t>((user_ & ~fresh) | (read(system_mask) & fresh));
    own_ |= bits;
}

std::uint8_t HeldModifiers::read(std::uint8_t system_mask) const {
    return static_cast<std::uint8_t>((system_mask & ~own_) | (user_ & own_));
}

KeySet HeldModifiers::read(KeySet system_keys) const {
    for (const auto& key : kModifierKeys) {
        if (own_ & key.bit) system_keys.set(key.virtual_key, (user_ & key.bit) != 0);
    }
    return system_keys;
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
        held_.user_key(event);
        if (step.done) end_recording(event.time);
        return step.action;
    }
    const bool was_down = machine_.chord_down();
    const auto verdict = machine_.on_key_event(event, held_modifiers());
    held_.user_key(event);
    send(verdict, was_down);
    return {verdict.swallow, verdict.inject_mask};
}

void HookSession::own_key(std::uint16_t virtual_key) { held_.own_key(virtual_key, keys_.held_modifiers()); }

void HookSession::tick(Tick now) {
    if (recording_) {
        if (recording_->timer(now)) end_recording(now);
        return;
    }
    const bool was_down = machine_.chord_down();
    send(machine_.tick(now, held_modifiers()), was_down);
}

void HookSession::resync(Tick now) {
    held_.forget_own_keys();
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
