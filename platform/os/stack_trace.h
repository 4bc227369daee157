#pragma once
// The calling thread's stack as module+offset addresses. MinGW's debug
// information cannot be read by the system's symbol functions, so frames are
// resolved later, offline, against the build's own binaries.

#include <cstdint>
#include <string>
#include <vector>

namespace quelvorant::os {

struct StackFrame {
    std::string module;  // file name of the image, "?" when unknown
    std::uintptr_t offset = 0;  // from the image's load address; the raw address when the module is unknown
};

// Innermost first, leaving out this function and `skip` callers above it.
std::vector<StackFrame> capture_stack_trace(unsigned skip = 0);

// One frame per line, "  N: module+0xOFFSET", no trailing line feed.
std::string format_stack_trace(const std::vector<StackFrame>& frames);

}  // namespace quelvorant::os
