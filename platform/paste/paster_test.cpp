#include "platform/paste/paster.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/hotkey/key_event.h"
#include "platform/paste/testing/fake_system.h"

namespace quelvorant::paste {
namespace {

using namespace std::chrono_literals;
using hotkey::vk::kControl;
using testing::bytes_of;
using testing::FakeClipboard;
using testing::FakeDesktop;

constexpr std::uint16_t kV = 0x56;
constexpr std::uint16_t kReturn = 0x0D;

const std::vector<KeyStroke> kCtrlV = {{kControl, false}, {kV, false}, {kV, true}, {kControl, true}};
const std::vector<KeyStroke> kEnter = {{kReturn, false}, {kReturn, true}};

std::vector<KeyStroke> concat(std::vector<KeyStroke> a, const std::vector<KeyStroke>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct PasteTest : ::testing::Test {
    FakeClipboard clipboard;
    FakeDesktop desktop{clipboard};
    Paster paster{clipboard, desktop};
    log::CaptureSink::Installed log = log::CaptureSink::install();
    std::vector<FakeClipboard::Entry> before;

    // The user's clipboard: text, HTML and a bitmap with its DIB.
    void user_content() {
        clipboard.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("the user's text"));
        clipboard.put(clipboard.id("HTML Format"), bytes_of("<p>the user's html</p>"));
        clipboard.put(cf::kBitmap, bytes_of("hbitmap"));
        clipboard.put(cf::kDib, bytes_of("dib bits"));
        before = clipboard.entries;
    }
    std::vector<FakeClipboard::Entry> user_content_restored() {
        auto expected = before;
        std::erase_if(expected, [](const auto& entry) { return entry.format == cf::kBitmap; });
        for (const auto name : kMarkFormats)
            expected.push_back({clipboard.id(name), FormatKind::MemoryBlock, std::vector<std::byte>(4)});
        return expected;
    }
    std::chrono::milliseconds slept() {
        std::chrono::milliseconds total{0};
        for (const auto duration : desktop.sleeps) total += duration;
        return total;
    }
};

TEST_F(PasteTest, PastesThenRestoresTheUsersContent) {
    user_content();
    ASSERT_TRUE(paster.paste_text("hello\nworld", false));
    EXPECT_EQ(desktop.sent, kCtrlV);
    EXPECT_EQ(desktop.pasted, std::vector<std::string>{"hello\r\nworld"});
    EXPECT_TRUE(paster.clipboard_restore_pending());
    ASSERT_EQ(desktop.restore_threads.size(), 1u);

    desktop.sleeps.clear();
    desktop.run_restore_threads();
    EXPECT_EQ(desktop.sleeps, std::vector<std::chrono::milliseconds>{1500ms});
    // The bitmap is never saved: Windows makes it again from the DIB.
    EXPECT_EQ(clipboard.entries, user_content_restored());
    EXPECT_FALSE(paster.clipboard_restore_pending());
    EXPECT_FALSE(clipboard.is_open);
}

TEST_F(PasteTest, DictationOnTheClipboardIsMarked) {
    ASSERT_TRUE(paster.paste_text("x", false));
    std::vector<std::uint32_t> expected = {cf::kUnicodeText};
    for (const auto name : kMarkFormats) expected.push_back(clipboard.id(name));
    EXPECT_EQ(clipboard.format_ids(), expected);
}

TEST_F(PasteTest, EmptyClipboardGetsOnlyTheMarksBack) {
    ASSERT_TRUE(paster.paste_text("x", false));
    desktop.run_restore_threads();
    std::vector<std::uint32_t> marks;
    for (const auto name : kMarkFormats) marks.push_back(clipboard.id(name));
    EXPECT_EQ(clipboard.format_ids(), marks);
}

TEST_F(PasteTest, EnterFollowsThePaste) {
    ASSERT_TRUE(paster.paste_text("x", true));
    EXPECT_EQ(desktop.sent, concat(kCtrlV, kEnter));
    EXPECT_EQ(desktop.sleeps, std::vector<std::chrono::milliseconds>{100ms});
}

TEST_F(PasteTest, HeldCtrlIsNotPressedAgainAndHoldsBackEnter) {
    desktop.hold(kControl);
    ASSERT_TRUE(paster.paste_text("x", true));
    EXPECT_EQ(desktop.sent, (std::vector<KeyStroke>{{kV, false}, {kV, true}}));
    EXPECT_EQ(log->matching("paste: pasted, but Enter wasn't sent: a modifier key is still held").size(), 1u);
    EXPECT_EQ(slept(), 100ms + 1000ms);
    EXPECT_TRUE(paster.clipboard_restore_pending());
}

TEST_F(PasteTest, EnterWaitsForCtrlToComeUp) {
    desktop.hold(kControl, 300ms);
    ASSERT_TRUE(paster.paste_text("x", true));
    EXPECT_EQ(desktop.sent, (std::vector<KeyStroke>{{kV, false}, {kV, true}, {kReturn, false}, {kReturn, true}}));
}

TEST_F(PasteTest, EnterRefusedIsOnlyLogged) {
    desktop.refused_keys.insert(kReturn);
    ASSERT_TRUE(paster.paste_text("x", true));
    EXPECT_EQ(desktop.sent, kCtrlV);
    EXPECT_EQ(log->matching("paste: pasted, but Enter failed: Windows accepted 0 of 2 synthetic key presses").size(), 1u);
    EXPECT_TRUE(paster.clipboard_restore_pending());
}

TEST_F(PasteTest, ShiftReleasedInTimeLetsThePasteThrough) {
    desktop.hold(hotkey::vk::kShift, 500ms);
    ASSERT_TRUE(paster.paste_text("x", false));
    EXPECT_EQ(desktop.sent, kCtrlV);
}

TEST_F(PasteTest, SlowTargetsGetLongerPauses) {
    desktop.names[42] = "MSTSC.EXE";
    ASSERT_TRUE(paster.paste_text("x", true));
    EXPECT_EQ(desktop.sleeps, (std::vector<std::chrono::milliseconds>{400ms, 400ms}));
    desktop.sleeps.clear();
    desktop.run_restore_threads();
    EXPECT_EQ(desktop.sleeps, std::vector<std::chrono::milliseconds>{3000ms});

    for (const auto* name : {"msrdc.exe", "vmconnect.exe"}) {
        desktop.names[42] = name;
        desktop.time += 3s;  // the earlier text was read long ago
        desktop.sleeps.clear();
        ASSERT_TRUE(paster.paste_text("x", false));
        EXPECT_EQ(desktop.sleeps, std::vector<std::chrono::milliseconds>{400ms}) << name;
    }
}

TEST_F(PasteTest, RefusalsLeaveTheDictationOnTheClipboard) {
    struct Case {
        const char* what;
        std::function<void(FakeDesktop&)> arrange;
        std::string expected;
        std::size_t keys_sent = 0;
    };
    const std::string unknown = "couldn't tell whether the focused app accepts input; the dictation is on the clipboard";
    const std::string nowhere =
        "the desktop, the taskbar or a hidden window is focused, so there is nowhere to type; the dictation is on the clipboard";
    const Case cases[] = {
        {"shift held", [](FakeDesktop& d) { d.hold(hotkey::vk::kShift); },
         "Shift, Alt or Win is still held, so Ctrl+V would become another shortcut; the dictation is on the clipboard"},
        {"alt held", [](FakeDesktop& d) { d.hold(hotkey::vk::kMenu); },
         "Shift, Alt or Win is still held, so Ctrl+V would become another shortcut; the dictation is on the clipboard"},
        {"right win held", [](FakeDesktop& d) { d.hold(hotkey::vk::kRWin); },
         "Shift, Alt or Win is still held, so Ctrl+V would become another shortcut; the dictation is on the clipboard"},
        {"no window", [](FakeDesktop& d) { d.window = {}; }, unknown},
        {"no process id", [](FakeDesktop& d) { d.window.process_id = 0; }, unknown},
        {"target level unknown", [](FakeDesktop& d) { d.integrity.erase(42); }, unknown},
        {"own level unknown", [](FakeDesktop& d) { d.integrity.erase(7); }, unknown},
        {"elevated target", [](FakeDesktop& d) { d.integrity[42] = 0x3000; },
         "the focused app runs as administrator, so Windows won't let Quelvorant type into it; the dictation is on the clipboard"},
        {"hidden window", [](FakeDesktop& d) { d.window.visible = false; }, nowhere},
        {"taskbar", [](FakeDesktop& d) { d.window.class_name = "Shell_TrayWnd"; }, nowhere},
        {"second taskbar", [](FakeDesktop& d) { d.window.class_name = "Shell_SecondaryTrayWnd"; }, nowhere},
        {"desktop", [](FakeDesktop& d) { d.window.class_name = "Progman"; }, nowhere},
        {"desktop worker", [](FakeDesktop& d) { d.window.class_name = "WorkerW"; }, nowhere},
        // Our own window: no integrity question, but still the visibility check.
        {"own hidden window",
         [](FakeDesktop& d) {
             d.window.process_id = 7;
             d.integrity.clear();
             d.window.visible = false;
         },
         nowhere},
        {"keys refused", [](FakeDesktop& d) { d.keys_taken = 2; },
         "Windows accepted 2 of 4 synthetic key presses (an app running as administrator refuses input from "
         "Quelvorant); the dictation is on the clipboard",
         // Two taken, then the two key-ups of the list to let go of V and Ctrl.
         4},
    };
    for (const auto& c : cases) {
        FakeClipboard board;
        board.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("before"));
        FakeDesktop desk{board};
        c.arrange(desk);
        Paster refusing{board, desk};
        const auto result = refusing.paste_text("dictated", true);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().kind(), platform::PlatformError::Kind::Failed) << c.what;
        EXPECT_EQ(result.error().display(), c.expected) << c.what;
        EXPECT_EQ(board.text(), "dictated") << c.what;
        EXPECT_FALSE(refusing.clipboard_restore_pending()) << c.what;
        EXPECT_TRUE(desk.restore_threads.empty()) << c.what;
        EXPECT_EQ(desk.sent.size(), c.keys_sent) << c.what;
    }
}

TEST_F(PasteTest, KeysRefusedLetGoOfTheKeyUps) {
    desktop.keys_taken = 1;
    ASSERT_FALSE(paster.paste_text("x", false));
    // Ctrl down taken; then V up and Ctrl up, of which the one taken is V up.
    EXPECT_EQ(desktop.sent, (std::vector<KeyStroke>{{kControl, false}, {kV, true}}));
}

TEST_F(PasteTest, ShiftHeldWaitsTwoSecondsBeforeRefusing) {
    desktop.hold(hotkey::vk::kShift);
    ASSERT_FALSE(paster.paste_text("x", false));
    EXPECT_EQ(slept(), 2000ms);
}

TEST_F(PasteTest, APasteWaitingForHeldKeysGivesWayToAPressOfTheShortcut) {
    // Each case follows a first dictation whose restore is still to come, as in a burst.
    enum class Second { Paste, PasteWithEnter, EnterAlone };
    struct Case {
        const char* what;
        Second second;
        std::uint16_t held;
        std::optional<std::chrono::milliseconds> press_after;  // none: no press comes
        // A key that goes down while the clipboard is saved, for this long; the press's
        // event comes this long after it (none: no press comes).
        std::uint16_t down_at_save;
        std::chrono::milliseconds down_for;
        std::optional<std::chrono::milliseconds> press_after_save;
        std::expected<PasteOutcome, std::string> expected;
        std::vector<KeyStroke> keys;
        std::chrono::milliseconds waited;
        bool users_content_back;  // after the restore threads have run
    };
    constexpr auto kLong = std::chrono::milliseconds(std::chrono::hours(1));
    const std::string still_held =
        "Shift, Alt or Win is still held, so Ctrl+V would become another shortcut; the dictation is on the clipboard";
    const Case cases[] = {
        {"win held, then the press", Second::Paste, hotkey::vk::kLWin, 300ms, 0, 0ms, std::nullopt,
         PasteOutcome::GaveWay, {}, 300ms, true},
        {"a press while the clipboard is saved", Second::Paste, 0, std::nullopt, hotkey::vk::kLWin, kLong, 0ms,
         PasteOutcome::GaveWay, {}, 0ms, true},
        // The system shows the keys down before the press's event comes (90 ms seen on a busy machine).
        {"a press whose event comes after its keys show down at the save", Second::Paste, 0, std::nullopt,
         hotkey::vk::kLWin, kLong, 90ms, PasteOutcome::GaveWay, {}, 90ms, true},
        {"shift tapped while the clipboard is saved", Second::Paste, 0, std::nullopt, hotkey::vk::kShift, 50ms,
         std::nullopt, PasteOutcome::Pasted, kCtrlV, 50ms, true},
        // The wait before the save and the wait after it share their two seconds.
        {"win down from the save on, no press", Second::Paste, 0, std::nullopt, hotkey::vk::kLWin, kLong, std::nullopt,
         std::unexpected(still_held), {}, 2000ms, false},
        {"enter alone with ctrl held, then the press", Second::EnterAlone, kControl, 250ms, 0, 0ms, std::nullopt,
         PasteOutcome::GaveWay, {}, 250ms, true},
        // Pasted; the Enter that the held Ctrl would turn into Ctrl+Enter is not waited for.
        {"enter after the paste, then the press", Second::PasteWithEnter, kControl, 300ms, 0, 0ms, std::nullopt,
         PasteOutcome::Pasted, {{kV, false}, {kV, true}}, 300ms, true},
        // Ctrl+V went out; the pause before Enter gives way too, and Enter is not sent.
        {"a press in the pause before Enter", Second::PasteWithEnter, 0, 40ms, 0, 0ms, std::nullopt,
         PasteOutcome::Pasted, kCtrlV, 40ms, true},
        // The user simply holds Win: refused as before, the dictation stays on the clipboard.
        {"win held and no press", Second::Paste, hotkey::vk::kLWin, std::nullopt, 0, 0ms, std::nullopt,
         std::unexpected(still_held), {}, 2000ms, false},
    };
    for (const auto& c : cases) {
        FakeClipboard board;
        board.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("the user's text"));
        FakeDesktop desk{board};
        Paster pasting{board, desk};
        ASSERT_TRUE(pasting.paste_text("first", false)) << c.what;
        const auto first_keys = desk.sent.size();
        desk.time += 1500ms;  // read by the target, its restore still to come

        const auto start = desk.time;
        if (c.held != 0) desk.hold(c.held);
        std::optional<SteadyTime> saved_at;
        if (c.down_at_save != 0) {
            board.on_open = [&] {
                if (saved_at) return;
                saved_at = desk.time;
                desk.hold(c.down_at_save, c.down_for);
            };
        }
        const GiveWay give_way = [&] {
            return (c.press_after && desk.time >= start + *c.press_after) ||
                   (saved_at && c.press_after_save && desk.time >= *saved_at + *c.press_after_save);
        };
        const auto result = c.second == Second::EnterAlone
                                ? pasting.press_enter_only(give_way)
                                : pasting.paste_text("second", c.second == Second::PasteWithEnter, give_way);
        board.on_open = nullptr;

        const std::string got = result ? (*result == PasteOutcome::GaveWay ? "gave way" : "pasted")
                                       : result.error().display();
        const std::string wanted = c.expected ? (*c.expected == PasteOutcome::GaveWay ? "gave way" : "pasted")
                                              : c.expected.error();
        EXPECT_EQ(got, wanted) << c.what;
        EXPECT_EQ(std::vector<KeyStroke>(desk.sent.begin() + static_cast<std::ptrdiff_t>(first_keys), desk.sent.end()),
                  c.keys)
            << c.what;
        EXPECT_EQ(desk.time - start, c.waited) << c.what;

        desk.held_until.clear();
        desk.run_restore_threads();
        EXPECT_EQ(board.text(), c.users_content_back ? "the user's text" : "second") << c.what;
        EXPECT_FALSE(pasting.clipboard_restore_pending()) << c.what;
    }
    EXPECT_EQ(log->matching("paste: pasted, but Enter wasn't sent: a modifier key is still held").size(), 1u);
    EXPECT_EQ(log->matching("paste: pasted, but Enter wasn't sent: the shortcut was pressed again").size(), 1u);
}

// A remote desktop's pause before Ctrl+V gives way to a press like every other
// wait: nothing is sent and the user's content is back at once.
TEST_F(PasteTest, APressDuringASlowTargetsPauseBeforeCtrlVTakesTheTextBack) {
    user_content();
    desktop.names[42] = "mstsc.exe";
    const auto start = desktop.time;
    const GiveWay give_way = [&] { return desktop.time >= start + 100ms; };
    const auto result = paster.paste_text("x", false, give_way);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, PasteOutcome::GaveWay);
    EXPECT_EQ(desktop.time - start, 100ms);
    EXPECT_TRUE(desktop.sent.empty());
    EXPECT_EQ(clipboard.text(), "the user's text");
    EXPECT_FALSE(paster.clipboard_restore_pending());
}

// Switching windows, the foreground can be missing for a moment: a paste waits a
// quarter of a second for it before refusing.
TEST_F(PasteTest, AForegroundWindowThatComesWithinAQuarterSecondIsPastedInto) {
    struct Case {
        const char* what;
        std::chrono::milliseconds missing_for;
        bool pasted;
    };
    const Case cases[] = {{"back after 200 ms", 200ms, true}, {"still missing after 250 ms", 300ms, false}};
    for (const auto& c : cases) {
        FakeClipboard board;
        FakeDesktop desk{board};
        Paster pasting{board, desk};
        desk.no_window_until = desk.time + c.missing_for;
        const auto result = pasting.paste_text("x", false);
        EXPECT_EQ(result.has_value(), c.pasted) << c.what;
        EXPECT_EQ(desk.pasted.size(), c.pasted ? 1u : 0u) << c.what;
        EXPECT_LE(desk.time - SteadyTime{}, 250ms) << c.what;
    }
}

// A refused dictation stays on the clipboard for the user to paste. Another
// refusal before the user has taken it puts the new text after it, not over it.
TEST_F(PasteTest, ARefusalRightAfterAnotherKeepsBothTextsOnTheClipboard) {
    const std::string unknown = "couldn't tell whether the focused app accepts input; the dictation is on the clipboard";
    struct Case {
        const char* what;
        std::function<void(Paster&, FakeClipboard&, FakeDesktop&)> between;
        std::string last;
        std::string clipboard;
        std::string error;
    };
    const Case cases[] = {
        {"nothing in between", [](Paster&, FakeClipboard&, FakeDesktop&) {}, "second", "first second",
         unknown + std::string(kAfterEarlierText)},
        {"a third one", [](Paster& p, FakeClipboard&, FakeDesktop&) { static_cast<void>(p.paste_text("second", false)); },
         "third", "first second third", unknown + std::string(kAfterEarlierText)},
        {"the user copied something",
         [](Paster&, FakeClipboard& b, FakeDesktop&) {
             b.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("mine"));
             ++b.sequence;
         },
         "third", "third", unknown},
        // Its restore puts the refused text back.
        {"a paste went through",
         [](Paster& p, FakeClipboard&, FakeDesktop& d) {
             d.window = {true, 42, true, "Notepad"};
             static_cast<void>(p.paste_text("pasted", false));
             d.run_restore_threads();
             d.window = {};
         },
         "third", "first third", unknown + std::string(kAfterEarlierText)},
        {"a paste went through, its restore still to come",
         [](Paster& p, FakeClipboard&, FakeDesktop& d) {
             d.window = {true, 42, true, "Notepad"};
             static_cast<void>(p.paste_text("pasted", false));
             d.window = {};
         },
         "third", "first third", unknown + std::string(kAfterEarlierText)},
        {"a paste gave way to a press while it saved the clipboard",
         [](Paster& p, FakeClipboard& b, FakeDesktop& d) {
             d.window = {true, 42, true, "Notepad"};
             b.on_open = [&d] { d.hold(hotkey::vk::kLWin); };
             const auto result = p.paste_text("pasted", false, [] { return true; });
             EXPECT_TRUE(result && *result == PasteOutcome::GaveWay);
             b.on_open = nullptr;
             d.held_until.clear();
             d.window = {};
         },
         "third", "first third", unknown + std::string(kAfterEarlierText)},
        {"a paste went through, then the user copied something",
         [](Paster& p, FakeClipboard& b, FakeDesktop& d) {
             d.window = {true, 42, true, "Notepad"};
             static_cast<void>(p.paste_text("pasted", false));
             b.other_program_copies("mine");
             d.run_restore_threads();
             d.window = {};
         },
         "third", "third", unknown},
    };
    for (const auto& c : cases) {
        FakeClipboard board;
        board.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("the user's text"));
        FakeDesktop desk{board};
        desk.window = {};
        Paster pasting{board, desk};
        ASSERT_FALSE(pasting.paste_text("first", false)) << c.what;
        c.between(pasting, board, desk);
        const auto result = pasting.paste_text(c.last, false);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().display(), c.error) << c.what;
        EXPECT_EQ(board.text(), c.clipboard) << c.what;
        EXPECT_FALSE(pasting.clipboard_restore_pending()) << c.what;
    }
}

// A dictation the program could not paste goes on the clipboard by the rule of a
// refused paste: after the text left there before while the clipboard holds it (or
// a paste whose restore would put it back), and never before the last pasted text
// has been read. Its restore is called off.
TEST_F(PasteTest, ALeftTextGoesAfterTheOneLeftBeforeOnceThePastedTextIsRead) {
    using Step = std::function<void(Paster&, FakeClipboard&, FakeDesktop&)>;
    const Step refuse = [](Paster& p, FakeClipboard&, FakeDesktop& d) {
        d.window = {};
        static_cast<void>(p.paste_text("first", false));
        d.window = {true, 42, true, "Notepad"};
    };
    const Step paste = [](Paster& p, FakeClipboard&, FakeDesktop&) { ASSERT_TRUE(p.paste_text("pasted", false)); };
    const Step restore = [](Paster&, FakeClipboard&, FakeDesktop& d) { d.run_restore_threads(); };
    struct Case {
        const char* what;
        std::vector<Step> before;
        std::string clipboard;
        Left left;
        std::chrono::milliseconds waited;
    };
    const Case cases[] = {
        {"nothing left before", {}, "left", Left::Alone, 0ms},
        {"a refused text", {refuse}, "first left", Left::AfterEarlierText, 0ms},
        {"a text left before",
         {[](Paster& p, FakeClipboard&, FakeDesktop&) { ASSERT_TRUE(p.leave_on_clipboard("first")); }}, "first left",
         Left::AfterEarlierText, 0ms},
        {"a refused text, then a paste and its restore", {refuse, paste, restore}, "first left",
         Left::AfterEarlierText, 0ms},
        {"a refused text, then a paste whose restore is to come", {refuse, paste}, "first left",
         Left::AfterEarlierText, 1500ms},
        {"a paste whose restore is to come", {paste}, "left", Left::Alone, 1500ms},
        {"a refused text, then the user copied something",
         {refuse, [](Paster&, FakeClipboard& b, FakeDesktop&) { b.other_program_copies("mine"); }}, "left",
         Left::Alone, 0ms},
        {"a refused text, then a paste, then the user copied something",
         {refuse, paste,
          [](Paster&, FakeClipboard& b, FakeDesktop& d) {
              d.sleep(1500ms);
              b.other_program_copies("mine");
          }},
         "left", Left::Alone, 0ms},
    };
    for (const auto& c : cases) {
        FakeClipboard board;
        board.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("the user's text"));
        FakeDesktop desk{board};
        desk.reads_after = 1000ms;  // the target reads the clipboard well after its Ctrl+V
        Paster pasting{board, desk};
        for (const auto& step : c.before) step(pasting, board, desk);
        const auto start = desk.time;
        const auto left = pasting.leave_on_clipboard("left");
        ASSERT_TRUE(left) << c.what << ": " << left.error().display();
        EXPECT_EQ(*left, c.left) << c.what;
        EXPECT_EQ(board.text(), c.clipboard) << c.what;
        EXPECT_EQ(desk.time - start, c.waited) << c.what;
        EXPECT_FALSE(pasting.clipboard_restore_pending()) << c.what;
        desk.run_restore_threads();
        EXPECT_EQ(board.text(), c.clipboard) << c.what << ": a restore came after";
        desk.read_the_rest();
        for (const auto& read : desk.pasted) EXPECT_EQ(read, "pasted") << c.what;
    }
}

// At the end of the program no restore thread will run: the restore to come runs
// now, once the target has read the pasted text.
TEST_F(PasteTest, ARestoreRunsNowOnceThePastedTextIsRead) {
    user_content();
    desktop.reads_after = 1000ms;
    ASSERT_TRUE(paster.paste_text("dictated", false));
    const auto start = desktop.time;
    paster.restore_clipboard_now();
    EXPECT_EQ(desktop.time - start, 1500ms);
    EXPECT_EQ(desktop.pasted, std::vector<std::string>{"dictated"});
    EXPECT_EQ(clipboard.entries, user_content_restored());
    EXPECT_FALSE(paster.clipboard_restore_pending());

    // With nothing to restore, nothing is waited for or touched.
    clipboard.other_program_copies("copied since");
    const auto again = desktop.time;
    paster.restore_clipboard_now();
    EXPECT_EQ(desktop.time, again);
    EXPECT_EQ(clipboard.text(), "copied since");
}

TEST_F(PasteTest, ADictationRightAfterAnotherWaitsUntilTheTargetHasTakenItIn) {
    struct Case {
        const char* what;
        const char* process;
        bool enter_alone;
        bool press;  // the user presses the shortcut again meanwhile
        PasteOutcome expected;
        std::chrono::milliseconds took;
        std::vector<std::string> pasted;
    };
    // A new text replaces the earlier one on the clipboard only when the earlier one's
    // restore counts on the target having read it; an Enter only waits for the text to land.
    const Case cases[] = {
        {"the next paste", "notepad.exe", false, false, PasteOutcome::Pasted, 1500ms, {"first", "second"}},
        // Then the slow target's own pause before Ctrl+V.
        {"the next paste into a remote desktop", "mstsc.exe", false, false, PasteOutcome::Pasted, 3400ms,
         {"first", "second"}},
        {"an Enter alone", "notepad.exe", true, false, PasteOutcome::Pasted, 100ms, {"first"}},
        {"a press meanwhile", "notepad.exe", false, true, PasteOutcome::GaveWay, 0ms, {"first"}},
    };
    for (const auto& c : cases) {
        FakeClipboard board;
        FakeDesktop desk{board};
        desk.names[42] = c.process;
        Paster pasting{board, desk};
        ASSERT_TRUE(pasting.paste_text("first", false)) << c.what;
        const auto start = desk.time;
        const GiveWay give_way = [&] { return c.press; };
        const auto result =
            c.enter_alone ? pasting.press_enter_only(give_way) : pasting.paste_text("second", false, give_way);
        ASSERT_TRUE(result) << c.what << ": " << result.error().display();
        EXPECT_EQ(*result, c.expected) << c.what;
        EXPECT_EQ(desk.time - start, c.took) << c.what;
        EXPECT_EQ(desk.pasted, c.pasted) << c.what;
    }
}

TEST_F(PasteTest, NothingToPaste) {
    user_content();
    const auto result = paster.paste_text("", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "there is nothing to paste");
    EXPECT_EQ(clipboard.entries, before);
    EXPECT_TRUE(desktop.sent.empty());
}

TEST_F(PasteTest, EnterAloneLeavesTheClipboardAlone) {
    user_content();
    ASSERT_TRUE(paster.press_enter_only());
    EXPECT_EQ(desktop.sent, kEnter);
    EXPECT_EQ(clipboard.entries, before);
    EXPECT_FALSE(paster.clipboard_restore_pending());

    struct Case {
        bool ctrl_held;  // else Windows refuses the Enter key
        std::string_view error;
    };
    const Case cases[] = {
        {true, "a modifier key is still held, so Enter wasn't sent"},
        {false, "Windows accepted 0 of 2 synthetic key presses (an app running as administrator refuses input from "
                "Quelvorant)"},
    };
    for (const auto& c : cases) {
        FakeClipboard other_clipboard;
        FakeDesktop other_desktop{other_clipboard};
        Paster other{other_clipboard, other_desktop};
        if (c.ctrl_held) {
            other_desktop.hold(kControl);
        } else {
            other_desktop.refused_keys.insert(kReturn);
        }
        const auto result = other.press_enter_only();
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error().display(), c.error);
        EXPECT_TRUE(other_clipboard.entries.empty());
    }
}

TEST_F(PasteTest, BusyClipboardLeavesItUntouched) {
    user_content();
    clipboard.refused_opens = -1;
    const auto result = paster.paste_text("x", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "the clipboard is busy (another app has it open): Access is denied. (os error 5)");
    EXPECT_EQ(clipboard.entries, before);
    EXPECT_FALSE(paster.clipboard_restore_pending());
    EXPECT_EQ(slept(), 1000ms);
}

TEST_F(PasteTest, ClipboardBusyForAMomentIsWaitedFor) {
    clipboard.refused_opens = 3;
    ASSERT_TRUE(paster.paste_text("x", false));
    EXPECT_EQ(slept(), 30ms);
}

TEST_F(PasteTest, TextThatCannotBeSetPutsTheUsersContentBack) {
    user_content();
    clipboard.unsettable.insert(cf::kUnicodeText);
    const auto result = paster.paste_text("x", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "could not put the text on the clipboard: Access is denied. (os error 5)");
    // Everything but the user's text, which is the format that cannot be set here.
    auto expected = user_content_restored();
    std::erase_if(expected, [](const auto& entry) { return entry.format == cf::kUnicodeText; });
    EXPECT_EQ(clipboard.entries, expected);
    EXPECT_FALSE(clipboard.is_open);
    EXPECT_FALSE(paster.clipboard_restore_pending());
    EXPECT_TRUE(desktop.sent.empty());
}

TEST_F(PasteTest, BackToBackDictationsRestoreTheUsersContent) {
    user_content();
    ASSERT_TRUE(paster.paste_text("first", false));
    desktop.time += 1000ms;
    ASSERT_TRUE(paster.paste_text("second", false));
    EXPECT_EQ(desktop.pasted, (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(desktop.restore_threads.size(), 2u);

    // The first paste's thread finds a newer generation and does nothing.
    auto threads = std::exchange(desktop.restore_threads, {});
    threads[0]();
    EXPECT_EQ(clipboard.text(), "second");
    EXPECT_TRUE(paster.clipboard_restore_pending());
    threads[1]();
    EXPECT_EQ(clipboard.entries, user_content_restored());
    EXPECT_FALSE(paster.clipboard_restore_pending());
}

TEST_F(PasteTest, ACopyByAnotherProgramIsKept) {
    user_content();
    ASSERT_TRUE(paster.paste_text("dictated", false));
    clipboard.other_program_copies("copied meanwhile");
    desktop.run_restore_threads();
    EXPECT_EQ(clipboard.text(), "copied meanwhile");
    EXPECT_EQ(clipboard.format_ids(), std::vector<std::uint32_t>{cf::kUnicodeText});
    EXPECT_FALSE(paster.clipboard_restore_pending());

    // The next dictation saves that content, not the earlier snapshot.
    ASSERT_TRUE(paster.paste_text("again", false));
    desktop.run_restore_threads();
    EXPECT_EQ(clipboard.text(), "copied meanwhile");
}

TEST_F(PasteTest, RestoreThatCannotOpenTheClipboardLeavesTheText) {
    user_content();
    ASSERT_TRUE(paster.paste_text("dictated", false));
    clipboard.refused_opens = -1;
    desktop.run_restore_threads();
    EXPECT_EQ(clipboard.text(), "dictated");
    EXPECT_FALSE(paster.clipboard_restore_pending());
    EXPECT_EQ(log->matching("clipboard: could not restore the previous clipboard: the clipboard is busy (another app "
                            "has it open): Access is denied. (os error 5)")
                  .size(),
              1u);
}

TEST_F(PasteTest, RestoreThreadThatCannotStartLeavesTheText) {
    user_content();
    desktop.thread_fails = true;
    ASSERT_TRUE(paster.paste_text("dictated", false));
    EXPECT_FALSE(paster.clipboard_restore_pending());
    EXPECT_EQ(clipboard.text(), "dictated");
    EXPECT_EQ(
        log->matching("clipboard: the previous clipboard won't be restored: Resource temporarily unavailable").size(),
        1u);
}

TEST_F(PasteTest, CopyStaysAndCallsOffTheRestore) {
    user_content();
    ASSERT_TRUE(paster.paste_text("dictated", false));
    ASSERT_TRUE(paster.copy_to_clipboard("copy\nthis"));
    EXPECT_FALSE(paster.clipboard_restore_pending());
    desktop.run_restore_threads();
    EXPECT_EQ(clipboard.text(), "copy\r\nthis");
    // Marked to stay out of the clipboard history and the cloud clipboard.
    EXPECT_EQ(clipboard.format_ids(),
              (std::vector<std::uint32_t>{cf::kUnicodeText, clipboard.id("CanIncludeInClipboardHistory"),
                                          clipboard.id("CanUploadToCloudClipboard"),
                                          clipboard.id("Clipboard Viewer Ignore")}));
}

TEST_F(PasteTest, CopyFailures) {
    clipboard.refused_opens = -1;
    EXPECT_EQ(paster.copy_to_clipboard("x").error().display(),
              "the clipboard is busy (another app has it open): Access is denied. (os error 5)");
    clipboard.refused_opens = 0;
    clipboard.fail_empty = true;
    EXPECT_EQ(paster.copy_to_clipboard("x").error().display(),
              "could not empty the clipboard: Access is denied. (os error 5)");
    EXPECT_FALSE(clipboard.is_open);
}

TEST_F(PasteTest, RestorePendingIsTrueWhileThePasteHoldsTheLock) {
    std::vector<bool> seen;
    // Asked from another thread, as the updater does.
    clipboard.on_open = [&] { std::thread([&] { seen.push_back(paster.clipboard_restore_pending()); }).join(); };
    EXPECT_FALSE(paster.clipboard_restore_pending());
    ASSERT_TRUE(paster.paste_text("x", false));
    desktop.run_restore_threads();
    // Once during the paste and once during the restore.
    EXPECT_EQ(seen, (std::vector<bool>{true, true}));
    EXPECT_FALSE(paster.clipboard_restore_pending());
}

// A refusal right after a refused text puts the new one after it. When the clipboard
// is busy for that, or the joined text cannot be set, neither text is said to be on
// the clipboard: the earlier one goes back as soon as it can, and the new one can
// still be left after it.
TEST_F(PasteTest, ARefusalThatCannotJoinTheEarlierTextKeepsItAndDoesNotClaimTheClipboard) {
    struct Case {
        const char* what;
        // Arranged when the second paste opens the clipboard for the nth time: the
        // first saves it and sets the text, the second is the refusal's.
        int at_open;
        std::function<void(FakeClipboard&, FakeDesktop&)> arrange;
        std::string error;
    };
    const std::string unknown = "couldn't tell whether the focused app accepts input";
    const Case cases[] = {
        {"another app holds the clipboard open for 25 s", 1,
         [](FakeClipboard& b, FakeDesktop& d) {
             const auto until = d.time + 25s;
             b.held_open = [&d, until] { return d.time < until; };
         },
         unknown + "; the clipboard is busy (another app has it open): Access is denied. (os error 5)"},
        {"the joined text cannot be set once the clipboard is emptied", 2,
         [](FakeClipboard& b, FakeDesktop&) { b.failed_sets = 1; },
         unknown + "; could not put the text on the clipboard: Access is denied. (os error 5)"},
    };
    for (const auto& c : cases) {
        FakeClipboard board;
        board.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("the user's text"));
        FakeDesktop desk{board};
        desk.window = {};
        Paster pasting{board, desk};
        ASSERT_FALSE(pasting.paste_text("first", false)) << c.what;
        ASSERT_EQ(board.text(), "first") << c.what;

        int opens = 0;
        board.on_open = [&] {
            if (++opens == c.at_open) c.arrange(board, desk);
        };
        const auto second = pasting.paste_text("second", false);
        board.on_open = nullptr;
        ASSERT_FALSE(second) << c.what;
        EXPECT_EQ(second.error().display(), c.error) << c.what;

        // The earlier text goes back once the clipboard is free, and the new one can go after it.
        desk.run_restore_threads();
        EXPECT_EQ(board.text(), "first") << c.what;
        EXPECT_FALSE(pasting.clipboard_restore_pending()) << c.what;
        const auto left = pasting.leave_on_clipboard("second");
        ASSERT_TRUE(left) << c.what << ": " << left.error().display();
        EXPECT_EQ(*left, Left::AfterEarlierText) << c.what;
        EXPECT_EQ(board.text(), "first second") << c.what;
    }
}

// Into a remote desktop the keys go out after a pause: modifiers and a press are
// checked after it, right before the keys, and a refusal then leaves the text on
// the clipboard only while the clipboard still holds it.
TEST_F(PasteTest, IntoARemoteDesktopTheKeysAreCheckedAfterThePause) {
    struct Case {
        const char* what;
        bool refused_before = false;  // a refused text is on the clipboard before
        std::optional<std::chrono::milliseconds> win_down_at;  // held from then on, after the paste began
        std::optional<std::chrono::milliseconds> press_at;     // the press's event comes
        std::optional<std::chrono::milliseconds> other_copy_at;
        std::optional<std::size_t> keys_taken;
        std::string expected;  // "gave way", "pasted" or the error
        std::string clipboard;  // after the restore threads have run
    };
    const std::string keys_refused =
        "Windows accepted 2 of 4 synthetic key presses (an app running as administrator refuses input from Quelvorant)";
    const Case cases[] = {
        {"win goes down in the pause, its press comes after it", false, 200ms, 450ms, std::nullopt, std::nullopt,
         "gave way", "the user's text"},
        {"win goes down in the pause and stays, no press", false, 200ms, std::nullopt, std::nullopt, std::nullopt,
         "Shift, Alt or Win is still held, so Ctrl+V would become another shortcut; the dictation is on the clipboard",
         "x"},
        {"a press as the pause ends", false, std::nullopt, 400ms, std::nullopt, std::nullopt, "gave way",
         "the user's text"},
        {"another app copies in the pause, then the keys are refused", false, std::nullopt, std::nullopt, 200ms, 2,
         keys_refused + std::string(kClipboardChangedSuffix), "mine"},
        {"a refused text before, another app copies in the pause, then the keys are refused", true, std::nullopt,
         std::nullopt, 200ms, 2, keys_refused + std::string(kClipboardChangedSuffix), "mine"},
        {"nothing in the pause", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "pasted",
         "the user's text"},
    };
    for (const auto& c : cases) {
        FakeClipboard board;
        board.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("the user's text"));
        FakeDesktop desk{board};
        Paster pasting{board, desk};
        if (c.refused_before) {
            desk.window = {};
            ASSERT_FALSE(pasting.paste_text("first", false)) << c.what;
            desk.window = {true, 42, true, "Notepad"};
        }
        desk.names[42] = "mstsc.exe";
        desk.keys_taken = c.keys_taken;
        const auto start = desk.time;
        const auto at = [&](const std::optional<std::chrono::milliseconds>& moment) {
            return moment && desk.time >= start + *moment;
        };
        bool copied = false;
        desk.on_sleep = [&] {
            if (c.win_down_at && at(c.win_down_at) && !desk.key_down(hotkey::vk::kLWin)) desk.hold(hotkey::vk::kLWin);
            if (at(c.other_copy_at) && !copied) {
                copied = true;
                board.other_program_copies("mine");
            }
        };
        const GiveWay give_way = [&] { return at(c.press_at); };
        const auto result = pasting.paste_text("x", false, give_way);
        desk.on_sleep = nullptr;
        const std::string got = result ? (*result == PasteOutcome::GaveWay ? "gave way" : "pasted")
                                       : result.error().display();
        EXPECT_EQ(got, c.expected) << c.what;
        if (got == "gave way") {
            EXPECT_TRUE(desk.sent.empty()) << c.what;
        }
        desk.held_until.clear();
        desk.run_restore_threads();
        EXPECT_EQ(board.text(), c.clipboard) << c.what;
        EXPECT_FALSE(pasting.clipboard_restore_pending()) << c.what;
    }
}

// Leaving a text waits until the last pasted one has been read; a press during that
// wait starts its recording at once, and nothing is touched.
TEST_F(PasteTest, TheWaitBeforeLeavingATextGivesWayToAPress) {
    user_content();
    ASSERT_TRUE(paster.paste_text("pasted", false));
    const auto start = desktop.time;
    const GiveWay give_way = [&] { return desktop.time >= start + 300ms; };
    const auto left = paster.leave_on_clipboard("left", give_way);
    ASSERT_TRUE(left) << left.error().display();
    EXPECT_EQ(*left, Left::GaveWay);
    EXPECT_EQ(desktop.time - start, 300ms);
    EXPECT_EQ(clipboard.text(), "pasted");
    // The paste's restore still comes.
    EXPECT_TRUE(paster.clipboard_restore_pending());
    desktop.run_restore_threads();
    EXPECT_EQ(clipboard.entries, user_content_restored());
}

// The user's content that cannot go back while another app holds the clipboard open
// is kept and tried again (every 2 s, 15 times; at the end 3 times at once), never
// replaced by a snapshot of the dictation.
TEST_F(PasteTest, TheUsersContentThatCannotGoBackYetIsKeptAndTriedAgain) {
    using Action = std::function<void(Paster&, FakeClipboard&, FakeDesktop&)>;
    const auto busy_for = [](FakeClipboard& b, FakeDesktop& d, std::chrono::milliseconds length) {
        const auto until = d.time + length;
        b.held_open = [&d, until] { return d.time < until; };
    };
    struct Case {
        const char* what;
        Action act;
        std::string clipboard;
    };
    const Case cases[] = {
        {"the delayed restore, busy for 40 s",
         [&](Paster& p, FakeClipboard& b, FakeDesktop& d) {
             ASSERT_TRUE(p.paste_text("x", false));
             busy_for(b, d, 40s);
             d.run_restore_threads();
         },
         "the user's text"},
        {"the delayed restore, busy for good",
         [&](Paster& p, FakeClipboard& b, FakeDesktop& d) {
             ASSERT_TRUE(p.paste_text("x", false));
             b.held_open = [] { return true; };
             d.run_restore_threads();
             b.held_open = nullptr;
         },
         "x"},
        {"the restore at the end, busy for 2 s",
         [&](Paster& p, FakeClipboard& b, FakeDesktop& d) {
             ASSERT_TRUE(p.paste_text("x", false));
             busy_for(b, d, 3500ms);  // 1.5 s of it while the target reads
             p.restore_clipboard_now();
         },
         "the user's text"},
        {"the restore after a press in a remote desktop's pause",
         [&](Paster& p, FakeClipboard& b, FakeDesktop& d) {
             d.names[42] = "mstsc.exe";
             const auto start = d.time;
             b.on_open = [&, first = true]() mutable {
                 if (std::exchange(first, false)) busy_for(b, d, 5s);
             };
             const auto result = p.paste_text("x", false, [&] { return d.time >= start + 100ms; });
             ASSERT_TRUE(result && *result == PasteOutcome::GaveWay);
             d.run_restore_threads();
         },
         "the user's text"},
        // The next save finds the clipboard still holding the dictation, and keeps the user's snapshot.
        {"the restore before the paste waits again for a key found down at the save",
         [&](Paster& p, FakeClipboard& b, FakeDesktop& d) {
             b.on_open = [&, first = true]() mutable {
                 if (!std::exchange(first, false)) return;
                 d.hold(hotkey::vk::kShift, 50ms);
                 busy_for(b, d, 1500ms);
             };
             ASSERT_TRUE(p.paste_text("x", false));
             d.run_restore_threads();
         },
         "the user's text"},
    };
    for (const auto& c : cases) {
        FakeClipboard board;
        board.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("the user's text"));
        FakeDesktop desk{board};
        Paster pasting{board, desk};
        c.act(pasting, board, desk);
        board.held_open = nullptr;
        board.on_open = nullptr;
        EXPECT_EQ(board.text(), c.clipboard) << c.what;
        EXPECT_FALSE(pasting.clipboard_restore_pending()) << c.what;
    }
}

TEST(PendingRestoreStore, KeepsTheOlderSnapshotOnlyOverOurOwnText) {
    const Snapshot users = {{cf::kText, FormatKind::MemoryBlock, bytes_of("user")}};
    const Snapshot ours = {{cf::kText, FormatKind::MemoryBlock, bytes_of("first dictation")}};
    PendingRestore pending;
    EXPECT_EQ(pending.store(users, false, 10, 11), 1u);
    // Still our text (sequence 11): the user's snapshot stays.
    EXPECT_EQ(pending.store(ours, false, 11, 12), 2u);
    EXPECT_EQ(pending.snapshot, users);
    EXPECT_EQ(pending.recorded_sequence, 12u);
    // Someone changed the clipboard since (13, not 12): the new snapshot is theirs.
    EXPECT_EQ(pending.store(ours, false, 13, 14), 3u);
    EXPECT_EQ(pending.snapshot, ours);
    pending.cancel();
    EXPECT_EQ(pending.generation, 4u);
    EXPECT_FALSE(pending.pending());
    EXPECT_FALSE(pending.snapshot);
}

TEST(CtrlVInputs, CtrlAddedOnlyWhenNotHeld) {
    EXPECT_EQ(ctrl_v_inputs(kV, false), kCtrlV);
    EXPECT_EQ(ctrl_v_inputs(kV, true), (std::vector<KeyStroke>{{kV, false}, {kV, true}}));
}

}  // namespace
}  // namespace quelvorant::paste
