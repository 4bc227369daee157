/*
 * Drives dictation from two entry points: dispatch hands each inbox message to its handler, and
 * tick acts on the deadlines that have come due, while next_deadline tells the caller when the
 * next tick is needed. The handlers share one record, in which the running capture, the takes in
 * flight and the paste queue together decide the phase, what the pill shows and whether an
 * installer may start. The record needs no lock because one thread owns it; the status shared with
 * others is changed under its own lock. After a throw, recover_after_panic drops the take and
 * sends the held texts out or copies them.
 */
#include "app/controller/controller.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"

namespace quelvorant::app {
namespace {

// Joins the call operators of several lambdas into one visitor, so std::visit picks the lambda by
// message type. A message type that no lambda accepts does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// may_install keeps a view of one of these in install_wait_reason between calls, so they must be
// constants that outlive it.
constexpr std::string_view kWaitRecording = "a dictation is recording";
constexpr std::string_view kWaitTranscribing = "a dictation is being transcribed";
constexpr std::string_view kWaitPaste = "a finished dictation is waiting to be pasted";
constexpr std::string_view kWaitClipboard = "the clipboard a paste replaced is about to be restored";

// "LeftCtrl" becomes "Ctrl". A bare "Left" becomes empty, which the caller does not count as a
// modifier.
std::string_view without_side(std::string_view part) {
    for (std::string_view side : {"Left", "Right"})
        if (part.starts_with(side)) return part.substr(side.size());
    return part;
}

}  // namespace

WordListPaths resolve_word_list_paths() {
    return WordListPaths{resolve_dictionary_path(), resolve_corrections_path(), resolve_snippets_path()};
}

// Takes the shortcut apart at each plus sign: "LeftCtrl + Win" gives Ctrl and Win and is true,
// "Ctrl+Space" fails at Space. Empty parts are skipped, so an empty shortcut also gives true.
bool is_modifier_only_shortcut(std::string_view shortcut) {
    while (!shortcut.empty()) {
        const auto plus = shortcut.find('+');
        const std::string_view trimmed = unicode::trim(shortcut.substr(0, plus));
        shortcut = plus == std::string_view::npos ? std::string_view() : shortcut.substr(plus + 1);
        if (trimmed.empty()) continue;
        const std::string_view part = without_side(trimmed);
        if (part != "Ctrl" && part != "Alt" && part != "Shift" && part != "Win") return false;
    }
    return true;
}

DictationController::DictationController(ControllerServices services, Sender<ControllerMessage> inbox_sender)
    : inbox(std::move(inbox_sender)), services_(std::move(services)) {}

DictationController::~DictationController() {
    // Stop the listener first so no hotkey event arrives for a take that is gone.
    listener.reset();
    if (capture) {
        // An exception leaving a destructor would end the program, so a failed discard is
        // swallowed.
        try {
            services_.microphone->discard(std::move(capture->microphone));
        } catch (...) {
        }
    }
}

bool DictationController::dictation_recording() const { return capture && !capture->is_test; }

bool DictationController::press_waiting() const {
    return inbox.any_queued([](const ControllerMessage& message) {
        const auto* pressed = std::get_if<message::Hotkey>(&message);
        return pressed != nullptr && pressed->event == hotkey::HotkeyEvent::Start;
    });
}

bool DictationController::quit_waiting() const {
    return inbox.any_queued([](const ControllerMessage& message) {
        return std::holds_alternative<message::Quit>(message) ||
               std::holds_alternative<message::FinishBeforeQuit>(message);
    });
}

void DictationController::post_to_hook(std::uint32_t message) {
    if (listener) services_.listeners->post_to_hook_thread(listener->hook_thread_id(), message);
}

void DictationController::emit_main(std::string_view event, std::string payload_json) {
    // Without an app the event is dropped.
    if (shared().app) shared().app->emit(kMainWindow, event, std::move(payload_json));
}

// A dictation ended by the page, the pill or the tray rather than by the shortcut:
// the focus goes back to the target and the listener learns that the chord is over.
void DictationController::end_from_outside() {
    give_focus_back(target);
    post_to_hook(kDictationOverMessage);
}

void DictationController::dispatch(ControllerMessage message) {
    std::visit(
        Overloaded{
            [&](message::Hotkey& hotkey) {
                // Read before the switch, since the handlers below can end or begin a recording. A
                // Stop that ends a recording therefore does not deliver a second time, while a
                // Released after the recording has ended does deliver.
                const bool was_recording = dictation_recording();
                switch (hotkey.event) {
                    case hotkey::HotkeyEvent::Start:
                        start_dictation(is_modifier_only_shortcut(listening_shortcut().shortcut), false);
                        break;
                    case hotkey::HotkeyEvent::Stop: finish_recording(); break;
                    case hotkey::HotkeyEvent::Cancel: discard_dictation(); break;
                    case hotkey::HotkeyEvent::HandsFree: went_hands_free(); break;
                    case hotkey::HotkeyEvent::Released: break;
                }
                // Texts that stood aside for a press go out once it is over (an ended
                // recording delivered them itself).
                if (!was_recording) deliver_text();
            },
            [&](message::ToggleDictation&) {
                if (dictation_recording()) {
                    end_from_outside();
                    finish_recording();
                } else {
                    // No chord was pressed, so the start is not treated as modifier-only, and it
                    // is marked as started by toggle, which lets the pill offer Finish.
                    start_dictation(false, true);
                }
            },
            [&](message::CancelDictation&) {
                // Focus and listener are touched only when a dictation records, but the discard
                // runs in either case.
                if (dictation_recording()) end_from_outside();
                discard_dictation();
            },
            [&](message::FinishDictation&) {
                // Unlike the toggle, this never starts a dictation.
                if (!dictation_recording()) return;
                end_from_outside();
                finish_recording();
            },
            [&](message::Transcribed& transcribed) {
                handle_transcribed(std::move(transcribed));
                // This answer may have been for the last take a Quit was waiting for, so that is
                // checked now and not left to the next tick.
                answer_finish_when_done(now());
            },
            [&](message::ReinstallShortcut&) {
                // Cleared first, so that a requested reinstall does not inherit the count of
                // earlier failed tries.
                retry_count = 0;
                install_shortcut();
            },
            [&](message::StartShortcutRecording& request) { start_shortcut_recording(std::move(request)); },
            [&](message::StopShortcutRecording&) { stop_shortcut_recording(); },
            [&](message::DeliverHeld&) { deliver_text(); },
            [&](message::MicTestOn&) { mic_test_on(); },
            [&](message::MicTestOff&) { stop_mic_test(); },
            [&](message::GiveFocusBack&) { give_focus_back(target); },
            [&](message::MayInstall& request) { may_install(std::move(request)); },
            [&](message::InstallerFailed&) { installer_failed(); },
            [&](message::Quit& request) { quit(std::move(request)); },
            [&](message::FinishBeforeQuit& request) { finish_before_quit(std::move(request)); },
            [&](message::DictationCopied& copied) { dictation_copied(copied.text); },
        },
        message);
}

std::optional<Instant> DictationController::next_deadline() const {
    std::optional<Instant> earliest;
    const auto consider = [&](std::optional<Instant> deadline) {
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    };
    if (capture) {
        // The length limit is not stored as a deadline but worked out from the start: 600 seconds
        // after it for a dictation, 20 for a microphone test. tick applies the same limits, and
        // the two must agree or the loop would wake at the wrong time.
        consider(capture->started_at + (capture->is_test ? kLongestMicTest : kLongestDictation));
    }
    consider(notice_deadline);
    consider(tap_deadline);
    consider(retry_deadline);
    consider(quit_deadline);
    return earliest;
}

// A deadline counts as due when it equals `at`. Whatever handles one has to clear or move it,
// because next_deadline would otherwise keep returning a time that has passed.
void DictationController::tick(Instant at) {
    if (tap_deadline && *tap_deadline <= at) confirm_dictation();
    if (retry_deadline && *retry_deadline <= at) retry_shortcut(at);
    // Looked at after the two steps above, which may have changed the capture.
    if (capture) {
        const auto running = at - capture->started_at;
        if (capture->is_test && running >= kLongestMicTest) {
            stop_mic_test();
        } else if (!capture->is_test && running >= kLongestDictation) {
            log::warn(kControllerLogTarget, "dictation reached {} minutes; stopping",
                      std::chrono::duration_cast<std::chrono::minutes>(kLongestDictation).count());
            // The user may still hold the chord, so the listener is told that the dictation is
            // over. Unlike end_from_outside, this does not give the focus back.
            post_to_hook(kDictationOverMessage);
            finish_recording();
        }
    }
    if (notice_deadline && *notice_deadline <= at) {
        notice_deadline.reset();
        // The notice covered the pill, so its state is worked out anew: a confirmed dictation
        // shows as recording, while an unconfirmed one gets the resting pill.
        set_pill_state(shared(), dictation_recording() && capture->confirmed ? recording_pill() : resting_pill());
    }
    answer_finish_when_done(at);
}

LiveShortcut DictationController::listening_shortcut() const {
    if (live_shortcut) return *live_shortcut;
    Settings settings = settings_snapshot(shared());
    return LiveShortcut{std::move(settings.shortcut), settings.shortcut_mode};
}

PillState DictationController::recording_pill() const {
    // False only for a take held by the shortcut in hold mode, which ends when the keys are let
    // go.
    const bool can_finish = (capture && (capture->started_by_toggle || capture->hands_free)) ||
                            listening_shortcut().mode == ShortcutMode::Toggle;
    return PillState{PillState::Recording{can_finish}};
}

PillState DictationController::resting_pill() const {
    // While a Quit waits for takes in flight, its notice stands in place of "processing".
    if (finishing_for_quit && !in_flight.empty()) return PillState{PillState::Info{std::string(kFinishingNotice)}};
    return in_flight.empty() ? PillState{PillState::Hidden{}} : PillState{PillState::Processing{}};
}

void DictationController::show_notice(PillState notice) {
    // A notice that comes during a dictation is dropped, not kept for later.
    if (!quiet()) return;
    set_pill_state(shared(), std::move(notice));
    notice_deadline = now() + kNoticeShownFor;
}

void DictationController::publish_phase() {
    // An unconfirmed dictation already counts as recording; a microphone test does not.
    const DictationPhase phase = dictation_recording() ? DictationPhase::Recording
                                 : !in_flight.empty()  ? DictationPhase::Processing
                                                       : DictationPhase::Idle;
    bool changed;
    {
        // The lock covers just the swap, so emit_status runs without it. The exchange stores the
        // new phase and yields the old one to compare.
        std::lock_guard lock(shared().status_lock);
        changed = std::exchange(shared().status.phase, phase) != phase;
    }
    if (changed) emit_status(shared());
    // A notice still on show keeps the pill; tick puts it away at its deadline.
    if (quiet() && in_flight.empty() && !notice_deadline) set_pill_state(shared(), PillState{PillState::Hidden{}});
}

void DictationController::recover_after_panic() {
    tap_deadline.reset();
    pending_refusal.reset();
    // The capture is emptied before the discard, so the record holds no take even if the discard
    // throws.
    if (auto taken = std::exchange(capture, std::nullopt)) {
        try {
            services_.microphone->discard(std::move(taken->microphone));
        } catch (...) {
        }
    }
    try {
        post_to_hook(kDictationOverMessage);
    } catch (...) {
    }
    play_settings_cue(shared(), Cue::Error);
    // The order matters here: the take must be gone already, since show_notice does nothing during
    // a dictation, and publish_phase must come afterwards, since it hides an idle pill unless a
    // notice deadline is set.
    show_notice(PillState{PillState::Error{std::string(kPanicNotice)}});
    publish_phase();
    // Held texts go out now (or once the chord is up), not into a later dictation's app.
    try {
        // A delivery that failed half-way may have sent its keys: its texts are copied, never pasted twice.
        if (std::exchange(delivery_failed, false)) {
            copy_held_after_failure();
        } else {
            deliver_text();
        }
    } catch (...) {
        copy_held_after_failure();
    }
}

void DictationController::copy_held_after_failure() {
    // The texts are gathered before the queue is cleared, as part of them come from it. Clearing
    // it means that none of them can be pasted later; an entry that was Enter alone is lost.
    auto texts = held_texts();
    paste_queue.clear();
    // Held until they are on the clipboard.
    undelivered = texts;
    delivery_failed = false;
    std::string joined;
    for (const auto& text : texts) paste::append_dictation(joined, text);
    try {
        // Published before the clipboard is tried, so the exit knows of the texts if a later step
        // fails. With no texts this still runs and replaces what was published earlier.
        publish_held();
        if (texts.empty()) return;
        keep_last_dictation(joined, false);
        if (auto left = services_.paste->leave_on_clipboard(joined)) {
            // Now that they are on the clipboard they are no longer held, and publishing again
            // keeps the exit from copying them a second time. If the copy fails, they stay in
            // undelivered.
            undelivered.clear();
            publish_held();
            log::warn(kControllerLogTarget, "{} held dictations put on the clipboard after a failure", texts.size());
            show_notice(PillState{PillState::Info{
                std::string(*left == paste::Left::AfterEarlierText ? kCopiedAfterEarlierNotice : kCopiedNotice)}});
        } else {
            log::warn(kControllerLogTarget, "held dictations not copied after a failure: {}", left.error().display());
        }
    } catch (...) {
        // They stay the last dictation for the tray and the page.
    }
}

// The checks follow a dictation's path from recording through transcribing and pasting to the
// clipboard's restore, and the first stage still busy gives the reason. A microphone test does not
// hold the installer up.
void DictationController::may_install(message::MayInstall request) {
    std::optional<std::string_view> reason;
    if (dictation_recording()) {
        reason = kWaitRecording;
    } else if (!in_flight.empty()) {
        reason = kWaitTranscribing;
    } else if (!paste_queue.empty()) {
        reason = kWaitPaste;
    } else if (services_.paste->clipboard_restore_pending()) {
        reason = kWaitClipboard;
    }

    bool answer;
    if (reason) {
        // Reasons are compared by their text, so repeated requests log a wait once until the
        // reason changes.
        if (install_wait_reason != reason) log::info(kControllerLogTarget, "updates: the installer waits: {}", *reason);
        install_wait_reason = reason;
        answer = false;
    } else {
        install_wait_reason.reset();
        if (!update_installing) {
            log::info(kControllerLogTarget,
                      "updates: nothing to wait for; new dictations are refused until the installer starts");
            // Stays set after the yes, so that no dictation begins before the installer does;
            // installer_failed clears it.
            update_installing = true;
        }
        answer = true;
    }
    request.reply.send(answer);
}

void DictationController::installer_failed() {
    // Logs only if an installer had been let through; otherwise the call just clears the reason.
    if (update_installing) log::info(kControllerLogTarget, "updates: the installer didn't start; dictation is back");
    update_installing = false;
    install_wait_reason.reset();
}

}  // namespace quelvorant::app
