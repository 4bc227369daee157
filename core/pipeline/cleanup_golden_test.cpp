// End to end: raw transcripts through the whole pipeline, both modes, several
// kinds of application. Each row was checked by hand against the behaviour of
// the stages it passes through.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/pipeline/cleanup.h"

namespace quelvorant::pipeline {
namespace {

// Names for the `basic` argument of clean_transcript, so that a row shows its mode in words.
constexpr bool kBasic = true;
constexpr bool kExact = false;

// Turns on both whole-dictation commands, leaving the category as the one thing a row has to
// choose.
constexpr CleanupOptions commands(AppCategory category) { return {true, true, category}; }

// Stands for the two booleans of the outcome: Plain is neither, Enter is press_enter, Scratched is
// scratched. There is no value for both, because clean_transcript returns a scratch with
// press_enter set to false.
enum class Flags { Plain, Enter, Scratched };
// Selects one of the two contexts built before the loop: Spoken has emoji policy 1, Never has
// policy 0.
enum class Emoji { Spoken, Never };

struct Case {
    std::string_view raw;
    bool basic;
    // Also carries the application category, which decides whether "at sam" or "slash test" is
    // rewritten.
    CleanupOptions options;
    Emoji emoji;
    // The exact text to paste, and empty for a scratched dictation.
    std::string_view text;
    Flags flags;
};

// Builds the word lists shared by all rows. Records that must take effect stand next to records
// that must not, so a row can show either case. A change here can alter the expected text of many
// rows at once.
CleanupContext golden_context(Emoji emoji) {
    CleanupContext context;
    context.language = "en";
    // "Acme, Inc." contains a comma and is split into two protected pieces before the stages see
    // it. "GPT 4" goes with the row where "step two" becomes "step 2" while "GPT four" keeps its
    // word.
    context.terms = {"Tarvik", "Acme, Inc.", "GPT 4"};
    const auto correction = [](std::string heard, std::string written, EntryStatus status) {
        Correction c;
        c.heard = std::move(heard);
        c.written = std::move(written);
        c.status = status;
        return c;
    };
    // The suggested "kube" is dropped by select_active_corrections, so the row with "jura" and
    // "kube" gets "Jira" but keeps "kube" as spoken.
    context.corrections = {correction("tarvic", "Tarvik", EntryStatus::Active),
                           correction("jura", "Jira", EntryStatus::Active),
                           correction("kube", "Kubernetes", EntryStatus::Suggested)};
    const auto snippet = [](std::string trigger, std::string expansion, bool enabled) {
        Snippet s;
        s.trigger = std::move(trigger);
        s.expansion = std::move(expansion);
        s.is_enabled = enabled;
        return s;
    };
    // The expansion of "my sig" ends in a line break, which the final trim removes when the
    // snippet closes the text. "ty" is disabled, so "ty so much" must come through unchanged.
    context.snippets = {snippet("brb", "be right back", true), snippet("my sig", "Best,\nSam\n", true),
                        snippet("ty", "thank you", false)};
    context.emoji_policy = emoji == Emoji::Never ? 0 : 1;
    return context;
}

TEST(CleanupGolden, TranscriptsEndToEnd) {
    using enum AppCategory;
    using enum Flags;
    using enum Emoji;
    // With the scratch command off, "scratch that" is ordinary text and is pasted as spoken, even
    // in basic mode.
    const CleanupOptions kNoScratch{true, false, Other};
    // With the press-enter command off, the words "Press enter." stay in the text and the flag
    // stays false.
    const CleanupOptions kNoPressEnter{false, true, Other};
    // Many inputs appear more than once with one thing changed, such as the mode, the category or
    // the emoji policy, so the rows show what each setting does. "ping at sam, run slash build" is
    // rewritten in exact mode because literal tokens run in both modes, while "ping at sam" for
    // Mail is not. "two point five million, no wait, three point five million" gives "3.5
    // million": self-correction first drops the withdrawn amount in words, then the number stage
    // converts what is left. The rows with backticks expect double spaces inside code to survive.
    const Case cases[] = {
        {"Send it. Press enter.", kBasic, commands(Other), Spoken, "Send it.", Enter},
        {"okay, press enter!", kBasic, commands(Other), Spoken, "okay", Enter},
        {"Scratch that, press enter", kBasic, commands(Other), Spoken, "", Scratched},
        {"um so, like, three", kExact, commands(Other), Spoken, "um so, like, three", Plain},
        {"um so, like, three", kBasic, commands(Other), Spoken, "So, like, three", Plain},
        {" \n\t ", kBasic, commands(Other), Spoken, "", Plain},
        {"ok brb", kExact, commands(Chat), Spoken, "ok be right back", Plain},
        {"ok brb", kBasic, commands(Chat), Spoken, "ok be right back", Plain},
        {"ping at sam", kBasic, commands(Chat), Spoken, "ping @sam", Plain},
        {"run slash test", kBasic, commands(Code), Spoken, "run /test", Plain},
        {"run slash test", kBasic, commands(Document), Spoken, "run slash test", Plain},
        {"meet at noon", kBasic, commands(Chat), Spoken, "meet at noon", Plain},
        {"uh give me three points: run slash test, ping at sam, step two", kBasic, commands(Code), Spoken, "run /test, ping @sam, step 2", Plain},
        {"one, two, three. Put this in three bullet points please press enter", kBasic, commands(Other), Spoken, "one, two, three.", Enter},
        {"write this as an email:\nthumbs up heart emoji the the th- the", kBasic, commands(Mail), Spoken, "\U0001F44D \u2764\uFE0F the the", Plain},
        {"warm up a, b and c. Make it a bulleted list", kBasic, commands(Other), Spoken, "warm up a, b and c.", Plain},
        {"I think tarvic is great", kBasic, commands(Document), Spoken, "I think Tarvik is great", Plain},
        {"I think tarvic is great", kExact, commands(Document), Spoken, "I think tarvic is great", Plain},
        {"let's meet at five, no wait, at six", kBasic, commands(Chat), Spoken, "let's meet at six", Plain},
        {"great job fire emoji", kBasic, commands(WorkChat), Spoken, "great job \U0001F525", Plain},
        {"great job fire emoji", kExact, commands(WorkChat), Spoken, "great job fire emoji", Plain},
        {"great job fire emoji", kBasic, commands(WorkChat), Never, "great job fire emoji", Plain},
        {"step two of the GPT four rollout", kBasic, commands(Document), Spoken, "step 2 of the GPT four rollout", Plain},
        {"the value is three point one four", kBasic, commands(Document), Spoken, "the value is 3.14", Plain},
        {"email me at bob", kBasic, commands(Chat), Spoken, "email me at bob", Plain},
        {"hey at sam, at sign jane and at the rate kim", kBasic, commands(WorkChat), Spoken, "hey @sam, @jane and @kim", Plain},
        {"Slash help", kExact, commands(Code), Spoken, "/help", Plain},
        {"Thanks for the help. my sig", kExact, commands(Mail), Spoken, "Thanks for the help. Best,\nSam", Plain},
        {"delete\u2014this!", kBasic, commands(Other), Spoken, "", Scratched},
        {"Please scratch that", kBasic, commands(Other), Spoken, "Please scratch that", Plain},
        {"so uh the the report is done. press enter", kBasic, commands(Mail), Spoken, "so the report is done.", Enter},
        {"I I think so", kBasic, commands(Other), Spoken, "I think so", Plain},
        {"check the jura ticket, kube is fine", kBasic, commands(Document), Spoken, "check the Jira ticket, kube is fine", Plain},
        {"press enter to send it", kBasic, commands(Other), Spoken, "press enter to send it", Plain},
        {"scratch that", kBasic, kNoScratch, Spoken, "scratch that", Plain},
        {"Send it. Press enter.", kBasic, kNoPressEnter, Spoken, "Send it. Press enter.", Plain},
        {"ty so much", kBasic, commands(Chat), Spoken, "ty so much", Plain},
        {"ask at sam about the Acme, Inc. invoice for step three", kBasic, commands(WorkChat), Spoken, "ask @sam about the Acme, Inc. invoice for step 3", Plain},
        {"see slash help and run slash the", kBasic, commands(Code), Spoken, "see slash help and run slash the", Plain},
        {"Hello there. Write this as an email", kBasic, commands(Mail), Spoken, "Hello there. Write this as an email", Plain},
        {"ping at sam", kExact, commands(Mail), Spoken, "ping at sam", Plain},
        {"ping at sam, run slash build", kExact, commands(Code), Spoken, "ping @sam, run /build", Plain},
        {"two point five million, no wait, three point five million", kBasic, commands(Document), Spoken, "3.5 million", Plain},
        {"meet at 5 point 30 no wait 6", kBasic, commands(Chat), Spoken, "meet at 6", Plain},
        {"```\nls  -la\ncd ..\n```", kBasic, commands(Code), Spoken, "```\nls  -la\ncd ..\n```", Plain},
        {"run `a  b` now, no wait, run `c  d` now", kBasic, commands(Code), Spoken, "run `c  d` now", Plain},
    };
    // Both contexts are built once, since clean_transcript takes its context by const reference
    // and the rows cannot affect each other.
    const CleanupContext spoken = golden_context(Spoken);
    const CleanupContext never = golden_context(Never);
    for (const Case& c : cases) {
        const CleanupOutcome got = clean_transcript(c.raw, c.basic, c.emoji == Never ? never : spoken, c.options);
        // Rebuilds the outcome from the row: Enter gives {text, true, false}, Scratched gives
        // {text, false, true}, and Plain leaves both flags false.
        const CleanupOutcome expected{std::string(c.text), c.flags == Enter, c.flags == Scratched};
        // The fields are compared one at a time, not with the outcome's operator==, so a failure
        // names the field that differs. The mode is printed because the same words can occur in
        // both modes.
        EXPECT_EQ(got.text, expected.text) << (c.basic ? "basic: " : "exact: ") << c.raw;
        EXPECT_EQ(got.press_enter, expected.press_enter) << c.raw;
        EXPECT_EQ(got.scratched, expected.scratched) << c.raw;
    }
}

}  // namespace
}  // namespace quelvorant::pipeline
