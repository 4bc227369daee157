#pragma once
// Protected spans: code, addresses, paths, flags, identifiers, operators and
// quoted identifiers that the word-rewriting steps must leave as dictated.
// Those steps run only on the gaps between spans.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/icu.h"

namespace quelvorant::pipeline {

// Nine alternatives, case-sensitive; at one position the first that matches wins.
extern const LazyPattern protected_pattern;

// The spans of a text: non-overlapping matches of `protected_pattern`, left to right.
std::vector<MatchSpan> find_protected_spans(std::string_view text);

// Runs `gap` on each stretch between spans (the whole text when there is
// none) and copies the spans unchanged. Each gap is seen on its own, so its
// edges count as the start and end of the text.
std::string map_between_spans(std::string_view text, const std::function<std::string(std::string_view)>& gap);

// The numbers stage: spoken numbers become digits outside the protected spans.
// `protected_terms` are the dictionary terms split at commas and line breaks.
std::string convert_numbers(std::string_view text, std::span<const std::string> protected_terms);

// Deletes the spoken hesitations "uh", "um", "erm"... (whole words, any case)
// outside the protected spans. Spacing around them is left for tidy.
std::string strip_filler_words(std::string_view text);

}  // namespace quelvorant::pipeline
