/*
 * Replaces trigger phrases in a text with their expansions, in one left-to-right pass over its
 * graphemes. expand_snippets has prepare_snippets filter and sort the list, then tries the
 * prepared keys in that order at each word start and either inserts an expansion or copies one
 * grapheme. Matching reads the source text through its index, not the output being built, so an
 * inserted expansion cannot fire another trigger.
 */
#include "core/pipeline/snippets.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {
namespace {

bool is_word_grapheme(const GraphemeIndex& index, std::size_t i) {
    const std::string_view grapheme = grapheme_at(index, i);
    return is_letter_grapheme(grapheme) || is_digit_grapheme(grapheme);
}

}  // namespace

std::vector<PreparedSnippet> prepare_snippets(const std::vector<Snippet>& snippets) {
    struct Sized {
        PreparedSnippet prepared;
        std::size_t graphemes;
    };
    std::vector<Sized> sized;
    for (const Snippet& snippet : snippets) {
        if (!snippet.is_enabled || snippet.trigger.empty() || snippet.expansion.empty()) continue;
        // Length is measured on the trigger as written, not on its key, and once per snippet so
        // that the sort need not index it again.
        sized.push_back({{snippet, comparison_key(snippet.trigger)}, index_graphemes(snippet.trigger).size()});
    }
    std::ranges::stable_sort(sized, [](const Sized& a, const Sized& b) { return a.graphemes > b.graphemes; });
    std::vector<PreparedSnippet> prepared;
    prepared.reserve(sized.size());
    for (Sized& s : sized) prepared.push_back(std::move(s.prepared));
    return prepared;
}

SnippetExpansion expand_snippets(std::string_view text, const std::vector<Snippet>& snippets) {
    SnippetExpansion result;
    if (text.empty()) return result;
    const std::vector<PreparedSnippet> prepared = prepare_snippets(snippets);
    if (prepared.empty()) {
        result.text = std::string(text);
        return result;
    }
    const GraphemeIndex index = index_graphemes(text);
    result.text.reserve(text.size());
    std::size_t i = 0;
    while (i < index.size()) {
        const bool starts_word = i == 0 || !is_word_grapheme(index, i - 1);
        std::optional<std::size_t> taken_end;
        const PreparedSnippet* taken = nullptr;
        if (starts_word) {
            for (const PreparedSnippet& p : prepared) {
                const std::optional<std::size_t> end = key_matches_at(index, i, p.key);
                // Only this trigger is passed over, not the whole place: with "warm up" and "warm"
                // in the list, the text "warm ups" rejects the first and still takes the second.
                if (!end || (*end < index.size() && is_word_grapheme(index, *end))) continue;
                taken = &p;
                taken_end = end;
                break;
            }
        }
        if (taken == nullptr) {
            result.text += grapheme_at(index, i);
            ++i;
            continue;
        }
        result.text += taken->snippet.expansion;
        result.fired.push_back(taken->snippet.trigger);
        i = *taken_end;
    }
    return result;
}

}  // namespace quelvorant::pipeline
