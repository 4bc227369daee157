/*
 * Turns two readings of the processor counters into a thread count. LoadWatch::threads takes the
 * reading stored by mark(), makes a second one and passes both to threads_for_load, which
 * subtracts this process and low-priority processes from the busy time. Wherever the readings are
 * absent, too close together or inconsistent, the chosen count comes back unchanged.
 */
#include "engine/cpu_load.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace quelvorant::engine {

std::uint64_t low_priority_time(std::span<const ProcessTime> before, std::span<const ProcessTime> after) {
    std::unordered_map<std::uint64_t, const ProcessTime*> earlier;
    earlier.reserve(before.size());
    for (const ProcessTime& process : before) earlier.emplace(process.id, &process);
    std::uint64_t time = 0;
    for (const ProcessTime& process : after) {
        if (!process.low_priority) continue;
        const auto found = earlier.find(process.id);
        // A reused id has another start time, so the new process counts from 0.
        const bool same = found != earlier.end() && found->second->started == process.started;
        const std::uint64_t from = same ? found->second->time : 0;
        // The min keeps a counter that went back from wrapping around; it adds 0.
        time += process.time - std::min(process.time, from);
    }
    return time;
}

std::int32_t threads_for_load(std::int32_t chosen, const CpuTimes& before, const CpuTimes& after) {
    const std::uint32_t processors = after.processors;
    if (chosen <= 1 || processors == 0 || before.processors != processors || after.total <= before.total ||
        after.busy < before.busy || after.own < before.own)
        return chosen;
    const double total = static_cast<double>(after.total - before.total);
    // Without a list at both ends nothing is known to be of low priority.
    const std::uint64_t low =
        before.processes.empty() || after.processes.empty() ? 0 : low_priority_time(before.processes, after.processes);
    const double others =
        std::max(0.0, static_cast<double>(after.busy - before.busy) - static_cast<double>(after.own - before.own) -
                          static_cast<double>(low));
    // With 7 chosen of 8 and 4.4 processors busy, this rounds to 4; one spare takes 1, leaving 7 -
    // 3 = 4 threads.
    const auto busy = static_cast<std::int64_t>(std::lround(std::min(1.0, others / total) * processors));
    const std::int64_t spare = std::max<std::int64_t>(0, std::int64_t{processors} - chosen);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(chosen - std::max<std::int64_t>(0, busy - spare), 1, chosen));
}

std::int32_t LoadWatch::threads(std::int32_t chosen) {
    // Clears the mark before any return, so it serves one call.
    const std::optional<CpuTimes> before = std::exchange(mark_, std::nullopt);
    if (!before || !read_) return chosen;
    const std::optional<CpuTimes> now = read_();
    // Tested before the unsigned subtraction, which would wrap.
    if (!now || now->total < before->total ||
        now->total - before->total < kShortestWindowPerProcessor * std::max<std::uint32_t>(now->processors, 1))
        return chosen;
    return threads_for_load(chosen, *before, *now);
}

}  // namespace quelvorant::engine
