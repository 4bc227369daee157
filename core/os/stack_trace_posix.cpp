/*
 * Walks the stack with backtrace() into a fixed local buffer, cuts it down to the caller's frames,
 * and turns each address into module and offset with dladdr(). capture_stack_trace joins the two
 * steps, adding one to the skip for its own frame.
 */
#include "core/os/stack_trace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <string_view>

namespace quelvorant::os {

[[gnu::noinline]] std::size_t capture_stack_addresses(void** out, std::size_t capacity, unsigned skip) noexcept {
    void* addresses[128];
    const auto count = static_cast<std::size_t>(std::max(backtrace(addresses, 128), 0));
    // Start at our caller's frame wherever the walk itself began (a sanitizer's
    // interceptor adds frames of its own).
    const auto caller = std::find(addresses, addresses + count, __builtin_return_address(0)) - addresses;
    // If the caller's address is not found, 1 drops just this function's frame. With the caller at
    // index 2 and skip 1, copying starts at 3. Bounding by count keeps count - first below from
    // wrapping.
    const std::size_t first =
        std::min(count, (static_cast<std::size_t>(caller) < count ? static_cast<std::size_t>(caller) : 1u) + skip);
    const std::size_t stored = std::min(capacity, count - first);
    std::copy_n(addresses + first, stored, out);
    return stored;
}

std::vector<StackFrame> describe_stack(const void* const* addresses, std::size_t count) {
    std::vector<StackFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        StackFrame frame{"?", address};
        Dl_info info{};
        if (dladdr(addresses[i], &info) && info.dli_fname && info.dli_fbase) {
            std::string_view name(info.dli_fname);
            if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
            frame.module = std::string(name);
            // An image loaded at 0x1000 and an address of 0x1234 give offset 0x234.
            frame.offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<StackFrame> capture_stack_trace(unsigned skip) {
    void* addresses[64];
    return describe_stack(addresses, capture_stack_addresses(addresses, 64, skip + 1));
}

}  // namespace quelvorant::os
