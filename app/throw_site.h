#pragma once
// Where the exception being handled was thrown. By the time a catch-all reports
// a panic the stack has unwound, so every throw notes its own stack (addresses
// only, cheap) on its thread; the panic record then shows the throw, not the catch.
// The executable links with --wrap=__cxa_throw for this (see app/CMakeLists.txt).

#include <optional>
#include <vector>

#include "core/os/stack_trace.h"

namespace quelvorant::app {

// The stack of the current exception's throw on this thread; nullopt outside a
// handler, for an exception thrown on another thread or outside this program's
// code, and for std::bad_alloc (noting it could need memory).
std::optional<std::vector<os::StackFrame>> current_exception_throw_site();

}  // namespace quelvorant::app
