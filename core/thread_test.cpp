/*
 * Checks that an exception leaving a guarded thread body reaches the panic reporter, and that
 * channel and oneshot receivers can tell a timeout from a closed sender. Each started thread is
 * joined before its results are checked, so the outcome does not hang on scheduling.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/thread.h"

namespace quelvorant {
namespace {

using namespace std::chrono_literals;

TEST(NamedThread, ExceptionBecomesOnePanicReportWithTheThreadName) {
    std::vector<std::pair<std::string, std::string>> reports;
    std::mutex mutex;
    // The reporter is process-wide and captures these locals by reference, so the previous one
    // must be back before they go out of scope.
    const auto previous = set_panic_reporter([&](std::string_view thread, std::string_view description) {
        std::lock_guard lock(mutex);
        reports.emplace_back(thread, description);
    });
    spawn_named("quelvorant-test", [] { throw std::runtime_error("boom"); }).join();
    // A plain std::thread sets no name, and an int is no std::exception: this takes the catch-all
    // branch and reports as "unnamed".
    std::thread([] { run_guarded([] { throw 42; }); }).join();
    set_panic_reporter(previous);

    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, "quelvorant-test");
    EXPECT_TRUE(reports[0].second.starts_with("panicked at std::runtime_error:\n")) << reports[0].second;
    EXPECT_NE(reports[0].second.find("\nboom"), std::string::npos) << reports[0].second;
    EXPECT_EQ(reports[1].first, "unnamed");
}

TEST(Channel, DeliversInOrderAndClosesWhenTheLastSenderGoes) {
    auto [tx, rx] = channel<int>();
    // This second sender keeps the channel open after the producer's own has gone with its thread.
    auto tx2 = tx;
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < 1000; ++i) tx.send(i);
    });
    producer.join();
    for (int i = 0; i < 1000; ++i) {
        auto got = rx.recv();
        ASSERT_EQ(std::get<int>(got), i);
    }
    EXPECT_EQ(std::get<RecvError>(rx.recv_timeout(1ms)), RecvError::Timeout);  // tx2 still alive
    tx2.send(7);
    tx2.reset();
    EXPECT_EQ(std::get<int>(rx.recv()), 7);  // queued messages outlive the senders
    EXPECT_EQ(std::get<RecvError>(rx.recv()), RecvError::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = channel<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("lost"));
}

TEST(Oneshot, ReplyTimeoutAndDroppedSender) {
    {
        auto [reply, wait] = oneshot<int>();
        // The value is sent before the wait starts, so it has to be kept until then.
        std::thread([reply = std::move(reply)]() mutable { reply.send(5); }).join();
        EXPECT_EQ(std::get<int>(wait.wait_for(1s)), 5);
    }
    {
        auto [reply, wait] = oneshot<int>();
        // A timeout leaves the receiver usable: the same one reports Closed below.
        EXPECT_EQ(std::get<RecvError>(wait.wait_for(5ms)), RecvError::Timeout);
        { auto dropped = std::move(reply); }
        EXPECT_EQ(std::get<RecvError>(wait.wait_for(1s)), RecvError::Closed);
    }
}

}  // namespace
}  // namespace quelvorant
