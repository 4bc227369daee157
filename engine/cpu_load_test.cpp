/*
 * Tests the thread count from the inside out: threads_for_load and low_priority_time on hand-made
 * readings, then LoadWatch with a scripted reader. after_one_second builds the later reading from
 * an earlier one, so a case can state its load as a number of busy processors. Its result has an
 * empty process list, which means that no load is discounted unless a test adds processes itself.
 */
#include "engine/cpu_load.h"

#include <gtest/gtest.h>

#include <deque>

namespace quelvorant::engine {
namespace {

// One second in the 100-nanosecond units of CpuTimes.
constexpr std::uint64_t kSecond = 10'000'000;

// One second on `logical` processors, `others` of them kept busy by other
// programs and `own` by this process.
CpuTimes after_one_second(const CpuTimes& before, std::uint32_t logical, double others, double own) {
    // This process's time is part of the busy time as well, so `own` goes into both counters and
    // threads_for_load has to take it out again.
    const auto busy = static_cast<std::uint64_t>((others + own) * kSecond);
    return {before.busy + busy, before.total + logical * kSecond, before.own + static_cast<std::uint64_t>(own * kSecond),
            logical};
}

TEST(CpuLoad, ARunLeavesTheProcessorsOtherProgramsKeepBusy) {
    // The counters start at arbitrary values other than zero, so a calculation that used totals
    // instead of differences would fail. The processor count is filled in for each case.
    const CpuTimes start{123 * kSecond, 4000 * kSecond, 7 * kSecond, 0};
    struct Case {
        std::int32_t chosen;
        std::uint32_t logical;
        double others;
        double own;
        std::int32_t threads;
    };
    // Two rows traced: with 2.0 busy by others and 1.5 by us, busy time grows by 3.5 and 1.5 is
    // taken off, leaving 2; one spare processor takes 1, so 7 becomes 6. With 6 chosen of 20 there
    // are 14 spare, so 16 busy ones cost 2 threads and leave 4.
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

TEST(CpuLoad, LoadBelowNormalPriorityLeavesTheChoiceAlone) {
    // An unscoped enum over bool, so a row can say `low` and the value still converts to
    // ProcessTime::low_priority.
    enum Priority : bool { normal = false, low = true };
    struct Busy {
        Priority priority;
        double processors;  // kept busy through the second
    };
    struct Case {
        const char* name;
        std::int32_t chosen;
        std::uint32_t logical;
        std::vector<Busy> processes;
        std::int32_t threads;
    };
    // In the row with 4.0 low and 2.0 normal, busy time grows by 6 processors and the 4 low ones
    // are taken off; of the remaining 2 the spare processor takes one, so 7 becomes 6.
    const Case cases[] = {
        {"eight idle-priority loops", 7, 8, {{low, 8.0}}, 7},
        {"idle and below-normal processes", 7, 8, {{low, 3.0}, {low, 1.0}, {low, 4.0}}, 7},
        {"normal processes", 7, 8, {{normal, 2.0}, {normal, 2.0}}, 4},
        {"normal ones count, low ones beside them not", 7, 8, {{low, 4.0}, {normal, 2.0}}, 6},
        {"a mix filling every processor", 7, 8, {{low, 2.0}, {normal, 4.0}, {low, 2.0}}, 4},
        {"a mix on a larger processor", 12, 16, {{low, 8.0}, {normal, 8.0}}, 8},
        {"a below-normal process idling", 7, 8, {{low, 0.0}, {normal, 1.0}}, 7},
    };
    for (const auto& c : cases) {
        CpuTimes before{100 * kSecond, 4000 * kSecond, 7 * kSecond, c.logical};
        // Starts without load; the loop adds the time of each process to the busy counter, as a
        // real reading would contain it.
        CpuTimes after = after_one_second(before, c.logical, 0.0, 0.0);
        std::uint64_t id = 40;
        for (const Busy& busy : c.processes) {
            const auto time = static_cast<std::uint64_t>(busy.processors * kSecond);
            // The same id and start time in both lists mark one process, so its gain is exactly
            // `time` and not the 20 seconds it had before.
            before.processes.push_back({id, 1000, 20 * kSecond, busy.priority});
            after.processes.push_back({id, 1000, 20 * kSecond + time, busy.priority});
            after.busy += time;
            id += 4;
        }
        EXPECT_EQ(threads_for_load(c.chosen, before, after), c.threads) << c.name;
    }
}

TEST(CpuLoad, LowPriorityTimeIsWhatSuchProcessesGainedBetweenTheLists) {
    struct Case {
        const char* name;
        std::vector<ProcessTime> before;
        std::vector<ProcessTime> after;
        std::uint64_t time;
    };
    // The priority in the later list decides, so a process lowered in between counts with its
    // whole gain. "several" adds 7 for id 16, 1 for id 8 and 2 for the new id 20, and skips the
    // normal id 12, which makes 10; the lists need not be in the same order.
    const Case cases[] = {
        {"gained", {{8, 1, 50, true}}, {{8, 1, 80, true}}, 30},
        {"normal priority", {{8, 1, 50, false}}, {{8, 1, 80, false}}, 0},
        {"lowered in between", {{8, 1, 50, false}}, {{8, 1, 80, true}}, 30},
        {"started in between", {}, {{8, 1, 80, true}}, 80},
        {"its id reused by a new one", {{8, 1, 50, true}}, {{8, 2, 20, true}}, 20},
        {"ended in between", {{8, 1, 50, true}}, {}, 0},
        {"a counter that went back", {{8, 1, 50, true}}, {{8, 1, 40, true}}, 0},
        {"several", {{8, 1, 50, true}, {12, 1, 5, false}, {16, 3, 0, true}},
         {{16, 3, 7, true}, {12, 1, 9, false}, {8, 1, 51, true}, {20, 4, 2, true}}, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(low_priority_time(c.before, c.after), c.time) << c.name;
}

TEST(CpuLoad, WithoutAListAtBothEndsAllLoadCounts) {
    CpuTimes before{0, 0, 0, 8};
    // The one low-priority process accounts for the entire load. With both lists it would be
    // discounted and 7 would stay; with one list missing, 8 busy processors less one spare cost 7
    // threads, and the lower bound leaves 1.
    CpuTimes after{8 * kSecond, 8 * kSecond, 0, 8, {{40, 1, 8 * kSecond, true}}};
    EXPECT_EQ(threads_for_load(7, before, after), 1) << "no list at the mark";
    before.processes = {{40, 1, 0, true}};
    after.processes.clear();
    EXPECT_EQ(threads_for_load(7, before, after), 1) << "no list at the run";
}

TEST(CpuLoad, CountersThatDoNotAddUpLeaveTheChoiceAlone) {
    const CpuTimes start{100 * kSecond, 800 * kSecond, 10 * kSecond, 8};
    // Each row breaks one precondition of threads_for_load, which then returns the chosen 7
    // instead of subtracting unsigned counters that would wrap.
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
    // Each call of the reader takes the next entry, so a test lists the reading for mark() first
    // and the one for threads() second.
    std::deque<std::optional<CpuTimes>> readings;
    LoadWatch watch([&] {
        auto next = readings.front();
        readings.pop_front();
        return next;
    });
    const CpuTimes start{0, 0, 0, 8};
    const CpuTimes half_busy = after_one_second(start, 8, 4.0, 0.0);

    // The queue is still empty, so this also relies on threads() returning before it calls the
    // reader when there is no mark.
    EXPECT_EQ(watch.threads(7), 7) << "no mark";

    readings = {start, half_busy};
    watch.mark();
    // The window is 80,000,000 units against a minimum of 2,500,000 for each of 8 processors,
    // 20,000,000 in all, so it counts: 4 busy less one spare takes 7 to 4.
    EXPECT_EQ(watch.threads(7), 4);
    EXPECT_EQ(watch.threads(7), 7) << "a mark serves one run";

    // 100 ms on 8 processors: too short to say.
    readings = {start, CpuTimes{4 * kSecond / 10, 8 * kSecond / 10, 0, 8}};
    // The total grew by 8,000,000, below the 20,000,000 needed. Half the processors were busy, so
    // a longer window with this load would have given 4.
    watch.mark();
    EXPECT_EQ(watch.threads(7), 7);

    // A single entry is enough, since without a mark threads() does not read again.
    readings = {std::nullopt};
    watch.mark();
    EXPECT_EQ(watch.threads(7), 7) << "no reading at the mark";
    readings = {start, std::nullopt};
    watch.mark();
    EXPECT_EQ(watch.threads(7), 7) << "no reading at the run";
    // An empty queue proves that the second reading was really requested and came back without a
    // value.
    EXPECT_TRUE(readings.empty());
}

}  // namespace
}  // namespace quelvorant::engine
