/*
 * Collects a recorded take at 16 kHz. new_resampler settles the rate to convert from and builds
 * the FFT stage, push_samples feeds it full chunks, and finish_resampler flushes the rest and cuts
 * the take to length. convert is the one way through the stage, and it removes the filter's delay
 * before samples reach output_. At 16 kHz there is no stage and samples are copied straight
 * through.
 */
#include "platform/audio/dsp/resampler.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "core/log.h"

namespace quelvorant::audio {

namespace {
constexpr std::string_view kTarget = "quelvorant_platform::audio::dsp";
// The filter's tail needs a few blocks at most; this only bounds a broken stage.
constexpr int kMaxDrainBlocks = 64;

// The largest blocks the common device rates need; a rate within both converts exactly.
constexpr FftBlocks largest_common_blocks() {
    // The two maxima come from different rates: 1,323 input frames from the 44,100 Hz family,
    // 2,048 output frames from 8,000 Hz.
    FftBlocks most;
    for (const std::uint32_t rate :
         {8000u, 11025u, 22050u, 24000u, 32000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        const FftBlocks b = FftResampler::blocks_for(rate, kTakeRate);
        most.input = std::max(most.input, b.input);
        most.output = std::max(most.output, b.output);
    }
    return most;
}
constexpr FftBlocks kLargestBlocks = largest_common_blocks();
static_assert(kLargestBlocks.input == 1323 && kLargestBlocks.output == 2048);

bool blocks_fit(std::uint32_t rate) {
    if (rate == kTakeRate) return true;
    // 44,101 Hz shares no factor with 16,000, so its input block would be 44,101 frames and does
    // not fit; 44,100 Hz needs only 1,323 and 480.
    const FftBlocks b = FftResampler::blocks_for(rate, kTakeRate);
    return b.input <= kLargestBlocks.input && b.output <= kLargestBlocks.output;
}

// One line for each odd rate met, not one for every take recorded at it.
void log_substitution(std::uint32_t device_rate, std::uint32_t rate) {
    static std::atomic<std::uint32_t> last_logged{0};
    // The exchange stores and compares in one step, so two threads meeting the same rate together
    // log it once.
    if (last_logged.exchange(device_rate) == device_rate) return;
    log::info(kTarget, "audio: the microphone's {} Hz is converted as {} Hz", device_rate, rate);
}

}  // namespace

std::uint32_t conversion_rate(std::uint32_t device_rate) {
    if (device_rate < kLowestDeviceRate || device_rate > kHighestDeviceRate || blocks_fit(device_rate)) {
        return device_rate;
    }
    // Rates that fit lie at most a few hundred hertz apart over the whole range;
    // on a tie the lower one wins.
    for (std::uint32_t step = 1;; ++step) {
        // Both ends of the range, 8,000 and 768,000 Hz, fit, so the search ends before it leaves
        // the range or the subtraction wraps below 0. 44,101 Hz stops at step 1 with 44,100 Hz.
        if (device_rate - step >= kLowestDeviceRate && blocks_fit(device_rate - step)) return device_rate - step;
        if (device_rate + step <= kHighestDeviceRate && blocks_fit(device_rate + step)) return device_rate + step;
    }
}

std::expected<Resampler, std::string> new_resampler(std::uint32_t input_rate) {
    if (input_rate == 0) return std::unexpected(std::string("the microphone reported a sample rate of 0 Hz"));
    if (input_rate < kLowestDeviceRate || input_rate > kHighestDeviceRate) {
        return std::unexpected(fmt::format("the microphone's sample rate ({} Hz) isn't supported", input_rate));
    }
    const std::uint32_t rate = conversion_rate(input_rate);
    if (rate != input_rate) log_substitution(input_rate, rate);
    Resampler r(rate);
    if (rate == kTakeRate) return r;
    auto fft = FftResampler::create(rate, kTakeRate);
    if (!fft) return std::unexpected(std::move(fft.error()));
    // The delay must be read before *fft is moved into the stage, since the move takes its state
    // away.
    r.delay_left_ = fft->output_delay();
    r.stage_.emplace(Resampler::Stage{std::move(*fft), {}, {}});
    r.stage_->pending.reserve(2048);
    return r;
}

void Resampler::convert(std::span<const float> chunk, bool last) {
    auto& s = *stage_;
    const auto written = last ? s.fft.process_last(chunk, s.scratch) : s.fft.process(chunk, s.scratch);
    if (!written) {
        log::warn(kTarget, "audio: resampling failed: {}", written.error());
        return;
    }
    // The delay is half a block, so the first block uses it up: at 44,100 Hz 240 of its 480 frames
    // are dropped. Calls that yield nothing leave it unchanged.
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(delay_left_, *written));
    delay_left_ -= drop;
    output_.insert(output_.end(), s.scratch.begin() + static_cast<std::ptrdiff_t>(drop),
                   s.scratch.begin() + static_cast<std::ptrdiff_t>(*written));
}

void push_samples(Resampler& r, std::span<const float> samples) {
    r.input_frames_ += samples.size();
    if (!r.stage_) {
        r.output_.insert(r.output_.end(), samples.begin(), samples.end());
        return;
    }
    auto& pending = r.stage_->pending;
    pending.insert(pending.end(), samples.begin(), samples.end());
    constexpr std::size_t chunk = FftResampler::kChunkFrames;
    std::size_t used = 0;
    // convert does not touch pending, so the spans stay valid until the erase below. Fewer than
    // 1,024 frames remain for the next call.
    while (pending.size() - used >= chunk) {
        r.convert(std::span<const float>(pending).subspan(used, chunk), false);
        used += chunk;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
}

std::vector<float> finish_resampler(Resampler&& r) {
    // Rounds up: 1,000 frames at 44,100 Hz make 363 samples, not 362.
    const std::uint64_t expected = (r.input_frames_ * kTakeRate + r.input_rate_ - 1) / r.input_rate_;
    if (r.stage_) {
        if (!r.stage_->pending.empty()) {
            const std::vector<float> rest = std::move(r.stage_->pending);
            r.stage_->pending.clear();
            r.convert(rest, true);
        }
        // Silence pushes out what the filter still holds. In the 1,000-frame example the rest
        // gives 480 - 240 = 240 samples, one drain block brings 720, and the cut below leaves 363.
        // An empty take expects 0 and skips the loop.
        for (int i = 0; i < kMaxDrainBlocks && r.output_.size() < expected; ++i) r.convert({}, true);
    }
    if (r.output_.size() > expected) r.output_.resize(static_cast<std::size_t>(expected));
    return std::move(r.output_);
}

}  // namespace quelvorant::audio
