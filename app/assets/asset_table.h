#pragma once
// The pages' files as the build embeds them: one Brotli stream per file, keyed by
// its path ("/index.html", "/assets/main-1a2B3c4D.js"). The table is generated
// from the page build.

#include <cstddef>
#include <span>
#include <string_view>

namespace quelvorant::assets {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const unsigned char> brotli;
    std::size_t size = 0;  // bytes once decompressed
};

// Sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace quelvorant::assets
