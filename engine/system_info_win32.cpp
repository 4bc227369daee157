#include "engine/system_info.h"

#include <windows.h>

#include <algorithm>

#include "core/os/text.h"

namespace quelvorant::engine::system {

std::optional<std::vector<std::byte>> processor_core_records() {
    DWORD length = 0;
    if (GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0)
        return std::nullopt;
    std::vector<std::byte> buffer(length);
    auto* records = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data());
    if (!GetLogicalProcessorInformationEx(RelationProcessorCore, records, &length)) return std::nullopt;
    buffer.resize(std::min<std::size_t>(length, buffer.size()));
    return buffer;
}

std::uint32_t logical_processor_count() { return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); }

namespace {
std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
}  // namespace

std::optional<CpuTimes> cpu_times() {
    FILETIME idle{}, kernel{}, user{};
    FILETIME created{}, exited{}, own_kernel{}, own_user{};
    if (!GetSystemTimes(&idle, &kernel, &user) ||
        !GetProcessTimes(GetCurrentProcess(), &created, &exited, &own_kernel, &own_user))
        return std::nullopt;
    // The system's kernel time includes its idle time.
    const std::uint64_t total = ticks(kernel) + ticks(user);
    return CpuTimes{.busy = total - std::min(total, ticks(idle)), .total = total,
                    .own = ticks(own_kernel) + ticks(own_user), .processors = logical_processor_count()};
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = os::widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return os::narrow(value);
        }
        value.resize(length);  // too small: `length` includes the terminator
    }
}

}  // namespace quelvorant::engine::system
