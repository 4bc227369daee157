#pragma once
// Handles and slash commands written the way they are typed: "ping at sam"
// becomes "ping @sam" in a chat application, "run slash test" becomes
// "run /test" in a code editor or terminal.

#include <optional>
#include <string>
#include <string_view>

#include "core/pipeline/app_category.h"
#include "core/pipeline/icu.h"

namespace quelvorant::pipeline {

// The spoken forms before a token are matched in any case; the token itself is
// ASCII only (its classes are scoped case-sensitively, so "ſ" or the Kelvin sign
// never pass for a letter).
extern const LazyPattern slash_pattern;
extern const LazyPattern at_sign_pattern;
extern const LazyPattern at_pattern;

// Mail, Document and Other leave the text as it is; Code applies the slash,
// at-sign and at rules, WorkChat and Chat the two at rules.
std::string apply_literal_tokens(std::string_view text, AppCategory category);

// The last run of letter and digit graphemes before `offset`, or none.
std::optional<std::string_view> previous_word(std::string_view text, std::size_t offset);

}  // namespace quelvorant::pipeline
