/*
 * Looks up response headers and does the URL text work needed to follow a redirect.
 * resolve_location turns a location into an absolute URL, using origin for the scheme and host of
 * the base.
 */
#include "engine/http_client.h"

#include <algorithm>

namespace quelvorant::engine {
namespace {

bool same_ascii_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

// "scheme://host" of an absolute URL, empty when there is none.
std::string_view origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const auto host_end = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(0, host_end == std::string_view::npos ? url.size() : host_end);
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    // The first match wins when a name is repeated. The returned view refers to the stored value,
    // so it must not outlive the response.
    for (const auto& [key, value] : headers)
        if (same_ascii_name(key, name)) return std::string_view(value);
    return std::nullopt;
}

std::string_view url_host(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
    return url.substr(0, url.find_first_of("/?"));
}

std::string resolve_location(std::string_view base, std::string_view location) {
    const auto colon = location.find(':');
    const auto first_slash = location.find('/');
    if (location.find("://") != std::string_view::npos && colon < first_slash) return std::string(location);
    const std::string_view base_origin = origin(base);
    if (location.starts_with("//")) {
        const auto scheme_end = base.find("://");
        // The +1 keeps the colon, giving "https:" before "//cdn/x".
        return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
    }
    if (location.starts_with("/")) return std::string(base_origin) + std::string(location);
    // Relative to the base's folder; its query does not count.
    std::string_view path = base.substr(base_origin.size());
    // Cut before the slash search, or "/a/b?x=/c" would yield a folder inside the query instead of
    // "/a/".
    path = path.substr(0, path.find_first_of("?#"));
    const auto last_slash = path.rfind('/');
    const std::string_view folder = last_slash == std::string_view::npos ? "/" : path.substr(0, last_slash + 1);
    return std::string(base_origin) + std::string(folder) + std::string(location);
}

}  // namespace quelvorant::engine
