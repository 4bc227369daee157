/*
 * Collects up to 62 return addresses with RtlCaptureStackBackTrace and looks up the module that
 * contains each one. Subtracting the load address gives an offset that stays the same when the
 * module is loaded elsewhere.
 */
#include "platform/os/stack_trace.h"

#include <windows.h>

#include "platform/os/text.h"

namespace quelvorant::os {

std::vector<StackFrame> capture_stack_trace(unsigned skip) {
    void* addresses[62];
    const USHORT count = RtlCaptureStackBackTrace(skip + 1, 62, addresses, nullptr);
    std::vector<StackFrame> frames;
    frames.reserve(count);
    for (USHORT i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        if (address == 0) break;  // the walk ran past the thread's first frame
        StackFrame frame{"?", address};
        HMODULE module = nullptr;
        // The address flag makes the second argument a code address instead of a name, hence the
        // cast. The reference count is unchanged, so the module handle must not be freed.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(addresses[i]), &module)) {
            wchar_t path[MAX_PATH];
            const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
            // Zero means failure and MAX_PATH a path that was cut off; either way the name stays
            // "?".
            if (length > 0 && length < MAX_PATH) {
                std::wstring_view name(path, length);
                if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos)
                    name.remove_prefix(slash + 1);
                frame.module = narrow(name);
            }
            frame.offset = address - reinterpret_cast<std::uintptr_t>(module);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace quelvorant::os
