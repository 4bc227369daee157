// Built with --wrap=__cxa_thread_atexit: every thread-local destructor that code in
// this program registers passes through the wrapper below. The static MinGW runtime
// frees a thread's thread-local storage before running those destructors, so any
// registration made by a named thread frees memory that may already be reused.
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/thread.h"

namespace {
std::atomic<int> g_registrations{0};
}

extern "C" {
int __real___cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso);
int __wrap___cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso) {
    g_registrations.fetch_add(1);
    return __real___cxa_thread_atexit(destructor, object, dso);
}
}

namespace quelvorant {
namespace {

TEST(ThreadExit, TheWrapperSeesAThreadLocalWithADestructor) {
    // Proves the check can fail: a thread_local std::string registers once.
    const int before = g_registrations.load();
    // Its destructor touches nothing: it runs after the storage is gone.
    struct Probe {
        int value = 0;
        ~Probe() {}
    };
    spawn_named("quelvorant-test-probe", [] {
        thread_local Probe probe;
        probe.value = 1;
    }).join();
    EXPECT_GE(g_registrations.load() - before, 1);
}

TEST(ThreadExit, NamedThreadsRegisterNoThreadLocalDestructor) {
    // The threads that end while others keep allocating: after every recording,
    // every sound, every update check and every pill hover.
    const std::vector<std::string> names = {
        "quelvorant-microphone",       "quelvorant-sounds-output", "quelvorant-update-deadline",
        "quelvorant-pill-hover",       "quelvorant-clipboard-restore", "quelvorant-download-parakeet_tdt_v3",
        "quelvorant-update",           "quelvorant-shortcut-recording",
        "quelvorant-a-thread-name-longer-than-the-buffer-that-keeps-the-thread-names-of-this-program",
    };
    std::mutex mutex;
    std::vector<std::string> seen;
    const auto previous = set_panic_reporter([&](std::string_view thread, std::string_view) {
        std::lock_guard lock(mutex);
        seen.emplace_back("panic:" + std::string(thread));
    });
    for (const auto& name : names) {
        const int before = g_registrations.load();
        spawn_named(name, [&] {
            {
                std::lock_guard lock(mutex);
                seen.push_back(current_thread_name());
            }
            log::info("quelvorant::test", "running on {}", current_thread_name());
            throw std::runtime_error("ends with a panic report");
        }).join();
        EXPECT_EQ(g_registrations.load() - before, 0) << name;
    }
    set_panic_reporter(previous);

    ASSERT_EQ(seen.size(), 2 * names.size());
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        EXPECT_EQ(seen[2 * i], names[i]);
        EXPECT_EQ(seen[2 * i + 1], "panic:" + names[i]);
    }
    // Cut to the buffer, never past it.
    const std::string& longest = seen[2 * (names.size() - 1)];
    EXPECT_EQ(longest, names.back().substr(0, longest.size()));
    EXPECT_GE(longest.size(), 40u);
    EXPECT_LT(longest.size(), names.back().size());
}

}  // namespace
}  // namespace quelvorant
