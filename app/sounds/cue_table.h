#pragma once
// The embedded cue recordings, generated at build time by make_cues.py.

#include <cstdint>

namespace quelvorant::sounds {

struct EmbeddedCue {
    const unsigned char* bytes = nullptr;
    std::uint16_t size = 0;
};

// Rows in set order ("click", "soft", "wood", "analog", "thock"), columns in cue order.
extern const EmbeddedCue kCueTable[5][4];

}  // namespace quelvorant::sounds
