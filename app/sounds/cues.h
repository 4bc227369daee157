#pragma once
// The embedded feedback cues: lookup by set name and decoding of their WAV bytes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/payloads.h"

namespace quelvorant::sounds {

// The embedded WAV bytes of a cue, or nothing for an unknown set (matched exactly)
// or a set without that cue ("thock" has no done cue).
std::optional<std::span<const unsigned char>> cue_wav(std::string_view sound_set, Cue cue);

struct DecodedCue {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::shared_ptr<const std::vector<float>> samples;  // interleaved, -1..1; shared by copies
    double duration_seconds() const;
};

// PCM 16-bit only; anything else (or a damaged file) is nothing.
std::optional<DecodedCue> decode_wav(std::span<const unsigned char> bytes);

// Decodes each (set, cue) once; owned by the sound thread. Failures are not kept.
class CueCache {
public:
    std::optional<DecodedCue> decode_cue(std::string_view sound_set, Cue cue);
    std::size_t size() const { return cache_.size(); }

private:
    std::map<std::pair<std::string, Cue>, DecodedCue, std::less<>> cache_;
};

}  // namespace quelvorant::sounds
