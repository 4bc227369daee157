/*
 * Fits a decoded cue to the output's format and sums the cues that sound at once. convert_cue does
 * the channel, rate and volume work up front, so Mixer only adds numbers under its lock. Each
 * source remembers how far it has been played; render moves it on by at most the length of the
 * block and drops it once it has run out.
 */
#include "app/sounds/mixer.h"

#include <algorithm>
#include <cmath>

namespace quelvorant::sounds {

std::vector<float> convert_cue(const DecodedCue& cue, std::uint16_t channels, std::uint32_t sample_rate, float volume) {
    if (!cue.samples || cue.channels == 0 || cue.sample_rate == 0 || channels == 0 || sample_rate == 0) return {};
    // clamp would let NaN through, so it is turned into silence first.
    const float gain = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    const auto& in = *cue.samples;
    const std::size_t in_frames = in.size() / cue.channels;
    const auto sample = [&](std::size_t frame, std::uint16_t out_channel) {
        if (cue.channels == 1) return in[frame];
        if (channels == 1) {
            float sum = 0;
            for (std::uint16_t c = 0; c < cue.channels; ++c) sum += in[frame * cue.channels + c];
            return sum / cue.channels;
        }
        // Extra output channels repeat the cue's: two channels into four give 0, 1, 0, 1.
        return in[frame * cue.channels + out_channel % cue.channels];
    };
    // Cues are a few hundred milliseconds of synthetic tones: linear interpolation is
    // plenty for the rare device that does not run at the cues' own rate.
    const double step = static_cast<double>(cue.sample_rate) / sample_rate;
    // The last output frame does not go past the last input frame: 4 frames from 48000 to 24000 Hz
    // give floor(3 / 2) + 1 = 2.
    const auto out_frames = in_frames == 0 ? 0 : static_cast<std::size_t>(std::floor((in_frames - 1) / step)) + 1;
    std::vector<float> out(out_frames * channels);
    for (std::size_t f = 0; f < out_frames; ++f) {
        const double at = f * step;
        const auto left = static_cast<std::size_t>(at);
        const auto right = std::min(left + 1, in_frames - 1);
        const auto weight = static_cast<float>(at - left);
        for (std::uint16_t c = 0; c < channels; ++c)
            out[f * channels + c] = gain * (sample(left, c) * (1 - weight) + sample(right, c) * weight);
    }
    return out;
}

void Mixer::add(std::vector<float> frames) {
    if (frames.empty()) return;
    std::lock_guard lock(mutex_);
    sources_.push_back(Source{std::move(frames), 0});
}

void Mixer::render(std::span<float> out) {
    std::fill(out.begin(), out.end(), 0.0f);
    std::lock_guard lock(mutex_);
    for (auto& source : sources_) {
        const std::size_t count = std::min(out.size(), source.samples.size() - source.position);
        for (std::size_t i = 0; i < count; ++i) out[i] += source.samples[source.position + i];
        source.position += count;
    }
    std::erase_if(sources_, [](const Source& s) { return s.position >= s.samples.size(); });
    // Clipping waits until the sum is complete: 0.75 + 0.5 - 0.5 must end at 0.75, not 0.5.
    for (auto& value : out) value = std::clamp(value, -1.0f, 1.0f);
}

bool Mixer::idle() const {
    std::lock_guard lock(mutex_);
    return sources_.empty();
}

}  // namespace quelvorant::sounds
