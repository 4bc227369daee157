/*
 * Checks where in a text a trigger fires, what reaches the output and the fired list, and how the
 * snippet list is filtered and ordered. The tests build their lists with one small helper and
 * compare whole results, so a change in the spacing or punctuation around an expansion fails them
 * too.
 */
#include "core/pipeline/snippets.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {
namespace {

Snippet snippet(std::string trigger, std::string expansion, bool enabled = true) {
    Snippet s;
    // The id is copied before the next line moves the trigger away; in the other order it would
    // come from a moved-from string.
    s.id = trigger;
    s.trigger = std::move(trigger);
    s.expansion = std::move(expansion);
    s.is_enabled = enabled;
    return s;
}

TEST(Snippets, TriggersExpandAsWholeWordsRegardlessOfCaseAndAccents) {
    // "warm" is listed before "warm up", so the "warm-up" results hold only if the longer trigger
    // is tried first.
    const std::vector<Snippet> snippets = {
        snippet("brb", "be right back"),
        snippet("warm", "heat"),
        snippet("warm up", "warm-up"),
        snippet("café sig", "Best,\nCafé team"),
        snippet("off", ""),
        snippet("", "nothing"),
        snippet("later", "see you later", false),
    };
    struct Case {
        std::string_view text;
        std::string_view expected;
        std::vector<std::string> fired;
    };
    const Case cases[] = {
        {"ok brb", "ok be right back", {"brb"}},
        {"BRB!", "be right back!", {"brb"}},
        {"brbs and xbrb", "brbs and xbrb", {}},
        {"brb3", "brb3", {}},
        {"(brb)", "(be right back)", {"brb"}},
        {"warm up now", "warm-up now", {"warm up"}},
        {"warm water, Warm Up", "heat water, warm-up", {"warm", "warm up"}},
        {"CAFE SIG", "Best,\nCafé team", {"café sig"}},
        {"thanks cafe sig done", "thanks Best,\nCafé team done", {"café sig"}},
        {"turn it off later", "turn it off later", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        const SnippetExpansion out = expand_snippets(c.text, snippets);
        EXPECT_EQ(out.text, c.expected) << c.text;
        EXPECT_EQ(out.fired, c.fired) << c.text;
    }
}

TEST(Snippets, ExpansionIsNeverSearchedAgain) {
    // The expansion of "ty" contains both triggers, so a second search would change it.
    const std::vector<Snippet> snippets = {snippet("ty", "thank you ty"), snippet("thank", "THANK")};
    EXPECT_EQ(expand_snippets("ty", snippets).text, "thank you ty");
}

TEST(Snippets, PreparedListKeepsUsableSnippetsLongestTriggerFirstStably) {
    // Counted in code points, the accented trigger would have four and come before "abc"; the
    // disabled "long one" would lead the list if it were kept.
    const std::vector<Snippet> snippets = {
        snippet("ab", "1"), snippet("abc", "2"), snippet("xy", "3"), snippet("e\u0301\u0301x", "4"),
        snippet("long one", "5", false), snippet("", "6"), snippet("zz", ""),
    };
    std::vector<std::string> order;
    for (const PreparedSnippet& p : prepare_snippets(snippets)) order.push_back(p.snippet.trigger);
    // "e" with two accents, then "x", is two graphemes however many characters it has.
    const std::vector<std::string> expected = {"abc", "ab", "xy", "e\u0301\u0301x"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(prepare_snippets(snippets).front().key, comparison_key("abc"));
}

TEST(Snippets, NoUsableSnippetCopiesTheText) {
    EXPECT_EQ(expand_snippets("  brb  ", {}).text, "  brb  ");
    EXPECT_EQ(expand_snippets("brb", {snippet("brb", "x", false)}).text, "brb");
}

}  // namespace
}  // namespace quelvorant::pipeline
