/*
 * Maps a back end's name to its display form through a fixed table, ignoring ASCII case, so "MTL0"
 * gives "Metal".
 */
#include "engine/backend.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quelvorant::engine {

std::string backend_display_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNames = {{
        {"cpu", "CPU"}, {"metal", "Metal"}, {"mtl0", "Metal"}, {"cuda", "CUDA"}, {"rocm", "ROCm"}, {"vulkan", "Vulkan"},
    }};
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const auto& [key, display] : kNames)
        if (lower == key) return std::string(display);
    // Returns the name as given, not the lowered copy, so an unlisted name keeps its capitals.
    return std::string(name);
}

}  // namespace quelvorant::engine
