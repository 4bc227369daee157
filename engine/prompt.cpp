/*
 * Prepares the vocabulary and language hint given to the recogniser, and cleans its output of text
 * that merely repeats that vocabulary. Terms are tidied and cut to the prompt's limits first.
 * After a run, the joined terms and the recognised text pass through the same word normalisation
 * and are compared as whole strings. The language setting is matched separately against the codes
 * the model lists.
 */
#include "engine/prompt.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/unicode.h"

namespace quelvorant::engine {
namespace {

constexpr std::string_view kLogTarget = "quelvorant_engine::engine";

std::string join(std::span<const std::string_view> pieces) {
    std::string joined;
    for (auto piece : pieces) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

// Bytes of multi-byte UTF-8 characters fall outside these ranges, so trimming by this test cannot
// cut into one.
bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

std::string_view trim_ascii_punctuation(std::string_view text) {
    while (!text.empty() && is_ascii_punctuation(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_punctuation(text.back())) text.remove_suffix(1);
    return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A to Z, which is enough for language codes; texts of different length are unequal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Matches the entire text, so speech that mentions the terms among other words is kept. The 9
// skipped characters are "glossary " with its space; the colon of "Glossary:" has already been
// trimmed by then.
bool repeats_vocabulary(std::string_view text, std::string_view key) {
    const std::string words = normalize_words(text);
    return words == key || (words.starts_with("glossary ") && std::string_view(words).substr(9) == key);
}

}  // namespace

std::vector<std::string> build_vocabulary(std::span<const std::string> terms) {
    std::vector<std::string> accepted;
    std::vector<std::string> accepted_lower;
    std::size_t total = 0;
    for (const auto& term : terms) {
        const auto pieces = unicode::split(term, unicode::SplitAt::WhiteSpaceAndControls);
        std::string tidy = join(pieces);
        // An unusable term is skipped, whereas reaching a limit further down ends the loop.
        if (tidy.empty() || tidy.find("<|") != std::string::npos || tidy.find("|>") != std::string::npos) continue;
        std::string lower = unicode::to_lower(tidy);
        // Duplicates are dropped before the limits are tested, so they use up neither a place nor
        // characters.
        if (std::ranges::find(accepted_lower, lower) != accepted_lower.end()) continue;
        if (accepted.size() >= kMaxVocabularyTerms) break;
        // Each term after the first costs two extra characters for its separator: "Foo" and
        // "Tokyo" come to 3 + 7 = 10.
        total += unicode::code_point_count(tidy) + (accepted.empty() ? 0 : 2);
        // Stops at the first term that does not fit, even if a later, shorter one would.
        if (total > kMaxVocabularyCharacters) break;
        accepted.push_back(std::move(tidy));
        accepted_lower.push_back(std::move(lower));
    }
    return accepted;
}

bool drop_vocabulary_echo(RecognitionResult& result, std::span<const std::string> vocabulary) {
    // With a single term, someone simply saying that word could not be told from an echo.
    if (vocabulary.size() < 2) return false;
    std::string joined;
    for (const auto& term : vocabulary) {
        if (!joined.empty()) joined += ' ';
        joined += term;
    }
    const std::string key = normalize_words(joined);

    const auto echoes = [&](const Segment& segment) { return repeats_vocabulary(segment.text, key); };
    // Tested before erasing, so the text is rebuilt only when a segment really goes.
    if (std::ranges::any_of(result.segments, echoes)) {
        std::erase_if(result.segments, echoes);
        std::string text;
        for (const auto& segment : result.segments) {
            // Trimming applies to the rebuilt text only; the remaining segments keep their own
            // spacing.
            const auto trimmed = unicode::trim(segment.text);
            if (trimmed.empty()) continue;
            if (!text.empty()) text += ' ';
            text += trimmed;
        }
        result.text = std::move(text);
        return true;
    }
    // Reached when no single segment is an echo, for example when each segment holds one term.
    // Only the text is cleared; the segments stay.
    if (repeats_vocabulary(result.text, key)) {
        result.text.clear();
        return true;
    }
    return false;
}

std::string normalize_words(std::string_view text) {
    // The position of a word is its digit, so the order matters.
    static constexpr std::array<std::string_view, 10> kDigitWords = {
        "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    };
    std::string out;
    for (auto piece : unicode::split(text, unicode::SplitAt::WhiteSpaceCommaSemicolon)) {
        std::string word = unicode::to_lower(trim_ascii_punctuation(piece));
        // A piece made only of punctuation disappears without leaving a double space.
        if (word.empty()) continue;
        if (const auto digit = std::ranges::find(kDigitWords, word); digit != kDigitWords.end())
            word = std::string(1, static_cast<char>('0' + (digit - kDigitWords.begin())));
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::optional<std::string> resolve_language_hint(std::optional<std::string_view> language,
                                                 std::span<const std::string> model_languages,
                                                 std::string_view model_id) {
    if (!language) return std::nullopt;
    const std::string_view code = unicode::trim(*language);
    if (code.empty() || code == "*" || equal_ignoring_ascii_case(code, "auto")) return std::nullopt;
    // With no list to compare against, the trimmed setting is passed on as written.
    if (model_languages.empty()) return std::string(code);

    const auto find = [&](std::string_view wanted) -> std::optional<std::string> {
        for (const auto& listed : model_languages)
            if (equal_ignoring_ascii_case(listed, wanted)) return listed;
        return std::nullopt;
    };
    if (auto exact = find(code)) return exact;
    // The exact code is tried first, so a listed "pt-BR" wins over "pt". Otherwise the part before
    // "-" or "_" is looked up: "EN-us" becomes "EN" and returns the listed "en". It does not work
    // the other way: "pt" does not match a list holding only "pt-BR".
    if (auto base = find(code.substr(0, code.find_first_of("-_")))) return base;

    log::warn(kLogTarget, "{} does not list language {}; transcribing without the hint", model_id,
              unicode::quoted(code));
    return std::nullopt;
}

}  // namespace quelvorant::engine
