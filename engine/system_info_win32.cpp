/*
 * Asks Windows for the core records, processor counts, processor times and environment variables
 * that the engine works from. Times are in units of 100 ns, the unit of FILETIME. cpu_times
 * combines system-wide and own times with a process snapshot, whose failure only leaves the
 * process list empty. Results whose size is not known beforehand are fetched by growing a buffer
 * until the system's answer fits.
 */
#include "engine/system_info.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>

#include "core/os/text.h"
#include "core/os/win32_handle.h"

namespace quelvorant::engine::system {

// The first call passes no buffer and is expected to fail, leaving the needed size in `length`.
// Any other outcome means there are no records.
std::optional<std::vector<std::byte>> processor_core_records() {
    DWORD length = 0;
    if (GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0)
        return std::nullopt;
    std::vector<std::byte> buffer(length);
    auto* records = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data());
    if (!GetLogicalProcessorInformationEx(RelationProcessorCore, records, &length)) return std::nullopt;
    // The second call stores the size it really used, which may be smaller; the surplus would
    // otherwise be read as records.
    buffer.resize(std::min<std::size_t>(length, buffer.size()));
    return buffer;
}

std::uint32_t logical_processor_count() { return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); }

namespace {
// Joins the two halves: high 1 and low 0 make 4294967296 ticks, about 429 seconds.
std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::uint64_t ticks(const LARGE_INTEGER& time) { return static_cast<std::uint64_t>(std::max<LONGLONG>(0, time.QuadPart)); }

bool below_normal_priority(DWORD id) {
    const os::unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    // One we may not open counts as of normal priority.
    if (!process) return false;
    // Returns 0 on failure, which matches neither class, so the process counts as normal here too.
    const DWORD priority = GetPriorityClass(process.get());
    return priority == IDLE_PRIORITY_CLASS || priority == BELOW_NORMAL_PRIORITY_CLASS;
}

// Every process but the idle one and ours, from one snapshot; empty when the
// system does not give it.
std::vector<ProcessTime> other_processes() {
    constexpr auto kLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
    std::vector<std::byte> buffer(256 * 1024);
    ULONG length = 0;
    NTSTATUS status = kLengthMismatch;
    // Processes start between the calls that size the buffer and fill it.
    for (int attempt = 0; attempt < 4 && status == kLengthMismatch; ++attempt) {
        status = NtQuerySystemInformation(SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                          &length);
        // Doubles the buffer, from 256 to 512 KiB at first, or takes the reported size plus 64 KiB
        // if that is more.
        if (status == kLengthMismatch) buffer.resize(std::max<std::size_t>(buffer.size() * 2, length + 64 * 1024));
    }
    // Negative codes are errors, including a length mismatch that outlasted four attempts.
    if (status < 0) return {};
    const DWORD own = GetCurrentProcessId();
    std::vector<ProcessTime> processes;
    // Entries vary in size and are chained by offsets; the bound ensures a full header fits before
    // it is read.
    for (std::size_t offset = 0; offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= buffer.size();) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
        const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
        const std::uint64_t time = ticks(entry->KernelTime) + ticks(entry->UserTime);
        // A process that has used no time is not opened to ask its priority, which saves a system
        // call.
        if (id != 0 && id != own)
            processes.push_back({id, ticks(entry->CreateTime), time, time > 0 && below_normal_priority(id)});
        if (entry->NextEntryOffset == 0) break;
        offset += entry->NextEntryOffset;
    }
    return processes;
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
    // The min keeps the unsigned subtraction from wrapping if idle exceeds the total. Total 1000
    // and idle 900 give busy 100.
    return CpuTimes{.busy = total - std::min(total, ticks(idle)), .total = total,
                    .own = ticks(own_kernel) + ticks(own_user), .processors = logical_processor_count(),
                    .processes = other_processes()};
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = os::widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // A length of 0 means either unset or empty, and only the error code tells them apart, so
        // a stale one must be cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success the length excludes the terminator and is thus below the buffer size. A
        // 64-character value first returns 65, and the second pass fits.
        if (length < value.size()) {
            value.resize(length);
            return os::narrow(value);
        }
        value.resize(length);  // too small: `length` includes the terminator
    }
}

}  // namespace quelvorant::engine::system
