/*
 * Rewrites spoken slash commands and handles into typed form. apply_literal_tokens picks the rules
 * for the application category and passes the text through apply_rule once per rule, each pass
 * working on the result of the one before. A pattern match is only a proposal: for the slash and
 * plain "at" rules, word lists and the word found by previous_word decide whether it is replaced.
 * The patterns are constants and no other state is shared.
 */
#include "core/pipeline/literal_tokens.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

// Each text carries its own "(?i)"; the token classes sit in "(?-i:...)"
// because under case folding [A-Za-z] would also take "ſ" and the Kelvin sign.
constinit const LazyPattern slash_pattern{
    R"((?i)(?<![\p{L}\p{N}])(?:(?:forward\s+)?slash|/)\s+((?-i:[A-Za-z][A-Za-z0-9_-]{1,39}))(?![\p{L}\p{N}_-]))",
    false};
// The token is 2 to 31 characters and may hold dots, so a closing full stop is taken along: "at
// Sam_W." gives "@Sam_W.". The final lookahead refuses a match that would stop inside a longer
// word, so an overlong token is left alone and not cut.
constinit const LazyPattern at_sign_pattern{
    R"((?i)(?<![\p{L}\p{N}])(?:at\s+sign|at\s+the\s+rate)\s+((?-i:[A-Za-z][A-Za-z0-9_.-]{1,30}))(?![\p{L}\p{N}_.-]))",
    false};
constinit const LazyPattern at_pattern{
    R"((?i)(?<![\p{L}\p{N}])at\s+((?-i:[A-Za-z][A-Za-z0-9_.-]{1,30}))(?![\p{L}\p{N}_.-]))", false};

namespace {

// The callback fetches each of the three patterns by name, so a pattern added above needs its own
// line here.
const BuiltinPatternListing listed_patterns{"literal_tokens", [] {
    slash_pattern.get();
    at_sign_pattern.get();
    at_pattern.get();
}};

constexpr std::array<std::string_view, 35> kSlashStopWords{
    "a",    "an",      "and",       "or",        "the",     "of",           "to",    "in",     "on",
    "at",   "is",      "it",        "bin",       "usr",     "var",          "tmp",   "etc",    "opt",
    "home", "root",    "library",   "desktop",   "documents", "downloads",  "volumes", "applications", "users",
    "server", "client", "second",   "seconds",   "hour",    "day",          "week",  "month"};
// The declared size must equal the number of words. A larger one would pad the array with empty
// views, and a match with no word before it, which apply_rule looks up as "", would then pass as
// following a verb.
constexpr std::array<std::string_view, 17> kCommandVerbs{"do",   "run",   "use",   "try",    "say",   "type",
                                                         "send", "call",  "open",  "pick",   "enter", "press",
                                                         "start", "write", "choose", "select", "execute"};
constexpr std::array<std::string_view, 34> kMentionStopWords{
    "noon", "midnight", "home", "work", "school", "lunch", "dinner", "breakfast", "night", "least", "most", "all",
    "once", "first",    "last", "the",  "a",      "an",    "some",   "any",       "this",  "that",  "it",   "him",
    "her",  "them",     "us",   "me",   "you",    "my",    "your",   "our",       "their", "his"};
constexpr std::array<std::string_view, 16> kMentionVerbs{"dm",   "cc",   "hi",    "ask",    "tag",    "hey",
                                                         "add",  "ping", "tell",  "send",   "loop",   "hello",
                                                         "notify", "invite", "message", "mention"};

// Exact, case-sensitive comparison: the lists are lowercase, so callers lowercase the word first.
template <std::size_t N>
bool is_listed(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::ranges::find(words, word) != words.end();
}

enum class Rule { Slash, AtSign, At };

// True when nothing but blanks comes before, or when the text before ends in "."; that is how
// "Done. Slash help" becomes "Done. /help" without a command verb.
bool starts_sentence(std::string_view before) {
    return trim_text(before).empty() || ends_with_at_boundary(trim_keep_line_breaks(before), ".");
}

std::string apply_rule(Rule rule, std::string text) {
    const LazyPattern& pattern = rule == Rule::Slash ? slash_pattern : rule == Rule::AtSign ? at_sign_pattern : at_pattern;
    // The captures point into `source`; replacements go into `text` from the
    // last match back, so an earlier match keeps its offsets.
    const std::string source = text;
    const std::vector<Captures> matches = collect_captures(pattern.get(), source);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        // The code below dereferences both the whole match and the token group, so a match lacking
        // either is skipped.
        if (it->groups.size() < 2 || !it->groups[0] || !it->groups[1]) continue;
        const MatchSpan whole = *it->groups[0];
        const std::string_view token = *it->group(1);
        const std::string lower_token = lowercase_text(token);
        // Reading from the partly rewritten text is sound, because going backwards has so far
        // changed only what lies after this match.
        const std::string before = lowercase_text(previous_word(text, whole.start).value_or(""));
        bool replace = false;
        char sign = '@';
        switch (rule) {
            case Rule::Slash:
                sign = '/';
                // A listed token blocks the rule in either position: "open slash tmp" stays
                // although "open" is a command verb.
                replace = !is_listed(kSlashStopWords, lower_token) &&
                          (starts_sentence(std::string_view(text).substr(0, whole.start)) ||
                           is_listed(kCommandVerbs, before));
                break;
            case Rule::AtSign:
                // "at sign" and "at the rate" are explicit enough to need no word before them.
                replace = true;
                break;
            case Rule::At:
                replace = !is_listed(kMentionStopWords, lower_token) && is_listed(kMentionVerbs, before);
                break;
        }
        if (!replace) continue;
        std::string written(1, sign);
        written += token;
        // The span covers the spoken words, the blanks and the token: in "run slash test" bytes 4
        // to 14 become "/test". The token points into source, so changing text does not disturb
        // it.
        text.replace(whole.start, whole.end - whole.start, written);
    }
    return text;
}

}  // namespace

// Works by grapheme, so an accented letter is not split. It first steps back over trailing
// non-word graphemes, then over the word itself. The result is a view into the given text and
// lives no longer than that text; an offset past the end is clamped.
std::optional<std::string_view> previous_word(std::string_view text, std::size_t offset) {
    const std::string_view head = text.substr(0, std::min(offset, text.size()));
    const GraphemeIndex index = index_graphemes(head);
    std::size_t end = index.size();
    auto word_like = [&](std::size_t g) {
        const std::string_view grapheme = grapheme_at(index, g);
        return is_letter_grapheme(grapheme) || is_digit_grapheme(grapheme);
    };
    while (end > 0 && !word_like(end - 1)) --end;
    if (end == 0) return std::nullopt;
    std::size_t start = end;
    while (start > 0 && word_like(start - 1)) --start;
    // end may equal index.size(), so this relies on offsets holding a closing entry after the last
    // grapheme.
    return head.substr(index.offsets[start], index.offsets[end] - index.offsets[start]);
}

std::string apply_literal_tokens(std::string_view text, AppCategory category) {
    std::string out(text);
    switch (category) {
        case AppCategory::Code:
            out = apply_rule(Rule::Slash, std::move(out));
            [[fallthrough]];
        case AppCategory::WorkChat:
        case AppCategory::Chat:
            out = apply_rule(Rule::AtSign, std::move(out));
            // Must follow the at-sign rule. Run first, it would read "ping at sign bob" as the
            // handle "sign" and write "ping @sign bob".
            out = apply_rule(Rule::At, std::move(out));
            break;
        case AppCategory::Mail:
        case AppCategory::Document:
        case AppCategory::Other:
            break;
    }
    return out;
}

}  // namespace quelvorant::pipeline
