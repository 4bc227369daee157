#pragma once
// The last basic-mode stage: the text becomes one tidy line. White space is
// collapsed, fillers dropped (English only), repeated short words and
// stutters fixed, the corrections applied a second time and the punctuation
// left by earlier stages repaired. Protected spans (code, paths, addresses,
// operators...) come through with their exact text.

#include <span>
#include <string>
#include <string_view>

#include "core/word_lists.h"

namespace quelvorant::pipeline {

// `corrections` are the active ones; `language` is the configured
// recognition language ("auto" or a code). The result is empty when the text
// held only white space, or only filler words under the English rules.
std::string tidy_text(std::string_view text, std::span<const Correction> corrections, std::string_view language);

}  // namespace quelvorant::pipeline
