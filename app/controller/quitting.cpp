// The end of the program on the controller and the main thread: Quit lets a take
// recording or being transcribed finish into the held texts (for a bounded time),
// then the held texts go on the clipboard once, by the controller or, when it does
// not answer, by the main thread after it has stopped further pastes.

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "app/controller/controller.h"
#include "core/log.h"
#include "core/thread.h"

namespace quelvorant::app {
namespace {

constexpr std::string_view kQuitThreadName = "quelvorant-quit";

// Who puts the held texts on the clipboard: the first to ask, never both.
bool claim_exit_copy(AppState& shared, ExitCopy by) {
    std::lock_guard lock(shared.status_lock);
    if (shared.exit_copy != ExitCopy::NotYet && shared.exit_copy != by) return false;
    shared.exit_copy = by;
    return true;
}

}  // namespace

bool DictationController::exit_fallback_began() const {
    std::lock_guard lock(shared().status_lock);
    return shared().exit_copy == ExitCopy::Fallback;
}

void DictationController::finish_before_quit(message::FinishBeforeQuit request) {
    if (quitting || finishing_for_quit) {
        request.reply.send({});
        return;
    }
    finishing_for_quit = true;
    stop_mic_test();
    if (dictation_recording()) {
        end_from_outside();
        finish_recording();
    }
    if (in_flight.empty()) {
        request.reply.send({});
        return;
    }
    float seconds = 0.0f;
    for (const auto id : in_flight) seconds += take_seconds[id];
    const auto allowed = std::clamp(std::chrono::ceil<std::chrono::seconds>(std::chrono::duration<float>(seconds)),
                                    kFinishAtQuitAtLeast, kFinishAtQuitAtMost);
    quit_deadline = now() + allowed;
    finished_reply = std::move(request.reply);
    log::info(kControllerLogTarget, "quitting once {} dictation(s) of {:.1f}s are transcribed, in {} s at most",
              in_flight.size(), seconds, allowed.count());
    notice_deadline.reset();
    set_pill_state(shared(), resting_pill());
}

void DictationController::answer_finish_when_done(Instant at) {
    if (!finished_reply) return;
    if (!in_flight.empty()) {
        if (quit_deadline && at < *quit_deadline) return;
        drop_unfinished("not transcribed in the time allowed at quit");
        publish_phase();
    }
    quit_deadline.reset();
    finished_reply.send({});
}

void DictationController::drop_unfinished(std::string_view why) {
    for (const auto id : in_flight)
        log::warn(kControllerLogTarget, "dictation {} dropped at exit, {}: {:.1f}s recorded", id, why, take_seconds[id]);
    in_flight.clear();
    take_seconds.clear();
}

void DictationController::quit(message::Quit request) {
    quitting = true;
    quit_deadline.reset();
    if (finished_reply) finished_reply.send({});
    // Quit again, or an end of the program that did not wait: what is unfinished is gone.
    if (auto taken = std::exchange(capture, std::nullopt)) {
        if (!taken->is_test) {
            log::warn(kControllerLogTarget, "dictation dropped at exit while recording: {:.1f}s recorded",
                      std::chrono::duration<float>(now() - taken->started_at).count());
        }
        services_.microphone->discard(std::move(taken->microphone));
    }
    drop_unfinished("still being transcribed");
    {
        // The windows may be gone: the record is brought up to date without an event.
        std::lock_guard lock(shared().status_lock);
        shared().held_texts = held_texts();
    }
    if (claim_exit_copy(shared(), ExitCopy::Controller)) {
        copy_held_at_exit(shared(), *services_.paste);
    } else {
        log::info(kControllerLogTarget, "the held dictations were already put on the clipboard at exit");
    }
    request.reply.send({});
}

void hand_over_at_exit(AppState& shared, Paste& paste, std::chrono::milliseconds wait, std::chrono::milliseconds grace) {
    auto [reply, answer] = oneshot<std::monostate>();
    if (shared.inbox_tx.send(message::Quit{std::move(reply)})) {
        if (std::holds_alternative<std::monostate>(answer.wait_for(wait))) return;
        log::warn(kControllerLogTarget, "the dictation controller did not hand the held dictations over at exit");
    }
    if (!claim_exit_copy(shared, ExitCopy::Fallback)) {
        // The controller is putting them there now.
        static_cast<void>(answer.wait_for(grace));
        return;
    }
    {
        // No paste starts from now on, and one waiting gives way; one past its last
        // wait ends, and what it pasted leaves the held texts.
        std::unique_lock lock(shared.status_lock);
        if (!shared.paste_ended.wait_for(lock, grace, [&] { return !shared.paste_under_way; }))
            log::warn(kControllerLogTarget, "a paste is still under way at exit; its text is copied too");
    }
    copy_held_at_exit(shared, paste);
}

QuitRequests::QuitRequests(std::function<void()> end_program, std::chrono::milliseconds wait)
    : wait_(wait) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    end_once_ = [ended, end = std::move(end_program)] {
        if (!ended->exchange(true)) end();
    };
}

QuitRequests::~QuitRequests() {
    if (waiting_.joinable()) waiting_.join();
}

void QuitRequests::quit(AppState& shared) {
    if (std::exchange(asked_, true)) {
        log::info(kControllerLogTarget, "quit again: ending now");
        end_once_();
        return;
    }
    auto [reply, answer] = oneshot<std::monostate>();
    if (!shared.inbox_tx.send(message::FinishBeforeQuit{std::move(reply)})) {
        end_once_();
        return;
    }
    try {
        waiting_ = spawn_named(std::string(kQuitThreadName),
                               [answer = std::make_shared<ReplyReceiver<std::monostate>>(std::move(answer)),
                                end = end_once_, wait = wait_] {
                                   static_cast<void>(answer->wait_for(wait));
                                   end();
                               });
    } catch (const std::system_error& error) {
        log::error(kControllerLogTarget, "could not wait for the dictation to finish: {}", error.what());
        end_once_();
    }
}

}  // namespace quelvorant::app
