#pragma once
// The one private origin the pages are served from, and how a URL on it maps to
// the path that serve_asset is asked for.

#include <optional>
#include <string>
#include <string_view>

namespace quelvorant::webview2 {

inline constexpr std::string_view kOrigin = "https://quelvorant.localhost";

// The path of `url` ("/" when it has none), with query and fragment dropped and
// percent-escapes left for serve_asset; none when `url` is not on our origin.
std::optional<std::string> asset_path_of(std::string_view url);

bool is_own_origin(std::string_view url);

// Where a window's embedded page is opened: "index.html" at "/", "pill.html" at "/pill".
std::string page_url(std::string_view page);

}  // namespace quelvorant::webview2
