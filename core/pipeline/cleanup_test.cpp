/*
 * Tests the clean-up driver piece by piece: the two whole-dictation commands, exact mode, the
 * fallback for empty stage results and the two helpers that prepare the word lists. Most cases use
 * nearly empty contexts, so that a result can be traced to the step under test. The last test
 * compiles the built-in patterns of all registered modules and checks that nothing was logged
 * meanwhile.
 */
#include "core/pipeline/cleanup.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/pipeline/icu.h"

namespace quelvorant::pipeline {
namespace {

constexpr bool kBasic = true;
constexpr bool kExact = false;

// Both commands on, with a category that seldom matters to these tests and so has a default.
CleanupOptions commands_on(AppCategory category = AppCategory::Other) { return {true, true, category}; }

TEST(CleanTranscript, WholeDictationCommands) {
    struct Case {
        std::string_view raw;
        CleanupOptions options;
        CleanupOutcome expected;
    };
    // "Scratch that, press enter" expects press_enter to be false: the command is parsed off
    // first, and the scratch then discards it. "Press Enter" alone gives an empty text that still
    // asks for the key.
    const Case cases[] = {
        {"Send it. Press enter.", commands_on(), {"Send it.", true, false}},
        {"Press Enter", commands_on(), {"", true, false}},
        {"press enter to send it", {true, true, AppCategory::Other}, {"press enter to send it", false, false}},
        {"Send it. Press enter.", {false, true, AppCategory::Other}, {"Send it. Press enter.", false, false}},
        {"Scratch that.", commands_on(), {"", false, true}},
        {"Scratch that, press enter", commands_on(), {"", false, true}},
        {"scratch that", {true, false, AppCategory::Other}, {"scratch that", false, false}},
        {"Please scratch that", commands_on(), {"Please scratch that", false, false}},
        {" \n\t ", commands_on(), {"", false, false}},
        {"", commands_on(), {"", false, false}},
    };
    const CleanupContext context{"en", {}, {}, {}, 1};
    for (const Case& c : cases) {
        // The commands are handled before the mode is looked at, so the flags must be the same in
        // both.
        for (bool basic : {kBasic, kExact}) {
            const CleanupOutcome got = clean_transcript(c.raw, basic, context, c.options);
            EXPECT_EQ(got.press_enter, c.expected.press_enter) << c.raw;
            EXPECT_EQ(got.scratched, c.expected.scratched) << c.raw;
            // Exact mode returns the words as spoken; basic may tidy them.
            if (!basic || c.expected.text.empty()) {
                // An expected empty text must be empty in basic mode too. Other texts are compared
                // in exact mode only.
                EXPECT_EQ(got.text, c.expected.text) << c.raw;
            }
        }
    }
}

TEST(CleanTranscript, ExactModeOnlyTrimsThenFinishes) {
    Snippet brb;
    brb.trigger = "brb";
    brb.expansion = "be right back";
    // Emoji policy 2 is set on purpose: "thumbs up emoji" must still stay in words, because exact
    // mode skips the emoji stage whatever the policy is.
    const CleanupContext context{"en", {}, {}, {brb}, 2};
    EXPECT_EQ(clean_transcript("  um so, like, three \n", kExact, context, {}).text, "um so, like, three");
    EXPECT_EQ(clean_transcript(" ok brb ", kExact, context, {}).text, "ok be right back");
    // Literal tokens belong to the finishing steps, so they apply in exact mode as soon as the
    // category allows them.
    EXPECT_EQ(clean_transcript("ping at sam", kExact, context, {false, false, AppCategory::Chat}).text,
              "ping @sam");
    EXPECT_EQ(clean_transcript("thumbs up emoji", kExact, context, {}).text, "thumbs up emoji");
}

TEST(RunCleanupStages, EmptyStageResultsKeepTheirInput) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        // Self-correction leaves nothing, or cancels: the text goes on as it was.
        {"hello scratch that", "hello scratch that"},
        {"send it now no wait never mind", "send it now no wait never mind"},
        // Tidy drops the fillers that the filler stage kept: the text before tidy stays.
        {"um", "um"},
        {"uh, um", "uh, um"},
        // A recognised instruction gives way to its content.
        {"Make this a list: eggs, milk, bread", "eggs, milk, bread"},
    };
    // Without corrections or protected terms, changes can come only from the built-in rules.
    const StageContext stage{"en", {}, {}, 1};
    for (const Case& c : cases) EXPECT_EQ(run_cleanup_stages(c.text, stage), c.expected) << c.text;
}

TEST(SplitProtectedTerms, CutAtCommasAndLineBreaks) {
    struct Case {
        std::vector<std::string> terms;
        std::vector<std::string> expected;
    };
    // The pair "\r\n" and the separator U+2028 cut like a plain line break. Terms made only of
    // spaces, commas or nothing leave no piece, so the fourth row keeps just "solo".
    const Case cases[] = {
        {{"Acme, Inc."}, {"Acme", "Inc."}},
        {{"Tarvik", "GPT 4"}, {"Tarvik", "GPT 4"}},
        {{"one\ntwo\r\nthree\u2028four"}, {"one", "two", "three", "four"}},
        {{" , ", "", "  solo  "}, {"solo"}},
        {{"a,,b", ","}, {"a", "b"}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_protected_terms(c.terms), c.expected);
}

TEST(SelectActiveCorrections, KeepsActiveInListOrder) {
    // "a" and "c" name no status and rely on the default of a Correction being Active.
    const std::vector<Correction> all = {{.heard = "a"},
                                         {.heard = "b", .status = EntryStatus::Suggested},
                                         {.heard = "c"},
                                         {.heard = "d", .status = EntryStatus::Rejected}};
    const std::vector<Correction> active = select_active_corrections(all);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].heard, "a");
    EXPECT_EQ(active[1].heard, "c");
}

TEST(BuiltinPatterns, EveryModuleListsItsPatternsAndAllCompile) {
    // Installed before the patterns are compiled, so that records logged during compilation are
    // caught for the last check.
    auto sink = log::CaptureSink::install();
    // A pattern that does not compile ends the program here.
    std::vector<std::string_view> modules = force_builtin_patterns();
    // Sorting makes the comparison independent of the order in which modules are listed. A new
    // module with patterns has to be added to the expected names in sorted position.
    std::ranges::sort(modules);
    const std::vector<std::string_view> expected = {"app_category", "emoji",     "literal_tokens", "press_enter",
                                                    "protected_spans", "structure", "tidier"};
    EXPECT_EQ(modules, expected);
    EXPECT_TRUE(sink->records().empty());
}

}  // namespace
}  // namespace quelvorant::pipeline
