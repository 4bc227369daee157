#pragma once
// A synchronous FFT resampler for one channel: fixed input chunks of 1,024 frames,
// converted in FFT blocks of n·(in ÷ g) input and n·(out ÷ g) output frames
// (g = gcd(in, out)) by overlap-add with a windowed-sinc low-pass filter whose
// length is one input block. Its output lags its input by half an output block.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quelvorant::audio {

class FftResampler {
public:
    static constexpr std::size_t kChunkFrames = 1024;

    // Both rates above 0; otherwise the error text says which is wrong.
    static std::expected<FftResampler, std::string> create(std::uint32_t input_rate, std::uint32_t output_rate);

    FftResampler(FftResampler&&) noexcept;
    FftResampler& operator=(FftResampler&&) noexcept;
    ~FftResampler();

    std::size_t input_block() const;
    std::size_t output_block() const;
    // Frames at the start of the output that come before the first input frame.
    std::size_t output_delay() const { return output_block() / 2; }

    // Converts exactly one chunk of kChunkFrames frames; `out` is replaced by the
    // frames it yields (possibly none) and their number is returned.
    std::expected<std::size_t, std::string> process(std::span<const float> chunk, std::vector<float>& out);
    // The last chunk, shorter or empty: converted with the input held back so far,
    // then padded with silence so one more block of the filter's tail comes out.
    // Called again with an empty chunk, it drains the filter further.
    std::expected<std::size_t, std::string> process_last(std::span<const float> chunk, std::vector<float>& out);

private:
    struct State;
    explicit FftResampler(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quelvorant::audio
