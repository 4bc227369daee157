#pragma once
// Spoken instructions about the shape of a dictation ("Give me three bullet
// points: ...", "... Make this an email."): when the rest of the text really
// has that shape, the instruction is removed and only the content goes on.
// The content keeps the layout in which it was dictated.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/pipeline/icu.h"

namespace quelvorant::pipeline {

enum class FormatKind {
    List,
    LetterLike,  // email, notes, prose
};

// The content without the instruction, or none when no instruction is
// recognised (the text then passes unchanged).
std::optional<std::string> apply_structure_commands(std::string_view text);

// The "count" group as a number from 2 to 20; anything else is no count.
std::optional<unsigned> parse_count(const Captures& match);
std::optional<FormatKind> format_kind(const Captures& match);
// How many items the text lists: pieces between punctuation marks, line
// breaks, ordinal cues and spoken dashes that hold a letter or a digit.
std::size_t count_items(std::string_view text);
// The text before an end command, when at most three words follow the command.
std::optional<std::string> text_before_command(const Captures& match, std::string_view text);
std::string strip_leading_separators(std::string_view text);
std::string strip_trailing_separators(std::string_view text);

// The command patterns as compiled, for tests and warm-up.
const Pattern& start_count_command();
const Pattern& end_count_command();
const Pattern& start_format_command();
const Pattern& end_format_command();

}  // namespace quelvorant::pipeline
