/*
 * Drives the runtime through its public calls and checks numbering, pool growth, panic reports,
 * shutdown and lines. Tasks and bodies signal through promises, or a mutex with a condition
 * variable, so the tests wait for an event and not for a guessed time. Much of what they write to
 * is captured by reference and must outlive the task that writes it. Where a test checks what
 * holds after shutdown, an inner block ends the runtime first.
 */
#include "app/commands/runtime.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread.h"

namespace quelvorant::commands {
namespace {

using namespace std::chrono_literals;

// Generous bound for waits that only guard against a hang; no test depends on it.
constexpr auto kHang = 15s;

TEST(JoinError, DisplayTexts) {
    struct Case {
        JoinError error;
        std::string_view text;
    };
    // The expected texts are raw strings: a quote inside the message comes out as backslash and
    // quote, a line break as backslash and n. An empty message still counts as one and prints as
    // "", unlike nullopt.
    const Case cases[] = {
        {{1, "boom"}, R"(task 1 panicked with message "boom")"},
        {{42, "say \"no\"\nthen stop"}, R"(task 42 panicked with message "say \"no\"\nthen stop")"},
        {{7, std::nullopt}, "task 7 panicked"},
        {{3, ""}, R"(task 3 panicked with message "")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(Runtime, TasksAreNumberedFromOneAcrossWorkersAndPool) {
    Runtime runtime(Runtime::Options{.workers = 2});
    std::promise<std::uint64_t> pool_result;
    EXPECT_EQ(runtime.spawn([] {}), 1u);
    EXPECT_EQ(runtime.spawn([] {}), 2u);
    // The number is taken when the body is handed over, so this one is 3. The throw leaves the
    // result slot empty and the callback gets the error.
    runtime.spawn_blocking<int>([]() -> int { throw std::runtime_error("x"); },
                                [&](std::expected<int, JoinError> r) { pool_result.set_value(r.error().task); });
    auto future = pool_result.get_future();
    ASSERT_EQ(future.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(future.get(), 3u);
    // The callback ran under the body's number 3 and used up none of its own, so the next is 4.
    EXPECT_EQ(runtime.spawn([] {}), 4u);
}

TEST(Runtime, BlockingPoolGrowsForConcurrentBodiesAndReusesIdleThreads) {
    Runtime runtime(Runtime::Options{.workers = 1});
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int done = 0;
    bool all_met = true;
    // A body that waits here is not idle, so each further call finds too few idle threads for its
    // job and starts another.
    for (int i = 0; i < 3; ++i) {
        runtime.run_blocking(
            [&] {
                std::unique_lock lock(mutex);
                ++inside;
                changed.notify_all();
                // Only ends once all three run at once: a pool that did not grow would hang here.
                if (!changed.wait_for(lock, kHang, [&] { return inside == 3; })) all_met = false;
            },
            [&](std::optional<JoinError>) {
                std::lock_guard lock(mutex);
                ++done;
                changed.notify_all();
            });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kHang, [&] { return done == 3; }));
        EXPECT_TRUE(all_met);
    }
    EXPECT_EQ(runtime.blocking_threads(), 3u);

    // One body at a time: with three threads idle and one job queued, 3 >= 1 makes run_blocking
    // wake a thread instead of adding one.
    for (int i = 0; i < 5; ++i) {
        std::promise<void> finished;
        runtime.run_blocking([] {}, [&](std::optional<JoinError> e) {
            EXPECT_FALSE(e);
            finished.set_value();
        });
        ASSERT_EQ(finished.get_future().wait_for(kHang), std::future_status::ready);
    }
    EXPECT_EQ(runtime.blocking_threads(), 3u);
}

TEST(Runtime, APanickingBodyIsReportedAndEndsOnlyItsTask) {
    std::vector<std::string> reports;
    std::mutex mutex;
    // Reports come from pool threads and from the worker, hence the mutex.
    auto previous = set_panic_reporter([&](std::string_view, std::string_view description) {
        std::lock_guard lock(mutex);
        reports.emplace_back(description);
    });
    {
        Runtime runtime(Runtime::Options{.workers = 1});
        struct Case {
            std::function<void()> body;
            std::optional<std::string> message;
        };
        // One case for each source of the message: what(), a thrown std::string, and an int, which
        // only the catch-all takes and which so has no message.
        const Case cases[] = {
            {[] { throw std::runtime_error("disk gone"); }, "disk gone"},
            {[] { throw std::string("plain text"); }, "plain text"},
            {[] { throw 42; }, std::nullopt},
        };
        for (const auto& c : cases) {
            std::promise<std::optional<JoinError>> outcome;
            runtime.run_blocking(c.body, [&](std::optional<JoinError> e) { outcome.set_value(std::move(e)); });
            auto future = outcome.get_future();
            ASSERT_EQ(future.wait_for(kHang), std::future_status::ready);
            auto error = future.get();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message, c.message);
        }
        // A worker task that throws is reported too, and the worker carries on.
        runtime.spawn([] { throw std::runtime_error("in a task"); });
        // The single worker takes tasks in order, so this one runs only after the throwing task
        // has ended on the same thread.
        std::promise<void> after;
        runtime.spawn([&] { after.set_value(); });
        ASSERT_EQ(after.get_future().wait_for(kHang), std::future_status::ready);
    }
    // The runtime is gone by now and its threads are joined, so no report can still arrive and the
    // list is read without the mutex.
    set_panic_reporter(previous);
    // Three pool bodies and one worker task. A report is made before its error is handed on, and
    // the loop waits for each error, so index 3 is the worker task.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_NE(reports[0].find("disk gone"), std::string::npos);
    EXPECT_NE(reports[3].find("in a task"), std::string::npos);
}

// A task still running when the run time goes may hand work to the pool after the
// pool's idle threads have ended: that body and the task its result comes back as
// still run before the destructor returns, and their thread is joined.
TEST(Runtime, DestructionWaitsForWorkATaskHandsOnMeanwhile) {
    std::promise<void> destroying;
    auto destroying_now = destroying.get_future().share();
    // Declared outside the runtime's block because they are written while its destructor is still
    // waiting.
    std::atomic<bool> body_ran = false;
    std::atomic<bool> result_taken = false;
    {
        // With an hour of keep-alive the idle thread cannot time out, so its end can only mean
        // that the destructor has stopped the pool.
        Runtime runtime(Runtime::Options{.workers = 2, .keep_alive = std::chrono::hours(1)});
        // One pool thread, idle until the pool stops.
        std::promise<void> warmed;
        runtime.run_blocking([] {}, [&](std::optional<JoinError>) { warmed.set_value(); });
        ASSERT_EQ(warmed.get_future().wait_for(kHang), std::future_status::ready);
        runtime.spawn([&, destroying_now] {
            destroying_now.wait();
            // The destructor has begun once the idle pool thread has ended.
            while (runtime.blocking_threads() != 0) std::this_thread::yield();
            // No thread is idle, so this starts a new one although the pool is stopping. The
            // calling task still counts as outstanding until the body has been counted too, so the
            // destructor cannot slip through between them.
            runtime.run_blocking([&] { body_ran = true; }, [&](std::optional<JoinError>) { result_taken = true; });
        });
        destroying.set_value();
    }
    EXPECT_TRUE(body_ran);
    EXPECT_TRUE(result_taken);
}

// Tasks of one line wait for the one before to call `done`, even across the pool; a
// task that throws lets the next go; another line never waits.
TEST(Runtime, TasksOfOneLineRunOneAtATimeInTheOrderGiven) {
    auto previous = set_panic_reporter([](std::string_view, std::string_view) {});
    {
        Runtime runtime(Runtime::Options{.workers = 4});
        std::mutex mutex;
        std::vector<std::string> order;
        const auto note = [&](std::string what) {
            std::lock_guard lock(mutex);
            order.push_back(std::move(what));
        };
        std::promise<void> release;
        auto released = release.get_future().share();
        std::promise<void> first_waiting;
        // The first task returns at once, but its line stays busy until the pool result calls
        // `done`.
        runtime.spawn_in_line("a", [&, released](std::function<void()> done) {
            note("a1 start");
            runtime.run_blocking(
                [&, released] {
                    first_waiting.set_value();
                    released.wait();
                },
                [&, done](std::optional<JoinError>) {
                    // Noted before `done`, which may start a2 on another worker straight away.
                    note("a1 end");
                    done();
                });
        });
        // Once the body is waiting, "a1 start" is surely noted and line "a" is held until
        // `release` is set.
        ASSERT_EQ(first_waiting.get_future().wait_for(kHang), std::future_status::ready);
        runtime.spawn_in_line("a", [&](std::function<void()>) {
            note("a2");
            throw std::runtime_error("a2 fails");
        });
        std::promise<void> last;
        runtime.spawn_in_line("a", [&](std::function<void()> done) {
            note("a3");
            done();
            done();  // a second call changes nothing
            last.set_value();
        });
        std::promise<void> other;
        runtime.spawn_in_line("b", [&](std::function<void()> done) {
            note("b1");
            done();
            other.set_value();
        });
        ASSERT_EQ(other.get_future().wait_for(kHang), std::future_status::ready);
        {
            std::lock_guard lock(mutex);
            // Here a2 and a3 are still queued behind a1, while "b" has an entry of its own and ran
            // at once.
            EXPECT_EQ(order, (std::vector<std::string>{"a1 start", "b1"}));
        }
        release.set_value();
        ASSERT_EQ(last.get_future().wait_for(kHang), std::future_status::ready);
        std::lock_guard lock(mutex);
        EXPECT_EQ(order, (std::vector<std::string>{"a1 start", "b1", "a1 end", "a2", "a3"}));
    }
    set_panic_reporter(previous);
}

}  // namespace
}  // namespace quelvorant::commands
