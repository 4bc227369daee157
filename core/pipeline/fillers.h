#pragma once
// Hesitation sounds ("um", "uh", and "hmm" or "ah" beside them) deleted word
// by word, with the punctuation, spacing and capitals around them repaired.
// English only; protected spans are left alone.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

// The text with its filler groups deleted, or the text unchanged when the
// English rules do not apply, nothing is deleted or only white space would
// remain.
std::string remove_fillers(std::string_view text, std::string_view language);

// The lowercased text of graphemes [first, end) without leading and trailing
// hyphens: "Um-" gives "um".
std::string filler_key(const GraphemeIndex& graphemes, std::size_t first, std::size_t end);

// Appends `segment` to `output`; with `capitalize` set, uppercases the first
// letter of its first word (unless the word has an inner capital) and clears
// the flag. An empty segment leaves the flag as it is.
void append_capitalized(std::string_view segment, std::string& output, bool& capitalize);

}  // namespace quelvorant::pipeline
