/*
 * Drives a controller through shortcut installs, retries, fall-back to a working shortcut,
 * shortcut recording and the microphone test. The tests store settings with persist_settings,
 * dispatch messages and call tick with chosen instants, then compare the shared status, the log
 * and the shell's events with what the fake listeners recorded. A reinstall reads the settings as
 * they stand, so settings are persisted before ReinstallShortcut is dispatched. Time moves only
 * when a test moves the clock or hands tick a later instant.
 */
#include <gtest/gtest.h>

#include "app/controller/controller_fixture.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;
using testing::Posted;

// Returns a copy taken under status_lock, so the caller reads it without holding the lock. Two
// calls in a row are two separate snapshots.
HotkeyStatus stored_hotkey(const AppState& shared) {
    std::lock_guard lock(shared.status_lock);
    return shared.status.hotkey;
}

TEST_F(ControllerTest, InstalledShortcutIsLiveAndForwardsItsEvents) {
    controller->install_shortcut();
    ASSERT_TRUE(controller->listener);
    EXPECT_EQ(logged("shortcut Ctrl+Win (Hold) is live"), 1u);
    EXPECT_TRUE(stored_hotkey(*shared).active);
    EXPECT_FALSE(stored_hotkey(*shared).message);
    EXPECT_EQ(listeners->cancels, 1) << "a recording on a hook of its own gives way";
    EXPECT_EQ(shell->events("status").size(), 1u);

    // Calling the handler directly plays the part of the hook. The event has to turn up in the
    // inbox as a message::Hotkey, which is how it reaches dispatch.
    listeners->handler(hotkey::HotkeyEvent::Cancel);
    auto forwarded = inbox_rx.try_recv();
    ASSERT_TRUE(forwarded);
    ASSERT_TRUE(std::holds_alternative<message::Hotkey>(*forwarded));
    EXPECT_EQ(std::get<message::Hotkey>(*forwarded).event, hotkey::HotkeyEvent::Cancel);

    // A reinstall replaces the listener; two never run at once.
    controller->dispatch(message::ReinstallShortcut{});
    // Two starts with one listener alive show that the first one ended when its replacement came.
    EXPECT_EQ(listeners->alive, 1);
    EXPECT_EQ(listeners->starts.size(), 2u);
}

TEST_F(ControllerTest, FailedInstallIsRetriedOnAGrowingScheduleUntilReinstalled) {
    // This one error answers every start until the list is cleared further down, so the install
    // and each retry in the loop fail alike.
    listeners->start_errors = {PlatformError::failed("hook refused")};
    controller->install_shortcut();
    EXPECT_FALSE(stored_hotkey(*shared).active);
    EXPECT_EQ(stored_hotkey(*shared).message, "The shortcut couldn't be installed: hook refused");
    EXPECT_EQ(logged("shortcut Ctrl+Win could not be installed: hook refused"), 1u);

    // Each value is the wait set after one more failed retry: 15 s, 30 s, 60 s, and then 60 s
    // again because the schedule has reached its longest step.
    for (const auto wait : {15s, 30s, 60s, 60s}) {
        ASSERT_TRUE(controller->retry_deadline);
        const Instant due = *controller->retry_deadline;
        controller->tick(due - 1ms);
        // Read after the early tick on purpose. An attempt made 1 ms too soon would already be
        // counted here and would move the deadline past due, so the tick at due would add no start
        // and the check would fail.
        const std::size_t attempts = listeners->starts.size();
        // The clock and the argument of tick are set to the same instant, so the new deadline is
        // exactly due + wait.
        clock->instant = due;
        controller->tick(due);
        EXPECT_EQ(listeners->starts.size(), attempts + 1);
        EXPECT_EQ(controller->retry_deadline, due + wait);
    }
    // Five starts have failed by now, the install and four retries, yet the count is 3: it stops
    // growing once the wait is at its longest.
    EXPECT_EQ(controller->retry_count, 3u);

    controller->dispatch(message::ReinstallShortcut{});
    EXPECT_EQ(controller->retry_deadline, clock->now() + 5s) << "the schedule starts over";

    listeners->start_errors.clear();
    // The clock is not moved here: the instant passed to tick is enough to make the retry due.
    controller->tick(*controller->retry_deadline);
    EXPECT_TRUE(controller->listener);
    EXPECT_FALSE(controller->retry_deadline);
    EXPECT_EQ(controller->retry_count, 0u);
    EXPECT_TRUE(stored_hotkey(*shared).active);
}

// Both errors are ones that trying again cannot cure. They leave a message in the status but no
// deadline, unlike the failed hook in the test above.
TEST_F(ControllerTest, InvalidShortcutOrNoWindowsIsNotRetried) {
    struct Case {
        PlatformError error;
        std::string_view message;
    };
    const Case cases[] = {
        {PlatformError::invalid_shortcut("Ctrl+Nope: unknown key"),
         "That shortcut won't work (Ctrl+Nope: unknown key). Record another in General."},
        {PlatformError::not_supported(), "Global shortcuts need Windows; this build is running elsewhere."},
    };
    for (const auto& c : cases) {
        listeners->start_errors = {c.error};
        // A retry is planted first, so the check below proves that the install removes a pending
        // deadline and does not merely leave it unset.
        controller->retry_deadline = clock->now() + 1s;
        controller->install_shortcut();
        EXPECT_FALSE(controller->retry_deadline) << c.message;
        EXPECT_FALSE(controller->listener) << c.message;
        EXPECT_EQ(stored_hotkey(*shared).message, c.message);
    }
}

// Refuses Ctrl+Alt+D for now, Ctrl+Nope for good, and Ctrl+Win in toggle mode.
std::optional<PlatformError> refuse_some(const std::string& shortcut, ShortcutMode mode) {
    if (shortcut == "Ctrl+Alt+D") return PlatformError::failed("hook refused");
    if (shortcut == "Ctrl+Nope") return PlatformError::invalid_shortcut("Ctrl+Nope: unknown key");
    // Only Toggle is refused. Ctrl+Win in Hold mode still starts, which is what lets the earlier
    // shortcut come back after the mode change fails.
    if (shortcut == "Ctrl+Win" && mode == ShortcutMode::Toggle) return PlatformError::failed("mode refused");
    return std::nullopt;
}

TEST_F(ControllerTest, FailedNewShortcutLeavesTheWorkingListenerRunning) {
    controller->install_shortcut();
    // The hook's thread id tells listeners apart: if it is unchanged later, the same listener is
    // still running and was not replaced by an equal one.
    const std::uint32_t old_hook = listeners->last_thread_id;
    listeners->pending = true;  // a recording runs inside the working listener
    listeners->refuse = refuse_some;
    Settings settings = build_default_settings();
    settings.shortcut = "Ctrl+Alt+D";
    persist_settings(*shared, settings);

    controller->dispatch(message::ReinstallShortcut{});
    // Tried beside the working listener, which never stopped: its recording goes on.
    ASSERT_EQ(listeners->starts.size(), 2u);
    EXPECT_EQ(listeners->starts[1].shortcut, "Ctrl+Alt+D");
    EXPECT_TRUE(listeners->posts.empty());
    ASSERT_TRUE(controller->listener);
    EXPECT_EQ(controller->listener->hook_thread_id(), old_hook);
    EXPECT_EQ(listeners->alive, 1);
    EXPECT_EQ(logged("shortcut Ctrl+Alt+D could not be installed: hook refused"), 1u);
    // Active and a message can stand together: the old shortcut answers while the message explains
    // why the new one does not.
    EXPECT_TRUE(stored_hotkey(*shared).active);
    EXPECT_EQ(stored_hotkey(*shared).message, "The shortcut couldn't be installed: hook refused");
    EXPECT_EQ(controller->retry_deadline, clock->now() + 5s) << "the new shortcut is tried again";

    // An invalid shortcut is not retried; the working one stays.
    settings.shortcut = "Ctrl+Nope";
    persist_settings(*shared, settings);
    controller->dispatch(message::ReinstallShortcut{});
    // The 5 s retry left by Ctrl+Alt+D is dropped too, since the settings no longer ask for that
    // shortcut.
    EXPECT_FALSE(controller->retry_deadline);
    EXPECT_EQ(controller->listener->hook_thread_id(), old_hook);
    EXPECT_EQ(stored_hotkey(*shared).message,
              "That shortcut won't work (Ctrl+Nope: unknown key). Record another in General.");

    // The same keys are never listened for twice: the working listener goes first
    // (ending the recording inside it) and comes back when the new mode fails.
    settings.shortcut = "Ctrl+Win";
    settings.shortcut_mode = ShortcutMode::Toggle;
    persist_settings(*shared, settings);
    controller->dispatch(message::ReinstallShortcut{});
    ASSERT_EQ(listeners->posts, (std::vector<Posted>{{old_hook, kStopShortcutRecordingMessage}}));
    // One listener was alive when the stop message was posted, so the post comes before the
    // listener is torn down. In the other order there would be no hook thread left to receive it.
    EXPECT_EQ(listeners->alive_when_posted, std::vector<int>{1});
    // The starts so far: Ctrl+Win Hold, Ctrl+Alt+D, Ctrl+Nope, Ctrl+Win Toggle, and Ctrl+Win Hold
    // again. Refused attempts are counted, so the last two sit at indexes 3 and 4.
    ASSERT_EQ(listeners->starts.size(), 5u);
    EXPECT_EQ(listeners->starts[3].mode, ShortcutMode::Toggle);
    EXPECT_EQ(listeners->starts[4].mode, ShortcutMode::Hold);
    EXPECT_EQ(logged("shortcut Ctrl+Win (Hold) is live again"), 1u);
    EXPECT_EQ(listeners->alive, 1);
    EXPECT_TRUE(stored_hotkey(*shared).active);

    // With nothing to fall back on (no listener ran), the failure leaves none.
    controller->listener.reset();
    // Cleared along with the listener, so that no earlier shortcut is left to bring back. The
    // settings still ask for Ctrl+Win in Toggle mode, which is refused.
    controller->live_shortcut.reset();
    controller->install_shortcut();
    EXPECT_FALSE(controller->listener);
    EXPECT_FALSE(stored_hotkey(*shared).active);
}

TEST_F(ControllerTest, RetryOfANewShortcutWaitsForAQuietMomentAndSwapsOnlyOnceItRuns) {
    set_engine();
    controller->install_shortcut();
    const std::uint32_t old_hook = listeners->last_thread_id;
    listeners->refuse = refuse_some;
    Settings settings = build_default_settings();
    settings.shortcut = "Ctrl+Alt+D";
    persist_settings(*shared, settings);
    controller->dispatch(message::ReinstallShortcut{});
    ASSERT_EQ(controller->retry_deadline, clock->now() + 5s);

    // A dictation with the working shortcut is held when the retry falls due.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Start});
    ASSERT_TRUE(controller->capture);
    clock->advance(5s);
    controller->tick(clock->now());
    EXPECT_EQ(listeners->starts.size(), 2u) << "nothing is tried under a held chord";
    EXPECT_EQ(controller->listener->hook_thread_id(), old_hook);
    // A retry that is held back looks again after 1 s and makes no attempt.
    EXPECT_EQ(controller->retry_deadline, clock->now() + 1s);

    // Released: the next look tries the new shortcut beside the working one.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop});
    clock->advance(1s);
    controller->tick(clock->now());
    ASSERT_EQ(listeners->starts.size(), 3u);
    EXPECT_EQ(controller->listener->hook_thread_id(), old_hook) << "still refused: nothing changed";
    // The wait is 15 s, the step after 5 s, so the postponed look was not counted as a failed
    // attempt.
    EXPECT_EQ(controller->retry_deadline, clock->now() + 15s);

    // A shortcut recording in the working listener holds the retry back as well.
    listeners->pending = true;
    clock->advance(15s);
    controller->tick(clock->now());
    EXPECT_EQ(listeners->starts.size(), 3u);
    EXPECT_TRUE(listeners->posts.empty());
    listeners->pending = false;

    // Once it starts, the working listener gives way to it.
    listeners->refuse = nullptr;
    // The look held back by the recording was put off by 1 s, so this advance reaches the next
    // one.
    clock->advance(1s);
    controller->tick(clock->now());
    ASSERT_EQ(listeners->starts.size(), 4u);
    EXPECT_NE(controller->listener->hook_thread_id(), old_hook);
    EXPECT_EQ(listeners->alive, 1);
    EXPECT_FALSE(controller->retry_deadline);
    EXPECT_TRUE(stored_hotkey(*shared).active);
    EXPECT_FALSE(stored_hotkey(*shared).message);
    EXPECT_EQ(build_app_status(*shared).shortcut, "Ctrl+Alt+D");
}

TEST_F(ControllerTest, DuringAFallBackTheWorkingShortcutDecidesTheRulesAndTheStatus) {
    set_engine();
    controller->install_shortcut();  // Ctrl+Win, held
    listeners->refuse = refuse_some;
    Settings settings = build_default_settings();
    settings.shortcut = "Ctrl+Alt+D";
    // The mode differs from the live one as well as the keys, so the status checks show that both
    // values come from the working shortcut.
    settings.shortcut_mode = ShortcutMode::Toggle;
    persist_settings(*shared, settings);
    controller->dispatch(message::ReinstallShortcut{});

    // The status names the shortcut that answers, with why the new one does not.
    const AppStatus status = build_app_status(*shared);
    EXPECT_EQ(status.shortcut, "Ctrl+Win");
    EXPECT_EQ(status.shortcut_mode, ShortcutMode::Hold);
    EXPECT_TRUE(status.hotkey.active);
    EXPECT_EQ(status.hotkey.message, "The shortcut couldn't be installed: hook refused");
    EXPECT_NE(shell->events("status").back().payload.find(R"("shortcut":"Ctrl+Win","shortcut_mode":"hold")"),
              std::string::npos);

    // Ctrl+Win is modifier-only: its press is confirmed only after the delay; and it
    // is held, so the pill offers no Finish.
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Start});
    ASSERT_TRUE(controller->capture);
    EXPECT_FALSE(controller->capture->confirmed);
    ASSERT_TRUE(controller->tap_deadline);
    // Passing this deadline with the chord still held is what confirms the press; until then the
    // capture runs unconfirmed.
    controller->tick(*controller->tap_deadline);
    EXPECT_TRUE(controller->capture->confirmed);
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Recording{false}}));

    // With no listener at all, the settings' shortcut is the one shown, inactive.
    listeners->refuse = [](const std::string&, ShortcutMode) { return PlatformError::failed("no hooks today"); };
    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
    persist_settings(*shared, build_default_settings());
    controller->dispatch(message::ReinstallShortcut{});
    EXPECT_FALSE(controller->listener);
    EXPECT_EQ(build_app_status(*shared).shortcut, "Ctrl+Win");
    EXPECT_FALSE(build_app_status(*shared).hotkey.active);
}

TEST_F(ControllerTest, StopRecordingPostsToTheHookOnlyWithAListener) {
    controller->dispatch(message::StopShortcutRecording{});
    EXPECT_TRUE(listeners->posts.empty());
    // The cancel is sent even with no listener, because a recording may be running on a hook of
    // its own.
    EXPECT_EQ(listeners->cancels, 1);
}

TEST_F(ControllerTest, ShortcutRecordingGoesThroughTheListenerWithACappedTimeOut) {
    auto [reply, updates] = channel<hotkey::RecordingUpdate>();
    controller->dispatch(message::StartShortcutRecording{reply, 10000});
    EXPECT_EQ(listeners->own_hook, std::vector<std::uint64_t>{10000}) << "no listener runs yet";
    EXPECT_EQ(logged("recording a shortcut on a hook of its own (no shortcut listener is running)"), 1u);

    controller->install_shortcut();
    const std::uint32_t hook = listeners->last_thread_id;
    // The time-out is limited to 1 to 600000 before it is narrowed to 32 bits: 0 becomes 1, 10000
    // stays as it is and 900000 becomes 600000.
    for (const std::uint64_t asked : {std::uint64_t{0}, std::uint64_t{10000}, std::uint64_t{900000}})
        controller->dispatch(message::StartShortcutRecording{reply, asked});
    EXPECT_EQ(listeners->via_listener, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                           {hook, 1}, {hook, 10000}, {hook, 600000}}));

    // Read beforehand because install_shortcut has already added a cancel. With a listener
    // running, a stop does both: it posts to the hook and cancels.
    const int cancels = listeners->cancels;
    controller->dispatch(message::StopShortcutRecording{});
    EXPECT_EQ(listeners->posts, (std::vector<Posted>{{hook, kStopShortcutRecordingMessage}}));
    EXPECT_EQ(listeners->cancels, cancels + 1);
}

TEST_F(ControllerTest, MicrophoneTestStreamsLevelsAndReportsAFailure) {
    controller->dispatch(message::MicTestOn{});
    ASSERT_TRUE(controller->capture);
    microphone->level(0.5f);
    EXPECT_EQ(shell->events("mic-level").back().payload, "0.5");
    controller->dispatch(message::MicTestOn{});
    EXPECT_EQ(microphone->starts.size(), 1u) << "a running test is left as it is";

    controller->dispatch(message::MicTestOff{});
    EXPECT_FALSE(controller->capture);
    ASSERT_EQ(shell->events("mic-test-stopped").size(), 1u);
    // The stop is announced last, after anything else that ending the test emits.
    EXPECT_EQ(shell->emitted.back().event, "mic-test-stopped");

    microphone->start_error = PlatformError::no_microphone();
    controller->dispatch(message::MicTestOn{});
    EXPECT_FALSE(controller->capture);
    EXPECT_EQ(logged("microphone test failed: no microphone available"), 1u);
    ASSERT_EQ(shell->events("mic-test-error").size(), 1u);
    // The payload is a JSON string, hence the inner quotes. The window gets a text for the user,
    // while the log keeps the error's own wording.
    EXPECT_EQ(shell->events("mic-test-error")[0].payload, R"("No microphone found")");
}

}  // namespace
}  // namespace quelvorant::app
