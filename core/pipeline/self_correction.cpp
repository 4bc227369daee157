#include "core/pipeline/self_correction.h"

#include <algorithm>
#include <array>

#include "core/pipeline/numbers.h"
#include "core/pipeline/protected_spans.h"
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

// A number word, "point" or "dot" that runs straight into the next word: a
// comma or other mark after it ends the spoken number.
bool continues_number(std::string_view word) {
    const std::string key = word_key(word);
    if (!is_number_word(word) && key != "point" && key != "dot") return false;
    const std::optional<std::string_view> last = last_grapheme(word, word.size());
    return last && (is_letter_grapheme(*last) || is_digit_grapheme(*last));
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
    const std::size_t lowest = m > kLookBack ? m - kLookBack : 0;
    const auto first = [&](std::size_t k) {
        return std::vector<std::string>(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(k));
    };
    if (first_replacement) {
        const std::string key = word_key(*first_replacement);
        if (!key.empty()) {
            for (std::size_t k = m; k-- > lowest;)
                if (word_key(prefix[k]) == key) return first(k);
        }
    }
    // "two point five million, no wait, three point five million": a spoken
    // number is corrected as a whole, not just its last word.
    std::size_t kept = m - 1;
    if (first_replacement && is_number_word(*first_replacement))
        while (kept > lowest && continues_number(prefix[kept - 1])) --kept;
    return first(kept);
}

namespace {

// Rejoins the words with single spaces, except that two words that stood next
// to each other inside one protected span (code, above all) keep the
// separator they had, line breaks and runs of spaces included.
std::string join_words(std::string_view text, std::span<const std::string_view> original,
                       std::span<const std::string> words, std::span<const std::size_t> origin) {
    const auto separator = [&](std::size_t before) {
        const char* start = original[before].data() + original[before].size();
        return std::string_view(start, static_cast<std::size_t>(original[before + 1].data() - start));
    };
    // Only a separator other than one space can tell; most dictations have none.
    bool telling = false;
    for (std::size_t i = 1; i < words.size() && !telling; ++i)
        telling = origin[i] == origin[i - 1] + 1 && separator(origin[i - 1]) != " ";
    const std::vector<MatchSpan> spans = telling ? find_protected_spans(text) : std::vector<MatchSpan>{};
    std::size_t next_span = 0;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            const std::size_t before = origin[i - 1];
            bool kept = false;
            if (origin[i] == before + 1) {
                const std::string_view between = separator(before);
                const auto start = static_cast<std::size_t>(between.data() - text.data());
                const std::size_t end = start + between.size();
                while (next_span < spans.size() && spans[next_span].end < end) ++next_span;
                if (next_span < spans.size() && spans[next_span].start <= start) {
                    out += between;
                    kept = true;
                }
            }
            if (!kept) out += ' ';
        }
        out += words[i];
    }
    return out;
}

}  // namespace

std::string apply_self_corrections(std::string_view text) {
    const std::vector<std::string_view> original = split_words(text);
    if (original.empty()) return std::string(text);
    std::vector<std::string> words(original.begin(), original.end());
    // Where each word stood in the text, cut together with the words.
    std::vector<std::size_t> origin(original.size());
    for (std::size_t i = 0; i < origin.size(); ++i) origin[i] = i;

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
            origin.resize(words.size());
            break;
        }
        // What merge_correction keeps is always a prefix of the words.
        const std::size_t kept = merge_correction(prefix, words[after]).size();
        const auto cut = [&](auto& list) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.begin() + static_cast<std::ptrdiff_t>(after));
        };
        cut(words);
        cut(keys);
        cut(origin);
        p = kept;
    }
    return join_words(text, original, words, origin);
}

}  // namespace quelvorant::pipeline
