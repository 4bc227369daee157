/*
 * Tests the mutex and semaphore functions first by direct calls, for their return codes and under
 * contention between std::threads, and then OpenMP barriers and parallel regions. The contention
 * tests count events in atomics and compare the totals after the threads have joined. A lost
 * wake-up would show as a hang in a join and not as a failed expectation.
 */
#include "engine/backend_gomp_sync.h"

#include <omp.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quelvorant::engine {
namespace {

TEST(GompSync, MutexKeepsOthersOutUnderContention) {
    // Starts at a value that means nothing to the mutex, so the check below proves that init wrote
    // the 0.
    std::intptr_t mutex = -1;
    ASSERT_EQ(qv_gomp_mutex_init(&mutex, nullptr), 0);
    EXPECT_EQ(mutex, 0);
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    long long counter = 0;  // guarded by the mutex only
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                qv_gomp_mutex_lock(&mutex);
                // fetch_add returns the previous count, so anything but 0 means another thread is
                // between lock and unlock.
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                ++counter;
                if (i % 1000 == 0) std::this_thread::yield();  // held while descheduled now and then
                inside.fetch_sub(1);
                qv_gomp_mutex_unlock(&mutex);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
    // The word returns to 0 even if it was 2 while threads slept, because unlock swaps in 0
    // whatever it held.
    EXPECT_EQ(mutex, 0);
    EXPECT_EQ(qv_gomp_mutex_destroy(&mutex), 0);
}

TEST(GompSync, SemaphoreCountsAndRefuses) {
    void* sem = nullptr;
    EXPECT_EQ(qv_gomp_sem_init(&sem, 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(qv_gomp_sem_init(nullptr, 0, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    // One more than the largest 32-bit signed count, 2147483647.
    EXPECT_EQ(qv_gomp_sem_init(&sem, 0, 0x80000000U), -1);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(qv_gomp_sem_init(&sem, 0, 2), 0);
    int value = -1;
    struct Step {
        int (*call)(void**);
        int result;
        int value_after;
    };
    // The steps share one semaphore and depend on their order: the count goes 2, 1, 0, stays 0 on
    // the refused trywait, then 1, 2, 1. Each wait comes while the count is positive; on this
    // single thread it would otherwise block forever.
    const Step steps[] = {
        {qv_gomp_sem_trywait, 0, 1}, {qv_gomp_sem_wait, 0, 0},  {qv_gomp_sem_trywait, -1, 0},
        {qv_gomp_sem_post, 0, 1},    {qv_gomp_sem_post, 0, 2},  {qv_gomp_sem_wait, 0, 1},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.call(&sem), step.result);
        ASSERT_EQ(qv_gomp_sem_getvalue(&sem, &value), 0);
        EXPECT_EQ(value, step.value_after);
    }
    EXPECT_EQ(qv_gomp_sem_destroy(&sem), 0);
    EXPECT_EQ(sem, nullptr);
    // The first destroy cleared the pointer, so a second one is refused instead of freeing the
    // memory again.
    EXPECT_EQ(qv_gomp_sem_destroy(&sem), -1);
}

// Every post is taken exactly once, by sleepers woken one at a time.
TEST(GompSync, SemaphoreHandsEveryPostToOneWaiter) {
    void* sem = nullptr;
    ASSERT_EQ(qv_gomp_sem_init(&sem, 0, 0), 0);
    constexpr int kWaiters = 5;
    constexpr int kEach = 4000;
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < kWaiters; ++t)
        waiters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                qv_gomp_sem_wait(&sem);
                taken.fetch_add(1);
            }
        });
    // Posts exactly as many times as the waiters wait, 5 * 4000 = 20000, so each of them can
    // finish.
    for (int i = 0; i < kWaiters * kEach; ++i) {
        qv_gomp_sem_post(&sem);
        if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let them sleep
    }
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(taken.load(), kWaiters * kEach);
    int value = -1;
    qv_gomp_sem_getvalue(&sem, &value);
    EXPECT_EQ(value, 0);
    qv_gomp_sem_destroy(&sem);
}

// The library's OpenMP runtime on these: barriers and repeated parallel regions
// (a thread team reused) keep every thread in step.
TEST(GompSync, OpenMpBarriersKeepThreadsInStep) {
    for (const int threads : {2, 4, 7}) {
        constexpr int kRounds = 3000;
        std::vector<int> slots(threads, 0);
        std::atomic<int> behind{0};
#pragma omp parallel num_threads(threads)
        {
            const int me = omp_get_thread_num();
            for (int round = 1; round <= kRounds; ++round) {
                // A plain int per thread is enough: the first barrier completes all writes before
                // anyone reads, and the second holds back the next round's writes until all have
                // read.
                slots[me] = round;
#pragma omp barrier
                for (int other = 0; other < omp_get_num_threads(); ++other)
                    if (slots[other] != round) behind.fetch_add(1);
#pragma omp barrier
            }
        }
        EXPECT_EQ(behind.load(), 0) << threads << " threads";
        int regions = 0;
        for (int i = 0; i < 500; ++i) {
            std::atomic<int> members{0};
#pragma omp parallel num_threads(threads)
            members.fetch_add(1);
            // The region ends with an implicit barrier, so the count is final here. A team smaller
            // than requested fails this too.
            regions += members.load() == threads ? 1 : 0;
        }
        EXPECT_EQ(regions, 500) << threads << " threads";
    }
}

}  // namespace
}  // namespace quelvorant::engine
