/*
 * Checks the controller's bookkeeping: deadlines, notices, the phase, commands from outside the
 * shortcut, the updater's question and recovery after a failure, with two tables for plain
 * functions first. The typical test puts the controller in a state by writing its fields or
 * calling begin_capture, then sends a message or a tick, and reads the fields, the fakes and the
 * log. Time passes just where a test hands tick a later instant or advances the manual clock, and
 * the two need not agree. Tables share one controller between their rows, so a row first clears
 * what the row before left behind.
 */
#include "app/controller/controller.h"

#include <gtest/gtest.h>

#include "app/controller/controller_fixture.h"
#include "app/controller/microphone_errors.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;
using testing::is_hidden;
using testing::Posted;

// Expected at the hook's thread when a dictation ends or is refused without the shortcut's release
// having ended it.
constexpr std::uint32_t kOver = kDictationOverMessage;

TEST(ModifierOnlyShortcut, OnlyModifierNamesWithOptionalSides) {
    struct Case {
        std::string_view shortcut;
        bool modifier_only;
    };
    // Blanks around a name and an empty part between two plus signs do not matter, but letter case
    // does. A side needs a modifier right behind it and may stand there once: "Left" alone fails,
    // and "LeftLeftCtrl" without its first side is "LeftCtrl", which is no plain modifier name.
    const Case cases[] = {
        {"Ctrl+Win", true},         {"LeftCtrl+Win", true},       {" Ctrl + RightAlt ", true},
        {"Ctrl++Shift", true},      {"Ctrl+Win+Space", false},    {"Ctrl+Alt+D", false},
        {"ctrl+win", false},        {"Left+Win", false},          {"LeftLeftCtrl", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_modifier_only_shortcut(c.shortcut), c.modifier_only) << c.shortcut;
}

TEST(MicrophoneErrors, AccessDeniedInAnyCaseIsThePrivacyBlock) {
    struct Case {
        PlatformError error;
        bool denial;
        std::string_view text;
    };
    // A denial is known by its words in any case, by its symbolic name or by its hexadecimal code,
    // and then the system's own text is replaced. Another failed call keeps its text behind
    // "Microphone: ".
    const Case cases[] = {
        {PlatformError::failed("Access Is Denied."), true, "Windows is blocking the microphone"},
        {PlatformError::failed("E_ACCESSDENIED"), true, "Windows is blocking the microphone"},
        {PlatformError::failed("hr 0x80070005"), true, "Windows is blocking the microphone"},
        {PlatformError::failed("device busy"), false, "Microphone: device busy"},
        {PlatformError::not_supported(), false, "Dictation needs Windows"},
        {PlatformError::no_microphone(), false, "No microphone found"},
        {PlatformError::no_sound(), false, "No sound from the microphone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_privacy_denial(c.error), c.denial) << c.error.display();
        EXPECT_EQ(microphone_error_text(c.error), c.text) << c.error.display();
    }
}

// ---- Deadlines --------------------------------------------------------------------------

TEST_F(ControllerTest, NextDeadlineIsTheEarliestPending) {
    EXPECT_FALSE(controller->next_deadline());

    const Instant start = clock->now();
    begin_capture(false, true);
    EXPECT_EQ(controller->next_deadline(), start + 600s);
    // Each deadline added from here is earlier than those already set, so the answer must move
    // every time: 600 s, then 5 s, 4 s and 150 ms.
    controller->retry_deadline = start + 5s;
    EXPECT_EQ(controller->next_deadline(), start + 5s);
    controller->notice_deadline = start + 4s;
    EXPECT_EQ(controller->next_deadline(), start + 4s);
    controller->tap_deadline = start + 150ms;
    EXPECT_EQ(controller->next_deadline(), start + 150ms);

    controller->tap_deadline.reset();
    controller->notice_deadline.reset();
    controller->retry_deadline.reset();
    controller->capture.reset();
    // With the other deadlines cleared, the capture's own limit is left, and a microphone test has
    // 20 s where a dictation has 600 s.
    begin_capture(true, true);
    EXPECT_EQ(controller->next_deadline(), start + 20s);
}

TEST_F(ControllerTest, DictationStopsItselfAfterTenMinutes) {
    // Without an installed listener there would be no hook thread to tell about the end.
    controller->install_shortcut();
    const std::uint32_t hook = listeners->last_thread_id;
    begin_capture(false, true);
    const Instant start = clock->now();

    // One second short of the limit nothing may happen yet; the limit itself, at 600 s, already
    // counts as reached.
    controller->tick(start + 599s);
    EXPECT_TRUE(controller->capture);
    EXPECT_TRUE(listeners->posts.empty());

    controller->tick(start + 600s);
    EXPECT_FALSE(controller->capture);
    EXPECT_EQ(logged("dictation reached 10 minutes; stopping"), 1u);
    EXPECT_EQ(listeners->posts, (std::vector<Posted>{{hook, kOver}}));
    EXPECT_EQ(microphone->stopped.size(), 1u) << "the take is ended as at a release";
    // No start cue appears because begin_capture does not go through the controller's start.
    EXPECT_EQ(cues(), std::vector<Cue>{Cue::Stop});
}

TEST_F(ControllerTest, MicrophoneTestStopsItselfAfterTwentySeconds) {
    // Sent as a message rather than set with begin_capture, so the controller's own start of a
    // test runs too.
    controller->dispatch(message::MicTestOn{});
    ASSERT_TRUE(controller->capture);
    EXPECT_TRUE(controller->capture->is_test);
    const Instant start = clock->now();

    controller->tick(start + 19s);
    EXPECT_TRUE(controller->capture);

    controller->tick(start + 20s);
    EXPECT_FALSE(controller->capture);
    // Discarded, not stopped: the sound of a test is not kept as a take.
    EXPECT_EQ(microphone->discarded.size(), 1u);
    const auto level = shell->events("mic-level");
    ASSERT_EQ(level.size(), 1u);
    // A final zero brings the level display down when the test ends.
    EXPECT_EQ(level[0].payload, "0.0");
    EXPECT_EQ(shell->events("mic-test-stopped").size(), 1u);
    EXPECT_EQ(phase(), DictationPhase::Idle);
    EXPECT_TRUE(cues().empty());
}

// ---- Notices and the phase -----------------------------------------------------------

TEST_F(ControllerTest, NoticeShowsForSixSecondsAndANewerOneRestartsIt) {
    controller->show_notice(PillState{PillState::Error{"first"}});
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{"first"}}));
    EXPECT_EQ(controller->notice_deadline, clock->now() + 6s);

    // The second notice comes 4 s after the first, so it must stay until 10 s after the first, not
    // 6 s.
    clock->advance(4s);
    controller->show_notice(PillState{PillState::Info{"second"}});
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Info{"second"}}));
    EXPECT_EQ(controller->notice_deadline, clock->now() + 6s);

    // The instant passed is 9 s after the first notice, past that one's end but 1 s before the
    // newer one's.
    controller->tick(clock->now() + 5s);
    EXPECT_FALSE(is_hidden(pill()));
    controller->tick(clock->now() + 6s);
    EXPECT_TRUE(is_hidden(pill()));
    EXPECT_FALSE(controller->notice_deadline);
}

TEST_F(ControllerTest, NoticeWhileADictationRecordsIsDropped) {
    // An unconfirmed dictation counts as recording here as much as a confirmed one.
    for (const bool confirmed : {false, true}) {
        controller->capture.reset();
        begin_capture(false, confirmed);
        controller->show_notice(PillState{PillState::Error{"The speech engine crashed on this recording."}});
        EXPECT_FALSE(controller->notice_deadline);
        // begin_capture emits nothing, so a pill event could come from show_notice alone.
        EXPECT_TRUE(shell->events("pill-state").empty());
    }
    // A microphone test is not a dictation: the notice shows.
    controller->capture.reset();
    begin_capture(true, true);
    controller->show_notice(PillState{PillState::Error{"shown"}});
    EXPECT_TRUE(controller->notice_deadline);
}

TEST_F(ControllerTest, ExpiredNoticeRestoresWhatIsGoingOn) {
    struct Case {
        std::string_view name;
        std::function<void()> arrange;
        PillState expected;
    };
    // A confirmed dictation brings the recording pill back, with its flag set when the toggle
    // started it. An unconfirmed one does not, so the awaited answer decides and the pill shows
    // processing.
    const Case cases[] = {
        {"nothing going on", [] {}, PillState{PillState::Hidden{}}},
        {"an answer awaited", [&] { controller->in_flight.push_back(7); }, PillState{PillState::Processing{}}},
        {"a confirmed dictation", [&] { begin_capture(false, true); }, PillState{PillState::Recording{false}}},
        {"a dictation from the toggle", [&] { begin_capture(false, true, true); },
         PillState{PillState::Recording{true}}},
        {"an unconfirmed dictation, answer awaited",
         [&] {
             begin_capture(false, false);
             controller->in_flight.push_back(8);
         },
         PillState{PillState::Processing{}}},
    };
    for (const auto& c : cases) {
        controller->capture.reset();
        controller->in_flight.clear();
        set_pill_state(*shared, PillState{PillState::Hidden{}});
        // The notice has to come before arrange, since show_notice drops it once a dictation is
        // recording and there would be nothing to expire.
        controller->show_notice(PillState{PillState::Error{"oops"}});
        c.arrange();
        // Six seconds end the notice but are far below the 600 s limit, so the capture from
        // arrange is still there.
        controller->tick(clock->now() + 6s);
        EXPECT_TRUE(same_pill_state(pill(), c.expected)) << c.name;
        EXPECT_FALSE(controller->notice_deadline) << c.name;
    }
}

TEST_F(ControllerTest, ExpiredNoticeInToggleModeOffersFinish) {
    Settings settings = build_default_settings();
    settings.shortcut_mode = ShortcutMode::Toggle;
    persist_settings(*shared, settings);
    controller->show_notice(PillState{PillState::Info{"note"}});
    // started_by_toggle keeps its default of false, so the true expected below can come just from
    // the mode saved in the settings. The capture begins after the notice, which would otherwise
    // be dropped.
    begin_capture(false, true);
    controller->tick(clock->now() + 6s);
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Recording{true}}));
}

TEST_F(ControllerTest, PhaseFollowsTheCaptureAndTheAnswersAwaited) {
    struct Case {
        std::string_view name;
        // Empty means no capture at all, and confirmed is then ignored.
        std::optional<bool> capture_is_test;
        bool confirmed;
        bool awaiting;
        DictationPhase expected;
    };
    // A dictation outranks an awaited answer, while a microphone test counts for nothing. Unlike
    // the pill, the phase is Recording even before the dictation is confirmed.
    const Case cases[] = {
        {"nothing", std::nullopt, false, false, DictationPhase::Idle},
        {"microphone test", true, true, false, DictationPhase::Idle},
        {"unconfirmed dictation", false, false, false, DictationPhase::Recording},
        {"confirmed dictation", false, true, false, DictationPhase::Recording},
        {"dictation while an answer is awaited", false, true, true, DictationPhase::Recording},
        {"answer awaited", std::nullopt, false, true, DictationPhase::Processing},
        {"test while an answer is awaited", true, true, true, DictationPhase::Processing},
    };
    for (const auto& c : cases) {
        controller->capture.reset();
        controller->in_flight.clear();
        if (c.capture_is_test) begin_capture(*c.capture_is_test, c.confirmed);
        if (c.awaiting) controller->in_flight.push_back(1);
        // The phase carries over from the row before, and a status event is due only when it
        // changes. The third row goes from Idle to Recording and emits one; the fourth and fifth
        // stay at Recording and emit none.
        const DictationPhase before = phase();
        const std::size_t statuses = shell->events("status").size();

        controller->publish_phase();
        EXPECT_EQ(phase(), c.expected) << c.name;
        EXPECT_EQ(shell->events("status").size() - statuses, before == c.expected ? 0u : 1u) << c.name;
    }
}

TEST_F(ControllerTest, PhaseHidesTheIdlePillUnlessANoticeShows) {
    set_pill_state(*shared, PillState{PillState::Processing{}});
    controller->show_notice(PillState{PillState::Error{"still showing"}});
    // Nothing is recorded or awaited, so the notice's deadline is what keeps the pill up.
    controller->publish_phase();
    EXPECT_FALSE(is_hidden(pill()));

    // Clearing the field by hand skips the expiry in tick, which would have set the pill itself.
    controller->notice_deadline.reset();
    controller->in_flight.push_back(3);
    set_pill_state(*shared, PillState{PillState::Processing{}});
    controller->publish_phase();
    EXPECT_FALSE(is_hidden(pill())) << "an answer is still awaited";

    controller->in_flight.clear();
    controller->publish_phase();
    EXPECT_TRUE(is_hidden(pill()));
}

// ---- Messages from outside the shortcut -------------------------------------------------

TEST_F(ControllerTest, EndingFromOutsideGivesTheFocusBackAndTellsTheHook) {
    controller->install_shortcut();
    const std::uint32_t hook = listeners->last_thread_id;
    // give_focus_back leaves the focus alone when the foreground window is another process's, so
    // the pill has to count as our own.
    foreground->own = {testing::kPillWindowHandle};
    struct Case {
        std::string_view name;
        ControllerMessage message;
        // True when the take is ended as a finished one, false when it is thrown away.
        bool stops;
    };
    const Case cases[] = {
        {"toggle", message::ToggleDictation{}, true},
        {"finish", message::FinishDictation{}, true},
        {"cancel", message::CancelDictation{}, false},
    };
    for (const auto& c : cases) {
        // The fakes add up what they record, so they are emptied to make the counts below belong
        // to this row.
        listeners->posts.clear();
        microphone->stopped.clear();
        microphone->discarded.clear();
        // The row before gave the focus to the target; it goes back to the pill so that there is
        // something to undo.
        foreground->foreground = testing::kPillWindowHandle;
        controller->target = testing::kTargetWindow;
        begin_capture(false, true);

        controller->dispatch(c.message);
        EXPECT_FALSE(controller->capture) << c.name;
        EXPECT_EQ(foreground->foreground, testing::kTargetWindow) << c.name;
        EXPECT_EQ(listeners->posts, (std::vector<Posted>{{hook, kOver}})) << c.name;
        EXPECT_EQ(microphone->stopped.size(), c.stops ? 1u : 0u) << c.name;
        EXPECT_EQ(microphone->discarded.size(), c.stops ? 0u : 1u) << c.name;
    }
}

TEST_F(ControllerTest, FinishAndStopLeaveAMicrophoneTestAloneWhileCancelDiscardsIt) {
    controller->install_shortcut();
    begin_capture(true, true);
    controller->dispatch(message::FinishDictation{});
    // The shortcut's Stop is tried together with the outside Finish: neither may end a test.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop});
    EXPECT_TRUE(controller->capture);
    EXPECT_TRUE(listeners->posts.empty());

    controller->dispatch(message::CancelDictation{});
    EXPECT_FALSE(controller->capture);
    EXPECT_TRUE(listeners->posts.empty()) << "no dictation was recording";
    EXPECT_EQ(shell->events("mic-level").size(), 1u);
    EXPECT_EQ(shell->events("mic-test-stopped").size(), 1u) << "the page leaves its testing state";
    // The level's reset must go out before the stop event, so the page hears of the end last.
    EXPECT_EQ(shell->emitted.back().event, "mic-test-stopped");

    // The toggle starts a dictation, which ends a running test first.
    begin_capture(true, true);
    controller->dispatch(message::ToggleDictation{});
    // Holds whether or not the new dictation gets going, since no engine was set ready here; what
    // matters is that the test is gone.
    EXPECT_FALSE(controller->capture && controller->capture->is_test);
    EXPECT_EQ(shell->events("mic-test-stopped").size(), 2u);
}

// ---- The updater's hand-shake -----------------------------------------------------------

std::optional<bool> ask_may_install(DictationController& controller) {
    // dispatch handles the message on this thread, so the answer must be there when it returns.
    // Waiting zero seconds turns a missing reply into nullopt instead of a hang, and nullopt
    // equals neither true nor false in the checks.
    auto [reply, answer] = oneshot<bool>();
    controller.dispatch(message::MayInstall{std::move(reply)});
    auto got = answer.wait_for(std::chrono::seconds(0));
    if (auto* value = std::get_if<bool>(&got)) return *value;
    return std::nullopt;
}

TEST_F(ControllerTest, MayInstallNamesTheFirstReasonToWait) {
    struct Case {
        std::string_view name;
        bool recording;
        bool awaiting;
        bool queued;
        bool restore;
        std::string_view reason;
    };
    // Each row drops the leading reason of the row above and keeps the later ones, which fixes the
    // order in which they are named.
    const Case cases[] = {
        {"recording first", true, true, true, true, "a dictation is recording"},
        {"then transcribing", false, true, true, true, "a dictation is being transcribed"},
        {"then a queued paste", false, false, true, true, "a finished dictation is waiting to be pasted"},
        {"then the clipboard", false, false, false, true, "the clipboard a paste replaced is about to be restored"},
    };
    for (const auto& c : cases) {
        controller->capture.reset();
        controller->in_flight.clear();
        controller->paste_queue.clear();
        // Unconfirmed on purpose: even a press that may still turn out to be a tap holds the
        // installer back.
        if (c.recording) begin_capture(false, false);
        if (c.awaiting) controller->in_flight.push_back(1);
        if (c.queued) controller->paste_queue.push_back({"text", false});
        paste->restore_pending = c.restore;

        EXPECT_EQ(ask_may_install(*controller), false) << c.name;
        EXPECT_EQ(controller->install_wait_reason, c.reason) << c.name;
        EXPECT_EQ(logged(fmt::format("updates: the installer waits: {}", c.reason)), 1u) << c.name;
    }
    // Four refusals in a row must not start turning dictations away; that begins with a yes.
    EXPECT_FALSE(controller->update_installing);
}

TEST_F(ControllerTest, MayInstallLogsAReasonOnceAndIgnoresAMicrophoneTest) {
    controller->in_flight.push_back(1);
    // The updater may ask again and again, so the same reason is logged at the first no and not at
    // the two after it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask_may_install(*controller), false);
    EXPECT_EQ(logged("updates: the installer waits: a dictation is being transcribed"), 1u);

    controller->in_flight.clear();
    begin_capture(true, true);
    EXPECT_EQ(ask_may_install(*controller), true);
    EXPECT_EQ(ask_may_install(*controller), true);
    EXPECT_TRUE(controller->update_installing);
    // A yes forgets the reason, and that is why the same one is logged a second time below.
    EXPECT_FALSE(controller->install_wait_reason);
    EXPECT_EQ(logged("updates: nothing to wait for; new dictations are refused until the installer starts"), 1u);

    // The same reason after a yes is logged again: the wait began anew.
    controller->in_flight.push_back(2);
    EXPECT_EQ(ask_may_install(*controller), false);
    EXPECT_EQ(logged("updates: the installer waits: a dictation is being transcribed"), 2u);
}

TEST_F(ControllerTest, DictationIsRefusedWhileInstallingAndBackAfterInstallerFailed) {
    controller->install_shortcut();
    const std::uint32_t hook = listeners->last_thread_id;
    controller->dispatch(message::InstallerFailed{});
    EXPECT_EQ(logged("dictation is back"), 0u) << "nothing was being installed";

    ASSERT_EQ(ask_may_install(*controller), true);
    // A listener is installed, so change_settings moves live_shortcut along with the saved
    // shortcut. This one has a key besides its modifiers, so the hook must be told that the
    // refused press is over.
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Alt+D"; });
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Start});
    EXPECT_EQ(logged("dictation refused: an update is being installed"), 1u);
    EXPECT_EQ(listeners->posts, (std::vector<Posted>{{hook, kOver}}));
    // A modifier-only shortcut's release still ends the chord itself: nothing is posted.
    change_settings([](Settings& s) { s.shortcut = "Ctrl+Win"; });
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Start});
    EXPECT_EQ(logged("dictation refused: an update is being installed"), 2u);
    // Still the one post from the shortcut with a key.
    EXPECT_EQ(listeners->posts.size(), 1u);
    EXPECT_TRUE(cues().empty());
    EXPECT_TRUE(shell->events("pill-state").empty());

    controller->in_flight.push_back(4);
    // A no after the yes leaves a wait reason behind, which gives InstallerFailed something to
    // clear.
    ASSERT_EQ(ask_may_install(*controller), false);
    controller->dispatch(message::InstallerFailed{});
    EXPECT_EQ(logged("updates: the installer didn't start; dictation is back"), 1u);
    EXPECT_FALSE(controller->update_installing);
    EXPECT_FALSE(controller->install_wait_reason);

    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Start});
    // The count stays at 2: this press was not refused for the update. Whether it records is not
    // checked.
    EXPECT_EQ(logged("dictation refused: an update is being installed"), 2u);
}

// ---- Panic recovery ------------------------------------------------------------------

// The held text goes out at once rather than into some later dictation's app; the
// failure's notice stays up.
TEST_F(ControllerTest, RecoveryDropsTheTakeTellsTheUserAndDeliversTheHeldTexts) {
    controller->install_shortcut();
    const std::uint32_t hook = listeners->last_thread_id;
    begin_capture(false, true);
    controller->tap_deadline = clock->now() + 150ms;
    // deliver_text holds texts back while a refusal is pending, so recovery has to clear this
    // before the queued text can go out.
    controller->pending_refusal = Refusal{Refusal::Kind::NoModel, {}};
    // The engine may still answer for this one, so recovery keeps it and the phase is Processing
    // afterwards.
    controller->in_flight.push_back(9);
    controller->paste_queue.push_back({"held", false});
    controller->retry_deadline = clock->now() + 60s;
    controller->update_installing = true;

    controller->recover_after_panic();
    EXPECT_FALSE(controller->capture);
    EXPECT_EQ(microphone->discarded.size(), 1u);
    EXPECT_FALSE(controller->tap_deadline);
    EXPECT_FALSE(controller->pending_refusal);
    EXPECT_EQ(listeners->posts, (std::vector<Posted>{{hook, kOver}}));
    // The error comes first and the paste of the held text after it.
    EXPECT_EQ(cues(), (std::vector<Cue>{Cue::Error, Cue::Done}));
    // After a paste deliver_text puts back the resting pill unless a notice deadline is set, so
    // the notice has to be shown before the delivery or its text would be lost.
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{"Something went wrong — try again"}}));
    EXPECT_EQ(controller->notice_deadline, clock->now() + 6s);
    EXPECT_EQ(phase(), DictationPhase::Processing);
    EXPECT_EQ(controller->in_flight.size(), 1u);
    EXPECT_TRUE(controller->paste_queue.empty());
    EXPECT_EQ(paste->pastes, (std::vector<std::pair<std::string, bool>>{{"held", false}}));
    // The listener, the pending retry and the promise to the updater do not belong to the failed
    // take, so they outlast the recovery.
    EXPECT_TRUE(controller->listener);
    EXPECT_TRUE(controller->retry_deadline);
    EXPECT_TRUE(controller->update_installing);
}

}  // namespace
}  // namespace quelvorant::app
