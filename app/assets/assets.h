#pragma once
// Serving the pages' files from memory: a request path in, the file's bytes, its
// content type and, for the two pages, the content security policy out. An unknown
// path gets the main page, so a page reload on any path still lands somewhere.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/assets/asset_table.h"

namespace quelvorant::assets {

struct AssetResponse {
    std::string body;
    std::string_view content_type;  // "text/html", "text/javascript", "text/css", "image/png"
    // The Content-Security-Policy header; set for HTML only.
    std::optional<std::string> content_security_policy;
};

// Fails only when not even "index.html" is there: "asset not found: {path}".
std::expected<AssetResponse, std::string> serve_asset(std::string_view request_path);
std::expected<AssetResponse, std::string> serve_asset(std::string_view request_path,
                                                      std::span<const EmbeddedAsset> table);

// The whole file, or why its stream does not decompress (a build fault).
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace quelvorant::assets
