#pragma once
// Text units shared by every clean-up stage: trims, words, graphemes, case
// mapping and the accent- and case-insensitive comparison key. All functions
// take and return UTF-8, never fail and keep no state. Ill-formed UTF-8 reads
// as U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvorant::pipeline {

// Character classes.
bool is_white_space(char32_t c);       // Unicode White_Space
bool is_line_break(char32_t c);        // U+000A-U+000D, U+0085, U+2028, U+2029
bool is_letter(char32_t c);            // Alphabetic
bool is_digit(char32_t c);             // general categories Nd, Nl, No
inline constexpr char32_t kZeroWidthSpace = U'\u200B';

// Decodes the code point at `offset` and moves `offset` past it.
char32_t next_code_point(std::string_view text, std::size_t& offset);
void append_code_point(std::string& out, char32_t c);

// Trims and words: slices of their input.
std::string_view trim_text(std::string_view text);
std::string_view trim_keep_line_breaks(std::string_view text);
std::vector<std::string_view> split_words(std::string_view text);

// Per-character case mapping with the root locale, no context rules.
std::string lowercase_text(std::string_view text);
std::string uppercase_text(std::string_view text);

// A text with the byte offsets of its grapheme boundaries: n graphemes have
// n + 1 offsets, the last being the text's length.
struct GraphemeIndex {
    std::string text;
    std::vector<std::size_t> offsets;

    std::size_t size() const { return offsets.size() - 1; }  // number of graphemes
};

GraphemeIndex index_graphemes(std::string_view text);
std::string_view grapheme_at(const GraphemeIndex& index, std::size_t i);
std::string_view grapheme_range(const GraphemeIndex& index, std::size_t i, std::size_t j);
std::optional<std::pair<std::string_view, std::string_view>> split_first_grapheme(std::string_view text);
std::optional<std::string_view> last_grapheme(std::string_view text, std::size_t end);
bool starts_with_at_boundary(std::string_view text, std::string_view prefix);
bool ends_with_at_boundary(std::string_view text, std::string_view suffix);

// Grapheme tests, all false for the empty grapheme.
bool is_letter_grapheme(std::string_view grapheme);
bool is_digit_grapheme(std::string_view grapheme);
bool is_line_break_grapheme(std::string_view grapheme);
bool is_inline_space_grapheme(std::string_view grapheme);
bool has_case(std::string_view grapheme);
bool is_lowercase_grapheme(std::string_view grapheme);
bool is_uppercase_grapheme(std::string_view grapheme);

// Comparison.
std::string comparison_key(std::string_view text);
std::optional<std::size_t> key_matches_at(const GraphemeIndex& index, std::size_t i, std::string_view key);
bool contains_word(std::string_view term, std::string_view text);

}  // namespace quelvorant::pipeline
