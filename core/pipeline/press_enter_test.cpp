/*
 * Checks both commands with small tables: what parse_press_enter leaves of the text and whether it
 * reports the command, then which whole texts is_scratch_command accepts and how the splitting
 * beneath it cuts words.
 */
#include "core/pipeline/press_enter.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

// Only the last command goes when it is said twice. "Send it.press enter" stays whole because a
// full stop is not among the separators allowed directly before "press"; in "Send it. Press
// enter." the space plays that part, so the full stop survives.
TEST(PressEnter, ClosingCommandIsRemovedWithItsSeparators) {
    struct Case {
        std::string_view text;
        std::string_view expected;
        bool press_enter;
    };
    const Case cases[] = {
        {"Send it. Press enter.", "Send it.", true},
        {"okay, press enter!", "okay", true},
        {"Press Enter", "", true},
        {"  PRESS\tENTER \n", "", true},
        {"done -- press enter...", "done", true},
        {"ok; press\nenter\n", "ok", true},
        {"press enter press enter", "press enter", true},
        {"press enter to send it", "press enter to send it", false},
        {"pressenter", "pressenter", false},
        {"impress enter", "impress enter", false},
        {"Send it.press enter", "Send it.press enter", false},
        {"  hello  ", "hello", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        const PressEnterParse parsed = parse_press_enter(c.text, true);
        EXPECT_EQ(parsed.text, c.expected) << c.text;
        EXPECT_EQ(parsed.press_enter, c.press_enter) << c.text;
    }
}

// When disabled, the command stays in the text as ordinary words, but the outer spaces still go.
TEST(PressEnter, DisabledCommandOnlyTrims) {
    const PressEnterParse parsed = parse_press_enter(" Send it. Press enter. ", false);
    EXPECT_EQ(parsed.text, "Send it. Press enter.");
    EXPECT_FALSE(parsed.press_enter);
}

// A dash or a zero-width space separates words as a space does, while "scratchthat" is one word
// and fails the count of two.
TEST(ScratchCommand, WholeUtteranceOnlyWhateverThePunctuation) {
    struct Case {
        std::string_view text;
        bool expected;
    };
    const Case cases[] = {
        {"scratch that", true},
        {"Scratch that.", true},
        {"DELETE THIS", true},
        {"delete\u2014this!", true},
        {"scratch that \U0001F44D", true},
        {"  scratch,\n\u200Bthat\u200B ", true},
        {"\u00ABDelete that\u00BB", true},
        {"scratch these", false},
        {"Please scratch that", false},
        {"scratch that please", false},
        {"scratch", false},
        {"scratchthat", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_scratch_command(c.text), c.expected) << c.text;
}

// "e1" shows that letters and digits stay together. A text of separators alone gives no words, not
// one empty word.
TEST(ScratchCommand, WordsAreCutAtSpacesPunctuationAndSymbols) {
    const std::vector<std::string> expected = {"a", "b", "c", "d", "e1"};
    EXPECT_EQ(split_scratch_words(" a,b\u200Bc+d\U0001F44De1\n"), expected);
    EXPECT_TRUE(split_scratch_words(" ,.!").empty());
}

}  // namespace
}  // namespace quelvorant::pipeline
