/*
 * Replaces spoken emoji names by running an ordered list of case-insensitive patterns over the
 * text, each on the result of the one before. The two tables are expanded into spoken forms,
 * sorted and compiled into one shared rule list, which both the replacement and the pattern
 * listing obtain through the same lazy holder. The order of that list is part of the behaviour,
 * because a short form can be contained in a longer one.
 */
#include "core/pipeline/emoji.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {
namespace {

// Both views point at string literals. EmojiRule keeps the emoji view without copying it, so a new
// entry needs text that lives as long as the program.
struct Entry {
    std::string_view words;
    std::string_view emoji;
};

// Replaced with or without a following " emoji".
constexpr std::array<Entry, 13> kPhrases = {{
    {"smiley face", "\U0001F642"},
    {"smiling face", "\U0001F642"},
    {"winking face", "\U0001F609"},
    {"laughing face", "\U0001F602"},
    {"crying face", "\U0001F622"},
    {"sad face", "\U0001F641"},
    {"angry face", "\U0001F620"},
    {"thinking face", "\U0001F914"},
    {"thumbs up", "\U0001F44D"},
    {"thumbs down", "\U0001F44E"},
    {"party popper", "\U0001F389"},
    {"rolling eyes", "\U0001F644"},
    {"shrug emoji", "\U0001F937"},
}};

// Ordinary words too ("fire", "star"), so replaced only before " emoji".
constexpr std::array<Entry, 16> kNames = {{
    {"fire", "\U0001F525"},
    {"heart", "\u2764\uFE0F"},
    {"star", "\u2B50"},
    {"rocket", "\U0001F680"},
    {"check mark", "\u2705"},
    {"checkmark", "\u2705"},
    {"cross mark", "\u274C"},
    {"clap", "\U0001F44F"},
    {"wave", "\U0001F44B"},
    {"eyes", "\U0001F440"},
    {"hundred", "\U0001F4AF"},
    {"skull", "\U0001F480"},
    {"sparkles", "\u2728"},
    {"brain", "\U0001F9E0"},
    {"pray", "\U0001F64F"},
    {"muscle", "\U0001F4AA"},
}};

// Each phrase gives two forms and each name one, 13 * 2 + 16 = 42 rules. The order of the three
// loops matters too: the stable sort keeps it among forms of equal length, so "rocket emoji" comes
// before "smiling face", both 12 long.
std::vector<EmojiRule> build_emoji_rules() {
    std::vector<std::pair<std::string, std::string_view>> forms;
    forms.reserve(kPhrases.size() * 2 + kNames.size());
    for (const Entry& phrase : kPhrases) forms.emplace_back(fmt::format("{} emoji", phrase.words), phrase.emoji);
    for (const Entry& name : kNames) forms.emplace_back(fmt::format("{} emoji", name.words), name.emoji);
    for (const Entry& phrase : kPhrases) forms.emplace_back(std::string(phrase.words), phrase.emoji);

    // Longest first, so that "thumbs up emoji" is not left as "👍 emoji".
    std::stable_sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) {
        return index_graphemes(a.first).size() > index_graphemes(b.first).size();
    });

    std::vector<EmojiRule> rules;
    rules.reserve(forms.size());
    for (auto& [form, emoji] : forms) {
        // The lookarounds reject a letter or digit on either side but let an underscore pass, so
        // "bonfire emoji" stays while "_thumbs up_" is replaced. The doubled braces are fmt's
        // escape for single ones.
        const std::string wrapped = fmt::format(R"((?<![\p{{L}}\p{{N}}]){}(?![\p{{L}}\p{{N}}]))", escape_literal(form));
        Pattern pattern = compile_builtin_pattern(wrapped, true);
        // The form is moved out only now, after the pattern has been built from it.
        rules.push_back({std::move(form), emoji, std::move(pattern)});
    }
    return rules;
}

// constinit rules out run-time initialisation of the holder, so other static initialisers can
// already use it.
constinit const Lazy<std::vector<EmojiRule>> kEmojiRules(build_emoji_rules);

// The result is dropped; the call is there to have the patterns built.
const BuiltinPatternListing listed_patterns{"emoji", [] { kEmojiRules.get(); }};

}  // namespace

const std::vector<EmojiRule>& emoji_rules() { return kEmojiRules.get(); }

std::string replace_spoken_emoji(std::string_view text, std::uint8_t emoji_policy) {
    // Returns before the trim below, so policy 0 keeps white space at the ends as well. With
    // another policy the trim happens even if no rule matched.
    if (text.empty() || emoji_policy == 0) return std::string(text);
    std::string current(text);
    for (const EmojiRule& rule : emoji_rules()) current = replace_matches_literal(rule.pattern, current, rule.emoji);
    return std::string(trim_keep_line_breaks(current));
}

}  // namespace quelvorant::pipeline
