#pragma once
// How much of the processor other programs keep busy, so that a run leaves their
// cores to them: the library's threads meet at a barrier after every step, and
// one thread that shares its core with a busy program makes all the others wait.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quelvorant::engine {

// One other process and its processor time so far.
struct ProcessTime {
    std::uint64_t id = 0;
    std::uint64_t started = 0;  // with `id`, one process: ids are reused
    std::uint64_t time = 0;     // kernel and user
    bool low_priority = false;  // below-normal or idle priority class
};

// Processor time in 100-nanosecond units, summed over the logical processors.
struct CpuTimes {
    std::uint64_t busy = 0;   // every program, the idle time left out
    std::uint64_t total = 0;  // busy and idle
    std::uint64_t own = 0;    // this process alone
    std::uint32_t processors = 0;
    // The other processes, where the system lists them with their priority
    // (Windows); empty elsewhere.
    std::vector<ProcessTime> processes;
};

// Processor time that processes below normal priority took between the two
// lists: what they gained, and all of it for one that started in between. A
// process that ended in between is not known to have been one of them.
std::uint64_t low_priority_time(std::span<const ProcessTime> before, std::span<const ProcessTime> after);

// Threads for one run: `chosen`, or fewer when other programs kept processors
// busy between `before` and `after`. The processors `chosen` leaves spare take
// their load first; each processor beyond that costs a thread, down to one.
// Load below normal priority is left out where the lists show it: Windows runs
// a normal-priority thread before any such one, so it holds none of ours back.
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
