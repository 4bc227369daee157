#pragma once
// Self-correction: when a speaker corrects themselves aloud ("at five, no
// wait, at six"), the cue and the words it replaces are removed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelvorant::pipeline {

// The corrected text with words joined by single spaces, or the empty text
// when nothing would be left or a cancel phrase follows a cue: then the
// caller keeps its input.
std::string apply_self_corrections(std::string_view text);

// The word lowercased, keeping only letters, digits and the ASCII apostrophe.
std::string word_key(std::string_view word);

// Digits only, or one of the number words "zero" to "ninety".
bool is_number_word(std::string_view word);

// What remains of the words before a cue: back to an earlier copy of the
// first replacement word (at most five words back), else all but the last word.
std::vector<std::string> merge_correction(std::span<const std::string> prefix,
                                          std::optional<std::string_view> first_replacement);

}  // namespace quelvorant::pipeline
