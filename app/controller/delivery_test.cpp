#include <gtest/gtest.h>

#include "app/controller/controller_fixture.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;

std::optional<LastDictation> last_dictation(const AppState& shared) {
    std::lock_guard lock(shared.status_lock);
    return shared.status.last_dictation;
}

TEST_F(ControllerTest, DeliveryPastesOrFallsBackToTheClipboard) {
    struct Case {
        std::string_view name;
        std::optional<PlatformError> paste_error;
        std::optional<PlatformError> copy_error;
        bool pill_focused;
        bool pasted;
        std::size_t copies;
        std::optional<PillState> notice;
        std::string_view log_line;
    };
    const PillState copied{PillState::Info{"Couldn't paste here — copied. Press Ctrl+V"}};
    const Case cases[] = {
        {"pasted", std::nullopt, std::nullopt, false, true, 0, std::nullopt, "pasted 5 characters in 0 ms"},
        {"left on the clipboard", PlatformError::failed("blocked; the dictation is on the clipboard"), std::nullopt,
         false, false, 0, copied, "paste failed: blocked; the dictation is on the clipboard"},
        {"copied instead", PlatformError::failed("no focus"), std::nullopt, false, false, 1, copied,
         "paste failed: no focus"},
        {"nothing worked", PlatformError::failed("no focus"), PlatformError::failed("clipboard busy"), false, false, 1,
         PillState{PillState::Error{"Couldn't paste — open Quelvorant to copy it"}}, "copy failed too: clipboard busy"},
        {"the pill has the focus", std::nullopt, std::nullopt, true, false, 1, copied,
         "paste failed: the recording pill has the focus, so there is nowhere to type"},
    };
    for (const auto& c : cases) {
        paste->paste_error = c.paste_error;
        paste->copy_error = c.copy_error;
        paste->pastes.clear();
        paste->copies.clear();
        sounds->played.clear();
        shell->emitted.clear();
        log->clear();
        controller->notice_deadline.reset();
        set_pill_state(*shared, PillState{PillState::Processing{}});
        foreground->foreground = c.pill_focused ? testing::kPillWindowHandle : testing::kTargetWindow;

        controller->paste_queue.push_back({"héllo", false});
        controller->dispatch(message::DeliverHeld{});

        EXPECT_TRUE(controller->paste_queue.empty()) << c.name;
        EXPECT_EQ(paste->pastes.size(), c.pill_focused ? 0u : 1u) << c.name;
        EXPECT_EQ(paste->copies.size(), c.copies) << c.name;
        EXPECT_EQ(logged(c.log_line), 1u) << c.name;
        EXPECT_EQ(cues(), std::vector<Cue>{c.pasted ? Cue::Done : Cue::Error}) << c.name;
        EXPECT_TRUE(same_pill_state(pill(), c.notice.value_or(PillState{PillState::Hidden{}}))) << c.name;
        const auto last = last_dictation(*shared);
        ASSERT_TRUE(last) << c.name;
        EXPECT_EQ(last->text, "héllo");
        EXPECT_EQ(last->pasted, c.pasted) << c.name;
        const auto dictation = shell->events("dictation");
        ASSERT_EQ(dictation.size(), 1u) << c.name;
        EXPECT_EQ(dictation[0].window, "main");
        EXPECT_EQ(dictation[0].payload, c.pasted ? R"({"text":"héllo","pasted":true})"
                                                 : R"({"text":"héllo","pasted":false})");
        EXPECT_EQ(shell->events("status").size(), 1u) << c.name;
    }
}

TEST_F(ControllerTest, DeliveryWaitsForTheRecordingAndForAShortcutRecording) {
    controller->paste_queue.push_back({"one", true});
    controller->paste_queue.push_back({"two", false});
    begin_capture(false, true);
    controller->dispatch(message::DeliverHeld{});
    EXPECT_TRUE(paste->pastes.empty());

    controller->capture.reset();
    listeners->pending = true;
    controller->dispatch(message::DeliverHeld{});
    EXPECT_TRUE(paste->pastes.empty());

    listeners->pending = false;
    controller->dispatch(message::DeliverHeld{});
    EXPECT_EQ(paste->pastes, (std::vector<std::pair<std::string, bool>>{{"one", true}, {"two", false}}));
    EXPECT_EQ(logged("pasted 3 characters in 0 ms and pressed Enter"), 1u);
    EXPECT_EQ(last_dictation(*shared)->text, "two");
}

TEST_F(ControllerTest, FocusGoesBackOnlyFromThePillOrAHiddenWindowOfOurs) {
    constexpr WindowHandle kMain = 0x600;
    constexpr WindowHandle kOther = 0x900;
    foreground->own = {kMain, testing::kPillWindowHandle};
    struct Case {
        std::string_view name;
        WindowHandle foreground;
        bool main_hidden;
        WindowHandle target;
        bool moved;
    };
    const Case cases[] = {
        {"from the pill", testing::kPillWindowHandle, false, testing::kTargetWindow, true},
        {"from our hidden window", kMain, true, testing::kTargetWindow, true},
        {"not from our visible window", kMain, false, testing::kTargetWindow, false},
        {"not from another app", kOther, false, testing::kTargetWindow, false},
        {"not to itself", testing::kTargetWindow, false, testing::kTargetWindow, false},
        {"no target", testing::kPillWindowHandle, false, 0, false},
        {"no foreground window", 0, false, testing::kTargetWindow, false},
    };
    for (const auto& c : cases) {
        foreground->foreground = c.foreground;
        foreground->hidden.clear();
        if (c.main_hidden) foreground->hidden.insert(kMain);
        EXPECT_EQ(controller->give_focus_back(c.target), c.moved) << c.name;
        EXPECT_EQ(foreground->foreground, c.moved ? c.target : c.foreground) << c.name;
    }
    foreground->focus_allowed = false;
    foreground->foreground = testing::kPillWindowHandle;
    EXPECT_FALSE(controller->give_focus_back(testing::kTargetWindow));
    EXPECT_EQ(logged("could not give the focus back to the app being dictated into"), 1u);
}

TEST_F(ControllerTest, DeliveryAfterGivingTheFocusBackLetsItSettle) {
    foreground->own = {testing::kPillWindowHandle};
    foreground->foreground = testing::kPillWindowHandle;
    controller->target = testing::kTargetWindow;
    controller->paste_queue.push_back({"text", false});
    controller->dispatch(message::GiveFocusBack{});
    EXPECT_EQ(foreground->foreground, testing::kTargetWindow);

    foreground->foreground = testing::kPillWindowHandle;
    controller->dispatch(message::DeliverHeld{});
    EXPECT_EQ(clock->slept, 100ms);
    EXPECT_EQ(paste->pastes.size(), 1u);
}

TEST_F(ControllerTest, DiscardIsACancelOnlyAfterAConfirmedSecondAndAHalf) {
    struct Case {
        bool confirmed;
        std::chrono::milliseconds held;
        std::string_view line;
    };
    const Case cases[] = {
        {true, 1190ms, "dictation discarded (a tap or another shortcut)"},
        {true, 1200ms, "dictation cancelled"},
        {false, 5000ms, "dictation discarded (a tap or another shortcut)"},
    };
    for (const auto& c : cases) {
        log->clear();
        begin_capture(false, c.confirmed);
        clock->advance(c.held);
        controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
        EXPECT_FALSE(controller->capture);
        ASSERT_EQ(log->records().size(), 1u) << c.line;
        EXPECT_EQ(log->records()[0].message, c.line);
        EXPECT_TRUE(cues().empty());
    }
}

TEST_F(ControllerTest, ATextHeldBackForAPressGoesOutWhenThePressStartsNothing) {
    struct Case {
        std::string_view name;
        bool model;
        bool microphone_fails;
        std::function<void()> after_the_press;  // what ends the press
    };
    const Case cases[] = {
        {"the microphone does not start", true, true, [] {}},
        {"refused at the release", false, false,
         [this] { controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop}); }},
        {"refused at the confirmation", false, false,
         [this] {
             clock->advance(kModifierOnlyConfirmDelay);
             controller->tick(clock->now());
         }},
        {"a tap", true, false, [this] { controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel}); }},
    };
    for (const auto& c : cases) {
        paste->pastes.clear();
        set_engine(c.model ? ModelState{ModelStatus::Ready{"cpu"}} : ModelState{ModelStatus::NotInstalled{}});
        microphone->start_error = c.microphone_fails ? std::optional(PlatformError::failed("gone")) : std::nullopt;

        controller->paste_queue.push_back({"held", false});
        inbox_tx.send(message::Hotkey{hotkey::HotkeyEvent::Start});
        controller->deliver_text();
        EXPECT_TRUE(paste->pastes.empty()) << c.name << ": pasted while a press waited";
        EXPECT_EQ(logged("the shortcut was pressed again; the paste waits until that dictation ends"), 1u) << c.name;

        auto press = inbox_rx.try_recv();
        ASSERT_TRUE(press) << c.name;
        controller->dispatch(std::move(*press));
        c.after_the_press();
        EXPECT_EQ(paste->pastes, (std::vector<std::pair<std::string, bool>>{{"held", false}})) << c.name;
        EXPECT_EQ(logged("the shortcut was pressed again"), 1u) << c.name;
        EXPECT_FALSE(controller->capture) << c.name;
        log->clear();
    }
}

TEST_F(ControllerTest, EngineErrorShowsItsFirstLine) {
    controller->in_flight = {4, 5, 4};
    controller->dispatch(message::Transcribed{std::unexpected(std::string("The speech engine crashed.\r\nmore")), 4});
    EXPECT_EQ(controller->in_flight, std::deque<std::uint64_t>{5});
    EXPECT_EQ(cues(), std::vector<Cue>{Cue::Error});
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{"The speech engine crashed."}}));
    EXPECT_EQ(phase(), DictationPhase::Processing);
}

}  // namespace
}  // namespace quelvorant::app
