/*
 * Checks the removal of spoken layout instructions, first through whole dictations and then helper
 * by helper. Most tests fill a table of Case and hand it to expect_cases, which runs
 * apply_structure_commands on each text and compares the outcome. The tables pair texts that lose
 * their instruction with near misses that must pass unchanged, so a looser or a stricter rule both
 * show up. The later tests call the counting, stripping and pattern functions directly, which
 * tells a broken helper from a broken combination.
 */
#include "core/pipeline/structure.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

// An expected value of nullopt means that no instruction may be recognised. That differs from an
// empty string, which would mean that the instruction was recognised and nothing was left.
struct Case {
    std::string_view text;
    std::optional<std::string_view> expected;
};

void expect_cases(std::span<const Case> cases) {
    for (const Case& c : cases) {
        const std::optional<std::string> result = apply_structure_commands(c.text);
        if (c.expected) {
            // ASSERT_TRUE returns from this helper when it fails, which keeps the next line from
            // dereferencing an empty result. The remaining cases of that table are then skipped,
            // while EXPECT failures let the loop go on.
            ASSERT_TRUE(result.has_value()) << c.text;
            EXPECT_EQ(*result, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(result.has_value()) << c.text << " gave " << result.value_or("");
        }
    }
}

// In "speed, cost and safety" the word "and" separates nothing, so count_items finds two items
// where three were announced, and the text passes unchanged.
TEST(StructureCommands, WorkedExamples) {
    const Case cases[] = {
        {"Buy milk, eggs, bread and butter. Make this a bulleted list.", "Buy milk, eggs, bread and butter."},
        {"Speed matters. Cost matters. Safety matters. Okay, turn this into three bullet points, please.",
         "Speed matters. Cost matters. Safety matters."},
        {"In three bullet points: speed, cost, safety.", "speed, cost, safety."},
        {"Write this as an email: the meeting moved to Friday.", "the meeting moved to Friday."},
        {"Give me three bullet points: speed, cost and safety.", std::nullopt},
        {"In three points: speed, cost, safety.", std::nullopt},
        {"We need a list of five things.", std::nullopt},
    };
    expect_cases(cases);
}

// "speed, cost and safety" holds two items and so meets "two" after a colon. After a full stop,
// "Speed matters and cost matters" is one item and fails, while "Speed, cost, safety" reaches
// three and passes although two were asked for. The two "couple of bullets" texts both list two
// items, yet only the one with longer lines is accepted, so the count is not the only condition.
TEST(StructureCommands, StartCommands) {
    const Case cases[] = {
        // The colon asks for exactly the count; other introducers for at least three.
        {"Give me two bullet points: speed, cost and safety.", "speed, cost and safety."},
        {"Give me two bullet points. Speed matters and cost matters.", std::nullopt},
        {"Give me two bullet points. Speed, cost, safety.", "Speed, cost, safety."},
        {"Okay, so give me a couple of bullets:\nspeed\ncost", std::nullopt},
        {"Okay, so give me a couple of bullets:\nfast speed\nlow cost", "fast speed\nlow cost"},
        {"Please could you list three items: apples, pears, plums", "apples, pears, plums"},
        {"As numbered points: first apples second pears third plums", std::nullopt},
        {"In three numbered points: first apples second pears third plums", "first apples second pears third plums"},
        {"Make this a list: eggs, milk, bread", "eggs, milk, bread"},
        {"Make this a list, eggs, milk, bread", std::nullopt},
        {"Write it as notes, please:\nthe meeting moved to Friday", "the meeting moved to Friday"},
        {"Make this a list: eggs and milk and bread", std::nullopt},
        {"Make this an email: hi", std::nullopt},
    };
    expect_cases(cases);
}

// Of the words after "list" in the second case, at least four remain even if "please" belongs to
// the command, which is over the limit of three. The dash and the semicolon before a command go
// with it, but a full stop stays with the content.
TEST(StructureCommands, EndCommands) {
    const Case cases[] = {
        {"Apples, pears, plums. Make this a numbered list, thanks.", "Apples, pears, plums."},
        {"Apples, pears, plums. Make this a list please thank you now okay", std::nullopt},
        {"Apples, pears, plums make this a list", std::nullopt},
        {"Make this a list.", std::nullopt},
        {"Apples, pears, plums — make this a list", "Apples, pears, plums"},
        {"Apples, pears, plums; make this a list", "Apples, pears, plums"},
        {"The plan is ready. Make this an email.", "The plan is ready."},
        {"Speed, cost, safety. Put these into three numbered points.", "Speed, cost, safety."},
        // An end count command must name a list.
        {"Speed, cost, safety. Put these into three points.", std::nullopt},
        {"Speed, cost. Put these into three bullet points.", std::nullopt},
    };
    expect_cases(cases);
}

// A count that parse_count refuses does not end the search. In the last case "one" is refused, the
// closing command is then found, and the opening instruction stays in the result as ordinary
// content.
TEST(StructureCommands, CountsOutsideTheRangeLetLaterCommandsTry) {
    const Case cases[] = {
        {"Give me 25 bullet points: a, b, c.", std::nullopt},
        {"Give me one bullet point: speed matters a lot.", std::nullopt},
        {"Give me 123456789012345678901234567890 bullet points: a, b, c.", std::nullopt},
        {"Give me \u0663 bullet points: speed, cost, safety.", std::nullopt},
        {"Give me 3 bullet points: speed, cost, safety.", "speed, cost, safety."},
        // The start count fails on its count; the end format command still applies.
        {"Give me one bullet point: eggs, milk, bread. Make this a list.",
         "Give me one bullet point: eggs, milk, bread."},
    };
    expect_cases(cases);
}

// Only one instruction is removed per call. Once the opening count command succeeds, the closing
// sentence is left in the content.
TEST(StructureCommands, StartCountComesBeforeEndCommands) {
    const Case cases[] = {
        {"In three bullet points: speed, cost, safety. Make this an email.",
         "speed, cost, safety. Make this an email."},
    };
    expect_cases(cases);
}

TEST(StructureCommands, ContentKeepsItsLayout) {
    const Case cases[] = {
        // Ordinal cues and spoken dashes count items but stay in the result.
        {"Give me three bullet points: first speed second cost finally safety",
         "first speed second cost finally safety"},
        {"Give me three bullet points: speed - cost - safety", "speed - cost - safety"},
        // A single line break survives; longer white-space runs become one space.
        {"Give me three bullet points:\nspeed\ncost\n\nsafety  first", "speed\ncost safety first"},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    expect_cases(cases);
}

// Puts the whole text into a "count" group, so that parse_count can be tested without a command
// around it. The text must not be empty: ".+" would not match, and the result is dereferenced
// unchecked.
Captures count_match(std::string_view text) {
    static const Pattern pattern = compile_builtin_pattern("(?<count>.+)", false);
    return *first_match(pattern, text);
}

// 4294967298 is 2 to the power of 32 plus 2, so a value that wrapped at 32 bits would arrive as 2
// and pass for a valid count. The Arabic-Indic digit three is refused, while a plus sign and
// leading zeros are accepted.
TEST(StructureCommands, ParseCountTakesAnyDigitString) {
    struct CountCase {
        std::string_view count;
        std::optional<unsigned> expected;
    };
    const CountCase cases[] = {
        {"two", 2},
        {"A Couple Of", 2},
        {"a few", 3},
        {"Ten", 10},
        {"one", std::nullopt},
        {"1", std::nullopt},
        {"2", 2},
        {"+7", 7},
        {"20", 20},
        {"21", std::nullopt},
        {"007", 7},
        {"4294967298", std::nullopt},
        {"123456789012345678901234567890", std::nullopt},
        {"\u0663", std::nullopt},
        {"+", std::nullopt},
        {"-3", std::nullopt},
        {"eleven", std::nullopt},
    };
    for (const CountCase& c : cases) {
        const Captures match = count_match(c.count);
        EXPECT_EQ(parse_count(match), c.expected) << c.count;
    }
}

// Pieces without a letter or digit do not count, so the gap before "first" and the run ", , ; ..."
// add nothing. A dash separates only with spaces around it: "speed-cost" is one item.
TEST(StructureCommands, CountItems) {
    struct ItemCase {
        std::string_view text;
        std::size_t expected;
    };
    const ItemCase cases[] = {
        {"", 0},
        {"speed, cost, safety.", 3},
        {"speed, cost and safety", 2},
        {"first speed second cost lastly safety", 3},
        {"speed - cost – safety — price", 4},
        {"speed-cost", 1},
        {"a\nb\r\nc\u2028d", 4},
        {"one… two! three? 4; 5:", 5},
        {", , ; ...", 0},
        {"firstly, secondly", 2},
    };
    for (const ItemCase& c : cases) EXPECT_EQ(count_items(c.text), c.expected) << c.text;
}

// Each function works on one end only: the comma after "cost" survives the leading strip, and the
// full stop survives the trailing one. The first case also shows that the double space inside is
// reduced to one.
TEST(StructureCommands, SeparatorStripping) {
    EXPECT_EQ(strip_leading_separators(" :,.!?–— …  speed  cost,"), "speed cost,");
    EXPECT_EQ(strip_trailing_separators("speed cost. ,;: – —  "), "speed cost.");
    EXPECT_EQ(strip_trailing_separators("a\nb\n\n"), "a\nb");
}

TEST(StructureCommands, AssembledFragments) {
    // The count alternatives are ordered longest first, so "a couple of" wins over "a couple".
    const std::optional<Captures> match =
        first_match(start_count_command(), "Give me a couple of bullets: speed matters, cost matters");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(named_group(*match, "count")->text, "a couple of");
    EXPECT_EQ(named_group(*match, "noun")->text, "bullets");

    // The groups carry their own spacing: "openers" ends with a space and "tail" begins with one.
    // Code that joins or compares them has to allow for that.
    const std::optional<Captures> end = first_match(
        end_count_command(), "Speed. Cost. Safety. Okay, so, could you turn it into three quick bullet points please");
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(named_group(*end, "openers")->text, "Okay, so, ");
    EXPECT_EQ(named_group(*end, "adjective")->text, "quick");
    EXPECT_EQ(named_group(*end, "tail")->text, " please");

    const std::optional<Captures> format = first_match(start_format_command(), "Turn this into a Bullet  List:\n");
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format_kind(*format), FormatKind::List);
    const std::optional<Captures> letter = first_match(end_format_command(), "Done. Make everything into prose.");
    ASSERT_TRUE(letter.has_value());
    EXPECT_EQ(format_kind(*letter), FormatKind::LetterLike);
}

}  // namespace
}  // namespace quelvorant::pipeline
