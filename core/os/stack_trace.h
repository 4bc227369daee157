#pragma once
// The calling thread's stack as module+offset addresses. MinGW's debug
// information cannot be read by the system's symbol functions, so frames are
// resolved later, offline, against the build's own binaries.

#include <cstddef>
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

// The raw return addresses only, without allocating: usable while an exception
// is being thrown, even for lack of memory. Returns how many were stored.
std::size_t capture_stack_addresses(void** out, std::size_t capacity, unsigned skip = 0) noexcept;
std::vector<StackFrame> describe_stack(const void* const* addresses, std::size_t count);

// One frame per line, "  N: module+0xOFFSET", no trailing line feed.
std::string format_stack_trace(const std::vector<StackFrame>& frames);

}  // namespace quelvorant::os
