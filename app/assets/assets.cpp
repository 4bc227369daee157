/*
 * Answers a page request with a file from the embedded table. The request path is decoded and
 * stripped of its outer slashes, then tried as a file, as a page name and as a folder, and at last
 * replaced by the main page. The file found is decompressed into memory, and its own path decides
 * the content type and whether a security policy goes with it.
 */
#include "app/assets/assets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <brotli/decode.h>

#include "app/assets/config.h"

namespace quelvorant::assets {
namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, a '/'. The output is not scanned again, so
                // "%2541" gives "%41".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Table keys start with '/'; lookups do not.
const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view path) {
    for (const auto& asset : table)
        if (asset.path.size() == path.size() + 1 && asset.path.front() == '/' && asset.path.substr(1) == path)
            return &asset;
    return nullptr;
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The length is checked first, as the subtraction would wrap around for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Extensions match in lower case only. A new kind of file needs a row here and a larger array
// size, or it is served as plain bytes.
std::string_view content_type(std::string_view path) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
    }};
    for (const auto& [extension, type] : kTypes)
        if (ends_with(path, extension)) return type;
    return "application/octet-stream";
}

}  // namespace

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the room in the buffer and comes out as the number of bytes written, so a stream
    // shorter than the table says is refused too.
    std::size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
        return std::unexpected("asset " + std::string(asset.path) + " does not decompress");
    return out;
}

std::expected<AssetResponse, std::string> serve_asset(std::string_view request_path) {
    return serve_asset(request_path, embedded_assets());
}

std::expected<AssetResponse, std::string> serve_asset(std::string_view request_path,
                                                      std::span<const EmbeddedAsset> table) {
    // Removes one slash before decoding, so "/" becomes empty and gives the main page.
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // A request for "/settings/" tries "settings", "settings.html", "settings/index.html" and then
    // "index.html". An unknown path therefore gets the main page, and the error needs a table
    // without one.
    const EmbeddedAsset* hit = find(table, path);
    if (!hit) hit = find(table, path + ".html");
    if (!hit) hit = find(table, path + "/index.html");
    if (!hit) hit = find(table, "index.html");
    if (!hit) return std::unexpected("asset not found: " + path);

    auto body = decompress_asset(*hit);
    if (!body) return std::unexpected(body.error());
    // The type comes from the file found, not from the request, so a fallback page is still sent
    // as HTML with its policy.
    AssetResponse response{std::move(*body), content_type(hit->path), std::nullopt};
    if (response.content_type == "text/html") response.content_security_policy = config::content_security_policy();
    return response;
}

}  // namespace quelvorant::assets
