/*
 * Checks the rewriting of handles and slash commands through apply_literal_tokens, and the word
 * lookup behind it through previous_word. One table runs every phrase through six application
 * categories; the later tests cover token length, the ASCII-only token and the edges of the
 * lookup. Many rows expect unchanged text, because ordinary speech that merely resembles a command
 * must survive.
 */
#include "core/pipeline/literal_tokens.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

// When chat equals text, the phrase must stay as it is in chat; the slash rows differ only in
// code, as only that category applies the slash rule.
struct Case {
    std::string_view text;
    std::string_view chat;  // WorkChat and Chat
    std::string_view code;
};

// The unchanged rows each miss a condition. "email" is not a listed verb, "at Sam is here" has no
// word before it, "home" is a stop word despite "ping", "9lives" starts with a digit, and "x" is
// below the two-character minimum. The row with "hey" and "tell" has two matches, which checks
// that replacing one does not shift the other.
TEST(LiteralTokens, HandlesAndCommandsByCategory) {
    const Case cases[] = {
        {"ping at sam", "ping @sam", "ping @sam"},
        {"please, ping at Sam_W.", "please, ping @Sam_W.", "please, ping @Sam_W."},
        {"meet at noon", "meet at noon", "meet at noon"},
        {"ping at home", "ping at home", "ping at home"},
        {"email at bob", "email at bob", "email at bob"},
        {"at Sam is here", "at Sam is here", "at Sam is here"},
        {"at sign bob", "@bob", "@bob"},
        {"reach me at the rate jane", "reach me @jane", "reach me @jane"},
        {"AT SIGN Bob", "@Bob", "@Bob"},
        {"hey at sam and tell at kim", "hey @sam and tell @kim", "hey @sam and tell @kim"},
        {"run slash test", "run slash test", "run /test"},
        {"Slash help", "Slash help", "/help"},
        {"Done. Slash help", "Done. Slash help", "Done. /help"},
        {"and slash the", "and slash the", "and slash the"},
        {"see slash help", "see slash help", "see slash help"},
        {"run forward  slash deploy-all now", "run forward  slash deploy-all now", "run /deploy-all now"},
        {"type / clear", "type / clear", "type /clear"},
        {"open slash tmp", "open slash tmp", "open slash tmp"},
        {"run slash 9lives", "run slash 9lives", "run slash 9lives"},
        {"noslash help", "noslash help", "noslash help"},
        {"run slash x", "run slash x", "run slash x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apply_literal_tokens(c.text, AppCategory::WorkChat), c.chat) << c.text;
        EXPECT_EQ(apply_literal_tokens(c.text, AppCategory::Chat), c.chat) << c.text;
        EXPECT_EQ(apply_literal_tokens(c.text, AppCategory::Code), c.code) << c.text;
        for (AppCategory plain : {AppCategory::Mail, AppCategory::Document, AppCategory::Other})
            EXPECT_EQ(apply_literal_tokens(c.text, plain), c.text) << c.text;
    }
}

// The limits are one leading letter plus 39 more characters for a command and 30 more for a
// handle, so 40 and 31 still convert. One character more must leave the whole phrase untouched,
// not yield a shortened token.
TEST(LiteralTokens, TokenLengthIsBoundedAndNeverCut) {
    const std::string command40 = "a" + std::string(39, 'b');
    const std::string command41 = command40 + "c";
    const std::string handle31 = "h" + std::string(30, 'x');
    const std::string handle32 = handle31 + "y";
    EXPECT_EQ(apply_literal_tokens("run slash " + command40, AppCategory::Code), "run /" + command40);
    EXPECT_EQ(apply_literal_tokens("run slash " + command41, AppCategory::Code), "run slash " + command41);
    EXPECT_EQ(apply_literal_tokens("ping at " + handle31, AppCategory::Chat), "ping @" + handle31);
    EXPECT_EQ(apply_literal_tokens("ping at " + handle32, AppCategory::Chat), "ping at " + handle32);
}

TEST(LiteralTokens, TokensAreAsciiEvenThoughTheSpokenWordsIgnoreCase) {
    // Case folding would let "ſ" (long s) and the Kelvin sign pass for "s" and "k".
    const std::string_view texts[] = {"run slash \u017Ftatus", "run slash te\u017Ft", "ping at \u212Aim",
                                      "ping at ki\u212A", "at sign \u017Fam", "ping at sam\u00E9"};
    for (std::string_view text : texts) {
        EXPECT_EQ(apply_literal_tokens(text, AppCategory::Code), text) << text;
        EXPECT_EQ(apply_literal_tokens(text, AppCategory::Chat), text) << text;
    }
    // The patterns are also matched directly, because unchanged text could equally come from the
    // word lists. The last check shows that the spoken word still ignores case and that the token
    // may start with a capital.
    EXPECT_FALSE(first_match(at_pattern.get(), "ping at \u212Aim").has_value());
    EXPECT_FALSE(first_match(slash_pattern.get(), "run slash \u017Ftatus").has_value());
    EXPECT_TRUE(first_match(slash_pattern.get(), "run SLASH Status").has_value());
}

TEST(LiteralTokens, PreviousWordIsTheLastLetterDigitRun) {
    struct WordCase {
        std::string_view text;
        std::optional<std::string_view> expected;
    };
    // An apostrophe ends a word here, so "let's" gives "s", unlike in stop_word_candidates. Text
    // without letters or digits gives none, not an empty word.
    const WordCase cases[] = {
        {"please, ping at", "at"},
        {"please, ping ", "ping"},
        {"let's do", "do"},
        {"let's", "s"},
        {"Café2 -- ", "Café2"},
        {" ,. ", std::nullopt},
        {"", std::nullopt},
    };
    for (const WordCase& c : cases) EXPECT_EQ(previous_word(c.text, c.text.size()), c.expected) << c.text;
    // Offset 13 falls just after the blank that follows "ping", so "at sam" is out of view and the
    // blank is stepped over.
    EXPECT_EQ(previous_word("please, ping at sam", 13), "ping");
}

}  // namespace
}  // namespace quelvorant::pipeline
