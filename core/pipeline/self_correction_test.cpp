#include "core/pipeline/self_correction.h"

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

void expect_corrected(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(apply_self_corrections(c.input), c.expected) << c.input;
}

TEST(ApplySelfCorrections, WorkedExamples) {
    const Case cases[] = {
        {"I want pizza, no wait, pasta.", "I want pasta."},
        {"meet me on Monday no wait on Tuesday", "meet me on Tuesday"},
        {"order three make that four boxes", "order four boxes"},
        {"we need to make that happen", "we need to make that happen"},
        {"no wait I mean hello", "hello"},
        {"send it now no wait never mind", ""},
        {"hello scratch that", ""},
        {"First line\nsecond line", "First line second line"},
    };
    expect_corrected(cases);
}

TEST(ApplySelfCorrections, CuesAreWholeWordsComparedByKey) {
    const Case cases[] = {
        {"at five No. Wait. at six", "at six"},
        {"at five no-wait at six", "at five no-wait at six"},
        {"red NO NO blue", "blue"},
        {"red no sorry blue", "blue"},
        {"red no actually blue", "blue"},
        {"red wait no blue", "blue"},
        {"red sorry no blue", "blue"},
        {"red or rather blue", "blue"},
        {"red I meant blue", "blue"},
        {"red I mean blue", "blue"},
        {"red scratch that blue", "blue"},
        // "sorry no" is tried before "i mean", "sorry i meant" before "i meant".
        {"one two sorry no i mean three", "three"},
        {"one two sorry I meant three", "one three"},
        {"one two Sorry, I mean three", "one three"},
        // The typographic apostrophe is dropped from keys; the ASCII one stays.
        {"I don\u2019t no wait I do", "I do"},
    };
    expect_corrected(cases);
}

TEST(ApplySelfCorrections, MakeThatNeedsNumbersOnBothSides) {
    const Case cases[] = {
        {"make that four boxes", "make that four boxes"},
        {"order three make that", "order three make that"},
        {"order some make that four", "order some make that four"},
        {"order three make that some", "order three make that some"},
        {"3 make that 4", "4"},
        {"buy 12, make that Twenty.", "buy Twenty."},
        {"buy 3rd make that 4", "buy 3rd make that 4"},
        {"a hundred make that two", "a hundred make that two"},
    };
    expect_corrected(cases);
}

TEST(ApplySelfCorrections, LookBackAndRescan) {
    const Case cases[] = {
        // The repeated word is found up to five words back, nearest first.
        {"on b c d e no wait on x", "on x"},
        {"on a b c d e no wait on x", "on a b c d on x"},
        {"to a to b no wait to c", "to a to c"},
        // A first replacement word with an empty key drops only the last word.
        {"pay me no wait - now", "pay - now"},
        {"pay - me no wait - now", "pay - - now"},
        // A cue at the start drops nothing before it.
        {"no wait go", "go"},
        // Scanning resumes at the first replacement word, which may start a cue.
        {"a b no wait no wait c", "c"},
        {"at five no wait at six I mean at seven", "at seven"},
        // Runs of white space become one space, also without a cue.
        {"  lots\t of \n\n space ", "lots of space"},
    };
    expect_corrected(cases);
}

TEST(ApplySelfCorrections, CancelPhrasesRightAfterTheCue) {
    const Case cases[] = {
        {"x no wait cancel that", ""},
        {"x no wait never mind the rest", ""},
        {"x no wait Nevermind.", ""},
        {"x no wait forget it", ""},
        {"x no wait forget that", ""},
        {"x no wait delete that", ""},
        {"x I mean never mind", ""},
        // An earlier correction in the same text is abandoned too.
        {"a no wait b then c no wait never mind", ""},
        {"x no wait I never mind", "I never mind"},
        {"x no wait nevermindful", "nevermindful"},
        {"x no wait forget its", "forget its"},
    };
    expect_corrected(cases);
}

TEST(ApplySelfCorrections, TextsWithoutWordsComeBackUnchanged) {
    const Case cases[] = {
        {"", ""},
        {" \t\n", " \t\n"},
    };
    expect_corrected(cases);
}

TEST(WordKey, KeepsLettersDigitsAndTheAsciiApostrophe) {
    const Case cases[] = {
        {"Wait,", "wait"}, {"Don't", "don't"}, {"Don\u2019t", "dont"}, {"3.", "3"},
        {"no-wait", "nowait"}, {"-", ""},  {"\U0001F44D", ""},   {"\u00C9T\u00C9!", "\u00E9t\u00E9"},
    };
    for (const Case& c : cases) EXPECT_EQ(word_key(c.input), c.expected) << c.input;
}

TEST(IsNumberWord, DigitsOrTheTwentyEightWords) {
    struct NumberCase {
        std::string_view word;
        bool expected;
    };
    const NumberCase cases[] = {
        {"3", true},       {"12,", true},     {"Twenty.", true},   {"zero", true},  {"ninety", true},
        {"\u0663", true},  {"3rd", false},    {"hundred", false},  {"oh", false},   {"-", false},
        {"", false},       {"twenty-one", false},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(is_number_word(c.word), c.expected) << c.word;
}

TEST(MergeCorrection, CutsAtTheRepeatOrDropsTheLastWord) {
    struct MergeCase {
        std::vector<std::string> prefix;
        std::optional<std::string_view> first;
        std::vector<std::string> expected;
    };
    const MergeCase cases[] = {
        {{}, "x", {}},
        {{"a"}, std::nullopt, {}},
        {{"a", "b", "c"}, std::nullopt, {"a", "b"}},
        {{"a", "b", "c"}, "B!", {"a"}},
        {{"a", "b", "c"}, "z", {"a", "b"}},
        {{"a", "b", "c"}, "-", {"a", "b"}},
        {{"b", "x", "b", "c"}, "b", {"b", "x"}},
        {{"b", "1", "2", "3", "4", "5"}, "b", {"b", "1", "2", "3", "4"}},
        {{"b", "1", "2", "3", "4"}, "b", {}},
    };
    for (const MergeCase& c : cases) EXPECT_EQ(merge_correction(c.prefix, c.first), c.expected);
}

}  // namespace
}  // namespace quelvorant::pipeline
