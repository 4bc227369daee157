// One dictation's steps on the controller: start, confirmation, end, discard,
// the engine's answer and the delivery of the text.
//
// The start (readiness check, refusals, microphone, target window), the end
// (sending the take to the engine) and the clean-up of an answer are still to
// be written; their functions below keep the record consistent meanwhile.

#include <algorithm>
#include <utility>

#include "app/controller/controller.h"
#include "core/json.h"
#include "core/log.h"
#include "core/unicode.h"

namespace quelvorant::app {
namespace {

constexpr std::string_view kPillHasFocus = "the recording pill has the focus, so there is nowhere to type";
constexpr std::string_view kLeftOnClipboard = "the dictation is on the clipboard";
constexpr std::string_view kCopiedNotice = "Couldn't paste here — copied. Press Ctrl+V";
constexpr std::string_view kNotCopiedNotice = "Couldn't paste — open Quelvorant to copy it";
constexpr auto kSettleAfterFocus = std::chrono::milliseconds{100};
constexpr auto kCancelledAfter = std::chrono::milliseconds{1200};

// Up to the first line feed, without a carriage return before it.
std::string_view first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

PillState error_notice(std::string_view message) { return PillState{PillState::Error{std::string(message)}}; }
PillState info_notice(std::string_view message) { return PillState{PillState::Info{std::string(message)}}; }

}  // namespace

void DictationController::start_dictation(bool modifier_only, bool started_by_toggle) {
    if (dictation_recording()) return;
    if (update_installing) {
        log::info(kControllerLogTarget, "dictation refused: an update is being installed");
        if (!modifier_only) post_to_hook(kDictationOverMessage);
        return;
    }
    stop_mic_test();
    // Still to come here: the readiness check and refusals, the microphone start
    // (with `started_by_toggle` in the capture), the target window, and the
    // confirmation now or after `kModifierOnlyConfirmDelay`.
    static_cast<void>(started_by_toggle);
    publish_phase();
}

void DictationController::confirm_dictation() {
    tap_deadline.reset();
    // Still to come here: a pending refusal shown now, and the readiness checked again.
    if (!dictation_recording() || capture->confirmed) return;
    capture->confirmed = true;
    play_settings_cue(shared(), Cue::Start);
    shared().engine_tx.send(engine_request::Prewarm{});
    set_pill_state(shared(), recording_pill());
    notice_deadline.reset();
}

void DictationController::finish_recording() {
    if (!dictation_recording()) return;
    auto taken = std::exchange(capture, std::nullopt);
    tap_deadline.reset();
    auto take = services_.microphone->stop(std::move(taken->microphone));
    if (taken->confirmed) play_settings_cue(shared(), Cue::Stop);
    // Still to come here: a pending refusal shown at the release, a failed or too
    // short take reported, and the take sent to the engine under `next_id`.
    static_cast<void>(take);
    publish_phase();
    deliver_text();
}

void DictationController::discard_dictation() {
    pending_refusal.reset();
    auto taken = std::exchange(capture, std::nullopt);
    tap_deadline.reset();
    if (!taken) return;
    services_.microphone->discard(std::move(taken->microphone));
    if (taken->is_test) {
        emit_main("mic-level", json::format_f32(0.0f));
    } else {
        if (taken->confirmed && now() - taken->started_at >= kCancelledAfter) {
            log::info(kControllerLogTarget, "dictation cancelled");
        } else {
            log::info(kControllerLogTarget, "dictation discarded (a tap or another shortcut)");
        }
        notice_deadline.reset();
        set_pill_state(shared(), resting_pill());
    }
    publish_phase();
    deliver_text();
}

void DictationController::handle_transcribed(message::Transcribed transcribed) {
    std::erase(in_flight, transcribed.id);
    if (!transcribed.result) {
        play_settings_cue(shared(), Cue::Error);
        show_notice(error_notice(first_line(transcribed.result.error())));
    }
    // Still to come here: a text is cleaned up for the foreground application,
    // dictionary usage counted, and the result queued in `paste_queue` and delivered.
    publish_phase();
}

void DictationController::deliver_text() {
    if (dictation_recording()) return;
    while (!services_.listeners->recording_pending() && !paste_queue.empty()) {
        PendingPaste entry = std::move(paste_queue.front());
        paste_queue.pop_front();

        bool pasted = false;
        try {
            if (give_focus_back(target)) services_.clock->sleep_for(kSettleAfterFocus);
            const Instant attempt = now();
            const WindowHandle pill = shared().app ? shared().app->pill_window() : 0;
            const auto result =
                pill != 0 && services_.foreground->foreground_window() == pill
                    ? std::expected<void, PlatformError>(std::unexpected(PlatformError::failed(std::string(kPillHasFocus))))
                    : services_.paste->paste_text(entry.text, entry.press_enter);
            if (result) {
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now() - attempt).count();
                log::info(kControllerLogTarget, "pasted {} characters in {} ms{}", unicode::code_point_count(entry.text),
                          took, entry.press_enter ? " and pressed Enter" : "");
                play_settings_cue(shared(), Cue::Done);
                notice_deadline.reset();
                set_pill_state(shared(), resting_pill());
                pasted = true;
            } else {
                const PlatformError& error = result.error();
                log::warn(kControllerLogTarget, "paste failed: {}", error.display());
                play_settings_cue(shared(), Cue::Error);
                if (error.kind() == PlatformError::Kind::Failed &&
                    error.text().find(kLeftOnClipboard) != std::string::npos) {
                    show_notice(info_notice(kCopiedNotice));
                } else if (auto copied = services_.paste->copy_to_clipboard(entry.text)) {
                    show_notice(info_notice(kCopiedNotice));
                } else {
                    log::warn(kControllerLogTarget, "copy failed too: {}", copied.error().display());
                    show_notice(error_notice(kNotCopiedNotice));
                }
            }
        } catch (...) {
            // The text is the user's: keep it where the tray and the page can copy it
            // before the failure is reported.
            {
                std::lock_guard lock(shared().status_lock);
                shared().status.last_dictation = LastDictation{std::move(entry.text), services_.clock->unix_millis(), false};
            }
            emit_status(shared());
            throw;
        }

        const std::uint64_t at = services_.clock->unix_millis();
        {
            std::lock_guard lock(shared().status_lock);
            shared().status.last_dictation = LastDictation{entry.text, at, pasted};
        }
        emit_main("dictation", json::write(json::Object{{"text", entry.text, {}}, {"pasted", pasted, {}}},
                                           json::Style::Compact));
        emit_status(shared());
    }
}

bool DictationController::give_focus_back(WindowHandle to) {
    Foreground& windows = *services_.foreground;
    const WindowHandle foreground = windows.foreground_window();
    if (foreground == 0 || to == 0) return false;
    const WindowHandle pill = shared().app ? shared().app->pill_window() : 0;
    // The focus is taken back only from the pill or from a hidden window of ours.
    if (foreground == to || !windows.belongs_to_this_process(foreground) ||
        (windows.is_visible(foreground) && foreground != pill)) {
        return false;
    }
    if (windows.exists(to) && windows.set_foreground(to)) {
        log::info(kControllerLogTarget, "gave the focus back to the app being dictated into");
        return true;
    }
    log::warn(kControllerLogTarget, "could not give the focus back to the app being dictated into");
    return false;
}

}  // namespace quelvorant::app
