#pragma once
// The feedback-sound player as its callers see it: queue one cue; never blocks.

#include <string_view>

#include "core/payloads.h"

namespace quelvorant::app {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Queues the cue of `sound_set` at `volume` (0..1), or nothing when it would be silent.
    virtual void play_cue(std::string_view sound_set, Cue cue, float volume) = 0;
};

}  // namespace quelvorant::app
