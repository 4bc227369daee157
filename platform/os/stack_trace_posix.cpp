/*
 * Collects return addresses with backtrace and turns them into image name and offset through
 * dladdr. The limit of 64 addresses includes the skipped ones.
 */
#include "platform/os/stack_trace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <string_view>

namespace quelvorant::os {

std::vector<StackFrame> capture_stack_trace(unsigned skip) {
    void* addresses[64];
    const int count = backtrace(addresses, 64);
    std::vector<StackFrame> frames;
    // Entry 0 lies in this function, so skip = 1 starts at entry 2. A skip beyond the captured
    // depth gives an empty trace.
    for (int i = static_cast<int>(skip) + 1; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        StackFrame frame{"?", address};
        Dl_info info{};
        if (dladdr(addresses[i], &info) && info.dli_fname && info.dli_fbase) {
            std::string_view name(info.dli_fname);
            if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
            frame.module = std::string(name);
            frame.offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace quelvorant::os
