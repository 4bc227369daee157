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
        {"left on the clipboard after the earlier refused one",
         PlatformError::failed("no focus; the dictation is on the clipboard, after the one before it"), std::nullopt,
         false, false, 0, PillState{PillState::Info{"Couldn't paste here — copied after the earlier one. Press Ctrl+V"}},
         "paste failed: no focus; the dictation is on the clipboard, after the one before it"},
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

// A press that records nothing still holds the chord down: the text held back for
// it waits for the release (a paste would wait for Win and be refused), then goes
// out with the user's clipboard kept, and the press's own notice stays.
TEST_F(ControllerTest, ATextHeldBackForAPressGoesOutOnceThePressIsOver) {
    controller->install_shortcut();  // the listener that tells whether the chord is down
    struct Case {
        std::string_view name;
        bool model;
        bool microphone_fails;
        bool released_first;                    // the chord came up before what ends the press
        std::function<void()> after_the_press;  // what ends the press
    };
    const Case cases[] = {
        {"the microphone does not start", true, true, false, [] {}},
        {"refused at the release", false, false, true,
         [this] { controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Stop}); }},
        {"refused at the confirmation", false, false, false,
         [this] {
             clock->advance(kModifierOnlyConfirmDelay);
             controller->tick(clock->now());
         }},
        {"a tap", true, false, true, [this] { controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel}); }},
    };
    for (const auto& c : cases) {
        paste->pastes.clear();
        set_pill_state(*shared, PillState{PillState::Hidden{}});
        set_engine(c.model ? ModelState{ModelStatus::Ready{"cpu"}} : ModelState{ModelStatus::NotInstalled{}});
        microphone->start_error = c.microphone_fails ? std::optional(PlatformError::failed("gone")) : std::nullopt;

        controller->paste_queue.push_back({"held", false});
        inbox_tx.send(message::Hotkey{hotkey::HotkeyEvent::Start});
        controller->deliver_text();
        EXPECT_TRUE(paste->pastes.empty()) << c.name << ": pasted while a press waited";
        EXPECT_EQ(logged("the shortcut was pressed again; the paste waits until that dictation ends"), 1u) << c.name;

        auto press = inbox_rx.try_recv();
        ASSERT_TRUE(press) << c.name;
        listeners->chord_held = true;
        controller->dispatch(std::move(*press));
        if (c.released_first) listeners->chord_held = false;
        c.after_the_press();
        if (!c.released_first) {
            EXPECT_TRUE(paste->pastes.empty()) << c.name << ": pasted with the chord still down";
            const PillState notice = pill();
            listeners->chord_held = false;
            controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Released});
            EXPECT_TRUE(same_pill_state(pill(), notice)) << c.name << ": the press's notice was replaced";
        } else {
            controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Released});
        }
        EXPECT_EQ(paste->pastes, (std::vector<std::pair<std::string, bool>>{{"held", false}})) << c.name;
        EXPECT_EQ(logged("paste failed"), 0u) << c.name;
        EXPECT_EQ(logged("the shortcut was pressed again"), 1u) << c.name;
        EXPECT_FALSE(controller->capture) << c.name;
        log->clear();
    }
}

// Until it is pasted, the newest held text is the last dictation (not pasted), so
// the tray and the page can copy it; texts held together go out as one paste and
// each is still its own dictation.
TEST_F(ControllerTest, HeldTextsAreTheLastDictationUntilTheyGoOutTogether) {
    set_engine();
    begin_capture(false, true);
    controller->in_flight = {1, 2};
    std::vector<std::string> held;
    for (const auto& [raw, id] : {std::pair{"apples are red", 1}, std::pair{"pears are green", 2}}) {
        controller->dispatch(message::Transcribed{std::string(raw), static_cast<std::uint64_t>(id)});
        ASSERT_EQ(controller->paste_queue.size(), held.size() + 1);
        held.push_back(controller->paste_queue.back().text);
        const auto last = last_dictation(*shared);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->text, held.back());
        EXPECT_FALSE(last->pasted);
        std::lock_guard lock(shared->status_lock);
        EXPECT_EQ(shared->held_texts, held);
    }
    EXPECT_TRUE(paste->pastes.empty());

    controller->capture.reset();
    controller->dispatch(message::DeliverHeld{});
    EXPECT_EQ(paste->pastes, (std::vector<std::pair<std::string, bool>>{{held[0] + held[1], false}}));
    const auto dictation = shell->events("dictation");
    ASSERT_EQ(dictation.size(), 2u);
    EXPECT_NE(dictation[0].payload.find(held[0]), std::string::npos);
    EXPECT_NE(dictation[1].payload.find(held[1]), std::string::npos);
    EXPECT_EQ(logged("pasted "), 2u);
    EXPECT_EQ(last_dictation(*shared)->text, held[1]);
    EXPECT_TRUE(last_dictation(*shared)->pasted);
    std::lock_guard lock(shared->status_lock);
    EXPECT_TRUE(shared->held_texts.empty());
}

// A text that asks for Enter ends its batch: Enter follows it before the next text.
TEST_F(ControllerTest, ABatchEndsAtTheTextThatAsksForEnter) {
    controller->paste_queue = {{"one ", false}, {"two", true}, {"", true}, {"three", false}, {"four", false}};
    controller->dispatch(message::DeliverHeld{});
    EXPECT_EQ(paste->pastes, (std::vector<std::pair<std::string, bool>>{{"one two", true}, {"threefour", false}}));
    EXPECT_EQ(paste->enters, 1);
}

TEST_F(ControllerTest, QuittingPutsHeldTextsOnTheClipboardInOrder) {
    struct Case {
        std::string_view name;
        std::vector<std::string> held;
        std::optional<PlatformError> copy_error;
        std::vector<std::string> copies;
        std::string_view log_line;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt, {}, ""},
        {"two", {"Apples are red.", "Pears are green.\n"}, std::nullopt, {"Apples are red. Pears are green.\n"},
         "exiting with 2 dictations not pasted yet: they are on the clipboard"},
        {"the clipboard refuses", {"Plums."}, PlatformError::failed("busy"), {"Plums."},
         "exiting with 1 dictations not pasted yet; the clipboard refused them: busy"},
    };
    for (const auto& c : cases) {
        log->clear();
        paste->copies.clear();
        paste->copy_error = c.copy_error;
        {
            std::lock_guard lock(shared->status_lock);
            shared->held_texts = c.held;
        }
        copy_held_at_exit(*shared, *paste);
        EXPECT_EQ(paste->copies, c.copies) << c.name;
        if (!c.log_line.empty()) {
            EXPECT_EQ(logged(c.log_line), 1u) << c.name;
        }
    }
}

// After a failure the controller recovered from, held texts do not wait for some
// later dictation in another app: they go out now, or are copied when delivering
// them was what failed (its keys may have gone out already).
TEST_F(ControllerTest, HeldTextsGoOutRightAfterARecoveredFailure) {
    controller->install_shortcut();  // the listener that tells whether the chord is down
    struct Case {
        std::string_view name;
        bool paste_throws;
        bool chord_held;
        std::size_t pastes;
        std::vector<std::string> copies;
    };
    const Case cases[] = {
        {"a failure elsewhere", false, false, 1, {}},
        {"a failure elsewhere, the chord still down: at its release", false, true, 1, {}},
        {"the paste failed", true, false, 1, {"held"}},
    };
    for (const auto& c : cases) {
        paste->pastes.clear();
        paste->copies.clear();
        controller->paste_queue = {{"held", false}};
        if (c.paste_throws) {
            paste->throw_on_paste = true;
            EXPECT_ANY_THROW(controller->dispatch(message::DeliverHeld{})) << c.name;
            paste->throw_on_paste = false;
        }
        listeners->chord_held = c.chord_held;
        controller->recover_after_panic();
        if (c.chord_held) {
            EXPECT_TRUE(paste->pastes.empty()) << c.name;
            listeners->chord_held = false;
            controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Released});
        }
        EXPECT_EQ(paste->pastes.size(), c.pastes) << c.name;
        EXPECT_EQ(paste->copies, c.copies) << c.name;
        EXPECT_TRUE(controller->paste_queue.empty()) << c.name;
        EXPECT_EQ(last_dictation(*shared)->text, "held") << c.name;
        EXPECT_EQ(last_dictation(*shared)->pasted, !c.paste_throws) << c.name;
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
