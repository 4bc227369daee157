/*
 * Pins down the behaviour of the pattern layer: the dialect, byte offsets, empty matches, template
 * expansion, the search budget, the cache, sharing between threads and the escaping of user
 * phrases. Most tests are tables of a pattern, a text and the expected spans or result, run
 * through one small compile helper. The budget tests share a pattern and a text made to backtrack
 * explosively, and read the warnings from a log sink installed before the search. The cache tests
 * compare the addresses of compiled patterns to tell a reused one from a new one. The cache lasts
 * for the whole process, so those tests use texts of their own.
 */
#include "core/pipeline/icu.h"

#include <atomic>
#include <optional>
#include <string>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"

namespace quelvorant::pipeline {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// MatchSpan and not in the unnamed one below.
void PrintTo(const MatchSpan& span, std::ostream* out) { *out << "(" << span.start << ", " << span.end << ")"; }

namespace {

using Spans = std::vector<MatchSpan>;

// Reports a failed compilation without stopping the test and goes on with "(?!)", a pattern that
// matches nowhere, so that a table test still runs its other rows.
Pattern compiled(std::string_view pattern, bool case_insensitive = false) {
    std::expected<Pattern, PatternError> result = compile_pattern(pattern, case_insensitive);
    if (!result) ADD_FAILURE() << pattern << ": " << result.error().message;
    return result ? *result : *compile_pattern("(?!)", false);
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// A search from the start of this text backtracks far beyond the budget.
std::string budget_breaker() { return repeat("a", 64); }
// The "x" branch matches cheaply. The other one needs a "c" after a run of "a", and without it
// tries each split of the run into ones and twos. For 64 letters that is over ten trillion splits,
// against a budget of ten million steps.
constexpr std::string_view kBudgetPattern = "x|(?:a|aa)+c";

// Checks only that the syntax is accepted, not what it matches. Rows that already start with
// "(?i)" get the flag twice in the second check, which must be harmless.
TEST(CompilePattern, AcceptsTheFeaturesThePipelineWrites) {
    const std::string_view patterns[] = {
        R"(a(?=b)|a(?!b))",
        R"((?<=a)b|(?<!a)b|(?<![\p{L}\p{N}])--)",
        R"((\w+) \1)",
        R"((?<name>\w+))",
        R"([\p{L}\p{M}\p{Mn}\p{Me}\p{N}\p{P}\p{S}\p{Cf}\p{Grapheme_Extend}])",
        R"(\w\s\S)",
        R"([\w--[\p{Grapheme_Extend}\p{Cf}]])",
        R"([^\S\n]+)",
        R"((?i)abc(?s:.)x)",
        R"(a*?b+?)",
        R"(a{1,3}b{2,})",
        R"(\z|\x0B|\x{85}|\r\n\t)",
        R"((?i)(?:^|[ \t\r\n,;:\-]+)press[ \t\r\n]+enter[\s\p{P}]*$)",
        R"((?s:```.*?(?:```|$))|`[^`\n]+`|https?://[^\s<>]+|[\p{L}\p{N}._%+-]+@[\p{L}\p{N}.-]+\.[\p{L}]{2,})",
        R"(\b[\p{L}\p{N}]+_[\p{L}\p{N}_]+\b|::|&&|\|\||=>|==|!=|<=|>=|["“][\p{L}\p{N}_-]+["”])",
        R"((?<![\p{L}\p{M}\p{N}_])(?:uhhh|ummm|uhh|uhm|umm|erm|uh|um)(?![\p{L}\p{M}\p{N}_]))",
    };
    for (std::string_view pattern : patterns) {
        EXPECT_TRUE(compile_pattern(pattern, false).has_value()) << pattern;
        EXPECT_TRUE(compile_pattern(pattern, true).has_value()) << pattern;
    }
}

TEST(CompilePattern, ReportsTheEnginesError) {
    // In turn: an unclosed group, a stray closing parenthesis, an unclosed set, a lookbehind
    // without a length limit, a trailing backslash and a repeat whose maximum is below its
    // minimum.
    const std::string_view patterns[] = {"(", "a)", "[a", "(?<=a*)b", "a\\", "x{2,1}"};
    for (std::string_view pattern : patterns) {
        const std::expected<Pattern, PatternError> result = compile_pattern(pattern, false);
        ASSERT_FALSE(result.has_value()) << pattern;
        // The message starts with ICU's own name for the error; a position may follow it.
        EXPECT_TRUE(result.error().message.starts_with("U_REGEX_")) << result.error().message;
    }
}

TEST(CollectMatchSpans, FollowsTheDialect) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        Spans spans;
    };
    // Spans are in bytes. The soft hyphen takes two, so "co", hyphen and "operate" make 2 + 2 + 7
    // = 11. In the last row the emoji takes four bytes but two UTF-16 units: the letters at units
    // 2 and 6 must be reported at bytes 4 and 9.
    const Case cases[] = {
        {R"(\bcat\b)", "a cat.", {{2, 5}}},
        {R"(\bcat\b)", "concatenate", {}},
        // A format character belongs to the word around it.
        {R"(\bco\b)", "co\u00ADoperate", {}},
        {R"(\boperate\b)", "co\u00ADoperate", {}},
        {R"(\bco\u00ADoperate\b)", "co\u00ADoperate", {{0, 11}}},
        // A mark belongs to the base before it; after a space it belongs to no word.
        {R"(e\b)", "e\u0301", {}},
        {R"(\b)", "e\u0301 x", {{0, 0}, {3, 3}, {4, 4}, {5, 5}}},
        {R"(\b)", " \u0301x", {{3, 3}, {4, 4}}},
        {R"(end$)", "the end\r\n", {{4, 7}}},
        {R"(end$)", "the end\n", {{4, 7}}},
        {R"(end$)", "the end", {{4, 7}}},
        {R"(end$)", "the end\r", {{4, 7}}},
        {R"(end$)", "the end\u2029", {{4, 7}}},
        {R"(end$)", "the end\nmore", {}},
        {R"(end$)", "the end\n\n", {}},
        {R"(d\r$)", "end\r\n", {}},  // not between the CR and the LF of a final pair
        {R"([$])", "a$b", {{1, 2}}},
        {R"(\$)", "a$b", {{1, 2}}},
        {R"([\b])", "ab", {{1, 2}}},  // a class holding one character, not a boundary
        {R"(\\b)", "a\\b", {{1, 3}}},
        {R"(a])", "a]", {{0, 2}}},
        {R"(^a)", "ab\na", {{0, 1}}},
        {R"(a.b)", "a\nb", {}},
        {R"((?s:a.b))", "a\nb", {{0, 3}}},
        {R"((a)\1)", "aA aa", {{3, 5}}},
        {R"((?i)(a)\1)", "aA aa", {{0, 2}, {3, 5}}},
        {R"(aa)", "aaaaa", {{0, 2}, {2, 4}}},
        {R"(b)", "\U0001F44Db é b", {{4, 5}, {9, 10}}},
    };
    for (const Case& c : cases) EXPECT_EQ(collect_match_spans(compiled(c.pattern), c.text), c.spans) << c.pattern << " in " << c.text;
}

TEST(CollectMatchSpans, SkipsAnEmptyMatchWhereThePreviousEnded) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        Spans spans;
    };
    // With "$" on "ab\n" the first search finds (2,2), before the final line break. The walk steps
    // over the break and finds (3,3), which is reported because the previous match ended at 2. The
    // "é" and emoji rows show that a step covers a whole character: no match appears inside its
    // bytes.
    const Case cases[] = {
        {"a*", "baac", {{0, 0}, {1, 3}, {4, 4}}},
        {"a*", "baa", {{0, 0}, {1, 3}}},
        {"", "ab", {{0, 0}, {1, 1}, {2, 2}}},
        {"x*", "", {{0, 0}}},
        {"", "é", {{0, 0}, {2, 2}}},
        {"", "\U0001F44D", {{0, 0}, {4, 4}}},
        {R"(\b)", "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
        {"$", "ab\n", {{2, 2}, {3, 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(collect_match_spans(compiled(c.pattern), c.text), c.spans) << c.pattern << " in " << c.text;
}

TEST(CaseInsensitive, PrefixesTheFlag) {
    const Pattern insensitive = compiled("straße", true);
    // One "ß" in the pattern equals two letters in the text through ICU's case folding. Both words
    // are seven bytes long, since "ß" takes two, so the second span is 8 to 15.
    EXPECT_EQ(collect_match_spans(insensitive, "STRASSE Straße"), (Spans{{0, 7}, {8, 15}}));
    EXPECT_TRUE(collect_match_spans(compiled("straße", false), "STRASSE").empty());
}

TEST(Captures, ReportGroupsThatTookPart) {
    const std::vector<Captures> matches = collect_captures(compiled("(a)|(b)"), "ba");
    ASSERT_EQ(matches.size(), 2u);
    // Group 1 took no part in matching "b", yet its slot remains, so "b" is still found at index
    // 2.
    EXPECT_EQ(matches[0].groups, (std::vector<std::optional<MatchSpan>>{MatchSpan{0, 1}, std::nullopt, MatchSpan{0, 1}}));
    EXPECT_EQ(matches[1].group(1), "a");
    EXPECT_EQ(matches[1].group(2), std::nullopt);
    // A number past the last group gives none instead of reading outside the vector.
    EXPECT_EQ(matches[1].group(9), std::nullopt);
    EXPECT_EQ(matches[1].matched(), "a");
}

TEST(NamedGroup, FindsGroupsByName) {
    // After the hyphen comes a space, so the optional "num" group takes no part although digits
    // follow later. The "word" group ends at byte 3 because "é" takes two.
    const std::optional<Captures> match = first_match(compiled(R"((?<word>\w+)-(?<num>\d+)?)"), "éa- 12");
    ASSERT_TRUE(match.has_value());
    const std::optional<NamedGroup> word = named_group(*match, "word");
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ(word->span, (MatchSpan{0, 3}));
    EXPECT_EQ(word->text, "éa");
    EXPECT_FALSE(named_group(*match, "num").has_value());
    EXPECT_FALSE(named_group(*match, "missing").has_value());
}

TEST(FirstMatch, ReturnsTheLeftmostOrNone) {
    const Pattern pattern = compiled(R"(\d+)");
    const std::optional<Captures> match = first_match(pattern, "ab 12 34");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->span(), (MatchSpan{3, 5}));
    EXPECT_FALSE(first_match(pattern, "none").has_value());
    // An empty match in an empty text is still a match.
    EXPECT_TRUE(first_match(compiled("x*"), "").has_value());
}

TEST(FirstMatch, AFailedSearchIsLoggedAsNoMatch) {
    auto sink = log::CaptureSink::install();
    // The text holds neither "x" nor "c", so nothing can match before the budget runs out. The
    // failure is logged, and the caller sees the same result as for no match.
    EXPECT_FALSE(first_match(compiled(kBudgetPattern), budget_breaker()).has_value());
    const std::vector<log::Record> records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "quelvorant_core::pipeline::icu");
    EXPECT_EQ(records[0].message, "cleanup pattern failed: U_REGEX_TIME_OUT");
}

TEST(ReplaceMatches, ExpandsTemplates) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        std::string_view replacement;
        std::string_view result;
    };
    // Rows worth tracing: "[$1|$2]" leaves nothing after the bar because group 2 took no part;
    // "$$1" keeps the first "$" and expands the second; the long row of nines exceeds a 64-bit
    // number and must stay an unknown group. The last row has empty matches at 0, 1 and 2, so a
    // hyphen lands before, between and after the letters.
    const Case cases[] = {
        {"(x)(y)?", "-x-", "$1$2", "-x-"},
        {"(x)(y)?", "-x-", "[$1|$2]", "-[x|]-"},
        {"(x)(y)?", "-xy-", "$2$1", "-yx-"},
        {"(x)(y)?", "-x-", "$12", "--"},  // group 12, not group 1 and "2"
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", "$12|$1|$10|$0", "l|a|j|abcdefghijkl"},
        {"(x)", "-x-", "$a", "-$a-"},
        {"(x)", "-x-", "\\$1", "-$1-"},
        {"(x)", "-x-", "y\\", "-y-"},
        {"(x)", "-x-", "y$", "-y$-"},
        {"(x)", "-x-", "$$1", "-$x-"},
        {"(x)", "-x-", "\\\\", "-\\-"},
        {"(x)", "-x-", "\\é", "-é-"},
        {"(x)", "-x-", "$99999999999999999999999999", "--"},
        {"(x)", "-x-x", "<$1>", "-<x>-<x>"},
        {"z", "a\xFF" "b", "q", "a\xFF" "b"},  // no match: a byte-for-byte copy
        {"b", "a\xFF" "b", "c", "a\xFF" "c"},
        {"", "ab", "-", "-a-b-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replace_matches(compiled(c.pattern), c.text, c.replacement), c.result)
            << c.pattern << " / " << c.replacement;
}

TEST(ReplaceMatchesLiteral, InsertsTheReplacementAsItStands) {
    // The replacement is three characters, a dollar sign, a digit and a backslash, each of which a
    // template would treat differently. Here they appear unchanged for all three matches.
    EXPECT_EQ(replace_matches_literal(compiled("(a)"), "banana", "$1\\"), "b$1\\n$1\\n$1\\");
    EXPECT_EQ(replace_matches_literal(compiled("q"), "banana", "x"), "banana");
}

TEST(Budget, AnExhaustedSearchKeepsTheMatchesBeforeIt) {
    auto sink = log::CaptureSink::install();
    const std::string text = "x x " + budget_breaker() + " x x x";
    // The matches at 0 and 2 are found cheaply. The next search starts at 3, enters the run of "a"
    // and runs out there, so the three later "x" are never reached and stay in the result.
    EXPECT_EQ(replace_matches(compiled(kBudgetPattern), text, "y"), "y y " + budget_breaker() + " x x x");
    const std::vector<log::Record> records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "quelvorant_core::pipeline::icu");
    EXPECT_EQ(records[0].message, "cleanup pattern stopped early: U_REGEX_TIME_OUT");
}

TEST(Budget, CountsEachSearchOnItsOwn) {
    // Every search here is light, all of them together are not.
    auto sink = log::CaptureSink::install();
    // Sixteen letters split in 1597 ways, and all the starting points within one run give 4179
    // splits, well within the budget. Three thousand runs give over twelve million, which is
    // beyond it if counted together.
    const std::string text = repeat("aaaaaaaaaaaaaaaa x ", 3000);
    EXPECT_EQ(collect_match_spans(compiled(kBudgetPattern), text).size(), 3000u);
    EXPECT_TRUE(sink->records().empty());
    // One search across the same text does run out.
    EXPECT_FALSE(first_match(compiled("(?:a|aa)+c"), text).has_value());
    EXPECT_EQ(sink->matching("cleanup pattern failed: U_REGEX_TIME_OUT").size(), 1u);
}

TEST(CompileUserPattern, LogsAndSkipsAPatternThatDoesNotCompile) {
    auto sink = log::CaptureSink::install();
    EXPECT_FALSE(compile_user_pattern("(", false).has_value());
    EXPECT_TRUE(compile_user_pattern("a", true).has_value());
    const std::vector<log::Record> records = sink->records();
    // Only the first pattern fails, so the one that compiles must leave no record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_TRUE(records[0].message.starts_with("cleanup pattern did not compile: U_REGEX_MISMATCHED_PAREN"))
        << records[0].message;
}

TEST(PatternCache, CompilesOneTextOnceAndKeepsTheRecentOnes) {
    // Equal addresses mean that both calls got the same compiled object, so the second one
    // compiled nothing.
    const auto impl_of = [](std::string_view pattern, bool case_insensitive) {
        return &compile_pattern(pattern, case_insensitive)->impl();
    };
    const auto* first = impl_of("cache (?:one|two)", true);
    EXPECT_EQ(impl_of("cache (?:one|two)", true), first);
    // The exact text decides: the flag is part of it, the way it is written is not.
    EXPECT_EQ(impl_of("(?i)cache (?:one|two)", false), first);
    EXPECT_NE(impl_of("cache (?:one|two)", false), first);
    EXPECT_NE(impl_of("cache (?:one|two) ", true), first);

    // Used again, it stays; after as many other texts as the cache holds, it is compiled anew.
    for (std::size_t i = 0; i + 1 < kPatternCacheSize; ++i) {
        impl_of("cache filler " + std::to_string(i), false);
        EXPECT_EQ(impl_of("cache (?:one|two)", true), first);
    }
    // This time the pattern is not read in between. After 63 new texts it is the oldest entry, and
    // the 64th pushes it out.
    for (std::size_t i = 0; i < kPatternCacheSize; ++i) impl_of("cache other " + std::to_string(i), false);
    const Pattern again = *compile_pattern("cache (?:one|two)", true);
    EXPECT_NE(&again.impl(), first);
    EXPECT_EQ(collect_match_spans(again, "Cache TWO"), (Spans{{0, 9}}));

    // A text that does not compile is not kept: it fails, with its message, every time.
    EXPECT_FALSE(compile_pattern("cache (", false));
    EXPECT_FALSE(compile_pattern("cache (", false));
}

TEST(PatternCache, SameTextFromSeveralThreadsGivesOneWorkingPattern) {
    // Sized before the threads start, so each thread writes its own slot and the vector does not
    // grow under them.
    std::vector<std::optional<Pattern>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // The four texts are requested by all threads at nearly the same time, so several
                // may compile one text at once and the cache has to settle on one result. They are
                // far fewer than its limit, so none of them pushes another out.
                got[t] = *compile_pattern("shared (\\d+) " + std::to_string(round % 4), false);
                EXPECT_EQ(collect_match_spans(*got[t], "shared 12 " + std::to_string(round % 4)), (Spans{{0, 11}}));
            }
        });
    for (std::thread& thread : threads) thread.join();
    // Every thread ends with round 19, and 19 % 4 is 3, so all slots hold the pattern for the same
    // text and must share one object.
    for (const auto& pattern : got) EXPECT_EQ(&pattern->impl(), &got.front()->impl());
}

TEST(BuiltinPatternDeathTest, EndsTheProgramWithThePatternAndTheError) {
    // The "threadsafe" style runs the statement in a freshly started copy of the test program
    // instead of a bare fork, which matters because other tests here start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fail_builtin_pattern("a(", PatternError{"boom"}), "pattern a\\(: boom");
    // The flag is written in the text and the argument is false, so "(?i)" is part of the pattern
    // as given and appears in the message.
    static const LazyPattern broken{"(?i)x(", false};
    EXPECT_DEATH(broken.get(), "pattern \\(\\?i\\)x\\(: U_REGEX_MISMATCHED_PAREN");
    // The text in the message is the caller's, before the flag is prefixed.
    static const LazyPattern broken_insensitive{"y(", true};
    EXPECT_DEATH(broken_insensitive.get(), "pattern y\\(: U_REGEX_");
}

// LazyPattern takes a plain function pointer, which cannot carry a captured counter, so the count
// is global; it is atomic because the build may run on any of the threads.
std::atomic<int> g_builds{0};

std::string build_counted() {
    ++g_builds;
    return R"(\b\w+\b)";
}

TEST(LazyPattern, BuildsOnceForConcurrentFirstReaders) {
    static const LazyPattern words{build_counted, true};
    std::vector<const Pattern*> seen(8);
    std::vector<std::thread> threads;
    // Each thread records the address it was given; a second build would show up as a second
    // address or a count of 2.
    for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = &words.get(); });
    for (std::thread& thread : threads) thread.join();
    // The static pattern and the counter both last for the whole process, so the count stays 1
    // even if the test is run repeatedly.
    EXPECT_EQ(g_builds.load(), 1);
    for (const Pattern* pattern : seen) EXPECT_EQ(pattern, seen.front());
    EXPECT_EQ(collect_match_spans(words.get(), "Ab cd"), (Spans{{0, 2}, {3, 5}}));
}

TEST(SharedPattern, SearchesFromSeveralThreadsAtOnce) {
    // A Pattern is immutable and may be shared; each search makes its own matcher and text copy,
    // so the threads need no lock here.
    const Pattern pattern = compiled(R"((?<w>\b\w+\b)|\$)", true);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string text = repeat("word" + std::to_string(t) + " é $ ", 50);
            for (int round = 0; round < 40; ++round) {
                const std::vector<Captures> matches = collect_captures(pattern, text);
                // Each of the 50 pieces has three matches, the word, "é" and "$", which makes 150.
                // A "$" match has no group 1, so it is rewritten as "<>".
                if (matches.size() != 150 || replace_matches(pattern, text, "<$1>") !=
                                                 repeat("<word" + std::to_string(t) + "> <é> <> ", 50))
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(EscapeLiteral, EscapesTheFifteenSpecialCharacters) {
    EXPECT_EQ(escape_literal("a+b"), "a\\+b");
    EXPECT_EQ(escape_literal("#$()*+.?[\\]^{|}"), "\\#\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}");
    EXPECT_EQ(escape_literal("-&~ é\t"), "-&~ é\t");
    const std::string special = "#$()*+.?[\\]^{|} -&~";
    // The escaped text must match itself and nothing shorter: 15 special characters and four plain
    // ones make 19, from byte 1 to 20.
    EXPECT_EQ(collect_match_spans(compiled(escape_literal(special)), "x" + special), (Spans{{1, 20}}));
}

// The order counts as well as the content: variants that start with "s" come before those that
// start with a sharp s, at every level.
TEST(SharpSVariants, GrowLikeFibonacci) {
    EXPECT_EQ(sharp_s_variants(0), std::vector<std::string>{""});
    EXPECT_EQ(sharp_s_variants(1), std::vector<std::string>{"s"});
    EXPECT_EQ(sharp_s_variants(2), (std::vector<std::string>{"ss", "[ßẞ]"}));
    EXPECT_EQ(sharp_s_variants(3), (std::vector<std::string>{"sss", "s[ßẞ]", "[ßẞ]s"}));
    EXPECT_EQ(sharp_s_variants(4), (std::vector<std::string>{"ssss", "ss[ßẞ]", "s[ßẞ]s", "[ßẞ]ss", "[ßẞ][ßẞ]"}));
    // No upper limit applies in this function; the cut at weight 6 is made by escape_phrase.
    EXPECT_EQ(sharp_s_variants(10).size(), 89u);
}

TEST(EscapePhrase, WritesSharpSRuns) {
    struct Case {
        std::string_view phrase;
        std::string_view pattern;
    };
    // The single "S" in "Strasse" weighs 1 and stays, while the "ss" weighs 2 and expands. "ßs"
    // weighs 3 and has three spellings. Four capital sharp s weigh 8, so weight decides and not
    // the number of letters. The long s in its row is replaced by "s", which matches it again
    // under the case-insensitive flag.
    const Case cases[] = {
        {"Straße", "Stra(?:ss|[ßẞ])e"},
        {"Strasse", "Stra(?:ss|[ßẞ])e"},
        {"Mississippi", "Mi(?:ss|[ßẞ])i(?:ss|[ßẞ])ippi"},
        {"bus", "bus"},
        {"S", "S"},
        {"a+b", "a\\+b"},
        {"\u017Fs", "(?:ss|[ßẞ])"},
        {"s", "s"},
        {"ß", "(?:ss|[ßẞ])"},
        {"ßs", "(?:sss|s[ßẞ]|[ßẞ]s)"},
        {"", ""},
        // Heavier than 6: the letters as they stand.
        {"sssssss", "sssssss"},
        {"ẞẞẞẞ", "ẞẞẞẞ"},
        {"a.sssssss?", "a\\.sssssss\\?"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_phrase(c.phrase), c.pattern) << c.phrase;
    // Six is the heaviest run that is still expanded, here into 13 alternatives; the row with
    // seven letters above shows the other side of the limit.
    EXPECT_EQ(escape_phrase("ssssss"), "(?:" + [] {
        std::string joined;
        for (const std::string& v : sharp_s_variants(6)) joined += (joined.empty() ? "" : "|") + v;
        return joined;
    }() + ")");
}

TEST(EscapePhrase, MatchesEverySpellingCaseInsensitively) {
    struct Case {
        std::string phrase;
        std::string text;
        bool matches;
    };
    // Expanded, thirty letters would need 1,346,269 alternatives. The run is written as it stands,
    // and the rows below check that case folding alone still accepts 15 sharp s or a mixture of
    // the same weight.
    const std::string heavy = repeat("s", 30);
    const Case cases[] = {
        {"Straße", "strasse", true},
        {"Straße", "STRASSE", true},
        {"Strasse", "Straße", true},
        {"Strasse", "STRAẞE", true},
        {"Strasse", "Strase", false},
        {"Mississippi", "MIßIßIPPI", true},
        {"a+b", "A+B", true},
        {"a+b", "aab", false},
        {"sssssss", "ßßßs", true},
        {"sssssss", "\u017F\u017F\u017F\u017F\u017F\u017F\u017F", true},
        {"sssssss", "ssssss", false},
        {heavy, repeat("ß", 15), true},
        {heavy, repeat("ẞ", 14) + "ss", true},
        {heavy, repeat("S", 30), true},
        {heavy, repeat("s", 29), false},
    };
    for (const Case& c : cases) {
        // The anchors make the pattern cover the whole text; without them a text with a letter too
        // many would pass on a partial match.
        const Pattern pattern = compiled("^(?:" + escape_phrase(c.phrase) + ")$", true);
        EXPECT_EQ(!collect_match_spans(pattern, c.text).empty(), c.matches) << c.phrase << " ~ " << c.text;
    }
}

}  // namespace
}  // namespace quelvorant::pipeline
