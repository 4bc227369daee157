#include "engine/cpu_load.h"

#include <gtest/gtest.h>

#include <deque>

namespace quelvorant::engine {
namespace {

constexpr std::uint64_t kSecond = 10'000'000;

// One second on `logical` processors, `others` of them kept busy by other
// programs and `own` by this process.
CpuTimes after_one_second(const CpuTimes& before, std::uint32_t logical, double others, double own) {
    const auto busy = static_cast<std::uint64_t>((others + own) * kSecond);
    return {before.busy + busy, before.total + logical * kSecond, before.own + static_cast<std::uint64_t>(own * kSecond),
            logical};
}

TEST(CpuLoad, ARunLeavesTheProcessorsOtherProgramsKeepBusy) {
    const CpuTimes start{123 * kSecond, 4000 * kSecond, 7 * kSecond, 0};
    struct Case {
        std::int32_t chosen;
        std::uint32_t logical;
        double others;
        double own;
        std::int32_t threads;
    };
    const Case cases[] = {
        {7, 8, 0.0, 0.0, 7},   // quiet: the choice made at load
        {7, 8, 0.3, 0.0, 7},   // a browser idling
        {7, 8, 1.0, 0.0, 7},
        {7, 8, 2.0, 0.0, 6},
        {7, 8, 4.0, 0.0, 4},
        {7, 8, 4.4, 0.0, 4},
        {7, 8, 0.0, 3.0, 7},   // our own recording and warm-up are not a load
        {7, 8, 2.0, 1.5, 6},
        {7, 8, 8.0, 0.0, 1},   // every processor taken: still one
        {12, 16, 4.0, 0.0, 12},  // four spare processors take it
        {12, 16, 8.0, 0.0, 8},
        {6, 20, 16.0, 0.0, 4},   // performance cores of a hybrid processor
        {16, 8, 0.0, 0.0, 16},   // more threads than processors, asked for
        {16, 8, 4.0, 0.0, 12},
        {1, 8, 6.0, 0.0, 1},     // a graphics card's single thread stays
    };
    for (const auto& c : cases) {
        CpuTimes from = start;
        from.processors = c.logical;
        const CpuTimes end = after_one_second(from, c.logical, c.others, c.own);
        EXPECT_EQ(threads_for_load(c.chosen, from, end), c.threads)
            << c.chosen << " chosen, " << c.others << " busy of " << c.logical;
    }
}

TEST(CpuLoad, CountersThatDoNotAddUpLeaveTheChoiceAlone) {
    const CpuTimes start{100 * kSecond, 800 * kSecond, 10 * kSecond, 8};
    const CpuTimes cases[] = {
        start,                                                            // no time passed
        {start.busy, start.total - kSecond, start.own, 8},                // the total went back
        {start.busy - kSecond, start.total + 8 * kSecond, start.own, 8},  // busy time went back
        {start.busy + kSecond, start.total + 8 * kSecond, start.own - 1, 8},
        {start.busy + 8 * kSecond, start.total + 8 * kSecond, start.own, 4},  // processors came or went
    };
    for (const auto& end : cases) EXPECT_EQ(threads_for_load(7, start, end), 7);
}

TEST(CpuLoad, TheWatchJudgesOnlyAWindowLongEnoughSinceItsMark) {
    std::deque<std::optional<CpuTimes>> readings;
    LoadWatch watch([&] {
        auto next = readings.front();
        readings.pop_front();
        return next;
    });
    const CpuTimes start{0, 0, 0, 8};
    const CpuTimes half_busy = after_one_second(start, 8, 4.0, 0.0);

    EXPECT_EQ(watch.threads(7), 7) << "no mark";

    readings = {start, half_busy};
    watch.mark();
    EXPECT_EQ(watch.threads(7), 4);
    EXPECT_EQ(watch.threads(7), 7) << "a mark serves one run";

    // 100 ms on 8 processors: too short to say.
    readings = {start, CpuTimes{4 * kSecond / 10, 8 * kSecond / 10, 0, 8}};
    watch.mark();
    EXPECT_EQ(watch.threads(7), 7);

    readings = {std::nullopt};
    watch.mark();
    EXPECT_EQ(watch.threads(7), 7) << "no reading at the mark";
    readings = {start, std::nullopt};
    watch.mark();
    EXPECT_EQ(watch.threads(7), 7) << "no reading at the run";
    EXPECT_TRUE(readings.empty());
}

}  // namespace
}  // namespace quelvorant::engine
