#include "platform/audio/dsp/resampler.h"

#include <algorithm>

#include "core/log.h"

namespace quelvorant::audio {

namespace {
constexpr std::string_view kTarget = "quelvorant_platform::audio::dsp";
// The filter's tail needs a few blocks at most; this only bounds a broken stage.
constexpr int kMaxDrainBlocks = 64;
}  // namespace

std::expected<Resampler, std::string> new_resampler(std::uint32_t input_rate) {
    if (input_rate == 0) return std::unexpected(std::string("the microphone reported a sample rate of 0 Hz"));
    Resampler r(input_rate);
    if (input_rate == kTakeRate) return r;
    auto fft = FftResampler::create(input_rate, kTakeRate);
    if (!fft) return std::unexpected(std::move(fft.error()));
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
    while (pending.size() - used >= chunk) {
        r.convert(std::span<const float>(pending).subspan(used, chunk), false);
        used += chunk;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
}

std::vector<float> finish_resampler(Resampler&& r) {
    const std::uint64_t expected = (r.input_frames_ * kTakeRate + r.input_rate_ - 1) / r.input_rate_;
    if (r.stage_) {
        if (!r.stage_->pending.empty()) {
            const std::vector<float> rest = std::move(r.stage_->pending);
            r.stage_->pending.clear();
            r.convert(rest, true);
        }
        for (int i = 0; i < kMaxDrainBlocks && r.output_.size() < expected; ++i) r.convert({}, true);
    }
    if (r.output_.size() > expected) r.output_.resize(static_cast<std::size_t>(expected));
    return std::move(r.output_);
}

}  // namespace quelvorant::audio
