#include "core/pipeline/protected_spans.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "core/pipeline/numbers.h"

namespace quelvorant::pipeline {

namespace {

constexpr std::string_view kProtectedPattern =
    R"((?s:```.*?(?:```|$)))"                              // fenced code, closed or running to the end
    R"(|`[^`\n]+`)"                                        // inline code
    R"(|https?://[^\s<>]+)"                                // web address
    R"(|(?<![\p{L}\p{N}._%+-])[\p{L}\p{N}._%+-]+@[\p{L}\p{N}.-]+\.[\p{L}]{2,})"  // e-mail, from a word's start
    R"(|(?<![\p{L}\p{N}])(?:\.{1,2}/|/)[^\s,;]+)"          // path
    R"(|(?<![\p{L}\p{N}])--[\p{L}\p{N}][\p{L}\p{N}_=-]*)"  // command-line flag
    R"(|\b[\p{L}\p{N}]+_[\p{L}\p{N}_]+\b)"                 // snake_case identifier
    R"(|::|&&|\|\||=>|==|!=|<=|>=)"                        // operators
    R"(|["“][\p{L}\p{N}_-]+["”])";                         // quoted identifier

constexpr std::array<std::string_view, 8> kFillerWords = {"uh", "uhh", "uhhh", "uhm", "um", "umm", "ummm", "erm"};

std::string build_filler_pattern() {
    std::array<std::string_view, kFillerWords.size()> words = kFillerWords;
    std::stable_sort(words.begin(), words.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::string alternatives;
    for (std::string_view word : words) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += escape_literal(word);
    }
    return R"((?<![\p{L}\p{M}\p{N}_])(?:)" + alternatives + R"()(?![\p{L}\p{M}\p{N}_]))";
}

const LazyPattern filler_pattern(build_filler_pattern, true);

}  // namespace

const LazyPattern protected_pattern(kProtectedPattern, false);

namespace {

const BuiltinPatternListing listed_patterns{"protected_spans", [] {
    protected_pattern.get();
    filler_pattern.get();
}};

// Several stages ask for the spans of a text that the stages between them did
// not change (on a long word, every stage): the spans of the last few texts
// are kept, so each distinct text is searched once.
class RecentSpans {
public:
    std::optional<std::vector<MatchSpan>> find(std::string_view text) {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_)
            if (entry.filled && entry.text == text) return entry.spans;
        return std::nullopt;
    }

    void keep(std::string_view text, const std::vector<MatchSpan>& spans) {
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        entry.text.assign(text);
        entry.spans = spans;
        entry.filled = true;
    }

private:
    struct Entry {
        bool filled = false;
        std::string text;
        std::vector<MatchSpan> spans;
    };
    std::mutex mutex_;
    std::array<Entry, 4> entries_;
    std::size_t next_ = 0;
};

// Never freed: a thread still cleaning at exit may use it.
RecentSpans& recent_spans() {
    static RecentSpans* recent = new RecentSpans;
    return *recent;
}

}  // namespace

std::vector<MatchSpan> find_protected_spans(std::string_view text) {
    if (std::optional<std::vector<MatchSpan>> known = recent_spans().find(text)) return std::move(*known);
    std::vector<MatchSpan> spans = collect_match_spans(protected_pattern.get(), text);
    recent_spans().keep(text, spans);
    return spans;
}

std::string map_between_spans(std::string_view text, const std::function<std::string(std::string_view)>& gap) {
    if (text.empty()) return gap(text);
    const std::vector<MatchSpan> spans = find_protected_spans(text);
    if (spans.empty()) return gap(text);
    std::string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    for (const MatchSpan& span : spans) {
        out += gap(text.substr(cursor, span.start - cursor));
        out += text.substr(span.start, span.end - span.start);
        cursor = span.end;
    }
    out += gap(text.substr(cursor));
    return out;
}

std::string convert_numbers(std::string_view text, std::span<const std::string> protected_terms) {
    return map_between_spans(text, [&](std::string_view gap) { return digitize_numbers(gap, protected_terms); });
}

std::string strip_filler_words(std::string_view text) {
    return map_between_spans(text, [](std::string_view gap) { return replace_matches(filler_pattern.get(), gap, ""); });
}

}  // namespace quelvorant::pipeline
