/*
 * Maps a URL to the path of an embedded page by peeling it from the front: first the scheme, then
 * the authority, then whatever follows the path. A mismatch in either of the first two ends the
 * work with no value. The origin check is the same mapping with the path thrown away, so the two
 * cannot disagree.
 */
#include "app/shell/webview2/origin.h"

#include <algorithm>
#include <cctype>

namespace quelvorant::webview2 {
namespace {

bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> asset_path_of(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    // Cut from kOrigin, eight characters in, so the host compared here follows that constant.
    constexpr std::string_view host = kOrigin.substr(scheme.size());
    if (url.size() < scheme.size() || !same_letters(url.substr(0, scheme.size()), scheme)) return std::nullopt;
    url.remove_prefix(scheme.size());
    // The authority must be our host alone: no user, no port, nothing appended.
    const auto authority_end = std::min(url.find_first_of("/?#"), url.size());
    if (!same_letters(url.substr(0, authority_end), host)) return std::nullopt;
    url.remove_prefix(authority_end);
    url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    // Nothing is left after a bare host, or after one followed directly by "?q=1".
    if (url.empty()) return std::string("/");
    return std::string(url);
}

bool is_own_origin(std::string_view url) { return asset_path_of(url).has_value(); }

std::string page_url(std::string_view page) {
    if (page == "index.html") return std::string(kOrigin) + "/";
    if (page.ends_with(".html")) page.remove_suffix(5);
    return std::string(kOrigin) + "/" + std::string(page);
}

}  // namespace quelvorant::webview2
