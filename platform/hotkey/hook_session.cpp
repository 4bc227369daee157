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

HookSession::HookSession(Shortcut shortcut, bool toggle, Sender<HotkeyEvent> events, KeyInput& keys)
    : machine_(shortcut, toggle), events_(std::move(events)), keys_(keys) {}

void HookSession::send(const KeyVerdict& verdict) {
    for (const auto event : verdict.events()) events_.send(event);
}

KeyAction HookSession::on_key(const KeyEvent& event) {
    if (recording_) {
        const auto step = recording_->on_key(event);
        if (step.done) end_recording(event.time);
        return step.action;
    }
    const auto verdict = machine_.on_key_event(event, keys_.held_modifiers());
    send(verdict);
    return {verdict.swallow, verdict.inject_mask};
}

void HookSession::tick(Tick now) {
    if (recording_) {
        if (recording_->timer(now)) end_recording(now);
        return;
    }
    send(machine_.tick(now, keys_.held_modifiers()));
}

void HookSession::dictation_ended() { machine_.dictation_ended(); }

void HookSession::start_recording(Sender<RecorderResult> reply, std::uint32_t time_limit_ms, Tick now) {
    if (recording_) {
        reply.send(RecorderResult::already_recording());
        return;
    }
    const auto hand_over = machine_.begin_recording();
    if (hand_over.event) events_.send(*hand_over.event);
    auto state = RecorderState::start(now, std::min(time_limit_ms, kMaxRecordingMs), keys_.held_keys());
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
    send(machine_.end_recording(now, keys_.held_modifiers(), alt_or_win_held_through));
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
