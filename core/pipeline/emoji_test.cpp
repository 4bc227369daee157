/*
 * Checks spoken emoji replacement through its public functions: a table of texts under the
 * policies that replace, a few texts under the one that does not, and the exact order of the
 * rules. The order has its own test because each rule sees the text left by the rules before it.
 */
#include "core/pipeline/emoji.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::pipeline {
namespace {

constexpr std::uint8_t kNever = 0;
constexpr std::uint8_t kWhenSpoken = 1;
// Here this value must give the same results as kWhenSpoken, since any byte but 0 turns the
// replacement on.
constexpr std::uint8_t kExpressive = 2;

TEST(SpokenEmoji, ReplacesWholeSpokenForms) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // A form matches with exactly one space between its words, so "thumbs-up" and the double space
    // stay. "fire" and "shrug" alone stay because they need the word "emoji" after them. "shrug
    // emoji emoji" is a form of its own, so no second "emoji" is left over. In the row with line
    // breaks, trimming stops at each break, and the space before the last one survives.
    const Case cases[] = {
        {"Thumbs Up", "\U0001F44D"},
        {"thumbs up emoji", "\U0001F44D"},
        {"THUMBS UP EMOJI", "\U0001F44D"},
        {"thumbs-up", "thumbs-up"},
        {"thumbs  up", "thumbs  up"},
        {"great job fire emoji", "great job \U0001F525"},
        {"the fire alarm", "the fire alarm"},
        {"fire", "fire"},
        {"shrug emoji", "\U0001F937"},
        {"shrug emoji emoji", "\U0001F937"},
        {"shrug", "shrug"},
        {"bonfire emoji", "bonfire emoji"},
        {"heartbeat emoji", "heartbeat emoji"},
        {"heart emoji!", "\u2764\uFE0F!"},
        {"check mark emoji", "\u2705"},
        {"checkmark emoji", "\u2705"},
        {"cross mark emoji", "\u274C"},
        {"sad face", "\U0001F641"},
        {"a sad face emoji here", "a \U0001F641 here"},
        {"thinking face, laughing face emoji.", "\U0001F914, \U0001F602."},
        {"thumbs up heart emoji", "\U0001F44D \u2764\uFE0F"},
        {"rocket emoji2", "rocket emoji2"},
        {"3thumbs up", "3thumbs up"},
        {"_thumbs up_", "_\U0001F44D_"},
        {"(party popper)", "(\U0001F389)"},
        {"hundred emoji percent", "\U0001F4AF percent"},
        {"  thumbs up  ", "\U0001F44D"},
        {"\nthumbs up \n", "\n\U0001F44D \n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace_spoken_emoji(c.text, kWhenSpoken), c.expected) << c.text;
        EXPECT_EQ(replace_spoken_emoji(c.text, kExpressive), c.expected) << c.text;
    }
}

// The spaces around " thumbs up " must survive, which shows that this policy skips the trimming
// and not just the replacement.
TEST(SpokenEmoji, NeverPolicyLeavesTheTextAsItIs) {
    const std::string_view texts[] = {" thumbs up ", "great job fire emoji", "\nshrug emoji\n", ""};
    for (std::string_view text : texts) EXPECT_EQ(replace_spoken_emoji(text, kNever), text) << text;
}

TEST(SpokenEmoji, RulesRunLongestFormFirst) {
    // Sorted by length, longest first. Equal lengths keep the order in which the forms are built:
    // phrases with "emoji", then names with "emoji", then bare phrases. At length 10 this puts
    // "fire emoji" to "pray emoji" before "angry face". A new table entry must be added here at
    // the place this gives it.
    const std::vector<std::string> expected = {
        "laughing face emoji", "thinking face emoji", "smiling face emoji", "winking face emoji",
        "party popper emoji",  "rolling eyes emoji",  "smiley face emoji",  "crying face emoji",
        "thumbs down emoji",   "shrug emoji emoji",   "angry face emoji",   "check mark emoji",
        "cross mark emoji",    "thumbs up emoji",     "checkmark emoji",    "sad face emoji",
        "sparkles emoji",      "hundred emoji",       "laughing face",      "thinking face",
        "rocket emoji",        "muscle emoji",        "smiling face",       "winking face",
        "party popper",        "rolling eyes",        "heart emoji",        "skull emoji",
        "brain emoji",         "smiley face",         "crying face",        "thumbs down",
        "shrug emoji",         "fire emoji",          "star emoji",         "clap emoji",
        "wave emoji",          "eyes emoji",          "pray emoji",         "angry face",
        "thumbs up",           "sad face",
    };
    std::vector<std::string> forms;
    for (const EmojiRule& rule : emoji_rules()) forms.push_back(rule.form);
    EXPECT_EQ(forms, expected);
}

}  // namespace
}  // namespace quelvorant::pipeline
