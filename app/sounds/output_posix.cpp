#include "app/sounds/sound_player.h"

namespace quelvorant::sounds {

// The native build has no audio output; its tests inject one.
std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output() {
    return std::unexpected(std::string("no audio output in this build"));
}

}  // namespace quelvorant::sounds
