// Stand-in for the native build: no core records, so the topology is unknown
// and the thread count follows the logical processors. The processor's time
// comes from Linux's /proc/stat.
#include "engine/system_info.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace quelvorant::engine::system {

std::optional<std::vector<std::byte>> processor_core_records() { return std::nullopt; }

std::uint32_t logical_processor_count() { return std::thread::hardware_concurrency(); }

std::optional<CpuTimes> cpu_times() {
    std::ifstream stat("/proc/stat");
    std::string label;
    // user nice system idle iowait irq softirq steal
    std::uint64_t fields[8]{};
    if (!(stat >> label) || label != "cpu") return std::nullopt;
    for (auto& field : fields)
        if (!(stat >> field)) return std::nullopt;
    const long hz = sysconf(_SC_CLK_TCK);
    timespec own{};
    if (hz <= 0 || clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0) return std::nullopt;
    const auto in_ticks = [hz](std::uint64_t clock_ticks) { return clock_ticks * 10'000'000 / static_cast<std::uint64_t>(hz); };
    const std::uint64_t idle = fields[3] + fields[4];
    const std::uint64_t busy = fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
    return CpuTimes{.busy = in_ticks(busy), .total = in_ticks(busy + idle),
                    .own = static_cast<std::uint64_t>(own.tv_sec) * 10'000'000 + static_cast<std::uint64_t>(own.tv_nsec) / 100,
                    .processors = logical_processor_count()};
}

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace quelvorant::engine::system
