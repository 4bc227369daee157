#pragma once
// Sums the cues that are sounding into the output's buffer, so a cue that arrives
// while another still plays sounds on top of it. Safe between the sound thread
// (adds) and the output's render thread (renders).

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "app/sounds/cues.h"

namespace quelvorant::sounds {

// The cue in the output's channel count and rate, scaled by `volume` (clamped to 0..1).
std::vector<float> convert_cue(const DecodedCue& cue, std::uint16_t channels, std::uint32_t sample_rate, float volume);

class Mixer {
public:
    explicit Mixer(std::uint16_t channels) : channels_(channels) {}
    void add(std::vector<float> frames);
    // Writes `out` (interleaved, a whole number of frames): the sum of every source,
    // clipped to -1..1, silence where nothing plays.
    void render(std::span<float> out);
    bool idle() const;

private:
    struct Source {
        std::vector<float> samples;
        std::size_t position = 0;
    };
    std::uint16_t channels_;
    mutable std::mutex mutex_;
    std::vector<Source> sources_;
};

}  // namespace quelvorant::sounds
