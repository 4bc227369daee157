/*
 * Checks which parts of a text are protected, then the stages that rewrite only what lies between
 * them. The first tests compare the exact spans found, including on very long words and from
 * several threads at once. The later ones run map_between_spans, convert_numbers and
 * strip_filler_words and compare the whole result, so a changed span or a lost gap shows up.
 */
#include "core/pipeline/protected_spans.h"

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"

namespace quelvorant::pipeline {
namespace {

// The views point into the argument, so the text must outlive the result.
std::vector<std::string_view> spans_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (const MatchSpan& span : find_protected_spans(text)) out.push_back(text.substr(span.start, span.end - span.start));
    return out;
}

TEST(ProtectedSpans, ProtectOnlyWhatTheAlternativesDescribe) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> spans;
    };
    const Case cases[] = {
        // Code.
        {"type `echo two` now", {"`echo two`"}},
        {"a ``` b", {"``` b"}},
        {"```one\ntwo``` three", {"```one\ntwo```"}},
        {"```never closed\nstep two", {"```never closed\nstep two"}},
        {"```never closed\n", {"```never closed"}},
        {"```a `b` c``` `d`", {"```a `b` c```", "`d`"}},
        {"`across\nlines`", {}},
        {"``", {}},
        // Web addresses run to the next space, the first alternative to start wins.
        {"see https://example.com/a_b2?x=1 now", {"https://example.com/a_b2?x=1"}},
        {"http://x.io<b>", {"http://x.io"}},
        {"`https://x.io`", {"`https://x.io`"}},
        {"HTTPS://Example.com/path x", {"//Example.com/path"}},
        // E-mail addresses.
        {"mail sam.lee+news@mail.example.org today", {"sam.lee+news@mail.example.org"}},
        {"sam@example.c", {}},
        {"(a.b_c-d%e@x-y.example.com)", {"a.b_c-d%e@x-y.example.com"}},
        {".sam@example.com and -sam@example.com", {".sam@example.com", "-sam@example.com"}},
        // An address starts where its word starts, never inside a word.
        {"caf\u00E9@example.fr", {"caf\u00E9@example.fr"}},
        {"x\u00B2@example.com", {"x\u00B2@example.com"}},
        // Paths.
        {"../src/main two", {"../src/main"}},
        {"run ./build.sh, then /usr/bin;", {"./build.sh", "/usr/bin"}},
        {"and/or", {}},
        // Flags.
        {"--dry-run and --level=2", {"--dry-run", "--level=2"}},
        {"a--b", {}},
        {"-- x", {}},
        // Identifiers.
        {"my_var and HTTP_2", {"my_var", "HTTP_2"}},
        {"_private and __init__", {}},
        {"um_x", {"um_x"}},
        // Operators.
        {"a :: b && c || d => e == f != g <= h >= i = j", {"::", "&&", "||", "=>", "==", "!=", "<=", ">="}},
        // Quoted identifiers, curly, straight or mixed; no spaces inside.
        {"set \u201Cmax-size\u201D and \"user_id\" and \"mixed\u201D", {"\u201Cmax-size\u201D", "\"user_id\"", "\"mixed\u201D"}},
        {"\u201Ctwo words\u201D \"two words\"", {}},
        {"", {}},
        {"nothing here at all", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(spans_of(c.text), c.spans) << c.text;
}

// An unbroken word is searched once, not again from each of its letters: a
// long one neither runs out of the search budget nor hides what follows it.
TEST(ProtectedSpans, LongWordKeepsTheSearchWithinBudget) {
    // Installed before the first search so that it catches whatever the searches log; the last
    // check expects nothing.
    auto sink = log::CaptureSink::install();
    // The second unit mixes in punctuation that an e-mail name may contain. The lookbehind has to
    // cover those characters as well as letters, or the search could start again in the middle of
    // the word.
    for (const std::string_view unit : {std::string_view("abcdefgh"), std::string_view("ab.c9%+-")}) {
        std::string text;
        while (text.size() < 16384) text += unit;
        text += " mail sam@example.com";
        EXPECT_EQ(spans_of(text), std::vector<std::string_view>{"sam@example.com"}) << unit;
    }
    EXPECT_TRUE(sink->records().empty());
}

// The spans of recent texts are kept for the next stage; each thread still
// gets the spans of its own text.
TEST(ProtectedSpans, SeveralThreadsAskingForDifferentTextsGetTheirOwn) {
    // Six texts compete for the four that are kept, so entries are replaced while other threads
    // look theirs up.
    const std::vector<std::pair<std::string, std::vector<std::string_view>>> texts = {
        {"run `a` now", {"`a`"}},     {"my_var and x", {"my_var"}}, {"no spans", {}},
        {"a && b || c", {"&&", "||"}}, {"--dry-run", {"--dry-run"}}, {"see ../x", {"../x"}},
    };
    // Atomic because all threads may add to it; the result is checked once, after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < 200; ++round) {
                // Each thread starts at a different text and steps through all of them, so
                // neighbouring threads ask for different texts in the same round.
                const auto& [text, spans] = texts[(t + round) % texts.size()];
                if (spans_of(text) != spans) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// There is always one gap more than there are spans, even if it is empty: "`x``y`" has two spans
// and three empty gaps. The empty text still gets one call, so the operation can return something
// for it.
TEST(ProtectedSpans, GapOperationSeesEachGapAlone) {
    struct Case {
        std::string_view text;
        std::vector<std::string> gaps;
        std::string_view result;
    };
    const Case cases[] = {
        {"", {""}, "[]"},
        {"no spans", {"no spans"}, "[no spans]"},
        {"a `x` b", {"a ", " b"}, "[a ]`x`[ b]"},
        {"`x``y`", {"", "", ""}, "[]`x`[]`y`[]"},
        {"my_var", {"", ""}, "[]my_var[]"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> gaps;
        const std::string result = map_between_spans(c.text, [&](std::string_view gap) {
            gaps.emplace_back(gap);
            return std::string("[").append(gap).append("]");
        });
        EXPECT_EQ(gaps, c.gaps) << c.text;
        EXPECT_EQ(result, c.result) << c.text;
    }
}

// A span cuts the context on both sides. In "open ../src/main two" the gap holds only " two", with
// no label before it, so the word stays. In "version two`x`" the gap ends right after "two", which
// counts as the end of the text, so it becomes 2.
TEST(ConvertNumbers, LeavesSpansAsDictated) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"type `echo two` then step two", "type `echo two` then step 2"},
        {"open ../src/main two", "open ../src/main two"},
        {"step two ../v/step two", "step 2 ../v/step two"},
        {"version two`x`", "version 2`x`"},
        {"pi is three point one four", "pi is 3.14"},
        {"```\nstep two\n``` step two", "```\nstep two\n``` step 2"},
        {"set --level=two and level two", "set --level=two and level 2"},
        {"Acme two", "Acme 2"},
        {"", ""},
    };
    const std::vector<std::string> terms = {"Acme"};
    for (const Case& c : cases) EXPECT_EQ(convert_numbers(c.text, terms), c.expected) << c.text;
}

// Only the words go: six fillers with five spaces between them leave the five spaces. "uhhhh" and
// "ummmm" are longer than any listed form, and a digit, an underscore or a combining accent next
// to "um" makes it part of another word.
TEST(StripFillerWords, RemovesWholeWordFillersOutsideSpans) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Um, I think uh it's fine", ", I think  it's fine"},
        {"Umbrella", "Umbrella"},
        {"hum", "hum"},
        {"um_x", "um_x"},
        {"", ""},
        {"UHHH ummm Erm uhm umm uhh", "     "},
        {"uhhhh and ummmm stay", "uhhhh and ummmm stay"},
        {"um2 and 2um stay", "um2 and 2um stay"},
        {"r\u00E9um and um\u0301 stay", "r\u00E9um and um\u0301 stay"},
        {"(um) \u2014uh\u2014", "() \u2014\u2014"},
        {"```a``` um ```b```", "```a```  ```b```"},
        {"run `um now` um", "run `um now` "},
        {"say \"um\" um", "say \"um\" "},
        // A gap starts afresh after a span: nothing before it is seen.
        {"`a`um", "`a`"},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_filler_words(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quelvorant::pipeline
