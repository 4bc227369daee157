/*
 * Checks digitize_numbers and number_word_value with tables of inputs and complete expected
 * outputs. Many rows expect the input back unchanged, which pins down where the rules must not
 * fire. The tables go through one helper that passes the dictionary terms along, and the groups
 * cover decimals, labels, dictionary names and texts without any word.
 */
#include "core/pipeline/numbers.h"

#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

// Terms are empty unless given, so a label in most tables must qualify by noun or capitals. The
// input is printed on failure to tell the rows apart.
void expect_digitized(std::span<const Case> cases, const std::vector<std::string>& terms = {}) {
    for (const Case& c : cases) EXPECT_EQ(digitize_numbers(c.input, terms), c.expected) << c.input;
}

// In "twenty one point five" the run after "twenty" is "one", not "point", so "twenty" stays and
// the decimal starts at "one". "The GPT four model" stays because "model" is not a boundary word,
// though "GPT" is a valid label.
TEST(DigitizeNumbers, WorkedExamples) {
    const Case cases[] = {
        {"pi is three point one four", "pi is 3.14"},
        {"it costs 4 point 9 9 now", "it costs 4.99 now"},
        {"twenty dot five", "20.5"},
        {"one point o five", "1.05"},
        {"three point one four one five nine", "3.1415 nine"},
        {"3 point 14", "3 point 14"},
        {"step three", "step 3"},
        {"Open chapter two, then save", "Open chapter 2, then save"},
        {"version three is out", "version 3 is out"},
        {"step three eggs", "step three eggs"},
        {"I use Windows eleven now", "I use Windows 11 now"},
        {"Windows eleven now", "Windows eleven now"},
        {"The GPT four model", "The GPT four model"},
        {"try GPT four.", "try GPT 4."},
        {"I have three cats", "I have three cats"},
        {"twenty one point five", "twenty 1.5"},
    };
    expect_digitized(cases);
}

// A tab between digits continues the fraction, while a comma or line break ends it. If the break
// comes before the first digit, nothing is converted. "v two point one" becomes 2.1 through the
// decimal rule, since "point" after "two" would fail the label rule.
TEST(DigitizeNumbers, Decimals) {
    const Case cases[] = {
        {"Three Point Oh Two", "3.02"},
        {"12 point five", "12.5"},
        {"zero dot zero zero zero one", "0.0001"},
        {"one point five, six", "1.5, six"},
        {"one point five six seven eight nine", "1.5678 nine"},
        {"one point 2 three", "1.23"},
        {"one point five\tsix", "1.56"},
        {"one point five\nsix", "1.5\nsix"},
        {"three point", "three point"},
        {"three point, five", "three point, five"},
        {"three, point five", "three, point five"},
        {"three point-five", "three point-five"},
        {"three\npoint five", "three\npoint five"},
        {"three point eleven", "three point eleven"},
        {"hundred point five", "hundred point five"},
        // A number word at the start can begin a decimal, never a label.
        {"two point five and step two", "2.5 and step 2"},
        {"v two point one", "v 2.1"},
    };
    expect_digitized(cases);
}

// Spacing is strict before the number and loose after it: "level five  now" converts, "step
// three" does not. The opening quote U+201C is skipped when looking for the start of a sentence,
// but the closing U+201D is not, so "Maybe" after it counts as a name.
TEST(DigitizeNumbers, LabelRule) {
    const Case cases[] = {
        {"two", "two"},
        {"three cats", "three cats"},
        {"Step three.", "Step 3."},
        {"see page four and then", "see page 4 and then"},
        {"row ten\nnext", "row 10\nnext"},
        {"level five  now", "level 5  now"},
        {"level five: done", "level 5: done"},
        {"gen ninety vs", "gen 90 vs"},
        // Only exactly one space between the label and the number.
        {"step  three", "step  three"},
        {"step\tthree", "step\tthree"},
        {"step, three", "step, three"},
        {"step\nthree", "step\nthree"},
        // Digits stay as written; compounds are not read.
        {"step 3", "step 3"},
        {"step twenty-one", "step twenty-one"},
        {"step hundred", "step hundred"},
        // The label needs a letter.
        {"42 three", "42 three"},
        // Capitals inside a word make it a name.
        {"buy an iPhone twelve now", "buy an iPhone 12 now"},
        {"a McLaren seven.", "a McLaren 7."},
        // A capitalised word counts unless it begins a sentence or a line.
        {"Maybe. Maybe three", "Maybe. Maybe three"},
        {"Well, Maybe three", "Well, Maybe 3"},
        {"one! Maybe three", "one! Maybe three"},
        {"so\u2026 Maybe three", "so\u2026 Maybe three"},
        {"first\n- Maybe three", "first\n- Maybe three"},
        {"first\n\u2022 \u201CMaybe three", "first\n\u2022 \u201CMaybe three"},
        {"said: Maybe three", "said: Maybe 3"},
        {"said \u201DMaybe three", "said \u201DMaybe 3"},
    };
    expect_digitized(cases);
}

// Both the terms and the runs are lowercased, so case does not matter, including for the accented
// letter. The whole run must equal the term, hence "acmes" fails.
TEST(DigitizeNumbers, DictionaryNamesCountAsLabels) {
    const std::vector<std::string> terms = {"Acme", "Big Corp", "qu\u00E9bec", ""};
    const Case cases[] = {
        {"Acme two", "Acme 2"},
        {"acme two", "acme 2"},
        {"QU\u00C9BEC two", "QU\u00C9BEC 2"},
        // A term with white space never counts, not even its last word.
        {"the big corp two", "the big corp two"},
        {"the corp two", "the corp two"},
        {"acmes two", "acmes two"},
    };
    expect_digitized(cases, terms);
    // The same text without terms: lowercase "acme" has no other reason to be a label, so the
    // dictionary alone made the difference above.
    EXPECT_EQ(digitize_numbers("acme two", {}), "acme two");
}

// The empty text returns before any index is built; the other two are indexed but give no runs, so
// run() hands the text back.
TEST(DigitizeNumbers, TextsWithoutRuns) {
    const Case cases[] = {
        {"", ""},
        {"  ... !", "  ... !"},
        {"\u2014", "\u2014"},
    };
    expect_digitized(cases);
}

// "oh" has a value only inside a fraction, and "Two" shows that the caller must lowercase first.
TEST(NumberWordValue, CoversTheTable) {
    struct ValueCase {
        std::string_view word;
        std::optional<int> value;
    };
    const ValueCase cases[] = {
        {"zero", 0}, {"nine", 9}, {"thirteen", 13}, {"nineteen", 19}, {"twenty", 20}, {"ninety", 90},
        {"hundred", std::nullopt}, {"oh", std::nullopt}, {"Two", std::nullopt}, {"", std::nullopt},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(number_word_value(c.word), c.value) << c.word;
}

}  // namespace
}  // namespace quelvorant::pipeline
