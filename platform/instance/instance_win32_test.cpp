// Second launches are real child processes: this program started again with
// QV_INSTANCE_CHILD naming the identifier runs only InstanceChild.Run, which
// acquires the instance and ends with kChildFirst or kChildAlreadyRunning.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/instance/instance.h"
#include "core/os/text.h"
#include "core/os/win32_handle.h"

namespace quelvorant::platform {
namespace {

using namespace std::chrono_literals;

// Neither code is 0 or 1, the results of an ordinary gtest run, so a child that never reached
// ExitProcess isn't mistaken for an outcome.
constexpr DWORD kChildFirst = 10;
constexpr DWORD kChildAlreadyRunning = 11;
constexpr char kChildVariable[] = "QV_INSTANCE_CHILD";

TEST(InstanceChild, Run) {
    const char* identifier = std::getenv(kChildVariable);
    if (!identifier) GTEST_SKIP() << "only as a child launch";
    // The guard is a temporary that is gone after this statement; the exit code reports just
    // whether it was granted.
    const bool first = acquire_single_instance(identifier).has_value();
    ExitProcess(first ? kChildFirst : kChildAlreadyRunning);
}

// Runs this program as a second launch and returns its exit code.
DWORD launch_child(const std::string& identifier, bool hidden) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=InstanceChild.Run";
    // acquire_single_instance reads the flag from the child's own command line, so it has to be
    // passed here rather than through the environment.
    if (hidden) command += L" --hidden";
    // The child inherits this environment. The variable is cleared right after the start, also
    // when that failed, because InstanceChild.Run in the parent would otherwise end the whole test
    // program.
    SetEnvironmentVariableW(os::widen(kChildVariable).c_str(), os::widen(identifier).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, so it gets the string's own mutable buffer.
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(os::widen(kChildVariable).c_str(), nullptr);
    if (!started) throw std::runtime_error("CreateProcessW failed");
    os::unique_handle process_handle{process.hProcess};
    os::unique_handle thread_handle{process.hThread};
    // The exit code is final only once the process has ended; before that GetExitCodeProcess
    // reports STILL_ACTIVE.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
}

// The process id keeps simultaneous runs of this program off each other's events, and the role
// separates the tests within one run.
std::string unique_identifier(std::string_view role) {
    return "quelvorant-test-" + std::string(role) + "-" + std::to_string(GetCurrentProcessId());
}

// Counts wakes; waits for a count without assuming how long a launch takes.
class WakeCounter {
public:
    // The callback captures this, so the counter must still exist whenever the watcher runs it.
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Returns the real count once it reaches the expected one or after 60 seconds. A missing wake
    // shows as a number too low, an extra one already counted as a number too high.
    int wait_for(int expected) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 60s, [&] { return count_ >= expected; });
        return count_;
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Signals the named event as a second launch would, without a new process.
void signal(const std::string& identifier) {
    os::unique_handle event{OpenEventW(EVENT_MODIFY_STATE, FALSE, os::widen(instance_event_name(identifier)).c_str())};
    // ASSERT_TRUE leaves just this helper; the calling test goes on and then fails on its own
    // count.
    ASSERT_TRUE(event);
    SetEvent(event.get());
}

TEST(SingleInstance, ASecondLaunchWakesTheFirstOnceAndEnds) {
    const auto id = unique_identifier("wake");
    auto guard = acquire_single_instance(id);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->holds_event());
    WakeCounter wakes;
    watch_second_launches(*guard, wakes.callback());

    EXPECT_EQ(launch_child(id, false), kChildAlreadyRunning);
    EXPECT_EQ(wakes.wait_for(1), 1);
    // Started after the first wake has been counted, because the event holds at most one pending
    // signal and two quick launches could merge into one wake.
    EXPECT_EQ(launch_child(id, false), kChildAlreadyRunning);
    EXPECT_EQ(wakes.wait_for(2), 2) << "two second launches, two wakes";
}

TEST(SingleInstance, AHiddenLaunchEndsWithoutWakingTheFirst) {
    const auto id = unique_identifier("hidden");
    auto guard = acquire_single_instance(id);
    ASSERT_TRUE(guard);
    // No watcher: the event itself shows whether anyone signalled it.
    os::unique_handle event{OpenEventW(SYNCHRONIZE, FALSE, os::widen(instance_event_name(id)).c_str())};
    ASSERT_TRUE(event);

    EXPECT_EQ(launch_child(id, true), kChildAlreadyRunning);
    // A zero timeout polls without waiting: WAIT_TIMEOUT shows that the hidden child left the
    // event unset. The same poll after the plain launch finds it set, which proves that the check
    // can see a signal.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(launch_child(id, false), kChildAlreadyRunning);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(SingleInstance, AfterTheFirstEndsTheNextLaunchIsFirst) {
    const auto id = unique_identifier("after");
    auto guard = acquire_single_instance(id);
    ASSERT_TRUE(guard);
    WakeCounter wakes;
    watch_second_launches(*guard, wakes.callback());
    // Windows removes a named event when its last handle closes. The watcher holds a duplicate, so
    // it has to be joined before the child can be first.
    guard.reset();  // stops the watcher and frees the name
    EXPECT_EQ(launch_child(id, false), kChildFirst);
    EXPECT_EQ(wakes.count(), 0);
    // The child was first, but its handle closed at the latest when it exited, so the name is free
    // again.
    EXPECT_TRUE(acquire_single_instance(id).has_value());
}

TEST(SingleInstance, WatchingAgainLeavesOneWatcher) {
    const auto id = unique_identifier("rewatch");
    auto guard = acquire_single_instance(id);
    ASSERT_TRUE(guard);
    WakeCounter replaced;
    WakeCounter current;
    watch_second_launches(*guard, replaced.callback());
    watch_second_launches(*guard, current.callback());
    // One signal releases a single waiting thread. If the replaced watcher were still running, it
    // could take any of these signals, so three rounds give it more chances to show up.
    for (int i = 1; i <= 3; ++i) {
        signal(id);
        EXPECT_EQ(current.wait_for(i), i);
    }
    EXPECT_EQ(replaced.count(), 0);
}

TEST(SingleInstance, ACallbackThatThrowsIsLoggedAndTheWatchGoesOn) {
    // Installed before the watcher starts, so that its error can't come before the capture.
    auto capture = log::CaptureSink::install();
    const auto id = unique_identifier("throw");
    auto guard = acquire_single_instance(id);
    ASSERT_TRUE(guard);
    WakeCounter wakes;
    // The call number lives in the stored callback and carries over between wakes. Counting comes
    // before the throw, so the failing call is counted as well.
    watch_second_launches(*guard, [&, count = wakes.callback(), calls = 0]() mutable {
        count();
        if (++calls == 1) throw std::runtime_error("window gone");
    });
    signal(id);
    ASSERT_EQ(wakes.wait_for(1), 1);
    // The watcher may still be handling the exception here; the event stays set until it waits
    // again, so this signal isn't lost.
    signal(id);
    ASSERT_EQ(wakes.wait_for(2), 2);
    guard.reset();  // joins the watcher, so its log lines are in
    const auto errors = capture->matching("instance: the second-launch callback panicked");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, log::Level::Error);
    EXPECT_EQ(errors[0].target, "quelvorant_platform::instance::imp");
}

TEST(SingleInstance, TheWatcherMayStopItselfFromTheCallback) {
    const auto id = unique_identifier("self-stop");
    auto guard = acquire_single_instance(id);
    ASSERT_TRUE(guard);
    WakeCounter wakes;
    watch_second_launches(*guard, [&, count = wakes.callback()] {
        // Joining would make the thread wait for itself, so the stop detaches it. Counting comes
        // afterwards: a count of 1 shows that the stop returned and the callback ran on.
        stop_instance_watcher(*guard);
        count();
    });
    signal(id);
    EXPECT_EQ(wakes.wait_for(1), 1);
}

TEST(SingleInstance, AnEventThatCannotBeCreatedRunsUnguarded) {
    auto capture = log::CaptureSink::install();
    // A backslash makes the identifier the whole name; this namespace does not exist.
    auto guard = acquire_single_instance("NoSuchNamespace\\quelvorant-test");
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->holds_event());
    // The system's error text stands between the parentheses and can differ by language, so the
    // message is compared up to the opening one and from the closing one.
    const auto warnings = capture->matching("instance: could not create NoSuchNamespace\\quelvorant-test (");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_TRUE(warnings[0].message.ends_with("); starting anyway")) << warnings[0].message;
    watch_second_launches(*guard, [] {});  // nothing to watch; returns at once
}

}  // namespace
}  // namespace quelvorant::platform
