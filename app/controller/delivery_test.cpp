#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/controller/controller_fixture.h"
#include "platform/paste/paster.h"
#include "platform/paste/testing/fake_system.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;

std::optional<LastDictation> last_dictation(const AppState& shared) {
    std::lock_guard lock(shared.status_lock);
    return shared.status.last_dictation;
}

constexpr std::string_view kUsersClipboard = "what the user had copied";

// The real paste over a clipboard and a desktop in memory, whose target reads the
// clipboard a second after each Ctrl+V.
class MemoryPaste final : public Paste {
public:
    MemoryPaste() {
        board.put(paste::cf::kUnicodeText, paste::testing::FakeClipboard::utf16_bytes(kUsersClipboard));
        desk.reads_after = 1000ms;
    }
    std::expected<PasteOutcome, PlatformError> paste_text(const std::string& text, bool press_enter,
                                                          const GiveWay& give_way) override {
        if (paste_error) return std::unexpected(*paste_error);
        auto done = paster.paste_text(text, press_enter, give_way);
        if (std::exchange(throw_after_keys, false)) throw std::runtime_error("failed after the keys went out");
        return done;
    }
    std::expected<PasteOutcome, PlatformError> press_enter_only(const GiveWay& give_way) override {
        return paster.press_enter_only(give_way);
    }
    std::expected<void, PlatformError> copy_to_clipboard(const std::string& text) override {
        return paster.copy_to_clipboard(text);
    }
    std::expected<paste::Left, PlatformError> leave_on_clipboard(const std::string& text,
                                                                const GiveWay& give_way = {}) override {
        return paster.leave_on_clipboard(text, give_way);
    }
    void restore_clipboard_now() override { paster.restore_clipboard_now(); }
    bool clipboard_restore_pending() override { return paster.clipboard_restore_pending(); }

    paste::testing::FakeClipboard board;
    paste::testing::FakeDesktop desk{board};
    paste::Paster paster{board, desk};
    std::optional<PlatformError> paste_error;  // a failure that leaves the clipboard as it was
    bool throw_after_keys = false;
};

// The controller over the real paste; `start_over` gives each case of a table its own.
class ControllerOverMemoryPaste : public ControllerTest {
protected:
    ControllerOverMemoryPaste() { start_over(); }
    void start_over() {
        memory = std::make_shared<MemoryPaste>();
        while (inbox_rx.try_recv()) {
        }
        controller = std::make_unique<DictationController>(
            ControllerServices{shared, microphone, listeners, memory, foreground, clock, word_lists}, inbox_tx);
        {
            std::lock_guard lock(shared->status_lock);
            shared->held_texts.clear();
        }
        foreground->foreground = 0;
        log->clear();
    }
    void deliver(std::string text, bool press_enter = false) {
        controller->paste_queue.push_back({std::move(text), press_enter});
        controller->dispatch(message::DeliverHeld{});
    }
    // Texts waiting for a press's dictation to end.
    void hold(std::string text, bool press_enter = false) {
        controller->paste_queue.push_back({std::move(text), press_enter});
        controller->publish_held();
    }
    // As the end of the program asks it; true once the controller has answered.
    bool quit() {
        auto [reply, answer] = oneshot<std::monostate>();
        inbox_tx.send(message::Quit{std::move(reply)});
        dispatch_inbox();
        return std::holds_alternative<std::monostate>(answer.wait_for(0ms));
    }
    void dispatch_inbox() {
        while (auto message = inbox_rx.try_recv()) controller->dispatch(std::move(*message));
    }
    std::string clipboard() { return memory->board.text(); }

    std::shared_ptr<MemoryPaste> memory;
};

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
        // The other app's copy stays; the text is held for the user to copy.
        {"another app copied over the dictation", PlatformError::failed("blocked" + std::string(paste::kClipboardChangedSuffix)),
         std::nullopt, false, false, 0, PillState{PillState::Error{"Couldn't paste — open Quelvorant to copy it"}},
         "paste failed: blocked; another app changed the clipboard meanwhile"},
    };
    for (const auto& c : cases) {
        paste->paste_error = c.paste_error;
        paste->copy_error = c.copy_error;
        paste->pastes.clear();
        paste->copies.clear();
        controller->undelivered.clear();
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

// A refused "Apples", a pasted "Pears", then "Plums" left on the clipboard by each way
// the controller has of leaving a dictation there: Plums goes after Apples, whether
// or not the restore of Pears (which puts Apples back) has run yet.
TEST_F(ControllerOverMemoryPaste, EveryTextLeftOnTheClipboardGoesAfterTheRefusedOneStillThere) {
    enum class Way { Refused, PillFocused, PasteFailed, FailureAfterTheKeys, Quit };
    struct Case {
        const char* what;
        Way way;
        bool notice;
    };
    const Case cases[] = {
        {"refused", Way::Refused, true},
        {"the pill has the focus", Way::PillFocused, true},
        {"the paste failed, then the copy", Way::PasteFailed, true},
        {"a failure right after the keys, then the copy", Way::FailureAfterTheKeys, true},
        {"held at the end of the program", Way::Quit, false},
    };
    const PillState after_earlier{PillState::Info{std::string(kCopiedAfterEarlierNotice)}};
    for (const bool restored : {true, false}) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (restored ? "" : ", the restore of Pears still to come");
            start_over();
            memory->desk.window = {};
            deliver("Apples are red.");
            ASSERT_EQ(clipboard(), "Apples are red.") << what;
            memory->desk.window = {true, 42, true, "Notepad"};
            deliver("Pears are green.");
            if (restored) memory->desk.run_restore_threads();

            switch (c.way) {
                case Way::Refused:
                    memory->desk.window = {};
                    deliver("Plums are blue.");
                    break;
                case Way::PillFocused:
                    foreground->foreground = testing::kPillWindowHandle;
                    deliver("Plums are blue.");
                    break;
                case Way::PasteFailed:
                    memory->paste_error = PlatformError::failed("the clipboard is busy (another app has it open)");
                    deliver("Plums are blue.");
                    break;
                case Way::FailureAfterTheKeys:
                    memory->throw_after_keys = true;
                    EXPECT_ANY_THROW(deliver("Plums are blue.")) << what;
                    controller->recover_after_panic();
                    break;
                case Way::Quit:
                    hold("Plums are blue.");
                    EXPECT_TRUE(quit()) << what;
                    break;
            }
            EXPECT_EQ(clipboard(), "Apples are red. Plums are blue.") << what;
            if (c.notice) {
                EXPECT_TRUE(same_pill_state(pill(), after_earlier)) << what;
            }
            EXPECT_FALSE(memory->clipboard_restore_pending()) << what;
        }
    }
}

// What the target reads at each Ctrl+V is that paste's own text: at the end of the
// program, and after a failure right after a paste's keys, nothing is put on the
// clipboard before the pasted text has been read. The clipboard is checked as the
// program leaves it: no restore thread runs after that.
TEST_F(ControllerOverMemoryPaste, NoTextReplacesAPastedOneBeforeItIsRead) {
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> read;
        std::string clipboard;
        int enters;
    };
    const Case cases[] = {
        {"the end of the program right after a paste, nothing held",
         [this] {
             deliver("Apples are red.");
             EXPECT_TRUE(quit());
         },
         {"Apples are red."}, std::string(kUsersClipboard), 0},
        {"the end of the program right after a paste, a text held",
         [this] {
             deliver("Apples are red.");
             hold("Pears are green.");
             EXPECT_TRUE(quit());
         },
         {"Apples are red."}, "Pears are green.", 0},
        // The paste under way goes through with its Enter; the texts after it do not.
        {"the end of the program while the first of two texts is being pasted",
         [this] {
             deliver("Apples are red.");
             std::optional<ReplyReceiver<std::monostate>> answer;
             memory->board.on_open = [&] {
                 if (answer) return;
                 auto [reply, receiver] = oneshot<std::monostate>();
                 inbox_tx.send(message::Quit{std::move(reply)});
                 answer.emplace(std::move(receiver));
             };
             controller->paste_queue = {{"Pears are green.", true}, {"Plums are blue.", false}};
             controller->dispatch(message::DeliverHeld{});
             memory->board.on_open = nullptr;
             dispatch_inbox();
             ASSERT_TRUE(answer);
             EXPECT_TRUE(std::holds_alternative<std::monostate>(answer->wait_for(0ms)));
         },
         {"Apples are red.", "Pears are green."}, "Plums are blue.", 1},
        // Its keys may have gone out: the texts are copied, never pasted twice.
        {"a failure right after a paste's keys",
         [this] {
             controller->paste_queue = {{"Pears are green.", true}, {"Plums are blue.", false}};
             memory->throw_after_keys = true;
             EXPECT_ANY_THROW(controller->dispatch(message::DeliverHeld{}));
             controller->recover_after_panic();
         },
         {"Pears are green."}, "Pears are green. Plums are blue.", 1},
    };
    for (const auto& c : cases) {
        start_over();
        c.act();
        EXPECT_EQ(clipboard(), c.clipboard) << c.what;
        memory->desk.read_the_rest();
        EXPECT_EQ(memory->desk.pasted, c.read) << c.what;
        EXPECT_EQ(std::ranges::count(memory->desk.sent, paste::KeyStroke{0x0D, false}), c.enters) << c.what;
    }
}

// Once the held texts are on the clipboard for the end of the program, nothing more
// is pasted over them.
TEST_F(ControllerOverMemoryPaste, NothingIsPastedAfterTheEndOfTheProgramHandedTheTextsOver) {
    hold("Apples are red.");
    ASSERT_TRUE(quit());
    deliver("Pears are green.");
    controller->dispatch(message::Transcribed{std::string("plums are blue"), 9});
    EXPECT_TRUE(memory->desk.sent.empty());
    EXPECT_EQ(clipboard(), "Apples are red.");
}

// Quit with a take recording or being transcribed: the recording ends, the pill says
// the program is finishing, and once transcribed the take's text joins the held texts
// on the clipboard, in order, by the rule of every text left there. When the time
// allowed runs out, or at a second Quit, the take is dropped with a line giving its length.
TEST_F(ControllerOverMemoryPaste, QuitLetsATakeUnderWayFinishIntoTheHeldTextsOnTheClipboard) {
    enum class Take { RecordingByToggle, RecordingHandsFree, BeingTranscribed };
    enum class Then { Answered, TimeRunsOut, QuitAgain };
    struct Case {
        const char* what;
        Take take;
        Then then;
        std::string clipboard;
        std::string_view log_line;
    };
    const Case cases[] = {
        {"recording (toggle), then transcribed", Take::RecordingByToggle, Then::Answered,
         "Apples are red. pears are green", ""},
        {"recording hands-free, then transcribed", Take::RecordingHandsFree, Then::Answered,
         "Apples are red. pears are green", ""},
        {"being transcribed, then transcribed", Take::BeingTranscribed, Then::Answered,
         "Apples are red. pears are green", ""},
        {"being transcribed past the time allowed", Take::BeingTranscribed, Then::TimeRunsOut, "Apples are red.",
         "dictation 1 dropped at exit, not transcribed in the time allowed at quit: 20.0s recorded"},
        {"recording, then Quit again", Take::RecordingByToggle, Then::QuitAgain, "Apples are red.",
         "dictation 1 dropped at exit, still being transcribed: 20.0s recorded"},
    };
    set_engine();
    change_settings([](Settings& s) {
        s.cleanup_mode = CleanupMode::Exact;
        s.shortcut = "Ctrl+Space";
    });
    microphone->take.assign(20 * 16000, 0.0f);
    const PillState finishing{PillState::Info{std::string(kFinishingNotice)}};
    for (const auto& c : cases) {
        start_over();
        microphone->stopped.clear();
        while (engine_rx.try_recv()) {
        }
        // A shortcut recording holds the earlier text back, so it is still held at Quit.
        listeners->pending = true;
        hold("Apples are red.");
        switch (c.take) {
            case Take::RecordingByToggle: controller->dispatch(message::ToggleDictation{}); break;
            case Take::RecordingHandsFree:
                controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Start});
                controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::HandsFree});
                break;
            case Take::BeingTranscribed:
                controller->dispatch(message::ToggleDictation{});
                controller->dispatch(message::ToggleDictation{});
                break;
        }
        auto [reply, finished] = oneshot<std::monostate>();
        inbox_tx.send(message::FinishBeforeQuit{std::move(reply)});
        dispatch_inbox();
        EXPECT_EQ(microphone->stopped.size(), 1u) << c.what << ": the recording ended";
        const auto sent = sent_transcribe();
        ASSERT_TRUE(sent) << c.what;
        EXPECT_TRUE(same_pill_state(pill(), finishing)) << c.what;
        EXPECT_FALSE(std::holds_alternative<std::monostate>(finished.wait_for(0ms))) << c.what;

        switch (c.then) {
            case Then::Answered:
                controller->dispatch(message::Transcribed{std::string("pears are green"), sent->id});
                EXPECT_TRUE(std::holds_alternative<std::monostate>(finished.wait_for(0ms))) << c.what;
                break;
            case Then::TimeRunsOut:
                // A 20 s take is allowed 20 s.
                clock->advance(20s - 1ms);
                controller->tick(clock->now());
                EXPECT_FALSE(std::holds_alternative<std::monostate>(finished.wait_for(0ms))) << c.what;
                clock->advance(1ms);
                ASSERT_EQ(controller->next_deadline(), clock->now()) << c.what;
                controller->tick(clock->now());
                EXPECT_TRUE(std::holds_alternative<std::monostate>(finished.wait_for(0ms))) << c.what;
                break;
            case Then::QuitAgain: break;
        }
        EXPECT_TRUE(quit()) << c.what;
        // An answer after the end changes nothing.
        controller->dispatch(message::Transcribed{std::string("too late"), sent->id});
        EXPECT_EQ(clipboard(), c.clipboard) << c.what;
        EXPECT_TRUE(memory->desk.sent.empty()) << c.what << ": nothing is pasted once Quit is chosen";
        if (!c.log_line.empty()) {
            EXPECT_EQ(logged(c.log_line), 1u) << c.what;
        } else {
            EXPECT_EQ(logged("dropped at exit"), 0u) << c.what;
        }
    }
}

// The takes still to be transcribed at Quit get as long as they lasted, within bounds.
TEST_F(ControllerTest, TheTimeAllowedAtQuitFollowsTheTakesLengthWithinBounds) {
    struct Case {
        std::vector<float> seconds;  // the takes in flight
        std::chrono::seconds allowed;
    };
    const Case cases[] = {
        {{2.0f}, kFinishAtQuitAtLeast},
        {{12.5f}, 13s},
        {{8.0f, 9.0f}, 17s},
        {{45.0f}, kFinishAtQuitAtMost},
    };
    for (const auto& c : cases) {
        controller = std::make_unique<DictationController>(
            ControllerServices{shared, microphone, listeners, paste, foreground, clock, word_lists}, inbox_tx);
        for (std::uint64_t id = 1; id <= c.seconds.size(); ++id) {
            controller->in_flight.push_back(id);
            controller->take_seconds[id] = c.seconds[id - 1];
        }
        auto [reply, finished] = oneshot<std::monostate>();
        controller->dispatch(message::FinishBeforeQuit{std::move(reply)});
        EXPECT_EQ(controller->next_deadline(), clock->now() + c.allowed) << c.seconds.size();
    }
}

// When the controller does not answer the end of the program in time, the main thread
// stops further pastes before it puts the held texts on the clipboard: each text ends
// up once, pasted or copied, whether the controller answers just after, a paste under
// way stands aside, or a stalled paste resumes past its last chance to give way.
TEST_F(ControllerTest, TheExitFallbackStopsPastesSoEachHeldTextEndsUpOnce) {
    enum class Under { Nothing, APasteThatGivesWay, APasteThatResumes };
    struct Case {
        const char* what;
        Under under;
        std::vector<std::pair<std::string, bool>> pastes;
        std::vector<std::string> copies;
    };
    const Case cases[] = {
        {"the controller answers just after the wait", Under::Nothing, {}, {"Apples are red. Pears are green."}},
        {"a paste waiting stands aside", Under::APasteThatGivesWay, {}, {"Apples are red. Pears are green."}},
        {"a stalled paste resumes", Under::APasteThatResumes, {{"Apples are red.", true}}, {"Pears are green."}},
    };
    const auto fallback_began = [this] {
        std::lock_guard lock(shared->status_lock);
        return shared->exit_copy == ExitCopy::Fallback;
    };
    // Long enough for the other thread, and no hang should the rule be broken.
    const auto until = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
    };
    for (const auto& c : cases) {
        controller = std::make_unique<DictationController>(
            ControllerServices{shared, microphone, listeners, paste, foreground, clock, word_lists}, inbox_tx);
        {
            std::lock_guard lock(shared->status_lock);
            shared->exit_copy = ExitCopy::NotYet;
        }
        paste->pastes.clear();
        paste->copies.clear();
        // Two batches: the first asks for Enter.
        controller->paste_queue = {{"Apples are red.", true}, {"Pears are green.", false}};
        controller->publish_held();

        std::atomic<bool> stalled = false;
        paste->stall = [&](const GiveWay& give_way) {
            stalled = true;
            if (c.under == Under::APasteThatGivesWay) {
                until([&] { return give_way(); });
                return give_way();
            }
            until(fallback_began);
            return false;
        };
        std::thread delivering;
        if (c.under != Under::Nothing) {
            delivering = std::thread([this] { controller->dispatch(message::DeliverHeld{}); });
            until([&] { return stalled.load(); });
        }
        hand_over_at_exit(*shared, *paste, 0ms);
        if (delivering.joinable()) delivering.join();
        paste->stall = nullptr;
        // The controller gets to the end of the program after all, and to the texts.
        while (auto message = inbox_rx.try_recv()) controller->dispatch(std::move(*message));
        controller->dispatch(message::DeliverHeld{});

        EXPECT_EQ(paste->pastes, c.pastes) << c.what;
        EXPECT_EQ(paste->copies, c.copies) << c.what;
    }
}

// A dictation that reached neither the app nor the clipboard (another app held the
// clipboard open) stays held: it is what the tray and the page copy, with every other
// such text, a later dictation does not push it out, and it goes on the clipboard
// before a later text left there or at the end of the program.
TEST_F(ControllerOverMemoryPaste, ADictationThatReachedNeitherTheAppNorTheClipboardIsHeldUntilTheUserHasIt) {
    enum class Then { CopiedFromTheTray, ALaterOneIsLeftOnTheClipboard, TheProgramEnds };
    struct Case {
        const char* what;
        Then then;
        std::string clipboard;
    };
    const std::string both = "Apples are red. Pears are green.";
    const Case cases[] = {
        {"copied from the tray or the page", Then::CopiedFromTheTray, both},
        {"a later dictation is left on the clipboard", Then::ALaterOneIsLeftOnTheClipboard,
         both + " Plums are blue."},
        {"the program ends", Then::TheProgramEnds, both},
    };
    const auto held = [this] {
        std::lock_guard lock(shared->status_lock);
        return shared->held_texts;
    };
    for (const auto& c : cases) {
        start_over();
        const auto until = memory->desk.time + 25s;
        memory->board.held_open = [this, until] { return memory->desk.time < until; };
        deliver("Apples are red.");
        deliver("Pears are green.");
        EXPECT_EQ(logged("copy failed too: the clipboard is busy"), 2u) << c.what;
        EXPECT_EQ(last_dictation(*shared)->text, both) << c.what;
        EXPECT_EQ(held(), (std::vector<std::string>{"Apples are red.", "Pears are green."})) << c.what;

        // The clipboard is free again: a dictation pasted now does not push them out.
        memory->board.held_open = nullptr;
        deliver("Figs are purple.");
        memory->desk.run_restore_threads();
        memory->desk.read_the_rest();
        EXPECT_EQ(memory->desk.pasted, std::vector<std::string>{"Figs are purple."}) << c.what;
        EXPECT_EQ(last_dictation(*shared)->text, both) << c.what;
        EXPECT_EQ(held().size(), 2u) << c.what;

        switch (c.then) {
            case Then::CopiedFromTheTray: {
                const auto text = last_dictation(*shared)->text;
                ASSERT_TRUE(memory->copy_to_clipboard(text)) << c.what;
                controller->dispatch(message::DictationCopied{text});
                break;
            }
            case Then::ALaterOneIsLeftOnTheClipboard:
                memory->paste_error = PlatformError::failed("the clipboard is busy (another app has it open)");
                deliver("Plums are blue.");
                break;
            case Then::TheProgramEnds:
                EXPECT_TRUE(quit()) << c.what;
                break;
        }
        EXPECT_EQ(clipboard(), c.clipboard) << c.what;
        if (c.then != Then::TheProgramEnds) {
            EXPECT_TRUE(held().empty()) << c.what;
        }
    }
}

// A text the paste could not type waits until the last pasted one has been read
// before it goes on the clipboard; a press in that wait starts its recording at once,
// and the text is held for the user rather than put there late.
TEST_F(ControllerOverMemoryPaste, TheWaitBeforeATextIsLeftOnTheClipboardGivesWayToAPress) {
    deliver("Apples are red.");
    foreground->foreground = testing::kPillWindowHandle;
    const auto start = memory->desk.time;
    std::optional<paste::SteadyTime> pressed_at;
    memory->desk.on_sleep = [&] {
        if (pressed_at || memory->desk.time < start + 300ms) return;
        pressed_at = memory->desk.time;
        inbox_tx.send(message::Hotkey{hotkey::HotkeyEvent::Start});
    };
    deliver("Pears are green.");
    memory->desk.on_sleep = nullptr;
    ASSERT_TRUE(pressed_at);
    // Given way at the first poll after the press, not at the end of the read delay.
    EXPECT_EQ(memory->desk.time, *pressed_at);
    EXPECT_EQ(clipboard(), "Apples are red.");
    EXPECT_EQ(controller->undelivered, std::vector<std::string>{"Pears are green."});
    EXPECT_EQ(last_dictation(*shared)->text, "Pears are green.");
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
