#pragma once
// Converts one stream's mono samples from the device rate to the 16 kHz the speech
// engine takes, and collects the converted take. Full 1,024-frame chunks are
// converted as they arrive; the finish converts the rest and trims the take to the
// length its input implies. Capture thread only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/dsp/fft_resampler.h"

namespace quelvorant::audio {

inline constexpr std::uint32_t kTakeRate = 16000;
// Device rates outside this range are refused.
inline constexpr std::uint32_t kLowestDeviceRate = 8000;
inline constexpr std::uint32_t kHighestDeviceRate = 768000;

// The rate a device's samples are converted as. An odd rate whose exact FFT blocks
// would be larger than any common rate's is converted as the nearest rate whose
// blocks are not, instead of a conversion slower than the microphone. That shifts
// the pitch by the rates' difference: up to 0.77 % just above 8 kHz (8,062 Hz is
// converted as 8,000 Hz), at most 0.091 % from 8,200 Hz up and 0.049 % from
// 22,050 Hz up; half of all rates by 0.017 % or less. The device rate itself when
// it is outside the accepted range.
std::uint32_t conversion_rate(std::uint32_t device_rate);

class Resampler {
public:
    // The conversion rate, which the take's length follows.
    std::uint32_t input_rate() const { return input_rate_; }
    std::uint64_t input_frames() const { return input_frames_; }
    // Converted so far, the filter's delay already dropped.
    const std::vector<float>& output() const { return output_; }

private:
    struct Stage {
        FftResampler fft;
        std::vector<float> pending;
        std::vector<float> scratch;
    };

    explicit Resampler(std::uint32_t rate) : input_rate_(rate) {}
    void convert(std::span<const float> chunk, bool last);

    std::vector<float> output_;
    std::optional<Stage> stage_;  // none at 16 kHz
    std::uint64_t delay_left_ = 0;
    std::uint64_t input_frames_ = 0;
    std::uint32_t input_rate_;

    friend std::expected<Resampler, std::string> new_resampler(std::uint32_t input_rate);
    friend void push_samples(Resampler& resampler, std::span<const float> samples);
    friend std::vector<float> finish_resampler(Resampler&& resampler);
};

// Refuses a rate of 0 Hz and rates outside 8 kHz..768 kHz.
std::expected<Resampler, std::string> new_resampler(std::uint32_t input_rate);
void push_samples(Resampler& resampler, std::span<const float> samples);
// The whole converted take: exactly ⌈frames × 16000 ÷ rate⌉ samples (the conversion
// rate), or fewer if a chunk was refused on the way.
std::vector<float> finish_resampler(Resampler&& resampler);

}  // namespace quelvorant::audio
