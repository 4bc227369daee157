/*
 * Tests the listener's thread lifecycle without Windows: start and its time-out, event delivery,
 * recording requests and stop. `FakeHook` supplies the `ListenerOps`, so what the listener posts
 * lands in a queue that the fake's loop drains on the hook thread, sending events or recorder
 * answers back. The scripted answers, refused posts and ignored stop flag steer start and stop
 * into their failure paths. The hook thread works on the fake's own members, so a test has to see
 * that thread end before the fake goes out of scope.
 */
#include "platform/hotkey/listener_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/hotkey/listener.h"

namespace quelvorant::hotkey {
namespace {

using namespace std::chrono_literals;
using platform::PlatformError;

// Nothing here posts to a real thread; the fake's `post` merely records the id, so any number will
// do.
constexpr std::uint32_t kHookThreadId = 4242;
// Outside the listener's own 0x8001 to 0x8004, so the fake cannot mistake a test message for one
// of those.
constexpr std::uint32_t kSendStart = 0x9001;  // test message: the fake hook emits Start
constexpr std::uint32_t kSendStop = 0x9002;

// Waits for a condition another thread makes true; a bound, not a timing check.
template <class Condition>
bool eventually(Condition condition) {
    // 1000 rounds of 5 ms give a slow machine at least 5 s, while a condition that already holds
    // returns at once.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more look, for a condition that came true during the last sleep.
    return condition();
}

// A stand-in for the Windows hook thread: a message queue fed by `post`, a
// scripted answer on the ready channel, events on request.
class FakeHook {
public:
    // `Ready` reports the thread id at once and `Error` reports a text. `Never` stays silent until
    // `release()`, and `AfterStop` offers its id once the stop flag is set, when the starter may
    // have given up.
    enum class Answer { Ready, Error, Never, AfterStop };

    explicit FakeHook(Answer answer) : answer_(answer) {}

    // Both lambdas capture `this`, so the fake must outlive the hook thread. Tests declare it
    // before the listener, which is then destroyed first.
    ListenerOps ops(std::chrono::milliseconds timeout = 3000ms) {
        ListenerOps ops;
        ops.run_hook_thread = [this](HookThreadArgs args) { run(std::move(args)); };
        ops.post = [this](std::uint32_t thread_id, std::uint32_t message) -> std::uint32_t {
            std::lock_guard lock(mutex_);
            // Recorded before the refusal check, so `posted()` also shows attempts that were
            // refused.
            posted_.emplace_back(thread_id, message);
            if (refuse_posts_) return 1444;  // ERROR_INVALID_THREAD_ID
            queue_.push_back(message);
            changed_.notify_all();
            return 0;
        };
        ops.ready_timeout = timeout;
        return ops;
    }

    void refuse_posts() {
        std::lock_guard lock(mutex_);
        refuse_posts_ = true;
    }
    // Lets a fake that ignores the stop flag end.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    // Bypasses `posted_`, which therefore holds just what the listener itself sent.
    void post_directly(std::uint32_t message) {
        std::lock_guard lock(mutex_);
        queue_.push_back(message);
        changed_.notify_all();
    }
    bool ended() const { return ended_; }
    // A plain bool, so set it before the listener starts. When false, the loop ends through
    // WM_QUIT or `release()` alone.
    bool watches_stop = true;  // like the watchdog timer: a message every so often
    std::atomic<bool> takes_records{true};

private:
    void run(HookThreadArgs args) {
        // The destructor sets the flag on every way out of `run`. The `args` parameter, with its
        // event sender, is destroyed after it, so `ended()` does not mean that the events thread
        // is done.
        struct Ended {
            std::atomic<bool>& flag;
            ~Ended() { flag = true; }
        } ended{ended_};
        switch (answer_) {
            case Answer::Error: args.ready.send(HookReady(std::unexpected("could not install the keyboard hook: no"))); return;
            case Answer::Never: wait_released(); return;
            case Answer::AfterStop:
                while (!args.shared->stop) std::this_thread::sleep_for(1ms);
                // A false `send` means the starter has stopped listening. If the answer was still
                // taken, the loop below ends through the stop flag or WM_QUIT.
                if (!args.ready.send(HookReady(kHookThreadId))) return;
                break;
            case Answer::Ready:
                if (!args.ready.send(HookReady(kHookThreadId))) return;
                break;
        }
        for (;;) {
            std::unique_lock lock(mutex_);
            // Setting the stop flag does not notify `changed_`, so the wait ends after 5 ms at the
            // latest to look at it.
            changed_.wait_for(lock, 5ms, [&] { return !queue_.empty() || released_; });
            if (released_) return;
            // Checked ahead of the queue: messages still waiting when stop is set are dropped.
            // Tests wait for the events they expect before they call `stop()`.
            if (watches_stop && args.shared->stop) return;
            if (queue_.empty()) continue;
            const auto message = queue_.front();
            queue_.erase(queue_.begin());
            // The message is handled without the lock, so other threads can go on posting
            // meanwhile.
            lock.unlock();
            if (message == kQuitMessage) return;
            if (message == kSendStart) args.events.send(HotkeyEvent::Start);
            if (message == kSendStop) args.events.send(HotkeyEvent::Stop);
            // Emptying the slot after the answer makes room for the next request. With
            // `takes_records` false the message is used up but the request stays in the slot.
            if (message == MSG_RECORD && takes_records) {
                std::lock_guard slot(args.shared->record_mutex);
                if (args.shared->record_slot) {
                    args.shared->record_slot->reply.send(RecorderResult::live());
                    args.shared->record_slot.reset();
                }
            }
        }
    }

    void wait_released() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_; });
    }

    Answer answer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> queue_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> posted_;
    bool refuse_posts_ = false;
    bool released_ = false;
    std::atomic<bool> ended_{false};
};

Shortcut ctrl_space() { return *parse_shortcut("Ctrl+Space"); }

// The handler runs on the events thread while the test reads on its own, so `events()` returns a
// copy made under the lock.
class Collected {
public:
    HotkeyHandler handler() {
        return [this](HotkeyEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        };
    }
    std::vector<HotkeyEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<HotkeyEvent> events_;
};

TEST(ListenerThreads, EventsReachTheHandlerInOrderAndStopJoinsBothThreads) {
    FakeHook hook(FakeHook::Answer::Ready);
    Collected seen;
    auto listener = start_listener_threads(hook.ops(), ctrl_space(), false, seen.handler());
    ASSERT_TRUE(listener) << listener.error().display();
    EXPECT_EQ(listener->hook_thread_id(), kHookThreadId);
    hook.post_directly(kSendStart);
    hook.post_directly(kSendStop);
    ASSERT_TRUE(eventually([&] { return seen.events().size() == 2; }));
    EXPECT_EQ(seen.events(), (std::vector{HotkeyEvent::Start, HotkeyEvent::Stop}));

    listener->stop();
    // Checked without `eventually`: the thread has to be over by the time `stop()` returns.
    EXPECT_TRUE(hook.ended());  // joined, not left running
    EXPECT_EQ(hook.posted().back(), std::pair(kHookThreadId, kQuitMessage));
    listener->stop();  // a second stop does nothing
    // Still one post after two stops; the two test messages went in through `post_directly` and do
    // not count.
    EXPECT_EQ(hook.posted().size(), 1u);
}

TEST(ListenerThreads, AHandlerThatThrowsIsLoggedAndGetsTheNextEvent) {
    auto capture = log::CaptureSink::install();
    FakeHook hook(FakeHook::Answer::Ready);
    std::atomic<int> calls{0};
    auto listener = start_listener_threads(hook.ops(), ctrl_space(), false, [&](HotkeyEvent) {
        // The first call, for Start, throws after raising the count to 1; the call for Stop raises
        // it to 2, which the wait below needs.
        if (calls++ == 0) throw std::runtime_error("boom");
    });
    ASSERT_TRUE(listener);
    hook.post_directly(kSendStart);
    hook.post_directly(kSendStop);
    ASSERT_TRUE(eventually([&] { return calls == 2; }));
    listener->stop();
    const auto logged = capture->matching("shortcut: the handler panicked on Start");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Error);
    EXPECT_EQ(logged[0].target, "quelvorant_platform::hotkey::windows");
}

// The handler runs on the events thread, so the reset there cannot join that thread: a thread
// cannot join itself. The hook thread is a different one and must have ended by the time `reset()`
// returns.
TEST(ListenerThreads, DroppingTheListenerFromItsOwnHandlerDoesNotDeadlock) {
    FakeHook hook(FakeHook::Answer::Ready);
    std::optional<ShortcutListener> listener;
    std::mutex mutex;
    std::atomic<bool> dropped{false};
    auto started = start_listener_threads(hook.ops(), ctrl_space(), false, [&](HotkeyEvent) {
        std::lock_guard lock(mutex);
        listener.reset();
        dropped = true;
    });
    ASSERT_TRUE(started);
    {
        // Shares the mutex with the handler, so the handler cannot reset the optional while the
        // listener is being moved into it.
        std::lock_guard lock(mutex);
        listener.emplace(std::move(*started));
    }
    hook.post_directly(kSendStart);
    ASSERT_TRUE(eventually([&] { return dropped.load(); }));
    EXPECT_TRUE(hook.ended());
}

TEST(ListenerThreads, AHookThatFailsToInstallGivesItsText) {
    FakeHook hook(FakeHook::Answer::Error);
    auto listener = start_listener_threads(hook.ops(), ctrl_space(), false, [](HotkeyEvent) {});
    ASSERT_FALSE(listener);
    // The hook thread's text must arrive unchanged as the `Failed` message.
    EXPECT_EQ(listener.error(), PlatformError::failed("could not install the keyboard hook: no"));
    EXPECT_TRUE(hook.ended());
}

TEST(ListenerThreads, AHookThatNeverAnswersTimesOut) {
    FakeHook hook(FakeHook::Answer::Never);
    auto listener = start_listener_threads(hook.ops(50ms), ctrl_space(), false, [](HotkeyEvent) {});
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error(), PlatformError::failed("timed out installing the keyboard hook"));
    // The fake ignores the stop flag here, so it has to be released and seen to end before its
    // members are destroyed.
    hook.release();
    EXPECT_TRUE(eventually([&] { return hook.ended(); }));
}

// The fake answers only after seeing the stop flag, so this also shows that a timed-out start sets
// the flag itself.
TEST(ListenerThreads, AHookThatAnswersAfterTheTimeOutEndsByItself) {
    FakeHook hook(FakeHook::Answer::AfterStop);
    auto listener = start_listener_threads(hook.ops(50ms), ctrl_space(), false, [](HotkeyEvent) {});
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error(), PlatformError::failed("timed out installing the keyboard hook"));
    // It sees the stop flag (or WM_QUIT when its answer was taken) and ends.
    EXPECT_TRUE(eventually([&] { return hook.ended(); }));
}

// With the quit message refused, the flag is the one way left to end the thread; the fake looks at
// it at least every 5 ms while idle.
TEST(ListenerThreads, StopWhenQuitCannotBePostedWaitsForTheThreadToSeeTheFlag) {
    FakeHook hook(FakeHook::Answer::Ready);
    auto listener = start_listener_threads(hook.ops(), ctrl_space(), false, [](HotkeyEvent) {});
    ASSERT_TRUE(listener);
    hook.refuse_posts();
    listener->stop();
    EXPECT_TRUE(hook.ended());
}

// Posts are refused and the flag is ignored, so neither way of ending the thread works. `stop()`
// must still return, leaving the thread running and one log entry behind.
TEST(ListenerThreads, StopGivesUpOnAThreadThatDoesNotEndAndSaysSo) {
    auto capture = log::CaptureSink::install();
    FakeHook hook(FakeHook::Answer::Ready);
    hook.watches_stop = false;
    auto listener = start_listener_threads(hook.ops(), ctrl_space(), false, [](HotkeyEvent) {});
    ASSERT_TRUE(listener);
    hook.refuse_posts();
    listener->stop();
    EXPECT_FALSE(hook.ended());
    const auto logged = capture->matching("shortcut: could not stop the hook thread (");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].message.find("); it passes every key until it ends"), std::string::npos);
    hook.release();
    EXPECT_TRUE(eventually([&] { return hook.ended(); }));
}

TEST(ListenerThreads, ARecordRequestThatCannotBePostedFails) {
    FakeHook hook(FakeHook::Answer::Ready);
    auto listener = start_listener_threads(hook.ops(), ctrl_space(), false, [](HotkeyEvent) {});
    ASSERT_TRUE(listener);
    hook.refuse_posts();
    auto [tx, rx] = channel<RecorderResult>();
    record_shortcut_via_listener(*listener, 10000, std::move(tx));
    // `try_recv` does not wait, so the failure must be on the channel when the call returns. The
    // code 1444 from the refused post travels inside the result.
    auto failed = rx.try_recv();
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, RecorderResult::failed(RecorderStage::ReachListener, 1444));
    EXPECT_EQ(recording_update(*failed, [](std::uint32_t code) { return std::to_string(code); }).error->display(),
              "could not reach the shortcut listener: 1444");
}

TEST(ListenerThreads, ASecondRecordRequestWhileOneWaitsIsRefused) {
    FakeHook hook(FakeHook::Answer::Ready);
    hook.takes_records = false;  // the first request waits in the slot
    auto listener = start_listener_threads(hook.ops(), ctrl_space(), false, [](HotkeyEvent) {});
    ASSERT_TRUE(listener);
    auto [first_tx, first] = channel<RecorderResult>();
    auto [second_tx, second] = channel<RecorderResult>();
    record_shortcut_via_listener(*listener, 10000, std::move(first_tx));
    record_shortcut_via_listener(*listener, 10000, std::move(second_tx));
    auto refused = second.try_recv();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, RecorderResult::already_recording());
    // The first request is neither answered nor replaced by the second; it goes on waiting in the
    // slot.
    EXPECT_FALSE(first.try_recv());
    EXPECT_EQ(hook.posted().back(), std::pair(kHookThreadId, MSG_RECORD));
}

TEST(ListenerStart, ARefusedShortcutStartsNothing) {
    auto listener = start_shortcut_listener("  Shift+a ", ShortcutMode::Hold, [](HotkeyEvent) {});
    ASSERT_FALSE(listener);
    // The message quotes the input with its outer spaces trimmed but its case kept, "Shift+a",
    // while the reason names the key as "Shift+A".
    EXPECT_EQ(listener.error(), PlatformError::invalid_shortcut("Shift+a: Shift+A types a capital A, so it needs Ctrl, Alt or Win as well"));
    auto empty = start_shortcut_listener("   ", ShortcutMode::Hold, [](HotkeyEvent) {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), PlatformError::invalid_shortcut("the shortcut is empty"));
#ifndef _WIN32
    // This shortcut parses, so the refusal comes from the platform and not from the parser.
    auto elsewhere = start_shortcut_listener("Ctrl+Win", ShortcutMode::Hold, [](HotkeyEvent) {});
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), PlatformError::not_supported());
#endif
}

}  // namespace
}  // namespace quelvorant::hotkey
