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
        {"red blue sorry I meant green", "red green"},
        {"red blue Sorry, I mean green", "red green"},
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

TEST(ApplySelfCorrections, NumberWordsBeforeTheCueGoWithANumberCorrection) {
    const Case cases[] = {
        {"two point five million, no wait, three point five million", "three point five million"},
        {"two point five no wait three point five", "three point five"},
        {"ip ten dot zero no wait eleven", "ip eleven"},
        {"meet at 5 point 30 no wait 6", "meet at 6"},
        // Only the number words and "point"/"dot" right before the dropped word.
        {"at five no wait six", "at six"},
        {"order three make that four boxes", "order four boxes"},
        {"the two point five no wait three", "the three"},
        // Within the five-word look-back.
        {"one two three four five six no wait seven", "one seven"},
        // A comma ends the run: the numbers before it were meant.
        {"1, 2, 3 no wait 4", "1, 2, 4"},
        // A correction that does not start with a number drops only the last word.
        {"two point five no wait about three", "two point about three"},
        // A repeated word still decides where the correction starts.
        {"version two dot one no wait two dot two", "version two dot two"},
    };
    expect_corrected(cases);
}

TEST(ApplySelfCorrections, NeighboursInsideOneProtectedSpanKeepTheirSeparator) {
    const Case cases[] = {
        {"```\nls  -la\ncd ..\n```", "```\nls  -la\ncd ..\n```"},
        {"run `a  b` now", "run `a  b` now"},
        {"run  `a\tb`\n\nnow", "run `a\tb` now"},
        {"call `old  name` no wait call `new  name`", "call `new  name`"},
        {"see ```\nx  =  1\n```  then\n\nstop", "see ```\nx  =  1\n``` then stop"},
        // Words that the cut made neighbours are rejoined with one space.
        {"`a  b` no wait `c  d`", "`a `c  d`"},
        // A span inside one word keeps nothing around the word.
        {"say  `x`  twice", "say `x` twice"},
    };
    expect_corrected(cases);
}

// The spoken-number examples hold no cue, so they reach the numbers stage as spoken.
TEST(ApplySelfCorrections, LeavesSpokenNumbersWithoutACueAlone) {
    const std::string_view inputs[] = {
        "pi is three point one four", "it costs 4 point 9 9 now", "twenty dot five", "one point o five",
        "three point one four one five nine", "3 point 14", "step three", "Open chapter two, then save",
        "version three is out", "step three eggs", "I use Windows eleven now", "Windows eleven now",
        "The GPT four model", "try GPT four.", "I have three cats", "twenty one point five",
    };
    for (std::string_view input : inputs) EXPECT_EQ(apply_self_corrections(input), input);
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
        // A number correction takes the spoken number before the cue with it.
        {{"at", "two", "point", "five", "million,"}, "three", {"at"}},
        {{"at", "two", "point", "five"}, "3", {"at"}},
        {{"at", "two,", "five"}, "three", {"at", "two,"}},
        {{"1", "2", "3", "4", "5", "6"}, "7", {"1"}},
        {{"at", "two", "point", "five"}, "soon", {"at", "two", "point"}},
        {{"at", "two", "point", "five"}, std::nullopt, {"at", "two", "point"}},
    };
    for (const MergeCase& c : cases) EXPECT_EQ(merge_correction(c.prefix, c.first), c.expected);
}

}  // namespace
}  // namespace quelvorant::pipeline
