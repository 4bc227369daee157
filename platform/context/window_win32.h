#pragma once
// Window queries shared by the Windows side of the context and the paste.

#include <windows.h>

#include <string>

namespace quelvorant::context {

// At most 256 UTF-16 units; empty when it cannot be read.
std::string window_class_name(HWND window);

}  // namespace quelvorant::context
