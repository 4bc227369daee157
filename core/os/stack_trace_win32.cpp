/*
 * Captures return addresses with RtlCaptureStackBackTrace straight into the caller's buffer and,
 * as a separate step, resolves each one to the image that contains it. The capture step allocates
 * nothing itself; strings and vectors appear only once describe_stack runs.
 */
#include "core/os/stack_trace.h"

#include <windows.h>

#include <algorithm>

#include "core/os/text.h"

namespace quelvorant::os {
namespace {

StackFrame describe(const void* address) {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    StackFrame frame{"?", value};
    HMODULE module = nullptr;
    // With FROM_ADDRESS the second argument is an address inside the image, not a name.
    // UNCHANGED_REFCOUNT takes no reference, so no FreeLibrary is owed on any return path.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return frame;
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A length of 0 is a failure and MAX_PATH a cut-off path; both leave the module as "?".
    if (length > 0 && length < MAX_PATH) {
        std::wstring_view name(path, length);
        if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
        frame.module = narrow(name);
    }
    frame.offset = value - reinterpret_cast<std::uintptr_t>(module);
    return frame;
}

}  // namespace

[[gnu::noinline]] std::size_t capture_stack_addresses(void** out, std::size_t capacity, unsigned skip) noexcept {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 62));
    // The extra 1 leaves out this function's own frame.
    const USHORT count = RtlCaptureStackBackTrace(skip + 1, wanted, out, nullptr);
    // The walk can run past the thread's first frame into null addresses.
    return static_cast<std::size_t>(std::find(out, out + count, nullptr) - out);
}

std::vector<StackFrame> describe_stack(const void* const* addresses, std::size_t count) {
    std::vector<StackFrame> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) frames.push_back(describe(addresses[i]));
    return frames;
}

std::vector<StackFrame> capture_stack_trace(unsigned skip) {
    void* addresses[62];
    return describe_stack(addresses, capture_stack_addresses(addresses, 62, skip + 1));
}

}  // namespace quelvorant::os
