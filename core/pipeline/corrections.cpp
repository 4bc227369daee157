/*
 * Replaces misheard phrases in a text by their corrected spelling. The usable corrections are
 * sorted and joined into one pattern, whose matches are found in a single pass over the original
 * text. Each match is then looked up again to learn which correction it belongs to, unless a
 * protected span blocks it. With no usable correction, no compiled pattern or no match, the text
 * comes back unchanged.
 */
#include "core/pipeline/corrections.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/pipeline/icu.h"
#include "core/pipeline/protected_spans.h"
#include "core/pipeline/text.h"

namespace quelvorant::pipeline {
namespace {

// Points into the caller's corrections and owns only `phrase` and `key`, so it must not outlive
// them.
struct Usable {
    const Correction* correction;
    std::vector<std::string_view> words;
    std::size_t length;  // graphemes of the heard text
    std::string phrase;  // the heard words joined with single spaces
    std::string key;     // comparison key of `phrase`
};

std::string join_words(const std::vector<std::string_view>& words) {
    return fmt::format("{}", fmt::join(words, " "));
}

std::vector<Usable> usable_corrections(std::span<const Correction> corrections) {
    std::vector<Usable> usable;
    for (const Correction& correction : corrections) {
        if (correction.heard.empty() || correction.written.empty()) continue;
        std::vector<std::string_view> words = split_words(correction.heard);
        // Heard text of only white space would match the empty text between any two words.
        if (words.empty()) continue;
        std::string phrase = join_words(words);
        // The key has to be computed before `phrase` is moved into the entry below.
        std::string key = comparison_key(phrase);
        usable.push_back({&correction, std::move(words), index_graphemes(correction.heard).size(), std::move(phrase),
                          std::move(key)});
    }
    // The pattern tries its alternatives from left to right, so "new york city" must stand before
    // "new york" or the shorter one would win. Corrections of equal length keep their list order.
    std::stable_sort(usable.begin(), usable.end(), [](const Usable& a, const Usable& b) { return a.length > b.length; });
    return usable;
}

std::optional<Pattern> corrections_pattern(const std::vector<Usable>& usable, CompileUserPattern compile) {
    std::vector<std::string> alternatives;
    alternatives.reserve(usable.size());
    for (const Usable& entry : usable) {
        std::vector<std::string> escaped;
        escaped.reserve(entry.words.size());
        for (std::string_view word : entry.words) escaped.push_back(escape_phrase(word));
        alternatives.push_back(fmt::format("{}", fmt::join(escaped, R"(\s+)")));
    }
    // The two lookarounds demand a whole word: "jura" does not match inside "jurassic". Doubled
    // braces are fmt's way of writing one brace.
    const std::string pattern = fmt::format(R"((?<![\p{{L}}\p{{M}}\p{{N}}_])(?:{})(?![\p{{L}}\p{{M}}\p{{N}}_]))",
                                            fmt::join(alternatives, "|"));
    return compile(pattern, true);
}

bool blocked_by_span(const MatchSpan& match, const std::vector<MatchSpan>& spans) {
    return std::any_of(spans.begin(), spans.end(), [&](const MatchSpan& span) {
        // Ends are exclusive, so touching is no overlap: for a span 5 to 10 and a match 10 to 12,
        // 10 < 10 is false.
        const bool overlaps = std::max(span.start, match.start) < std::min(span.end, match.end);
        // A correction of exactly a protected token ("my_var") is meant.
        return overlaps && span != match;
    });
}

}  // namespace

std::string apply_corrections(std::span<const Correction> corrections, std::string_view text,
                              CompileUserPattern compile) {
    const std::vector<Usable> usable = usable_corrections(corrections);
    if (usable.empty()) return std::string(text);
    const std::optional<Pattern> pattern = corrections_pattern(usable, compile);
    if (!pattern) return std::string(text);

    const std::vector<MatchSpan> matches = collect_match_spans(*pattern, text);
    if (matches.empty()) return std::string(text);
    // Taken from the original text, like the matches, so both use the same offsets.
    const std::vector<MatchSpan> spans = find_protected_spans(text);

    std::string result(text);
    // From the last match back, so the offsets still to come stay valid.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        if (blocked_by_span(*it, spans)) continue;
        // The pattern accepts any run of white space between words, so the match is brought to
        // single spaces before it is compared with `phrase`.
        const std::string lookup = join_words(split_words(text.substr(it->start, it->end - it->start)));
        const std::string lookup_key = comparison_key(lookup);
        // The first entry that passes any of the three tests wins, in sorted order. An earlier
        // entry equal only by key is therefore taken before a later one with the exact spelling.
        const auto found = std::find_if(usable.begin(), usable.end(), [&](const Usable& entry) {
            return entry.correction->heard == lookup || entry.phrase == lookup || entry.key == lookup_key;
        });
        if (found == usable.end()) continue;
        // The written form goes in literally, so characters such as "$" or a backslash have no
        // special meaning.
        result.replace(it->start, it->end - it->start, found->correction->written);
    }
    return result;
}

}  // namespace quelvorant::pipeline
