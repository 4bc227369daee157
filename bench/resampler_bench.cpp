// Resampler benchmark, in processor time of the converting thread (the machine may
// be busy with other work):
// - a minute of each common device rate pushed in 10 ms device buffers and
//   finished, against a 16 kHz pass-through of the same minute in the same run;
// - every integer rate from 8 kHz to 192 kHz: a stream set up and one second of
//   audio converted and finished. Rates converted as the same rate share one
//   measurement. Prints the slowest rates and the lowest speed as a multiple of
//   real time (target: at least 50x).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <span>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "platform/audio/dsp/resampler.h"

namespace {

using namespace quelvorant::audio;

constexpr int kRounds = 3;
constexpr double kTarget = 50.0;

double thread_seconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) { return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

std::vector<float> speechlike(std::uint32_t rate, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 180 * t) +
                                    0.1 * std::sin(2 * std::numbers::pi * 2300 * t) * std::sin(3.0 * t));
    }
    return out;
}

// One stream from set-up to the finished take, in seconds of processor time.
double time_take(std::uint32_t rate, const std::vector<float>& samples, std::size_t& out_frames) {
    const double start = thread_seconds();
    auto r = new_resampler(rate);
    if (!r) {
        std::printf("%u Hz refused: %s\n", rate, r.error().c_str());
        return 0.0;
    }
    const std::size_t buffer = std::max<std::size_t>(1, rate / 100);
    for (std::size_t at = 0; at < samples.size(); at += buffer) {
        push_samples(*r, std::span<const float>(samples).subspan(at, std::min(buffer, samples.size() - at)));
    }
    const auto take = finish_resampler(std::move(*r));
    out_frames = take.size();
    return thread_seconds() - start;
}

double best_of(int rounds, std::uint32_t rate, const std::vector<float>& samples, std::size_t& out_frames) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) best = std::min(best, time_take(rate, samples, out_frames));
    return best;
}

}  // namespace

int main() {
    std::size_t frames = 0;
    constexpr double kMinute = 60.0;
    const double baseline = best_of(kRounds, 16000, speechlike(16000, kMinute), frames);
    std::printf("16 kHz pass-through: %zu frames, %.3f ms per minute (baseline)\n", frames, baseline * 1e3);
    for (const std::uint32_t rate : {8000u, 11025u, 22050u, 24000u, 32000u, 44100u, 48000u, 88200u, 96000u, 176400u,
                                     192000u}) {
        const double cost = best_of(kRounds, rate, speechlike(rate, kMinute), frames);
        std::printf("%6u Hz -> 16 kHz: %zu frames, %.2f ms per minute, %.0fx real time, %.1fx the pass-through\n",
                    rate, frames, cost * 1e3, kMinute / cost, cost / baseline);
    }

    // Every rate: one measurement per conversion rate, retried when it looks slow
    // so that a moment of contention does not count as the rate's cost.
    std::map<std::uint32_t, double> speed;  // conversion rate -> multiple of real time
    for (std::uint32_t rate = 8000; rate <= 192000; ++rate) speed.emplace(conversion_rate(rate), 0.0);
    for (auto& [rate, x] : speed) {
        const auto second = speechlike(rate, 1.0);
        double cost = best_of(1, rate, second, frames);
        if (1.0 / cost < 2 * kTarget) cost = std::min(cost, best_of(kRounds, rate, second, frames));
        x = 1.0 / cost;
    }
    std::vector<std::pair<double, std::uint32_t>> slowest;
    for (const auto& [rate, x] : speed) slowest.emplace_back(x, rate);
    std::sort(slowest.begin(), slowest.end());
    std::printf("every rate from 8,000 to 192,000 Hz: %u rates converted as %zu distinct rates\n", 192000u - 8000u + 1,
                speed.size());
    std::printf("slowest conversions (set-up, one second of audio, finish):\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(10, slowest.size()); ++i) {
        std::printf("  %6u Hz: %.0fx real time\n", slowest[i].second, slowest[i].first);
    }
    std::printf("lowest speed: %.0fx real time (target %.0fx): %s\n", slowest.front().first, kTarget,
                slowest.front().first >= kTarget ? "met" : "NOT met");
    return 0;
}
