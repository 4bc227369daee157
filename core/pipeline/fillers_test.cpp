/*
 * Tests filler removal from the outside, with tables of input and expected text for grouping,
 * punctuation repair, capitals, protected spans and language. The two helpers filler_key and
 * append_capitalized are also called directly, because their edge cases are hard to single out in
 * a whole sentence.
 */
#include "core/pipeline/fillers.h"

#include <span>
#include <string>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

// The language defaults to "en", which keeps language detection out of the tables; other languages
// are tested with direct calls.
void expect_cases(std::span<const Case> cases, std::string_view language = "en") {
    for (const Case& c : cases) EXPECT_EQ(remove_fillers(c.input, language), c.expected) << c.input;
}

TEST(RemoveFillers, WorkedExamples) {
    // "Hmm" stays alone but goes when "um" stands beside it, and "um" as the whole text comes back
    // because nothing else would remain.
    const Case cases[] = {
        {"So, um, I think so.", "So I think so."},
        {"Um, let's go.", "Let's go."},
        {"We should, uh, leave.", "We should leave."},
        {"It was uh great", "It was great"},
        {"I like it, um.", "I like it,."},
        {"I like it, um", "I like it"},
        {"Hello. Um, so what now?", "Hello. So what now?"},
        {"Hmm, let me see", "Hmm, let me see"},
        {"Hmm, um, let me see", "Let me see"},
        {"Huh?", "Huh?"},
        {"um", "um"},
        {"I (um, like) this", "I (like) this"},
    };
    expect_cases(cases);
}

TEST(RemoveFillers, GroupsAndKeys) {
    // In "so erm, uhm, right" the two fillers form one group, and the comma after it closes up to
    // "so". In "uh well hmm" the word between splits them, so "hmm" is left without a plain filler
    // and stays.
    const Case cases[] = {
        // Separate groups, each repaired on its own.
        {"um so uh", "So"},
        {"we um went uh home", "we went home"},
        {"Uh-huh, fine", "Uh-huh, fine"},
        {"well um- fine", "well fine"},
        {"well -um fine", "well fine"},
        {"UHH, OK", "OK"},
        {"it is, ummm, ok", "it is ok"},
        {"so erm, uhm, right", "so, right"},
        // A soft filler asking a question stays even beside a plain one.
        {"um, huh?", "Huh?"},
        {"it is, ah, uh, fine", "it is fine"},
        {"it is, er fine", "it is, er fine"},
        {"mm, uh, yes", "Yes"},
        // A lone letter is not a filler; nor are words that start like one.
        {"u h m", "u h m"},
        {"Umbrella and hum", "Umbrella and hum"},
        // A word between two fillers splits the group.
        {"uh well hmm", "Well hmm"},
    };
    expect_cases(cases);
}

TEST(RemoveFillers, RepairsAroundTheDeletion) {
    // Equal marks around a filler both go, as in "Well; um; fine", while of two different ones the
    // first stays. In "first, um,\nsecond" no space may be left before the line break. The filler
    // after "line one\n" opens a line, which is why "Line" gets a capital there.
    const Case cases[] = {
        {"Well; um; fine", "Well fine"},
        {"Well, um; fine", "Well, fine"},
        {"say \"um, hi\"", "say \"hi\""},
        {"line one, um\nline two", "line one\nline two"},
        {"line one\num, line two", "line one\nLine two"},
        {"first, um,\nsecond", "first\nsecond"},
        {"wait um...", "wait..."},
        {"it's um) odd", "it's) odd"},
        {"I mean uh \u201Cquoted\u201D", "I mean \u201Cquoted\u201D"},
        {"Done! uh, next", "Done! Next"},
        {"Done!  uh.", "Done!"},
        {"- um, first item", "- First item"},
        {"(um, yes)", "(Yes)"},
    };
    expect_cases(cases);
}

TEST(RemoveFillers, CapitalizesTheNewSentenceStart) {
    // Three rows must keep their first character: "iPhone" has an inner capital, "3" is no letter,
    // and "ß" has no uppercase form of a single grapheme. The last row shows that an opening quote
    // is passed over to reach the letter.
    const Case cases[] = {
        {"Um, iPhone is here", "iPhone is here"},
        {"Um, 3 apples", "3 apples"},
        {"Um, \u00DFtra\u00DFe", "\u00DFtra\u00DFe"},
        {"Um, \u00E9t\u00E9", "\u00C9t\u00E9"},
        {"Um, \"quoted\" word", "\"Quoted\" word"},
    };
    expect_cases(cases);
}

TEST(RemoveFillers, LeavesProtectedSpansAndOtherLanguages) {
    // In the row with `uh` in backticks, the protected word closes the group of "um" before it,
    // and the "uh" after it forms a group of its own. Both outer fillers go and the protected one
    // stays.
    const Case cases[] = {
        {"run `um` now", "run `um` now"},
        // A filler in a span ends the group it would have joined.
        {"so um `uh` uh, fine", "so `uh`, fine"},
        {"open /tmp/um, uh please", "open /tmp/um, please"},
        {"see um_x and um", "see um_x and"},
        {"", ""},
        {"   ", "   "},
    };
    expect_cases(cases);
    EXPECT_EQ(remove_fillers("So, um, I think so.", "de"), "So, um, I think so.");
    // With "auto" the text itself has to decide, so this sentence is long enough to hold several
    // German words beside the "um".
    EXPECT_EQ(remove_fillers("Ich habe, um, das nicht gesehen und die Katze ist hier", "auto"),
              "Ich habe, um, das nicht gesehen und die Katze ist hier");
}

TEST(FillerKey, LowercasesAndDropsEdgeHyphens) {
    // Only hyphens at the edges are dropped, so "uh-huh" keeps its own and is not taken for "uh".
    // A lone "-" gives an empty key, which matches no filler.
    const Case cases[] = {{"Um-", "um"}, {"UHH", "uhh"}, {"--er-", "er"}, {"uh-huh", "uh-huh"}, {"-", ""}};
    for (const Case& c : cases) {
        const GraphemeIndex g = index_graphemes(c.input);
        EXPECT_EQ(filler_key(g, 0, g.size()), c.expected) << c.input;
    }
}

TEST(AppendCapitalized, UsesUpTheFlag) {
    struct FlagCase {
        std::string_view segment;
        bool flag;
        std::string_view appended;
        bool flag_after;
    };
    // An empty segment alone leaves the flag set. Digits, spaces and "eBay" use it up without any
    // change to the text.
    const FlagCase cases[] = {
        {"", true, "", true},
        {"hello", false, "hello", false},
        {"hello", true, "Hello", false},
        {" \n(hello", true, " \n(Hello", false},
        {"7 days", true, "7 days", false},
        {"eBay", true, "eBay", false},
        {"   ", true, "   ", false},
    };
    for (const FlagCase& c : cases) {
        // Starts with some text so that a version that overwrote the output instead of appending
        // to it would fail.
        std::string output = "x";
        bool flag = c.flag;
        append_capitalized(c.segment, output, flag);
        EXPECT_EQ(output, std::string("x").append(c.appended)) << c.segment;
        EXPECT_EQ(flag, c.flag_after) << c.segment;
    }
}

}  // namespace
}  // namespace quelvorant::pipeline
