#include "engine/cpu_load.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quelvorant::engine {

std::int32_t threads_for_load(std::int32_t chosen, const CpuTimes& before, const CpuTimes& after) {
    const std::uint32_t processors = after.processors;
    if (chosen <= 1 || processors == 0 || before.processors != processors || after.total <= before.total ||
        after.busy < before.busy || after.own < before.own)
        return chosen;
    const double total = static_cast<double>(after.total - before.total);
    const double others = std::max(0.0, static_cast<double>(after.busy - before.busy) -
                                            static_cast<double>(after.own - before.own));
    const auto busy = static_cast<std::int64_t>(std::lround(std::min(1.0, others / total) * processors));
    const std::int64_t spare = std::max<std::int64_t>(0, std::int64_t{processors} - chosen);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(chosen - std::max<std::int64_t>(0, busy - spare), 1, chosen));
}

std::int32_t LoadWatch::threads(std::int32_t chosen) {
    const std::optional<CpuTimes> before = std::exchange(mark_, std::nullopt);
    if (!before || !read_) return chosen;
    const std::optional<CpuTimes> now = read_();
    if (!now || now->total < before->total ||
        now->total - before->total < kShortestWindowPerProcessor * std::max<std::uint32_t>(now->processors, 1))
        return chosen;
    return threads_for_load(chosen, *before, *now);
}

}  // namespace quelvorant::engine
