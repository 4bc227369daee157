#pragma once
// The last step of every clean-up: the final trim.

#include <string>
#include <string_view>

namespace quelvorant::pipeline {

// The text trimmed with trim_text; a text that would trim to nothing comes
// back as it was given.
std::string apply_continuation(std::string_view text);

}  // namespace quelvorant::pipeline
