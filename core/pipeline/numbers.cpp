/*
 * Splits a text into runs of word graphemes, decides run by run whether a number word opens a
 * decimal or follows a label, and writes digits in its place. The Digitizer constructor builds the
 * runs; run() walks them left to right and tries decimal_at before label_at. Both read only the
 * original text, and the replacements are collected first and applied at the end, so grapheme
 * positions stay valid during the walk. Words that fit neither rule are copied unchanged.
 */
#include "core/pipeline/numbers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

namespace {

struct NumberWord {
    std::string_view word;
    int value;
};

// The size must equal the number of entries: a spare slot would hold an empty word with value 0,
// and looking up "" would then find it. "oh" and "o" are absent, so they count only as digits of a
// fraction.
constexpr std::array<NumberWord, 28> kNumberWords = {{
    {"zero", 0},      {"one", 1},       {"two", 2},        {"three", 3},     {"four", 4},       {"five", 5},
    {"six", 6},       {"seven", 7},     {"eight", 8},      {"nine", 9},      {"ten", 10},       {"eleven", 11},
    {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14},  {"fifteen", 15},  {"sixteen", 16},   {"seventeen", 17},
    {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},    {"thirty", 30},   {"forty", 40},     {"fifty", 50},
    {"sixty", 60},    {"seventy", 70},  {"eighty", 80},    {"ninety", 90},
}};

// Values must stay between 0 and 9, because decimal_at adds each one to '0' to get a single
// character.
constexpr std::array<NumberWord, 12> kDigitWords = {{
    {"zero", 0}, {"oh", 0}, {"o", 0},     {"one", 1},   {"two", 2},   {"three", 3},
    {"four", 4}, {"five", 5}, {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9},
}};

constexpr std::array<std::string_view, 21> kLabelNouns = {
    "v",    "gen",   "row",   "step",  "page",   "tier",   "part",    "item",    "line",    "build",     "phase",
    "level", "model", "figure", "number", "version", "release", "chapter", "section", "revision", "generation",
};

// A number before one of these still reads as a label's number ("version three is out"); before
// any other word it reads as a count ("step three eggs").
constexpr std::array<std::string_view, 39> kBoundaryWords = {
    "and",   "or",    "but",  "so",     "then", "because", "which", "that", "is",      "was",
    "are",   "were",  "has",  "had",    "have", "can",     "could", "will", "would",   "should",
    "does",  "did",   "with", "to",     "in",   "on",      "at",    "from", "by",      "of",
    "for",   "instead", "versus", "vs", "when", "while",   "if",    "not",  "now",
};

// Characters that may open a line or a sentence before its first word.
constexpr std::array<std::string_view, 17> kOpeners = {
    "-", "*", "+", "\u2022", "\u2023", "\u25AA", ">", "\u2014", "\u2013",
    "\"", "'", "\u201C", "\u2018", "(", "[", "{", "\u00AB",
};

constexpr std::array<std::string_view, 4> kSentenceEnds = {".", "!", "?", "\u2026"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& table) {
    return std::find(table.begin(), table.end(), text) != table.end();
}

template <std::size_t N>
std::optional<int> lookup(std::string_view word, const std::array<NumberWord, N>& table) {
    for (const NumberWord& entry : table)
        if (entry.word == word) return entry.value;
    return std::nullopt;
}

// Hyphens, apostrophes and underscores join a run, so "twenty-one" is one run that no table holds,
// and "step twenty-one" stays as it is.
bool is_word_grapheme(std::string_view g) {
    return is_letter_grapheme(g) || is_digit_grapheme(g) || g == "\u2019" || g == "'" || g == "-" || g == "_";
}

bool is_white_space_grapheme(std::string_view g) {
    std::size_t offset = 0;
    return !g.empty() && is_white_space(next_code_point(g, offset));
}

struct Run {
    std::size_t first;  // grapheme index
    std::size_t end;    // one past the last grapheme
    std::string lower;
};

// Positions are graphemes of the original text, half-open, and the range may cover several runs.
struct Replacement {
    std::size_t first;
    std::size_t end;
    std::string digits;
};

class Digitizer {
public:
    Digitizer(std::string_view text, std::span<const std::string> terms)
        : index_(index_graphemes(text)), terms_(terms) {
        for (std::size_t i = 0; i < index_.size();) {
            if (!is_word_grapheme(g(i))) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < index_.size() && is_word_grapheme(g(end))) ++end;
            runs_.push_back({i, end, lowercase_text(grapheme_range(index_, i, end))});
            i = end;
        }
    }

    std::string run() {
        if (runs_.empty()) return index_.text;
        std::vector<Replacement> replacements;
        for (std::size_t i = 0; i < runs_.size();) {
            if (std::optional<Decimal> decimal = decimal_at(i)) {
                // Jumping past the fraction keeps its words from being tested again, which could
                // yield a second replacement overlapping this one.
                i = decimal->end_run;
                replacements.push_back(std::move(decimal->replacement));
                continue;
            }
            if (std::optional<int> value = label_at(i))
                replacements.push_back({runs_[i].first, runs_[i].end, std::to_string(*value)});
            ++i;
        }
        std::string out = index_.text;
        // Applied from last to first: a replacement changes the length of the text, which shifts
        // only what lies behind it, so the offsets of the earlier ones still hold. A number at the
        // very end has an end equal to the grapheme count, so offsets needs a closing entry.
        for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
            const std::size_t start = index_.offsets[it->first];
            out.replace(start, index_.offsets[it->end] - start, it->digits);
        }
        return out;
    }

private:
    struct Decimal {
        Replacement replacement;
        std::size_t end_run;  // the run after the fraction
    };

    std::string_view g(std::size_t i) const { return grapheme_at(index_, i); }

    // The graphemes between run a and the run after it.
    std::pair<std::size_t, std::size_t> gap_after(std::size_t a) const { return {runs_[a].end, runs_[a + 1].first}; }

    // Needs a run after run a. A comma, a hyphen or a line break in the gap makes it false.
    bool gap_is_inline_space(std::size_t a) const {
        const auto [from, to] = gap_after(a);
        if (from >= to) return false;
        for (std::size_t i = from; i < to; ++i)
            if (!is_inline_space_grapheme(g(i))) return false;
        return true;
    }

    bool all_digits(const Run& run) const {
        for (std::size_t i = run.first; i < run.end; ++i)
            if (!is_digit_grapheme(g(i))) return false;
        return true;
    }

    // Reads a whole part, "point" or "dot", then one to four single digits. "twenty dot five"
    // gives 20.5, with end_run at the run after "five".
    std::optional<Decimal> decimal_at(std::size_t i) const {
        // A decimal takes at least three runs; this check also keeps the reads of i + 1 and i + 2
        // within bounds.
        if (i + 2 >= runs_.size()) return std::nullopt;
        std::string whole;
        if (all_digits(runs_[i]))
            whole = grapheme_range(index_, runs_[i].first, runs_[i].end);
        else if (std::optional<int> value = lookup(runs_[i].lower, kNumberWords))
            whole = std::to_string(*value);
        else
            return std::nullopt;
        if (runs_[i + 1].lower != "point" && runs_[i + 1].lower != "dot") return std::nullopt;
        if (!gap_is_inline_space(i) || !gap_is_inline_space(i + 1)) return std::nullopt;

        std::string fraction;
        std::size_t taken = 0;
        std::size_t j = i + 2;
        for (; j < runs_.size(); ++j) {
            // "three point one four one five nine" stops here with 3.1415, and the walk goes on at
            // "nine".
            if (taken >= 4) break;
            // The gap before the first digit was checked above, so only later gaps are tested:
            // "one point five, six" ends at 1.5.
            if (j > i + 2 && !gap_is_inline_space(j - 1)) break;
            const Run& run = runs_[j];
            // Each run must give exactly one digit. "eleven" and "14" do not, so "three point
            // eleven" and "3 point 14" stay unchanged.
            if (std::optional<int> digit = lookup(run.lower, kDigitWords))
                fraction += static_cast<char>('0' + *digit);
            else if (run.end - run.first == 1 && is_digit_grapheme(g(run.first)))
                fraction += g(run.first);
            else
                break;
            ++taken;
        }
        if (taken == 0) return std::nullopt;
        // On leaving the loop j is one past the last run taken, whichever way it ended, so j - 1
        // closes the replaced range.
        return Decimal{{runs_[i].first, runs_[j - 1].end, whole + "." + fraction}, j};
    }

    // The number needs a label before it and an end after it. In "step three eggs" the label fits
    // but "eggs" fails ends_label, so the word stays.
    std::optional<int> label_at(std::size_t i) const {
        if (i == 0) return std::nullopt;
        const std::optional<int> value = lookup(runs_[i].lower, kNumberWords);
        if (!value) return std::nullopt;
        const auto [from, to] = gap_after(i - 1);
        // Exactly one plain space: a tab, two spaces or a comma breaks the tie between label and
        // number.
        if (grapheme_range(index_, from, to) != " ") return std::nullopt;
        const Run& label = runs_[i - 1];
        bool has_letter = false;
        for (std::size_t k = label.first; k < label.end && !has_letter; ++k) has_letter = is_letter_grapheme(g(k));
        if (!has_letter || !is_label(label)) return std::nullopt;
        if (!ends_label(i)) return std::nullopt;
        return value;
    }

    bool is_label(const Run& run) const {
        if (is_one_of(run.lower, kLabelNouns)) return true;
        const std::unordered_set<std::string>& names = name_set();
        if (!names.empty() && names.contains(run.lower)) return true;
        // Starts at the second grapheme, so "iPhone" and "GPT" count even at the start of a
        // sentence, where a first capital alone proves nothing.
        for (std::size_t k = run.first + 1; k < run.end; ++k)
            if (is_uppercase_grapheme(g(k))) return true;
        return is_uppercase_grapheme(g(run.first)) && run.first > 0 && !begins_sentence(run.first);
    }

    // Whether the word starting at grapheme `first` opens a sentence or a line.
    bool begins_sentence(std::size_t first) const {
        // Steps left over spaces and openers; the first other grapheme decides. For "first\n-
        // Maybe" that is the line break, so true; for "said: Maybe" it is the colon, so false.
        for (std::size_t k = first; k > 0; --k) {
            const std::string_view before = g(k - 1);
            if (is_inline_space_grapheme(before) || is_one_of(before, kOpeners)) continue;
            return is_line_break_grapheme(before) || is_one_of(before, kSentenceEnds);
        }
        return true;
    }

    bool ends_label(std::size_t i) const {
        if (i + 1 == runs_.size()) return true;
        const auto [from, to] = gap_after(i);
        // Punctuation or a line break ends the label whatever word follows; with plain spacing
        // only, the next word must be a boundary word.
        for (std::size_t k = from; k < to; ++k)
            if (is_line_break_grapheme(g(k)) || !is_white_space_grapheme(g(k))) return true;
        return is_one_of(runs_[i + 1].lower, kBoundaryWords);
    }

    // Built when a number word first needs it: the numbers stage calls this
    // once per stretch between protected spans, and most stretches hold none.
    const std::unordered_set<std::string>& name_set() const {
        if (names_) return *names_;
        // Filled before the loop, so an empty result is remembered too and the terms are read once
        // per Digitizer.
        names_.emplace();
        for (const std::string& term : terms_) {
            const GraphemeIndex term_index = index_graphemes(term);
            bool spaced = false;
            for (std::size_t i = 0; i < term_index.size() && !spaced; ++i)
                spaced = is_white_space_grapheme(grapheme_at(term_index, i));
            // A label is a single run, so a term with white space could never match. An empty term
            // gets in but matches nothing, since each run has at least one grapheme.
            if (!spaced) names_->insert(lowercase_text(term));
        }
        return *names_;
    }

    GraphemeIndex index_;
    std::vector<Run> runs_;
    // Only a view: the caller's terms must outlive the Digitizer.
    std::span<const std::string> terms_;
    mutable std::optional<std::unordered_set<std::string>> names_;
};

}  // namespace

std::optional<int> number_word_value(std::string_view lowercase_word) { return lookup(lowercase_word, kNumberWords); }

std::string digitize_numbers(std::string_view text, std::span<const std::string> terms) {
    if (text.empty()) return {};
    return Digitizer(text, terms).run();
}

}  // namespace quelvorant::pipeline
