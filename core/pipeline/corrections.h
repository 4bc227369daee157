#pragma once
// The user's corrections: every whole-word occurrence of a heard phrase is
// replaced by its written text, outside protected spans.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/pipeline/icu.h"
#include "core/word_lists.h"

namespace quelvorant::pipeline {

// Matches case-insensitively, with any white space between the words of a
// phrase and "ss" alike to "ß", longest heard phrase first. Corrections with
// an empty written text or no words heard are ignored. The pattern is built
// on every call, so a changed list takes effect at once; if it does not
// compile, the text comes back unchanged (and the pattern layer logs why).
// `compile` is the user-pattern compiler; tests replace it, since escaped
// phrases practically always compile.
using CompileUserPattern = std::optional<Pattern> (*)(std::string_view pattern, bool case_insensitive);
std::string apply_corrections(std::span<const Correction> corrections, std::string_view text,
                              CompileUserPattern compile = compile_user_pattern);

}  // namespace quelvorant::pipeline
