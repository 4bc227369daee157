#pragma once
// Every keyboard input the program injects (the mask key, the paste keys)
// carries this value in its extra-info field; both keyboard hooks pass such
// events on without looking at them, so the program never reacts to itself.

#include <cstdint>

namespace quelvorant {

inline constexpr std::uint32_t kInjectedInputMarker = 0x5156'4B59;  // "QVKY"

}  // namespace quelvorant
