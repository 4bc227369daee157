/*
 * Renders frames as text, numbered from 0 in the order given; an empty list gives a fixed
 * placeholder line instead of empty text.
 */
#include "core/os/stack_trace.h"

#include <fmt/format.h>

namespace quelvorant::os {

std::string format_stack_trace(const std::vector<StackFrame>& frames) {
    if (frames.empty()) return "  (no stack trace available)";
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i) text += '\n';
        text += fmt::format("{:>4}: {}+{:#x}", i, frames[i].module, frames[i].offset);
    }
    return text;
}

}  // namespace quelvorant::os
