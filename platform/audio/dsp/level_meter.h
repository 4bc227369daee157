#pragma once
// The microphone level shown by the recording pill and the microphone test: raw
// samples at the device rate become a smoothed 0..1 level about thirty times a
// second, against an adaptive noise floor and speech peak. Capture thread only.

#include <cstdint>
#include <functional>
#include <span>

namespace quelvorant::audio {

using LevelCallback = std::function<void(float level)>;

// Samples per measurement for a device rate: about 33 ms, never 0.
std::uint64_t meter_block_size(std::uint32_t rate);

struct LevelMeter {
    std::uint64_t block = 1;
    std::uint64_t count = 0;
    double sum = 0.0;
    float floor = -55.0f;  // dBFS
    float peak = -37.0f;   // dBFS
    float level = 0.0f;

    static LevelMeter for_rate(std::uint32_t rate);
    // A new stream keeps floor, peak and level; only the block starts over.
    void restart_block(std::uint32_t rate);
};

// The level of one block in dBFS from its sum of squares: never below -100, and
// -100 when the block holds a NaN or an infinity.
float block_decibels(double sum_of_squares, std::uint64_t count);

// Calls `callback` once for every completed block.
void update_level(LevelMeter& meter, std::span<const float> samples, const LevelCallback& callback);

}  // namespace quelvorant::audio
