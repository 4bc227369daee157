// A program of its own, so that the built-in patterns start uncompiled and the
// threads below really race to compile them.

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/pipeline/cleanup.h"

namespace quelvorant::pipeline {
namespace {

CleanupContext dictation_context() {
    CleanupContext context;
    context.language = "en";
    context.terms = {"Tarvik"};
    Correction correction;
    correction.heard = "tarvic";
    correction.written = "Tarvik";
    context.corrections.push_back(correction);
    Snippet snippet;
    snippet.trigger = "brb";
    snippet.expansion = "be right back";
    context.snippets.push_back(snippet);
    return context;
}

// Lets every thread go at once when the last one arrives. (Not std::barrier:
// MinGW's waits on atomics can miss a wake-up and hang the program.)
class StartGate {
public:
    explicit StartGate(int threads) : waiting_(threads) {}
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (--waiting_ == 0) open_.notify_all();
        open_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};

constexpr std::string_view kDictation = "uh give me two points: run slash test, ping at sam about tarvic press enter";

TEST(WarmUp, TwoWarmUpsAndADictationOverlapFromAColdStart) {
    const CleanupContext context = dictation_context();
    const CleanupOptions options{true, true, AppCategory::Code};
    std::array<CleanupOutcome, 2> during;
    StartGate start(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&start] {
            start.arrive_and_wait();
            warm_up_pipeline();
        });
    }
    for (CleanupOutcome& outcome : during) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            outcome = clean_transcript(kDictation, true, context, options);
        });
    }
    for (std::thread& thread : threads) thread.join();

    const CleanupOutcome after = clean_transcript(kDictation, true, context, options);
    EXPECT_EQ(after, (CleanupOutcome{"run /test, ping @sam about Tarvik", true, false}));
    for (const CleanupOutcome& outcome : during) EXPECT_EQ(outcome, after);
}

}  // namespace
}  // namespace quelvorant::pipeline
