/*
 * Runs one shortcut recording at a time for the process and turns its result into a command reply.
 * A request puts a reply sender and its id in a shared slot, asks the controller to start the
 * hook, then waits on its channel for updates. A chord or cancellation from the page takes the
 * slot and sends its outcome down that same channel, so the waiting loop sees one stream whatever
 * the source. Whoever empties the slot first owns the ending, and the mutex keeps slot changes and
 * the matching start and stop messages in the same order.
 */
#include "app/commands/shortcut_commands.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "app/commands/services.h"
#include "core/log.h"
#include "platform/hotkey/shortcut.h"

namespace quelvorant::commands {
namespace {

using Clock = std::chrono::steady_clock;
using hotkey::RecordingUpdate;
using platform::PlatformError;

// The sender leads to the channel on which the request waits; the id lets a request recognise its
// own entry after a newer one may have taken the slot.
struct PendingRecording {
    Sender<RecordingUpdate> reply;
    std::uint64_t id = 0;
};

// The one pending recording of the process. Held only for a take or a put and
// the sends to the controller that go with it.
std::mutex pending_lock;
std::optional<PendingRecording> pending_recorder;
// Issued ids start at 1, so the default id of 0 does not match an early request.
std::atomic<std::uint64_t> next_recording_id{1};

void send_to_controller(const app::AppState& state, app::ControllerMessage message) {
    // A controller that has ended drops it; the request then times out.
    (void)state.inbox_tx.send(std::move(message));
}

// Takes the pending recording out (when `id` is given, only if it is that
// request's), telling the controller to stop the hook's recording.
std::optional<PendingRecording> take_pending_recorder(const app::AppState& state, std::optional<std::uint64_t> id) {
    // The id check is what keeps an old request's cleanup away from a newer one. If request 1 was
    // replaced by request 2, a take for id 1 finds id 2, returns nothing and sends no stop, so
    // recording 2 goes on.
    std::lock_guard lock(pending_lock);
    if (!pending_recorder || (id && pending_recorder->id != *id)) return std::nullopt;
    send_to_controller(state, app::message::StopShortcutRecording{});
    std::optional<PendingRecording> taken = std::move(pending_recorder);
    // Moving from an optional leaves it engaged, so without the reset the slot would still count
    // as pending.
    pending_recorder.reset();
    return taken;
}

// Installs a new request and returns the one it displaced, which the caller must answer. Stop for
// the old recording goes out before start for the new one; the other order would stop the new
// recording.
std::optional<PendingRecording> replace_pending_recorder(const app::AppState& state, Sender<RecordingUpdate> reply,
                                                         std::uint64_t id) {
    std::lock_guard lock(pending_lock);
    std::optional<PendingRecording> previous = std::move(pending_recorder);
    pending_recorder.reset();
    if (previous) send_to_controller(state, app::message::StopShortcutRecording{});
    // The message gets a copy of the sender, because the original is moved into the slot just
    // below.
    send_to_controller(state, app::message::StartShortcutRecording{reply, static_cast<std::uint64_t>(
                                                                              kRecordingWindow.count())});
    // The start message is already out here, but the lock is still held, so an outcome that
    // arrives at once waits until the slot is filled instead of finding it empty.
    pending_recorder = PendingRecording{std::move(reply), id};
    return previous;
}

// Asks again for a recording that was refused, with only the time left. It does nothing if the
// slot was emptied or passed to another request meanwhile, so an ended request can't restart the
// hook.
void resend_start_recording(const app::AppState& state, std::uint64_t id, Clock::duration remaining) {
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
    // The count is cut to whole milliseconds, so 0.4 ms left would become 0; it is raised to 1. A
    // negative count falls back to the full window rather than wrapping to a huge unsigned number.
    const std::uint64_t timeout_ms =
        whole < 0 || static_cast<std::uint64_t>(whole) > std::numeric_limits<std::uint64_t>::max() / 2
            ? static_cast<std::uint64_t>(kRecordingWindow.count())
            : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(whole));
    std::lock_guard lock(pending_lock);
    if (!pending_recorder || pending_recorder->id != id) return;
    send_to_controller(state, app::message::StartShortcutRecording{pending_recorder->reply, timeout_ms});
}

// Held by each running request: however its body ends, the slot is cleared if
// it still holds the request, and the controller delivers what it held back.
class RecordingGuard {
public:
    RecordingGuard(const app::AppState& state, std::uint64_t id) : inbox_(state.inbox_tx), state_(state), id_(id) {}
    // A copy would run the cleanup a second time.
    RecordingGuard(const RecordingGuard&) = delete;
    RecordingGuard& operator=(const RecordingGuard&) = delete;
    ~RecordingGuard() { release(); }

    // Works once; the destructor's later call then does nothing. The take comes first so that any
    // stop message is queued ahead of the delivery of held input.
    void release() {
        if (released_) return;
        released_ = true;
        (void)take_pending_recorder(state_, id_);
        (void)inbox_.send(app::message::DeliverHeld{});
    }

private:
    Sender<app::ControllerMessage> inbox_;
    // Kept by reference, so the state must outlive the guard.
    const app::AppState& state_;
    std::uint64_t id_;
    bool released_ = false;
};

// Packs an outcome for the channel; outcome_of unpacks it at the waiting end.
RecordingUpdate final_update(const RecordingOutcome& outcome) {
    if (outcome) return RecordingUpdate{.kind = RecordingUpdate::Kind::Chord, .text = *outcome};
    return RecordingUpdate{.kind = RecordingUpdate::Kind::Error, .error = outcome.error()};
}

RecordingOutcome outcome_of(const RecordingUpdate& update) {
    if (update.kind == RecordingUpdate::Kind::Chord) return update.text;
    // An error update may carry no error value, so a general failure stands in for it.
    return std::unexpected(update.error.value_or(PlatformError::failed("the recorder gave no reason")));
}

// Cancelling and timing out are normal endings: they give a successful reply saying the old
// shortcut was kept. Other errors become a failed command with a readable message.
CommandResult reply_for(const RecordingOutcome& outcome) {
    if (outcome) return encode_record_shortcut_reply({RecordShortcutResult::Recorded{*outcome}});
    switch (outcome.error().kind()) {
        case PlatformError::Kind::RecordingCancelled:
            return encode_record_shortcut_reply({RecordShortcutResult::Kept{KeptReason::Cancelled}});
        case PlatformError::Kind::RecordingTimedOut:
            return encode_record_shortcut_reply({RecordShortcutResult::Kept{KeptReason::Timeout}});
        case PlatformError::Kind::NotSupported:
            return std::unexpected(std::string("Recording a shortcut needs Windows. Type one instead, like Ctrl+Space."));
        default: return std::unexpected(shortcut_error_message(outcome.error()));
    }
}

}  // namespace

RecordingClock system_recording_clock() {
    return RecordingClock{
        [] { return Clock::now(); },
        [](Receiver<RecordingUpdate>& updates, Clock::time_point deadline) {
            // The loop works with absolute deadlines, while the channel takes a duration, so the
            // remaining time is worked out at each wait.
            return updates.recv_timeout(deadline - Clock::now());
        },
    };
}

// The answer holds only for the moment of the call, as another thread may change the slot right
// after the lock is released.
bool shortcut_recording_pending() {
    std::lock_guard lock(pending_lock);
    return pending_recorder.has_value();
}

std::string describe_recording_outcome(std::string_view source, const RecordingOutcome& outcome) {
    if (outcome) return fmt::format("shortcut recorded by {}: {}", source, *outcome);
    switch (outcome.error().kind()) {
        case PlatformError::Kind::RecordingCancelled: return fmt::format("shortcut recording cancelled by {}", source);
        case PlatformError::Kind::RecordingTimedOut:
            return "shortcut recording timed out: no chord from the hook or the window";
        default:
            return fmt::format("shortcut recording by {} ended without a shortcut: {}", source,
                               outcome.error().display());
    }
}

// Taking the slot before sending means that, of two competing outcomes, only the first is
// delivered. The second finds it empty and gets false, which callers use to skip their log line.
bool deliver_recording_outcome(app::AppState& state, const RecordingOutcome& outcome) {
    auto taken = take_pending_recorder(state, std::nullopt);
    if (!taken) return false;
    // The request may have ended meanwhile.
    (void)taken->reply.send(final_update(outcome));
    return true;
}

void cancel_pending_recording(app::AppState& state, std::string_view reason) {
    if (deliver_recording_outcome(state, std::unexpected(PlatformError::recording_cancelled())))
        log::info(kCommandsTarget, "shortcut recording cancelled: {}", reason);
}

CommandResult cancel_record_shortcut(app::AppState& state) {
    cancel_pending_recording(state, "from the window (Cancel, leaving the window, or the screen closed)");
    return std::string("null");
}

// The page's result is delivered to the waiting request, and this command itself answers null even
// when nothing was pending.
CommandResult finish_record_shortcut_from_page(app::AppState& state, const PageOutcome& page) {
    RecordingOutcome outcome = std::visit(
        [](const auto& kind) -> RecordingOutcome {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, PageOutcome::Chord>) {
                // A chord that can't be normalized becomes an error outcome and ends the recording
                // like one.
                return hotkey::normalize_shortcut(kind.chord);
            } else if constexpr (std::is_same_v<Kind, PageOutcome::Cancelled>) {
                return std::unexpected(PlatformError::recording_cancelled());
            } else {
                return std::unexpected(PlatformError::invalid_shortcut(
                    fmt::format("that key (virtual key 0x{:02X}) can't be part of a shortcut", kind.key)));
            }
        },
        page.kind);
    const std::string log_text = describe_recording_outcome("the window", outcome);
    if (deliver_recording_outcome(state, outcome)) log::info(kCommandsTarget, "{}", log_text);
    return std::string("null");
}

CommandResult run_shortcut_recording(app::AppState& state, const RecordingClock& clock) {
    auto [reply, updates] = channel<RecordingUpdate>();
    const std::uint64_t id = next_recording_id.fetch_add(1);
    // Created before the slot is filled, so every exit from here on, exceptions included, clears
    // it.
    RecordingGuard guard(state, id);

    if (auto previous = replace_pending_recorder(state, std::move(reply), id)) {
        // The displaced request's loop ends as cancelled; its own cleanup uses the old id and
        // leaves this entry alone.
        log::info(kCommandsTarget, "shortcut recording: a new one replaced one nobody was waiting for");
        (void)previous->reply.send(final_update(std::unexpected(PlatformError::recording_cancelled())));
    }

    const auto window_end = clock.now() + kRecordingWindow;
    // The grace period lets the hook's own timeout answer arrive before this side gives up.
    const auto final_deadline = window_end + kRecordingGrace;
    bool retry_due = false;
    Clock::time_point retry_at{};
    std::optional<RecordingOutcome> outcome;
    while (!outcome) {
        // A due retry shortens the wait, but never past the final deadline.
        const auto deadline = retry_due ? std::min(retry_at, final_deadline) : final_deadline;
        auto got = clock.wait(updates, deadline);
        if (auto* update = std::get_if<RecordingUpdate>(&got)) {
            switch (update->kind) {
                case RecordingUpdate::Kind::Live:
                    (void)state.app->emit(app::kMainWindow, "shortcut-recording-live", "null");
                    continue;
                case RecordingUpdate::Kind::Progress:
                    (void)state.app->emit(app::kMainWindow, "shortcut-recording",
                                          encode_chord_payload(ChordPayload{update->text}));
                    continue;
                case RecordingUpdate::Kind::Error:
                    // The hook is still busy with another recording, so this refusal isn't final:
                    // the loop keeps listening and schedules another start.
                    if (update->error && update->error->kind() == PlatformError::Kind::AlreadyRecording) {
                        retry_due = true;
                        retry_at = clock.now() + kRecordingRetry;
                        continue;
                    }
                    // Other errors end the recording just as a chord does.
                    [[fallthrough]];
                case RecordingUpdate::Kind::Chord: outcome = outcome_of(*update); continue;
            }
            continue;
        }
        if (std::get<RecvError>(got) == RecvError::Closed) {
            outcome = std::unexpected(PlatformError::recording_cancelled());
            continue;
        }
        const auto now = clock.now();
        if (retry_due && now < final_deadline) {
            if (now < window_end) {
                // The retry gets the rest of the original window. With a 10 s window, a retry 3 s
                // in would ask for 7000 ms, so refusals don't extend the total time.
                resend_start_recording(state, id, window_end - now);
                retry_due = false;
            } else {
                // The window ran out while the hook was still refusing, so there is no time left
                // to ask for.
                outcome = std::unexpected(PlatformError::recording_timed_out());
            }
            continue;
        }
        log::warn(kCommandsTarget, "shortcut recording: the recorder never answered");
        outcome = std::unexpected(PlatformError::recording_timed_out());
    }

    // True when the slot still held this request, as after an answer from the hook or a timeout.
    // If the page or a cancel took it, that side has logged the ending, and logging here would
    // repeat it under the wrong source.
    const bool owned = take_pending_recorder(state, id).has_value();
    // Chords from the hook are normalized only here; a failure turns the outcome into an error
    // before it is logged and answered.
    if (*outcome) outcome = hotkey::normalize_shortcut(**outcome);
    if (owned) log::info(kCommandsTarget, "{}", describe_recording_outcome("the hook", *outcome));
    guard.release();
    return reply_for(*outcome);
}

}  // namespace quelvorant::commands
