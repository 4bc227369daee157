#include "core/pipeline/self_correction.h"

#include <algorithm>
#include <array>

#include "core/pipeline/numbers.h"
#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

namespace {

struct Cue {
    std::array<std::string_view, 3> words;
    std::size_t size;
};

// Order matters: at one position the first cue that matches wins.
constexpr std::array<Cue, 13> kCues = {{
    {{"no", "no"}, 2},
    {{"no", "wait"}, 2},
    {{"no", "sorry"}, 2},
    {{"no", "actually"}, 2},
    {{"wait", "no"}, 2},
    {{"sorry", "no"}, 2},
    {{"sorry", "i", "meant"}, 3},
    {{"sorry", "i", "mean"}, 3},
    {{"i", "meant"}, 2},
    {{"i", "mean"}, 2},
    {{"scratch", "that"}, 2},
    {{"make", "that"}, 2},
    {{"or", "rather"}, 2},
}};

constexpr std::array<std::string_view, 6> kCancelPhrases = {"cancel that", "never mind", "nevermind",
                                                             "forget it",   "forget that", "delete that"};

constexpr std::size_t kLookBack = 5;

bool is_make_that(const Cue& cue) { return cue.words[0] == "make" && cue.words[1] == "that"; }

bool is_cancel(std::span<const std::string> replacement_keys) {
    std::string joined;
    for (std::size_t i = 0; i < replacement_keys.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += replacement_keys[i];
    }
    return std::any_of(kCancelPhrases.begin(), kCancelPhrases.end(), [&](std::string_view phrase) {
        return joined == phrase || (joined.starts_with(phrase) && joined.size() > phrase.size() && joined[phrase.size()] == ' ');
    });
}

}  // namespace

std::string word_key(std::string_view word) {
    const GraphemeIndex index = index_graphemes(lowercase_text(word));
    std::string key;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const std::string_view g = grapheme_at(index, i);
        if (is_letter_grapheme(g) || is_digit_grapheme(g) || g == "'") key += g;
    }
    return key;
}

bool is_number_word(std::string_view word) {
    const std::string key = word_key(word);
    if (key.empty()) return false;
    const GraphemeIndex index = index_graphemes(key);
    bool digits = true;
    for (std::size_t i = 0; i < index.size() && digits; ++i) digits = is_digit_grapheme(grapheme_at(index, i));
    return digits || number_word_value(key).has_value();
}

std::vector<std::string> merge_correction(std::span<const std::string> prefix,
                                          std::optional<std::string_view> first_replacement) {
    const std::size_t m = prefix.size();
    if (m == 0) return {};
    if (first_replacement) {
        const std::string key = word_key(*first_replacement);
        if (!key.empty()) {
            const std::size_t lowest = m > kLookBack ? m - kLookBack : 0;
            for (std::size_t k = m; k-- > lowest;)
                if (word_key(prefix[k]) == key) return {prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(k)};
        }
    }
    return {prefix.begin(), prefix.end() - 1};
}

std::string apply_self_corrections(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view word : split_words(text)) words.emplace_back(word);
    if (words.empty()) return std::string(text);

    // Keys are computed once and cut together with the words: recomputing them
    // after every cue made a long run of "no no no ..." quadratic in grapheme work.
    std::vector<std::string> keys;
    keys.reserve(words.size());
    for (const std::string& word : words) keys.push_back(word_key(word));

    std::size_t p = 0;
    while (p < words.size()) {
        const std::size_t n = words.size();
        const Cue* taken = nullptr;
        for (const Cue& cue : kCues) {
            const std::size_t h = cue.size;
            if (p + h > n) continue;
            bool match = true;
            for (std::size_t i = 0; i < h && match; ++i) match = keys[p + i] == cue.words[i];
            if (!match) continue;
            if (is_make_that(cue) &&
                !(p > 0 && p + h < n && is_number_word(words[p - 1]) && is_number_word(words[p + h])))
                continue;
            taken = &cue;
            break;
        }
        if (!taken) {
            ++p;
            continue;
        }

        const std::size_t after = p + taken->size;
        const std::span<const std::string> prefix(words.data(), p);
        if (is_cancel(std::span<const std::string>(keys).subspan(after))) return {};
        if (after == n) {
            words = merge_correction(prefix, std::nullopt);
            break;
        }
        // What merge_correction keeps is always a prefix of the words.
        const std::size_t kept = merge_correction(prefix, words[after]).size();
        const auto cut = [&](std::vector<std::string>& list) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.begin() + static_cast<std::ptrdiff_t>(after));
        };
        cut(words);
        cut(keys);
        p = kept;
    }

    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

}  // namespace quelvorant::pipeline
