/*
 * Checks the window rules with plain values and no real windows. The name and title tests run
 * tables of input and expected result, where std::nullopt means the input yields nothing. The
 * z-order tests hand first_app_window a vector of flags through ZOrder and compare the index it
 * picks, so a failure shows which entry was chosen.
 */
#include "platform/context/window_rules.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::context {
namespace {

TEST(ExecutableName, FileNameAfterTheLastSeparatorLowerCased) {
    struct Case {
        std::u16string path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {u"C:\\Windows\\System32\\NOTEPAD.EXE", "notepad.exe"},
        {u"C:/Program Files/App/Word.exe", "word.exe"},
        {u"C:\\mixed/seps\\Tool.EXE", "tool.exe"},
        {u"plain.exe", "plain.exe"},
        {u"C:\\Apps\\\u00C9DITEUR.EXE", "\u00e9diteur.exe"},
        // Full case mapping, not one unit per unit.
        {u"C:\\Apps\\STRASSE\u0130.exe", "strassei\u0307.exe"},
        {u"C:\\folder\\", std::nullopt},
        {u"", std::nullopt},
        // An unpaired surrogate is replaced, not refused.
        {u"C:\\a\\x\xD800y.exe", "x\uFFFDy.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(executable_name(c.path), c.expected);
}

TEST(WindowTitle, TrimmedAndAbsentWhenBlank) {
    struct Case {
        std::u16string text;
        std::optional<std::string> expected;
    };
    // The cases include the no-break, em and ideographic spaces, so a trim that knew only ASCII
    // white space would fail here.
    const Case cases[] = {
        {u"Untitled - Notepad", "Untitled - Notepad"},
        {u"  \t Report.docx - Word \u3000", "Report.docx - Word"},
        {u"    ", std::nullopt},
        {u"\u00a0\u2003", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(window_title(c.text), c.expected);
}

TEST(WindowTitle, CutToItsLimitBeforeTrimming) {
    // 1,020 letters, then spaces, then letters past the limit: the cut leaves
    // trailing spaces that the trim removes.
    std::u16string text(1020, u'a');
    // Six spaces follow, but only four fit: 1,020 + 4 = 1,024. Trimming before the cut would
    // remove nothing and leave those four at the end.
    text += u"      tail";
    EXPECT_EQ(window_title(text), std::string(1020, 'a'));

    const std::u16string long_title(3000, u'b');
    EXPECT_EQ(window_title(long_title)->size(), kTitleUnits);
}

TEST(ShellWindowClass, OnlyTheFourShellClasses) {
    for (const auto* name : {"Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman", "WorkerW"})
        EXPECT_TRUE(is_shell_window_class(name)) << name;
    // The near misses show that the match covers the whole name and minds upper and lower case.
    for (const auto* name : {"Notepad", "Edit", "", "progman", "WorkerW2"})
        EXPECT_FALSE(is_shell_window_class(name)) << name;
}

TEST(AppWindow, EachFilterRulesAWindowOut) {
    const WindowFlags plain{.visible = true};
    EXPECT_TRUE(is_app_window(plain));
    EXPECT_FALSE(is_app_window(WindowFlags{}));
    // Pointers to members let one loop set a single filter at a time on an otherwise accepted
    // window. A new flag has to be added to this list by hand.
    const std::array<bool WindowFlags::*, 6> filters = {&WindowFlags::minimised, &WindowFlags::tool_window,
                                                        &WindowFlags::no_activate, &WindowFlags::cloaked,
                                                        &WindowFlags::own_process, &WindowFlags::shell};
    for (const auto filter : filters) {
        auto flags = plain;
        flags.*filter = true;
        EXPECT_FALSE(is_app_window(flags));
    }
}

// A z-order of fake windows: the handles point into `flags`.
struct ZOrder {
    std::vector<WindowFlags> flags;

    WindowHandle top() { return flags.empty() ? nullptr : &flags.front(); }
    std::optional<std::size_t> pick() {
        const auto found = first_app_window(
            top(),
            [this](WindowHandle window) -> WindowHandle {
                // A handle is the address of an element, so subtracting the start of the vector
                // gives its index. The vector must not grow or shrink during a walk, or the
                // handles dangle.
                const auto index = static_cast<std::size_t>(static_cast<WindowFlags*>(window) - flags.data()) + 1;
                return index < flags.size() ? &flags[index] : nullptr;
            },
            [](WindowHandle window) { return *static_cast<WindowFlags*>(window); });
        if (!found) return std::nullopt;
        return static_cast<std::size_t>(static_cast<WindowFlags*>(*found) - flags.data());
    }
};

TEST(FirstAppWindow, SkipsDownToTheFirstApplicationWindow) {
    ZOrder order{{
        {.visible = true, .own_process = true},
        {.visible = true, .tool_window = true},
        {},
        {.visible = true, .minimised = true},
        {.visible = true, .no_activate = true},
        {.visible = true, .cloaked = true},
        {.visible = true, .shell = true},
        {.visible = true},
        {.visible = true},
    }};
    // Indices 0 to 6 each fail one rule; 7 and 8 both pass, and the one nearer the top wins.
    EXPECT_EQ(order.pick(), 7u);
}

TEST(FirstAppWindow, NoneWhenNothingQualifies) {
    ZOrder empty;
    EXPECT_EQ(empty.pick(), std::nullopt);
    ZOrder shell_only{{{.visible = true, .shell = true}, {.visible = true, .minimised = true}}};
    EXPECT_EQ(shell_only.pick(), std::nullopt);
}

TEST(FirstAppWindow, GivesUpAfterItsLimit) {
    ZOrder order;
    // The 4,096 rejected windows use up the walk, so the good one at index 4,096 is not reached.
    order.flags.assign(kWindowsWalked, WindowFlags{.visible = true, .tool_window = true});
    order.flags.push_back({.visible = true});
    EXPECT_EQ(order.pick(), std::nullopt);
    // One fewer in front moves it to index 4,095, the last one the walk examines.
    order.flags.erase(order.flags.begin());
    EXPECT_EQ(order.pick(), kWindowsWalked - 1);
}

}  // namespace
}  // namespace quelvorant::context
