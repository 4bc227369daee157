/*
 * Chains text clean-up steps, each working on the result of the one before. The steps that apply
 * this file's own patterns go through outside_spans, which swaps protected spans for a marker,
 * runs the step and puts the spans back. Filler removal and corrections receive the text with its
 * spans in place. Spans are searched for afresh at each shielded step, since the text has changed
 * in between.
 */
#include "core/pipeline/tidier.h"

#include <array>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/pipeline/corrections.h"
#include "core/pipeline/icu.h"
#include "core/pipeline/language.h"
#include "core/pipeline/protected_spans.h"
#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

namespace {

// Only these words are merged when repeated; "dog dog" stays. The size must equal the number of
// words, because a spare slot would be an empty word whose pattern could match bare white space.
constexpr std::array<std::string_view, 25> kRepeatWords{
    "a", "an", "and", "are", "at", "but", "for", "he",  "i",    "in",   "is",   "it",   "of",
    "or", "she", "the", "they", "this", "to", "we", "was", "were", "will", "with", "you",
};

// The replacement is a view, so it must point to storage that lasts as long as the rule; the
// string literals below do.
struct Rule {
    Pattern pattern;
    std::string_view replacement;
};

constinit const LazyPattern kWhitespace{R"(\s+)", false};
constinit const LazyPattern kStutter{
    R"((?<![\p{L}\p{M}\p{N}_])([\p{L}]{1,3})[-–—]\s+\1([\p{L}\p{M}]+)(?![\p{L}\p{M}\p{N}_]))", true};

// Doubled braces are fmt's escape for single ones; the lone pair takes the word. The lookarounds
// demand whole words, so "the theme" is left alone.
std::vector<Pattern> build_repeat_rules() {
    std::vector<Pattern> rules;
    rules.reserve(kRepeatWords.size());
    for (const std::string_view word : kRepeatWords)
        rules.push_back(compile_builtin_pattern(
            fmt::format(R"((?<![\p{{L}}\p{{M}}\p{{N}}_])({})(?:\s+\1)+(?![\p{{L}}\p{{M}}\p{{N}}_]))", escape_literal(word)),
            true));
    return rules;
}

// Order matters. Paired commas must go first: for "a, , b", closing the gap before a comma would
// leave ",,", which the run rule makes one comma instead of a space. A repeated group holds its
// last match, so "?!" becomes "!". The final rule collapses the double spaces left by the first
// two.
std::vector<Rule> build_punctuation_rules() {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kRules{{
        {R"(,\s*,)", " "},
        {R"([–—]\s*[–—])", " "},
        {R"(\s+([,.;:!?]))", "$1"},
        {R"(([,.;:!?]){2,})", "$1"},
        {R"(([,;:])\s*([.!?]))", "$2"},
        {R"(^\s*[,;:]\s*)", ""},
        {R"(\s*[,;:]\s*$)", ""},
        {R"(\s+)", " "},
    }};
    std::vector<Rule> rules;
    rules.reserve(kRules.size());
    for (const auto& [pattern, replacement] : kRules)
        rules.push_back(Rule{compile_builtin_pattern(pattern, false), replacement});
    return rules;
}

constinit const Lazy<std::vector<Pattern>> kRepeatRules{build_repeat_rules};
constinit const Lazy<std::vector<Rule>> kPunctuationRules{build_punctuation_rules};

// The lambda names each pattern by hand, so a new one needs its own get() here.
const BuiltinPatternListing listed_patterns{"tidier", [] {
    kWhitespace.get();
    kStutter.get();
    kRepeatRules.get();
    kPunctuationRules.get();
}};

// While the rules run, each protected span stands as one private-use
// character that no rule reads as white space, a word letter or a mark, so
// "cd ../src" cannot lose its space and "::" cannot shrink to ":".
struct Shielded {
    std::string text;
    // Held in text order, one for each marker in the shielded text.
    std::vector<std::string> spans;
    char32_t marker = 0;
};

// A private-use character that the text does not already hold; none when the
// text holds them all.
std::optional<char32_t> free_marker(std::string_view text) {
    std::unordered_set<char32_t> present;
    for (std::size_t offset = 0; offset < text.size();) {
        const char32_t c = next_code_point(text, offset);
        if (c >= 0xE000) present.insert(c);
    }
    // Both ends are included. A text that already holds U+E000 gets U+E001.
    constexpr std::array<std::pair<char32_t, char32_t>, 2> kPrivateUse{{{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}}};
    for (const auto& [first, last] : kPrivateUse)
        for (char32_t c = first; c <= last; ++c)
            if (!present.contains(c)) return c;
    return std::nullopt;
}

// "cd ../src" becomes "cd " plus the marker, with "../src" set aside. If nothing is shielded, the
// empty span list tells unshield to return its text unchanged.
Shielded shield(std::string_view text) {
    Shielded shielded;
    const std::vector<MatchSpan> spans = find_protected_spans(text);
    const std::optional<char32_t> marker = spans.empty() ? std::nullopt : free_marker(text);
    if (!marker) {
        shielded.text = std::string(text);
        return shielded;
    }
    shielded.marker = *marker;
    std::size_t cursor = 0;
    for (const MatchSpan& span : spans) {
        // Relies on spans that are sorted and do not overlap; otherwise the unsigned subtraction
        // would wrap.
        shielded.text += text.substr(cursor, span.start - cursor);
        append_code_point(shielded.text, *marker);
        shielded.spans.emplace_back(text.substr(span.start, span.end - span.start));
        cursor = span.end;
    }
    shielded.text += text.substr(cursor);
    return shielded;
}

// Puts the spans back in order. None of the rules creates, drops or moves a
// marker; should the count still differ, the caller keeps its input.
std::optional<std::string> unshield(const Shielded& shielded, std::string_view text) {
    if (shielded.spans.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t next_span = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        const char32_t c = next_code_point(text, offset);
        if (c != shielded.marker) {
            out += text.substr(start, offset - start);
            continue;
        }
        if (next_span == shielded.spans.size()) return std::nullopt;
        out += shielded.spans[next_span++];
    }
    if (next_span != shielded.spans.size()) return std::nullopt;
    return out;
}

// Runs `rules` on the text with its protected spans shielded.
template <class Rules>
std::string outside_spans(std::string_view text, Rules rules) {
    const Shielded shielded = shield(text);
    const std::string ruled = rules(std::string(shielded.text));
    std::optional<std::string> restored = unshield(shielded, ruled);
    return restored ? std::move(*restored) : std::string(text);
}

// Trimming follows the replacement because a run at either end has become one space.
std::string collapse_white_space(std::string text) {
    return std::string(trim_text(replace_matches(kWhitespace.get(), text, " ")));
}

std::string fix_repeats_and_stutters(std::string text) {
    for (const Pattern& rule : kRepeatRules.get()) text = replace_matches(rule, text, "$1");
    return replace_matches(kStutter.get(), text, "$1$2");
}

// The trim removes a space that a rule leaves at the edge: ", , so" turns into " so" first.
std::string repair_punctuation(std::string text) {
    for (const Rule& rule : kPunctuationRules.get()) text = replace_matches(rule.pattern, text, rule.replacement);
    return std::string(trim_text(text));
}

}  // namespace

// Fillers go before the repeat rules, so words that a filler kept apart can still merge.
// Punctuation comes last to repair what the other steps leave behind.
std::string tidy_text(std::string_view text, std::span<const Correction> corrections, std::string_view language) {
    std::string tidied = outside_spans(text, collapse_white_space);
    if (tidied.empty()) return tidied;
    if (english_rules_apply(tidied, language)) tidied = strip_filler_words(tidied);
    tidied = outside_spans(tidied, fix_repeats_and_stutters);
    tidied = apply_corrections(corrections, tidied);
    return outside_spans(tidied, repair_punctuation);
}

}  // namespace quelvorant::pipeline
