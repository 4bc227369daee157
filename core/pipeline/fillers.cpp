/*
 * Deletes hesitation words in two stages. deletion_ranges splits the text into words, classifies
 * each by its filler_key and joins neighbouring fillers into ranges, in ascending order and
 * without overlap. remove_fillers then walks the ranges from left to right, widens each over the
 * punctuation and spaces around it, and copies the kept text between them through
 * append_capitalized. Positions are grapheme indexes throughout, except where words are compared
 * with protected spans, which use text offsets. A capitalize flag carries a deleted sentence start
 * over to the next piece of kept text.
 */
#include "core/pipeline/fillers.h"

#include <algorithm>
#include <vector>

#include "core/pipeline/language.h"
#include "core/pipeline/protected_spans.h"

namespace quelvorant::pipeline {
namespace {

bool is_any_of(std::string_view grapheme, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), grapheme) != set.end();
}

// Hyphens, apostrophes and underscores belong to the word, so "uh-huh" and "um_x" are single words
// and no filler is found inside them. A hyphen at the edge, as in "um-", is taken off later by
// filler_key.
bool is_word_grapheme(std::string_view g) {
    return is_letter_grapheme(g) || is_digit_grapheme(g) || is_any_of(g, {"\u2019", "'", "-", "_"});
}

bool is_white_space_grapheme(std::string_view g) {
    if (g.empty()) return false;
    std::size_t offset = 0;
    return is_white_space(next_code_point(g, offset));
}

// Graphemes that may stand between the start of a sentence and its first word. Stepping back over
// them lets the filler in "- um, first item" or "(um, yes)" count as the first word.
bool is_sentence_opener(std::string_view g) {
    return is_inline_space_grapheme(g) ||
           is_any_of(g, {"-", "*", "+", "\u2022", "\u2023", "\u25AA", ">", "\u2014", "\u2013", "\"", "'", "\u201C",
                         "\u2018", "(", "[", "{", "\u00AB"});
}

// A line break ends a sentence like a full stop does, so a filler that opens a line makes the next
// word a capitalized one.
bool ends_sentence(std::string_view g) { return is_line_break_grapheme(g) || is_any_of(g, {".", "!", "?", "\u2026"}); }

// Marks that a filler at a sentence start drags away with it: "Um, let's go".
bool is_skipped_after_opening_filler(std::string_view g) {
    return is_any_of(g, {",", ";", ":", ".", "!", "?", "\u2026", "\u2014", "\u2013"});
}

bool is_clause_mark(std::string_view g) { return is_any_of(g, {",", ";", ":", "\u2014", "\u2013"}); }

bool is_opening_mark(std::string_view g) {
    return is_any_of(g, {"\"", "'", "(", "[", "{", "\u00AB", "\u201C", "\u2018"});
}

bool is_closing_or_stop(std::string_view g) {
    return is_any_of(g, {"\u2026", "\u201D", "\u2019", ",", ";", ":", ".", "!", "?", ")", "]", "\"", "}", "'"});
}

// `c` followed by one or more `rest`, all single bytes.
bool is_repeat(std::string_view key, char c, char rest, std::size_t min_rest = 1) {
    // The length test comes first, which keeps front() off an empty key, such as that of a lone
    // "-". With min_rest at 1, "uh" and "uhhh" pass while a single "u" does not.
    if (key.size() < 1 + min_rest || key.front() != c) return false;
    return std::all_of(key.begin() + 1, key.end(), [rest](char k) { return k == rest; });
}

// A filler of this kind is enough to have its whole group deleted.
bool is_plain_filler(std::string_view key) {
    return key == "erm" || key == "uhm" || is_repeat(key, 'u', 'h') || is_repeat(key, 'u', 'm');
}

// These can carry meaning of their own, so they are deleted only in a group that also holds a
// plain filler: "Hmm, let me see" stays, "Hmm, um, let me see" loses both.
bool is_soft_filler(std::string_view key) {
    return key == "er" || key == "aha" || key == "huh" || is_repeat(key, 'h', 'm') || is_repeat(key, 'a', 'h') ||
           is_repeat(key, 'm', 'm');
}

// A word as grapheme indexes, `end` being one past its last grapheme.
struct Run {
    std::size_t first;
    std::size_t end;
};

struct Range {
    std::size_t start;
    std::size_t end;
};

std::vector<Run> word_runs(const GraphemeIndex& g) {
    std::vector<Run> runs;
    std::size_t i = 0;
    while (i < g.size()) {
        if (!is_word_grapheme(grapheme_at(g, i))) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < g.size() && is_word_grapheme(grapheme_at(g, i))) ++i;
        runs.push_back({first, i});
    }
    return runs;
}

// Collects consecutive fillers in `group` and turns the group into one range if at least one of
// them is plain. In "Hmm, um, let me see" the group covers graphemes 0 to 7, so the comma between
// the two fillers goes with them.
std::vector<Range> deletion_ranges(const GraphemeIndex& g, const std::vector<MatchSpan>& spans) {
    std::vector<Range> ranges;
    std::vector<Run> group;
    bool flagged = false;
    auto close_group = [&] {
        if (flagged && !group.empty()) ranges.push_back({group.front().first, group.back().end});
        group.clear();
        flagged = false;
    };
    auto only_commas_and_spaces = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const std::string_view c = grapheme_at(g, i);
            if (c != "," && !is_inline_space_grapheme(c)) return false;
        }
        return true;
    };

    for (const Run& run : word_runs(g)) {
        const std::size_t run_start = g.offsets[run.first];
        // For a word at the end of the text run.end equals g.size(), so offsets must have one
        // entry more than there are graphemes.
        const std::size_t run_end = g.offsets[run.end];
        const bool protected_run = std::any_of(spans.begin(), spans.end(), [&](const MatchSpan& span) {
            // Half-open overlap: a span that merely touches the word at either edge does not
            // protect it.
            return span.start < run_end && run_start < span.end;
        });
        const std::string key = filler_key(g, run.first, run.end);
        const bool plain = !protected_run && is_plain_filler(key);
        bool soft = !protected_run && !plain && is_soft_filler(key);
        if (soft) {
            // Looks past spaces for a question mark. In "um, huh?" this makes "huh" an ordinary
            // word, which closes the group and leaves "Huh?".
            std::size_t next = run.end;
            while (next < g.size() && is_inline_space_grapheme(grapheme_at(g, next))) ++next;
            if (next < g.size() && grapheme_at(g, next) == "?") soft = false;  // "huh?" asks
        }
        if (!plain && !soft) {
            close_group();
            continue;
        }
        // Anything but commas and spaces between two fillers, such as a full stop or a line break,
        // starts a new group, and each group needs a plain filler of its own.
        if (!group.empty() && !only_commas_and_spaces(group.back().end, run.first)) close_group();
        group.push_back(run);
        flagged = flagged || plain;
    }
    close_group();
    return ranges;
}

}  // namespace

std::string filler_key(const GraphemeIndex& graphemes, std::size_t first, std::size_t end) {
    // Indexed again after lowercasing, because the lowered text can differ in length and the old
    // positions would not fit it.
    const GraphemeIndex lowered = index_graphemes(lowercase_text(grapheme_range(graphemes, first, end)));
    std::size_t from = 0;
    std::size_t to = lowered.size();
    while (from < to && grapheme_at(lowered, from) == "-") ++from;
    while (to > from && grapheme_at(lowered, to - 1) == "-") --to;
    return std::string(grapheme_range(lowered, from, to));
}

void append_capitalized(std::string_view segment, std::string& output, bool& capitalize) {
    if (segment.empty()) return;
    if (!capitalize) {
        output += segment;
        return;
    }
    // Cleared before the search for a letter, so the flag is used up even if nothing can be
    // capitalized: after "7 days" no later word gets the capital instead.
    capitalize = false;
    const GraphemeIndex g = index_graphemes(segment);
    std::size_t i = 0;
    while (i < g.size() && (is_white_space_grapheme(grapheme_at(g, i)) || is_opening_mark(grapheme_at(g, i)))) ++i;
    if (i == g.size() || !is_letter_grapheme(grapheme_at(g, i))) {
        output += segment;
        return;
    }
    // A word with an inner capital (iPhone) is written as its owner wants it.
    for (std::size_t j = i + 1; j < g.size() && is_word_grapheme(grapheme_at(g, j)); ++j) {
        if (is_uppercase_grapheme(grapheme_at(g, j))) {
            output += segment;
            return;
        }
    }
    const std::string_view letter = grapheme_at(g, i);
    const std::string upper = uppercase_text(letter);
    // "ß" becomes "SS" in uppercase, two graphemes for one, so such a letter is left as it is.
    if (upper == letter || index_graphemes(upper).size() != 1) {
        output += segment;
        return;
    }
    output += grapheme_range(g, 0, i);
    output += upper;
    output += grapheme_range(g, i + 1, g.size());
}

std::string remove_fillers(std::string_view text, std::string_view language) {
    if (trim_text(text).empty() || !english_rules_apply(text, language)) return std::string(text);

    const GraphemeIndex g = index_graphemes(text);
    const std::vector<Range> ranges = deletion_ranges(g, find_protected_spans(text));
    if (ranges.empty()) return std::string(text);

    const std::size_t count = g.size();
    auto at = [&](std::size_t i) { return grapheme_at(g, i); };
    auto skip_inline_space = [&](std::size_t i) {
        while (i < count && is_inline_space_grapheme(at(i))) ++i;
        return i;
    };
    auto back_over_inline_space = [&](std::size_t i) {
        while (i > 0 && is_inline_space_grapheme(at(i - 1))) --i;
        return i;
    };

    std::string output;
    std::size_t cursor = 0;
    bool capitalize = false;
    for (const Range& range : ranges) {
        const std::size_t s = range.start;
        const std::size_t e = range.end;

        const std::size_t l0 = back_over_inline_space(s);
        const std::size_t n = skip_inline_space(e);
        const bool has_next = n < count;

        std::size_t opener = s;
        while (opener > 0 && is_sentence_opener(at(opener - 1))) --opener;
        const bool sentence_start = opener == 0 || ends_sentence(at(opener - 1));

        std::size_t left = l0;
        std::size_t right = n;
        std::string_view separator;
        if (sentence_start) {
            // Drops the marks and spaces that followed the opening filler, so "Um, let's go."
            // continues at "l".
            std::size_t r = n;
            while (r < count && is_skipped_after_opening_filler(at(r))) r = skip_inline_space(r + 1);
            if (r == count) {
                left = l0;
                right = count;
            } else {
                right = r;
                // Keeping the space before the filler separates "Done!" from "Next" in "Done! uh,
                // next". Before a line break that space would be left dangling, so it goes too.
                left = is_line_break_grapheme(at(r)) ? l0 : s;
            }
        } else {
            // Inside a sentence something stands before the filler, so l0 > 0.
            const std::size_t previous = l0 - 1;
            const std::string_view prev = at(previous);
            const std::string_view next = has_next ? at(n) : std::string_view();
            // Marks on both sides would collide once the filler is gone. Of two different ones the
            // left stays: "Well, um; fine" gives "Well, fine".
            if ((is_clause_mark(prev) || is_opening_mark(prev)) && has_next && is_clause_mark(next)) {
                if (prev == next) left = back_over_inline_space(previous);  // ", um," loses both commas
                right = skip_inline_space(n + 1);
                // No space is wanted at the start or end of the text, beside a line break or after
                // an opening mark: "I (um, like) this" gives "I (like) this".
                const bool bare = left == 0 || is_line_break_grapheme(at(left - 1)) || is_opening_mark(prev) ||
                                  right == count || is_line_break_grapheme(at(right));
                separator = bare ? "" : " ";
            } else if (has_next && !is_line_break_grapheme(next)) {
                separator = is_closing_or_stop(next) ? "" : " ";
            } else if (is_clause_mark(prev)) {
                left = back_over_inline_space(previous);  // a dangling mark goes with the filler
            }
        }

        // An earlier range may already have taken the space this one starts with. In "Um. Uh" the
        // first deletion runs to 4 and the second starts at 3; copying from 4 to 3 would be a
        // backward range, so just the cursor moves on.
        if (left < cursor) {
            cursor = std::max(cursor, right);
            continue;
        }
        append_capitalized(grapheme_range(g, cursor, left), output, capitalize);
        output += separator;
        // Set after the append above, so it applies to the text that follows the filler and not to
        // the text before it.
        if (sentence_start) capitalize = true;
        cursor = right;
    }
    append_capitalized(grapheme_range(g, cursor, count), output, capitalize);

    // A text made up of fillers alone, such as "um", is returned whole instead of as nothing.
    if (trim_text(output).empty()) return std::string(text);
    return output;
}

}  // namespace quelvorant::pipeline
