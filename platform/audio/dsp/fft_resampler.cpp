/*
 * Changes a mono stream's sample rate by cutting or extending its spectrum. create fixes the block
 * lengths, builds both transforms and stores the low-pass as a spectrum. process and process_last
 * then append input to held, convert_held takes whole blocks from it, and convert_block filters
 * each one and rebuilds it at the output length. held and overlap carry over between calls, so one
 * object serves one continuous stream whose chunks must arrive in order.
 */
#include "platform/audio/dsp/fft_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include "platform/audio/dsp/real_fft.h"

namespace quelvorant::audio {

namespace {

// The low-pass keeps 92 % of the lower Nyquist frequency: the window's transition
// band then ends below it for the block lengths the usual rates give.
constexpr double kPassFraction = 0.92;

// Four-term Blackman-Harris over `length` taps, periodic so the filter's centre
// falls on tap length/2 and its delay is exactly half a block.
double window_at(std::size_t j, std::size_t length) {
    const double x = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(length);
    return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
}

std::vector<float> design_low_pass(std::size_t taps, double cutoff) {
    // `cutoff` in cycles per input sample.
    std::vector<double> h(taps);
    const double centre = static_cast<double>(taps) / 2.0;
    double sum = 0.0;
    for (std::size_t j = 0; j < taps; ++j) {
        const double t = static_cast<double>(j) - centre;
        const double arg = 2.0 * cutoff * t;
        // The centre tap would be 0/0, so it takes the limit 1. With an odd length such as 1,323
        // the centre is 661.5, between two taps, and t is never 0.
        const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        h[j] = 2.0 * cutoff * sinc * window_at(j, taps);
        sum += h[j];
    }
    std::vector<float> out(taps);
    for (std::size_t j = 0; j < taps; ++j) out[j] = static_cast<float>(h[j] / sum);  // unit gain at DC
    return out;
}

}  // namespace

struct FftResampler::State {
    std::size_t in_block = 0;
    std::size_t out_block = 0;
    std::optional<RealFft> forward;
    std::optional<RealFft> inverse;
    std::vector<kiss_fft_cpx> filter;  // spectrum of the low-pass, with the transforms' scale folded in
    // Between calls this is shorter than in_block, because convert_held removes every whole block.
    std::vector<float> held;           // input frames short of a block
    std::vector<float> overlap;        // second half of the previous block's output
    std::vector<float> time_in;
    std::vector<kiss_fft_cpx> spectrum;
    std::vector<kiss_fft_cpx> spectrum_out;
    std::vector<float> time_out;

    // Appends out_block frames for in_block frames read. The filter has in_block taps, so the
    // filtered block spans 2·in_block - 1 samples and fits the doubled transform without wrapping
    // onto its own start.
    void convert_block(const float* block, std::vector<float>& out) {
        std::copy_n(block, in_block, time_in.begin());
        std::fill(time_in.begin() + static_cast<std::ptrdiff_t>(in_block), time_in.end(), 0.0f);
        forward->forward(time_in.data(), spectrum.data());
        // Both transforms have bins of the same width in hertz, so copying by index changes only
        // the rate. With blocks of 1,026 in and 342 out, bins 0..341 survive; with 1,024 in and
        // 2,048 out, bins 1,024..2,048 are zeroed.
        const std::size_t bins = std::min(in_block, out_block);
        for (std::size_t k = 0; k <= out_block; ++k) {
            if (k < bins) {
                const kiss_fft_cpx a = spectrum[k];
                const kiss_fft_cpx b = filter[k];
                spectrum_out[k] = {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
            } else {
                // Above the lower Nyquist frequency the filter has removed everything.
                spectrum_out[k] = {0.0f, 0.0f};
            }
        }
        inverse->inverse(spectrum_out.data(), time_out.data());
        // The first half of the result completes the tail left by the previous block. overlap[j]
        // must be read before the new tail replaces it.
        for (std::size_t j = 0; j < out_block; ++j) {
            out.push_back(time_out[j] + overlap[j]);
            overlap[j] = time_out[out_block + j];
        }
    }

    void convert_held(std::vector<float>& out) {
        std::size_t used = 0;
        while (held.size() - used >= in_block) {
            convert_block(held.data() + used, out);
            used += in_block;
        }
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(used));
    }
};

std::expected<FftResampler, std::string> FftResampler::create(std::uint32_t input_rate, std::uint32_t output_rate) {
    if (input_rate == 0 || output_rate == 0) {
        return std::unexpected(fmt::format("cannot resample from {} Hz to {} Hz", input_rate, output_rate));
    }
    // For 44,100 Hz to 16,000 Hz g is 100, the units are 441 and 160, and n = 3 gives blocks of
    // 1,323 and 480 frames.
    const FftBlocks blocks = blocks_for(input_rate, output_rate);
    auto state = std::make_unique<State>();
    state->in_block = static_cast<std::size_t>(blocks.input);
    state->out_block = static_cast<std::size_t>(blocks.output);
    const std::size_t in_fft = 2 * state->in_block;
    const std::size_t out_fft = 2 * state->out_block;
    try {
        state->forward.emplace(in_fft);
        state->inverse.emplace(out_fft);
    } catch (const std::exception&) {
        return std::unexpected(fmt::format("cannot set up the FFT for {} Hz to {} Hz", input_rate, output_rate));
    }

    // From 48,000 Hz to 16,000 Hz this is 0.92 · 0.5 / 3, about 0.153 cycles per input sample or
    // 7,360 Hz. When the rate goes up it is 0.46.
    const double cutoff = kPassFraction * 0.5 * std::min(input_rate, output_rate) / input_rate;
    std::vector<float> taps = design_low_pass(state->in_block, cutoff);
    // Padded to the transform length, the taps get a spectrum on the same bins as the padded
    // blocks, so convert_block can multiply bin by bin.
    taps.resize(in_fft, 0.0f);
    state->filter.resize(state->in_block + 1);
    state->forward->forward(taps.data(), state->filter.data());
    // The transforms do not normalise; the inverse at the output length needs 1/N of the input length.
    const float scale = 1.0f / static_cast<float>(in_fft);
    for (auto& c : state->filter) {
        c.r *= scale;
        c.i *= scale;
    }

    state->held.reserve(state->in_block + kChunkFrames);
    state->overlap.assign(state->out_block, 0.0f);
    state->time_in.resize(in_fft);
    state->spectrum.resize(state->in_block + 1);
    state->spectrum_out.resize(state->out_block + 1);
    state->time_out.resize(out_fft);
    return FftResampler(std::move(state));
}

// These members are defined here because unique_ptr's deleter needs the complete State. A
// moved-from resampler has no state, so only assignment or destruction may follow.
FftResampler::FftResampler(std::unique_ptr<State> state) : state_(std::move(state)) {}
FftResampler::FftResampler(FftResampler&&) noexcept = default;
FftResampler& FftResampler::operator=(FftResampler&&) noexcept = default;
FftResampler::~FftResampler() = default;

std::size_t FftResampler::input_block() const { return state_->in_block; }
std::size_t FftResampler::output_block() const { return state_->out_block; }

std::expected<std::size_t, std::string> FftResampler::process(std::span<const float> chunk, std::vector<float>& out) {
    out.clear();
    if (chunk.size() != kChunkFrames) {
        return std::unexpected(fmt::format("a chunk must hold {} frames, not {}", kChunkFrames, chunk.size()));
    }
    // A block is never shorter than a chunk, so a call yields one block or none. With 1,323-frame
    // blocks the first chunk returns 0 frames and the second completes a block, leaving 725 frames
    // held.
    state_->held.insert(state_->held.end(), chunk.begin(), chunk.end());
    state_->convert_held(out);
    return out.size();
}

std::expected<std::size_t, std::string> FftResampler::process_last(std::span<const float> chunk,
                                                                  std::vector<float>& out) {
    out.clear();
    if (chunk.size() > kChunkFrames) {
        return std::unexpected(
            fmt::format("a last chunk must hold at most {} frames, not {}", kChunkFrames, chunk.size()));
    }
    state_->held.insert(state_->held.end(), chunk.begin(), chunk.end());
    state_->convert_held(out);
    // held is shorter than a block here, so the padding makes exactly one more, even from nothing.
    // The silence becomes part of the stream: samples passed later would follow it, not the real
    // input.
    state_->held.resize(state_->in_block, 0.0f);
    state_->convert_held(out);
    return out.size();
}

}  // namespace quelvorant::audio
