#pragma once
// How much of the processor other programs keep busy, so that a run leaves their
// cores to them: the library's threads meet at a barrier after every step, and
// one thread that shares its core with a busy program makes all the others wait.

#include <cstdint>
#include <functional>
#include <optional>

namespace quelvorant::engine {

// Processor time in 100-nanosecond units, summed over the logical processors.
struct CpuTimes {
    std::uint64_t busy = 0;   // every program, the idle time left out
    std::uint64_t total = 0;  // busy and idle
    std::uint64_t own = 0;    // this process alone
    std::uint32_t processors = 0;
};

// Threads for one run: `chosen`, or fewer when other programs kept processors
// busy between `before` and `after`. The processors `chosen` leaves spare take
// their load first; each processor beyond that costs a thread, down to one.
std::int32_t threads_for_load(std::int32_t chosen, const CpuTimes& before, const CpuTimes& after);

// Watches the processor while the engine waits (a recording, mostly) and picks
// the thread count of the run that follows from what it saw.
class LoadWatch {
public:
    using Reader = std::function<std::optional<CpuTimes>()>;

    // Shorter waits say too little about the load: the counters move in ticks.
    static constexpr std::uint64_t kShortestWindowPerProcessor = 2'500'000;  // 250 ms

    explicit LoadWatch(Reader read) : read_(std::move(read)) {}

    // The engine goes idle from here.
    void mark() { mark_ = read_ ? read_() : std::nullopt; }
    // For a run that starts now; `chosen` without a long enough window.
    std::int32_t threads(std::int32_t chosen);

private:
    Reader read_;
    std::optional<CpuTimes> mark_;
};

}  // namespace quelvorant::engine
