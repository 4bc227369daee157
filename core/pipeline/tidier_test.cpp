/*
 * Runs tidy_text from end to end on tables of input and expected line. Since every row passes
 * through all the stages that apply, a change to one stage can break a test named after another.
 * Most tables use English and no corrections; the rest vary one of these to show its effect.
 */
#include "core/pipeline/tidier.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

struct Case {
    std::string_view text;
    std::string_view expected;
};

// Checks every row even after a failure. An empty brace pair passed as corrections means none.
void expect_tidied(std::span<const Case> cases, std::span<const Correction> corrections, std::string_view language) {
    for (const Case& c : cases) EXPECT_EQ(tidy_text(c.text, corrections, language), c.expected) << c.text;
}

// Sets only the two texts; the other fields stay as Correction initialises them.
Correction correction(std::string heard, std::string written) {
    Correction record;
    record.heard = std::move(heard);
    record.written = std::move(written);
    return record;
}

// A zero width space is not matched as white space by the pattern; the trim that follows removes
// it.
TEST(Tidy, WhiteSpaceBecomesOneLine) {
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\n ", ""},
        {"\u200B", ""},
        {"Hello\n\nworld", "Hello world"},
        {"  one\ttwo  \r\n three ", "one two three"},
    };
    expect_tidied(cases, {}, "en");
}

// The first spelling wins, so "The the" keeps its capital. The same holds for stutters: "bo— Bob"
// joins "bo" and "b" into "bob". In "is isn't" the second "is" runs on into a longer word and does
// not count as a repeat.
TEST(Tidy, RepeatedWordsAndStutters) {
    const Case cases[] = {
        // The repeat rule leaves "the th- the", the stutter rule makes "the the", and nothing runs again.
        {"the the th- the", "the the"},
        {"the theme", "the theme"},
        {"is isn't", "is isn't"},
        {"This this", "This"},
        {"The the", "The"},
        {"a a a", "a"},
        {"I I I think", "I think"},
        {"it it\nit works", "it works"},
        {"I- I think", "I- I think"},
        {"th- the", "the"},
        {"W- What", "What"},
        {"wh– whatever", "whatever"},
        {"bo— Bob", "bob"},
        {"dog dog", "dog dog"},
    };
    expect_tidied(cases, {}, "en");
}

// "fine, ." shows two rules in turn: the gap closes to give "fine,." and the run then keeps its
// last mark. "a - b" stays because only en and em dashes are paired off, not hyphens.
TEST(Tidy, PunctuationRepairs) {
    const Case cases[] = {
        {"Wait...", "Wait."},
        {"Really?!", "Really!"},
        {"Yes , ok", "Yes, ok"},
        {"fine, .", "fine."},
        {"and then; ", "and then"},
        {"a – — b", "a b"},
        {"a, , b", "a b"},
        {": so it goes", "so it goes"},
        {"so it goes :", "so it goes"},
        {"a - b", "a - b"},
    };
    expect_tidied(cases, {}, "en");
}

// Fillers match as whole words only, so "Umbrella" and "hum" stay. A text of nothing but fillers
// ends up empty.
TEST(Tidy, FillersOnlyWithEnglishRules) {
    const Case english[] = {
        {"Um, so, um, I think", "so I think"},
        {"Uh I think erm it works.", "I think it works."},
        {"Umbrella and hum stay", "Umbrella and hum stay"},
        {"um", ""},
    };
    expect_tidied(english, {}, "en");
    const Case other[] = {
        {"Um, so, um, I think", "Um, so, um, I think"},
    };
    expect_tidied(other, {}, "de");
}

// "new\nyork" matches a correction written with a space because white space is collapsed
// beforehand. Inside backticks and the link, "teh" must survive.
TEST(Tidy, CorrectionsRunAgain) {
    const std::vector<Correction> corrections{correction("teh", "the"), correction("my_var", "myVar"),
                                              correction("new york", "New York")};
    const Case cases[] = {
        {"Teh cat", "the cat"},
        // Corrections come after the repeat rules, which do not run again.
        {"teh the cat", "the the cat"},
        {"new\nyork is big", "New York is big"},
        {"set my_var now", "set myVar now"},
        {"see `teh` and https://teh.example/teh", "see `teh` and https://teh.example/teh"},
    };
    expect_tidied(cases, corrections, "en");
}

// Without shielding, "a != b" would lose the space before its exclamation mark, and the comma
// ending the link would be dropped as trailing punctuation.
TEST(Tidy, ProtectedSpansKeepTheirExactText) {
    const Case cases[] = {
        {"cd ../src", "cd ../src"},
        {"use std::vector here", "use std::vector here"},
        {"if a != b", "if a != b"},
        {"a == b && c || d", "a == b && c || d"},
        {":: is the scope operator", ":: is the scope operator"},
        {"see https://example.com/a, then", "see https://example.com/a, then"},
        {"open https://example.com/x,", "open https://example.com/x,"},
        {"edit /etc/hosts:", "edit /etc/hosts:"},
        {"type `echo the the  ,  now` please", "type `echo the the  ,  now` please"},
        {"```\nint main() {\n    return 0;\n}\n```", "```\nint main() {\n    return 0;\n}\n```"},
        {"run --dry-run --level=2", "run --dry-run --level=2"},
        {"the “name” and \"other-name\"", "the “name” and \"other-name\""},
    };
    expect_tidied(cases, {}, "en");
}

// The second row uses most stages: white space collapses, "um" goes, "the the" and "and and"
// merge, and the gap before the comma closes, while `x` stands untouched. In the first row the
// fence keeps its newlines and double space, but the blank lines around it become single spaces.
TEST(Tidy, OrdinaryTextAroundSpansIsStillTidied) {
    const Case cases[] = {
        {"Run this:\n\n```\nls  -la\nexit\n```\n\nthanks ,", "Run this: ```\nls  -la\nexit\n``` thanks"},
        {"the the  `x`  ,  and and um then", "the `x`, and then"},
        {"go to https://example.com , then", "go to https://example.com, then"},
        {"use --dry-run , please...", "use --dry-run, please."},
        {"cd  ../src\n\nand and ls", "cd ../src and ls"},
        // Two fences with a filler between them keep both fences.
        {"```a``` um ```b```", "```a``` ```b```"},
        // Private-use characters already in the text are kept apart from the spans.
        {"\uE000 cd ../src \uE000 ,x", "\uE000 cd ../src \uE000,x"},
    };
    expect_tidied(cases, {}, "en");
}

}  // namespace
}  // namespace quelvorant::pipeline
