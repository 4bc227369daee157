// Resampler benchmark: a minute of 48 kHz and of 44.1 kHz audio pushed in 10 ms
// device buffers and finished, against a 16 kHz pass-through of the same minute
// measured in the same run. Prints the cost per second of audio as a ratio to
// real time.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

#include "platform/audio/dsp/resampler.h"

namespace {

using namespace quelvorant::audio;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 60;
constexpr int kRounds = 5;

std::vector<float> speechlike(std::uint32_t rate) {
    std::vector<float> out(static_cast<std::size_t>(rate) * kSeconds);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 180 * t) +
                                    0.1 * std::sin(2 * std::numbers::pi * 2300 * t) * std::sin(3.0 * t));
    }
    return out;
}

// Best of several rounds, in seconds.
double time_take(std::uint32_t rate, const std::vector<float>& samples, std::size_t& out_frames) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        auto r = new_resampler(rate);
        const std::size_t buffer = rate / 100;
        for (std::size_t at = 0; at < samples.size(); at += buffer) {
            push_samples(*r, std::span<const float>(samples).subspan(at, std::min(buffer, samples.size() - at)));
        }
        const auto take = finish_resampler(std::move(*r));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        out_frames = take.size();
        best = std::min(best, seconds);
    }
    return best;
}

}  // namespace

int main() {
    std::size_t frames = 0;
    const double baseline = time_take(16000, speechlike(16000), frames);
    std::printf("16 kHz pass-through: %zu frames, %.3f ms per minute (baseline)\n", frames, baseline * 1e3);
    for (const std::uint32_t rate : {48000u, 44100u}) {
        const double cost = time_take(rate, speechlike(rate), frames);
        std::printf("%u Hz -> 16 kHz: %zu frames, %.3f ms per minute; %.5f of real time "
                    "(%.2f ms per second of audio); %.1fx the pass-through\n",
                    rate, frames, cost * 1e3, cost / kSeconds, cost * 1e3 / kSeconds, cost / baseline);
    }
    return 0;
}
