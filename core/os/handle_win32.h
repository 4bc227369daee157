#pragma once
// Ownership of a kernel handle (process, token, thread): closed once, when the
// owner ends.

#include <windows.h>

#include <memory>

namespace quelvorant::os {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using unique_handle = std::unique_ptr<void, HandleCloser>;

}  // namespace quelvorant::os
