/*
 * Returns the trimmed text as a new string, or a full copy when nothing would remain.
 */
#include "core/pipeline/continuation.h"

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

std::string apply_continuation(std::string_view text) {
    const std::string_view trimmed = trim_text(text);
    return std::string(trimmed.empty() ? text : trimmed);
}

}  // namespace quelvorant::pipeline
