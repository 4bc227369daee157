#pragma once
// Plain Unicode text operations on UTF-8 (white space, lower case, character
// counts) for the modules that do not use the clean-up text units.

#include <string>
#include <string_view>
#include <vector>

namespace quelvorant::unicode {

bool is_white_space(char32_t c);

// Without leading and trailing characters of the White_Space property.
std::string_view trim(std::string_view text);

// Full Unicode lower-casing, without language-specific rules.
std::string to_lower(std::string_view text);

std::size_t code_point_count(std::string_view text);

enum class SplitAt { WhiteSpaceAndControls, WhiteSpaceCommaSemicolon };

// The non-empty pieces between separators.
std::vector<std::string_view> split(std::string_view text, SplitAt separators);

// Double-quoted, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace quelvorant::unicode
