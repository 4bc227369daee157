#pragma once
// A synchronous FFT resampler for one channel: fixed input chunks of 1,024 frames,
// converted in FFT blocks of n·(in ÷ g) input and n·(out ÷ g) output frames
// (g = gcd(in, out)) by overlap-add with a windowed-sinc low-pass filter whose
// length is one input block. Its output lags its input by half an output block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace quelvorant::audio {

struct FftBlocks {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

class FftResampler {
public:
    static constexpr std::size_t kChunkFrames = 1024;

    // Both rates above 0; otherwise the error text says which is wrong.
    static std::expected<FftResampler, std::string> create(std::uint32_t input_rate, std::uint32_t output_rate);

    // The block lengths `create` would choose; both rates above 0.
    static constexpr FftBlocks blocks_for(std::uint32_t input_rate, std::uint32_t output_rate) {
        const std::uint64_t g = std::gcd(input_rate, output_rate);
        const std::uint64_t in_unit = input_rate / g;
        const std::uint64_t n = std::max<std::uint64_t>(1, (kChunkFrames + in_unit - 1) / in_unit);
        return {n * in_unit, n * (output_rate / g)};
    }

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
