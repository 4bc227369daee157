#include <gtest/gtest.h>

#include "app/controller/controller_fixture.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;
using testing::Posted;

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

    listeners->handler(hotkey::HotkeyEvent::Cancel);
    auto forwarded = inbox_rx.try_recv();
    ASSERT_TRUE(forwarded);
    ASSERT_TRUE(std::holds_alternative<message::Hotkey>(*forwarded));
    EXPECT_EQ(std::get<message::Hotkey>(*forwarded).event, hotkey::HotkeyEvent::Cancel);

    // A reinstall replaces the listener; two never run at once.
    controller->dispatch(message::ReinstallShortcut{});
    EXPECT_EQ(listeners->alive, 1);
    EXPECT_EQ(listeners->starts.size(), 2u);
}

TEST_F(ControllerTest, FailedInstallIsRetriedOnAGrowingScheduleUntilReinstalled) {
    listeners->start_errors = {PlatformError::failed("hook refused")};
    controller->install_shortcut();
    EXPECT_FALSE(stored_hotkey(*shared).active);
    EXPECT_EQ(stored_hotkey(*shared).message, "The shortcut couldn't be installed: hook refused");
    EXPECT_EQ(logged("shortcut Ctrl+Win could not be installed: hook refused"), 1u);

    for (const auto wait : {15s, 30s, 60s, 60s}) {
        ASSERT_TRUE(controller->retry_deadline);
        const Instant due = *controller->retry_deadline;
        controller->tick(due - 1ms);
        const std::size_t attempts = listeners->starts.size();
        clock->instant = due;
        controller->tick(due);
        EXPECT_EQ(listeners->starts.size(), attempts + 1);
        EXPECT_EQ(controller->retry_deadline, due + wait);
    }
    EXPECT_EQ(controller->retry_count, 3u);

    controller->dispatch(message::ReinstallShortcut{});
    EXPECT_EQ(controller->retry_deadline, clock->now() + 5s) << "the schedule starts over";

    listeners->start_errors.clear();
    controller->tick(*controller->retry_deadline);
    EXPECT_TRUE(controller->listener);
    EXPECT_FALSE(controller->retry_deadline);
    EXPECT_EQ(controller->retry_count, 0u);
    EXPECT_TRUE(stored_hotkey(*shared).active);
}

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
        controller->retry_deadline = clock->now() + 1s;
        controller->install_shortcut();
        EXPECT_FALSE(controller->retry_deadline) << c.message;
        EXPECT_FALSE(controller->listener) << c.message;
        EXPECT_EQ(stored_hotkey(*shared).message, c.message);
    }
}

TEST_F(ControllerTest, FailedReinstallFallsBackToThePreviousShortcut) {
    controller->install_shortcut();
    const std::uint32_t old_hook = listeners->last_thread_id;
    listeners->pending = true;  // a recording runs inside the old listener
    listeners->refuse = [](const std::string& shortcut) -> std::optional<PlatformError> {
        if (shortcut == "Ctrl+Alt+D") return PlatformError::failed("hook refused");
        if (shortcut == "Ctrl+Nope") return PlatformError::invalid_shortcut("Ctrl+Nope: unknown key");
        return std::nullopt;
    };
    Settings settings = build_default_settings();
    settings.shortcut = "Ctrl+Alt+D";
    persist_settings(*shared, settings);

    controller->dispatch(message::ReinstallShortcut{});
    // The old hook was told to end the recording while it still ran.
    ASSERT_EQ(listeners->posts, (std::vector<Posted>{{old_hook, kStopShortcutRecordingMessage}}));
    EXPECT_EQ(listeners->alive_when_posted, std::vector<int>{1});
    ASSERT_EQ(listeners->starts.size(), 3u);
    EXPECT_EQ(listeners->starts[1].shortcut, "Ctrl+Alt+D");
    EXPECT_EQ(listeners->starts[2].shortcut, "Ctrl+Win");
    EXPECT_TRUE(controller->listener);
    EXPECT_EQ(listeners->alive, 1);
    EXPECT_EQ(logged("shortcut Ctrl+Alt+D could not be installed: hook refused"), 1u);
    EXPECT_EQ(logged("shortcut Ctrl+Win (Hold) is live again"), 1u);
    EXPECT_TRUE(stored_hotkey(*shared).active);
    EXPECT_EQ(stored_hotkey(*shared).message, "The shortcut couldn't be installed: hook refused");
    EXPECT_EQ(controller->retry_deadline, clock->now() + 5s) << "the new shortcut is tried again";

    // An invalid shortcut is not retried; the old one stays live.
    settings.shortcut = "Ctrl+Nope";
    persist_settings(*shared, settings);
    controller->dispatch(message::ReinstallShortcut{});
    EXPECT_FALSE(controller->retry_deadline);
    EXPECT_TRUE(controller->listener);
    ASSERT_TRUE(controller->live_shortcut);
    EXPECT_EQ(controller->live_shortcut->shortcut, "Ctrl+Win");
    EXPECT_EQ(stored_hotkey(*shared).message,
              "That shortcut won't work (Ctrl+Nope: unknown key). Record another in General.");

    // With nothing to fall back on (no listener ran), the failure leaves none.
    controller->listener.reset();
    controller->live_shortcut.reset();
    controller->install_shortcut();
    EXPECT_FALSE(controller->listener);
    EXPECT_FALSE(stored_hotkey(*shared).active);
}

TEST_F(ControllerTest, StopRecordingPostsToTheHookOnlyWithAListener) {
    controller->dispatch(message::StopShortcutRecording{});
    EXPECT_TRUE(listeners->posts.empty());
    EXPECT_EQ(listeners->cancels, 1);
}

TEST_F(ControllerTest, ShortcutRecordingGoesThroughTheListenerWithACappedTimeOut) {
    auto [reply, updates] = channel<hotkey::RecordingUpdate>();
    controller->dispatch(message::StartShortcutRecording{reply, 10000});
    EXPECT_EQ(listeners->own_hook, std::vector<std::uint64_t>{10000}) << "no listener runs yet";
    EXPECT_EQ(logged("recording a shortcut on a hook of its own (no shortcut listener is running)"), 1u);

    controller->install_shortcut();
    const std::uint32_t hook = listeners->last_thread_id;
    for (const std::uint64_t asked : {std::uint64_t{0}, std::uint64_t{10000}, std::uint64_t{900000}})
        controller->dispatch(message::StartShortcutRecording{reply, asked});
    EXPECT_EQ(listeners->via_listener, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                           {hook, 1}, {hook, 10000}, {hook, 600000}}));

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
    EXPECT_EQ(shell->emitted.back().event, "mic-test-stopped");

    microphone->start_error = PlatformError::no_microphone();
    controller->dispatch(message::MicTestOn{});
    EXPECT_FALSE(controller->capture);
    EXPECT_EQ(logged("microphone test failed: no microphone available"), 1u);
    ASSERT_EQ(shell->events("mic-test-error").size(), 1u);
    EXPECT_EQ(shell->events("mic-test-error")[0].payload, R"("No microphone found")");
}

}  // namespace
}  // namespace quelvorant::app
