// One dictation's steps on the controller: the start with its readiness check
// and target window, the confirmation, the end that sends the take to the
// engine, and the discard. The answer is handled in delivery.cpp.

#include <algorithm>
#include <utility>

#include "app/controller/controller.h"
#include "app/controller/microphone_errors.h"
#include "core/json.h"
#include "core/log.h"
#include "engine/catalogue.h"

namespace quelvorant::app {
namespace {

// Takes a dictation from the press until its samples are queued for the engine or thrown away.
// start_dictation checks readiness, opens the microphone into capture and either confirms at once
// or sets tap_deadline; confirm_dictation checks again, and finish_recording or discard_dictation
// empties capture. A refused modifier-only press waits in pending_refusal instead, never together
// with a recording dictation. Steps that change capture do so before they publish the phase or
// deliver held-back text, so that both see the new state.
constexpr std::string_view kEngineNotRunning = "The speech engine isn't running";
// Only chooses the wording in the log: a confirmed dictation dropped at 1200 ms or later counts as
// cancelled, an earlier one as a tap.
constexpr auto kCancelledAfter = std::chrono::milliseconds{1200};
constexpr std::size_t kSampleRate = 16000;

PillState error_notice(std::string_view message) { return PillState{PillState::Error{std::string(message)}}; }

}  // namespace

// A modifier-only press may still become another shortcut, so it records at once but stays silent
// until tap_deadline. Otherwise the dictation is confirmed within this call. Does nothing while a
// dictation is already recording.
void DictationController::start_dictation(bool modifier_only, bool started_by_toggle) {
    if (dictation_recording()) return;
    if (update_installing) {
        log::info(kControllerLogTarget, "dictation refused: an update is being installed");
        if (!modifier_only) post_to_hook(kDictationOverMessage);
        return;
    }
    if (finishing_for_quit || quitting) {
        log::info(kControllerLogTarget, "dictation refused: Quelvorant is quitting");
        if (!modifier_only) post_to_hook(kDictationOverMessage);
        return;
    }
    // A microphone test occupies the same capture, so it has to end before the dictation can take
    // its place.
    stop_mic_test();

    if (auto refusal = check_ready()) {
        if (modifier_only) {
            // Shown only if the press turns out to be a dictation rather than part of
            // another shortcut.
            pending_refusal = std::move(refusal);
            tap_deadline = now() + kModifierOnlyConfirmDelay;
        } else {
            // A toggle can arrive while an earlier press still waits with its refusal; clearing
            // both keeps that one from being shown a second time.
            pending_refusal.reset();
            tap_deadline.reset();
            refuse_dictation(*refusal);
            post_to_hook(kDictationOverMessage);
        }
        return;
    }
    // The check has passed now, so a refusal left from an earlier press no longer holds.
    pending_refusal.reset();

    const Settings settings = settings_snapshot(shared());
    // The callback keeps its own copy of the app pointer and does not touch the controller, so it
    // needs none of the controller's state when a level arrives.
    auto started = services_.microphone->start(settings.microphone, [shell = shared().app](float level) {
        if (shell) shell->emit(kPillWindow, "pill-level", json::format_f32(level));
    });
    if (!started) {
        const PlatformError& error = started.error();
        log::warn(kControllerLogTarget, "the microphone did not start: {}", error.display());
        if (!modifier_only) post_to_hook(kDictationOverMessage);
        // A block that is_blocked() did not report can still show up as a failed start; it then
        // gets the same notice and page as one found beforehand.
        if (is_privacy_denial(error)) {
            refuse_dictation(Refusal{Refusal::Kind::MicrophoneBlocked, {}});
        } else {
            play_settings_cue(shared(), Cue::Error);
            show_notice(error_notice(microphone_error_text(error)));
        }
        publish_phase();
        return;
    }

    // Has to be set before confirm_dictation, which returns without effect when nothing is
    // recording.
    capture = ActiveCapture{std::move(*started), now(), false, false, started_by_toggle};
    choose_target();
    // Asked after choose_target, which may have moved the focus, so the log names the app in front
    // now.
    if (const auto app = services_.foreground->foreground_app()) {
        log::info(kControllerLogTarget, "dictation started (into {})", app->process);
    } else {
        log::info(kControllerLogTarget, "dictation started");
    }
    if (modifier_only) {
        tap_deadline = now() + kModifierOnlyConfirmDelay;
    } else {
        confirm_dictation();
    }
    // The phase is published for an unconfirmed recording too.
    publish_phase();
}

// Sets target to the window in front, or to the app behind it when that window is our pill or
// invisible. A target of 0 does not stop the dictation.
void DictationController::choose_target() {
    Foreground& windows = *services_.foreground;
    const WindowHandle foreground = windows.foreground_window();
    target = foreground;
    if (foreground == 0 || !windows.belongs_to_this_process(foreground)) return;
    const WindowHandle pill = shared().app ? shared().app->pill_window() : 0;
    // Our visible main window is a valid target. A pill handle of 0 means there is no pill to
    // compare with.
    if (windows.is_visible(foreground) && (pill == 0 || foreground != pill)) return;

    // Our own invisible window or the pill has the focus: the user means the app behind it.
    target = windows.find_app_window_behind();
    if (target == 0) {
        log::info(kControllerLogTarget, "no app window behind Quelvorant's to dictate into");
    } else if (windows.focus_window(target)) {
        log::info(kControllerLogTarget, "gave the focus to the app behind Quelvorant's window");
    } else {
        // The target stays set although the focus did not move.
        log::warn(kControllerLogTarget, "could not give the focus to the app behind Quelvorant's window");
    }
}

// Called at once for a key shortcut or a toggle, and for a modifier-only press when its deadline
// is due. A repeated call has no effect on a confirmed dictation.
void DictationController::confirm_dictation() {
    tap_deadline.reset();
    if (auto refusal = std::exchange(pending_refusal, std::nullopt)) {
        refuse_dictation(*refusal);
        post_to_hook(kDictationOverMessage);
        // The chord's release will say nothing now: a text held back for this press goes out here.
        deliver_text();
        return;
    }
    if (!dictation_recording() || capture->confirmed) return;
    // The model or the microphone may have become unavailable since the press, so the check is
    // repeated before anything is heard.
    if (auto refusal = check_ready()) {
        // Emptied first, so publish_phase and deliver_text no longer find a recording.
        auto taken = std::exchange(capture, std::nullopt);
        services_.microphone->discard(std::move(taken->microphone));
        refuse_dictation(*refusal);
        post_to_hook(kDictationOverMessage);
        publish_phase();
        deliver_text();
        return;
    }
    capture->confirmed = true;
    play_settings_cue(shared(), Cue::Start);
    // The result is not looked at; if the engine is gone, send_take reports it when the take is
    // ready.
    shared().engine_tx.send(engine_request::Prewarm{});
    set_pill_state(shared(), recording_pill());
    notice_deadline.reset();
}

// Before the confirmation only the flag is kept, and confirm_dictation then draws the pill with
// it.
void DictationController::went_hands_free() {
    if (!dictation_recording() || capture->hands_free) return;
    capture->hands_free = true;
    if (capture->confirmed) set_pill_state(shared(), recording_pill());
}

// Returns the first reason found. The model comes before the microphone, so with both missing only
// the model is reported.
std::optional<Refusal> DictationController::check_ready() const {
    std::optional<Refusal> refusal;
    {
        // Held just for reading the engine state; the message is copied out, and the microphone is
        // asked after the lock is released.
        std::lock_guard lock(shared().status_lock);
        const ModelState& state = shared().status.engine_state;
        if (std::holds_alternative<ModelStatus::NotInstalled>(state)) {
            refusal = Refusal{Refusal::Kind::NoModel, {}};
        } else if (const auto* failed = std::get_if<ModelStatus::Failed>(&state)) {
            refusal = Refusal{Refusal::Kind::ModelFailed, failed->message};
        } else if (const auto* unsupported = std::get_if<ModelStatus::Unsupported>(&state)) {
            refusal = Refusal{Refusal::Kind::ProcessorUnsupported, unsupported->message};
        }
    }
    // A model still loading is no reason: the take waits behind the load in the engine's queue.
    if (!refusal && services_.microphone->is_blocked()) refusal = Refusal{Refusal::Kind::MicrophoneBlocked, {}};
    return refusal;
}

// Tells the user and leaves the recording state alone. Clearing capture or pending_refusal and
// posting to the listener is up to the caller.
void DictationController::refuse_dictation(const Refusal& refusal) {
    std::string_view notice;
    std::string_view page;  // empty: the main window stays as it is
    switch (refusal.kind) {
        case Refusal::Kind::NoModel:
            log::warn(kControllerLogTarget, "dictation refused: no speech model is installed");
            notice = "Download a speech model first";
            page = "model";
            break;
        case Refusal::Kind::ModelFailed:
            log::warn(kControllerLogTarget, "dictation refused: the model failed to load ({})", refusal.message);
            // Every refused attempt asks for another load, so a later press can succeed without a
            // restart.
            shared().engine_tx.send(engine_request::LoadSelected{});
            notice = "The speech model couldn't load";
            break;
        case Refusal::Kind::ProcessorUnsupported:
            log::warn(kControllerLogTarget, "dictation refused: {}", refusal.message);
            notice = "This PC's processor can't run the speech engine";
            page = "home";
            break;
        case Refusal::Kind::MicrophoneBlocked:
            log::warn(kControllerLogTarget, "dictation refused: Windows privacy settings block the microphone");
            notice = "Windows is blocking the microphone";
            page = "general";
            break;
    }
    play_settings_cue(shared(), Cue::Error);
    show_notice(error_notice(notice));
    if (!page.empty()) {
        if (shared().app) shared().app->show_main_window();
        emit_main("navigate", json::quote(page));
    }
    // The status carries the privacy block, which the page shows.
    if (refusal.kind == Refusal::Kind::MicrophoneBlocked) emit_status(shared());
}

// Ends the dictation with its take, or brings out a waiting refusal. It posts nothing to the
// listener itself.
void DictationController::finish_recording() {
    if (auto refusal = std::exchange(pending_refusal, std::nullopt)) {
        tap_deadline.reset();
        refuse_dictation(*refusal);
        return;
    }
    if (!dictation_recording()) return;
    auto taken = std::exchange(capture, std::nullopt);
    tap_deadline.reset();
    // Only the microphone handle is moved away; the flags and the start time in taken are still
    // read below.
    auto take = services_.microphone->stop(std::move(taken->microphone));
    // An unconfirmed take had no start cue, so it gets no stop cue, but it is sent all the same.
    if (taken->confirmed) play_settings_cue(shared(), Cue::Stop);

    if (!take) {
        log::warn(kControllerLogTarget, "the recording failed: {}", take.error().display());
        play_settings_cue(shared(), Cue::Error);
        show_notice(error_notice(microphone_error_text(take.error())));
    } else if (take->size() < kShortestTake) {
        // Whole milliseconds, rounded down: 4799 samples give 299.
        log::info(kControllerLogTarget, "recording too short ({} ms); discarded", take->size() * 1000 / kSampleRate);
        notice_deadline.reset();
        set_pill_state(shared(), resting_pill());
    } else {
        send_take(std::move(*take), taken->started_at);
    }
    publish_phase();
    deliver_text();
}

void DictationController::send_take(std::vector<float> samples, Instant started_at) {
    const Settings settings = settings_snapshot(shared());
    std::vector<std::string> vocabulary = load_cleanup_context(settings).vocabulary;

    std::optional<std::string> language;
    if (settings.language != "auto") {
        const engine::CatalogueEntry* entry = engine::find_model(settings.model);
        // A model outside the catalogue gets the language as set; a listed one only if it supports
        // it. Without a value the engine decides.
        if (!entry || engine::model_lists_language(*entry, settings.language)) {
            language = settings.language;
        } else {
            log::warn(kControllerLogTarget, "{} does not list language {}; letting it decide", settings.model,
                      settings.language);
        }
    }

    // Taken before the send, so a failed send uses up its number too.
    const std::uint64_t id = next_id++;
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started_at).count();
    // Worked out before the samples are moved into the request; 40000 samples give 2.5 s.
    const float seconds = static_cast<float>(samples.size()) / static_cast<float>(kSampleRate);
    log::info(kControllerLogTarget, "dictation {}: {:.1f}s recorded ({} ms held)", id, seconds, held);
    if (shared().engine_tx.send(
            engine_request::Transcribe{std::move(samples), std::move(vocabulary), std::move(language), id})) {
        // Added only after a successful send, in the order in which the engine receives the takes.
        in_flight.push_back(id);
        take_seconds[id] = seconds;
        set_pill_state(shared(), PillState{PillState::Processing{}});
        notice_deadline.reset();
    } else {
        play_settings_cue(shared(), Cue::Error);
        show_notice(error_notice(kEngineNotRunning));
    }
}

// Ends a dictation or a microphone test without using its samples. A waiting refusal is dropped
// without a notice, and with no capture nothing else happens.
void DictationController::discard_dictation() {
    pending_refusal.reset();
    auto taken = std::exchange(capture, std::nullopt);
    tap_deadline.reset();
    if (!taken) return;
    services_.microphone->discard(std::move(taken->microphone));
    if (taken->is_test) {
        // The page leaves its testing state only on "mic-test-stopped", whatever ended the test.
        emit_main("mic-level", json::format_f32(0.0f));
        emit_main("mic-test-stopped", "null");
    } else {
        // An unconfirmed press counts as a tap however long it lasted.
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

}  // namespace quelvorant::app
