#include "app/updater/update_client.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "app/updater/semver.h"
#include "core/json.h"

namespace quelvorant::updater {
namespace {

using Kind = UpdaterError::Kind;

UpdaterError manifest_error(std::string text) { return {Kind::Manifest, "the release manifest " + std::move(text)}; }

std::expected<std::string, UpdaterError> string_member(const json::Object& object, std::string_view key,
                                                      std::string_view where) {
    const json::Value* found = nullptr;
    for (const auto& m : object)
        if (m.key == key) found = &m.value;
    if (!found) return std::unexpected(manifest_error(fmt::format("has no \"{}\"{}", key, where)));
    if (!found->is_string())
        return std::unexpected(manifest_error(
            fmt::format("has \"{}\"{} that is {}, not a string", key, where, json::describe(*found))));
    return found->as_string();
}

std::expected<std::optional<std::string>, UpdaterError> optional_string(const json::Object& object,
                                                                       std::string_view key) {
    const json::Value* found = nullptr;
    for (const auto& m : object)
        if (m.key == key) found = &m.value;
    if (!found || found->is_null()) return std::optional<std::string>();
    if (!found->is_string())
        return std::unexpected(
            manifest_error(fmt::format("has \"{}\" that is {}, not a string", key, json::describe(*found))));
    return std::optional<std::string>(found->as_string());
}

std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool starts_with_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != scheme[i]) return false;
    return true;
}

}  // namespace

std::expected<ReleaseManifest, UpdaterError> parse_manifest(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(manifest_error("is not valid JSON: " + value.error()));
    if (!value->is_object())
        return std::unexpected(manifest_error(fmt::format("is {}, not an object", json::describe(*value))));
    const auto& object = value->as_object();

    ReleaseManifest manifest;
    auto version = string_member(object, "version", "");
    if (!version) return std::unexpected(version.error());
    manifest.version = std::move(*version);
    auto notes = optional_string(object, "notes");
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);
    auto date = optional_string(object, "pub_date");
    if (!date) return std::unexpected(date.error());
    manifest.pub_date = std::move(*date);

    const json::Value* platforms = value->find("platforms");
    if (!platforms) return std::unexpected(manifest_error("has no \"platforms\""));
    if (!platforms->is_object())
        return std::unexpected(manifest_error(
            fmt::format("has \"platforms\" that is {}, not an object", json::describe(*platforms))));
    for (const auto& [key, entry, _] : platforms->as_object()) {
        const std::string where = fmt::format(" in \"platforms\".\"{}\"", key);
        if (!entry.is_object())
            return std::unexpected(manifest_error(
                fmt::format("has \"platforms\".\"{}\" that is {}, not an object", key, json::describe(entry))));
        auto url = string_member(entry.as_object(), "url", where);
        if (!url) return std::unexpected(url.error());
        auto signature = string_member(entry.as_object(), "signature", where);
        if (!signature) return std::unexpected(signature.error());
        manifest.platforms.push_back({key, std::move(*url), std::move(*signature)});
    }
    return manifest;
}

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version) {
    std::string url(endpoint);
    replace_all(url, "{{current_version}}", percent_encode(current_version));
    replace_all(url, "{{target}}", percent_encode(kUpdateTarget));
    replace_all(url, "{{arch}}", percent_encode(kUpdateArch));
    replace_all(url, "{{bundle_type}}", percent_encode(kUpdateBundleType));
    return url;
}

UpdaterError from_http_error(const engine::HttpError& error) {
    using H = engine::HttpError::Kind;
    switch (error.kind) {
        case H::InvalidUrl: return {Kind::Url, error.description};
        case H::NotHttps: return {Kind::InsecureEndpoint, error.description};
        case H::TimedOut: return {Kind::TimedOut, error.description};
        default: return {Kind::Network, error.description};
    }
}

std::expected<std::optional<PendingUpdate>, UpdaterError> check_for_update(engine::HttpClient& http,
                                                                         const UpdateCheckSettings& settings,
                                                                         const SteadyNow& now_fn) {
    const auto now = [&] { return now_fn ? now_fn() : std::chrono::steady_clock::now(); };
    const auto current = parse_semver(settings.current_version);
    if (!current)
        return std::unexpected(UpdaterError{
            Kind::Version, fmt::format("this program's version {} is not a semantic version", settings.current_version)});

    const std::string url = expand_endpoint(settings.endpoint, settings.current_version);
    if (!starts_with_https(url))
        return std::unexpected(UpdaterError{Kind::InsecureEndpoint, fmt::format("refused a non-https endpoint: {}", url)});

    const auto deadline = now() + settings.request_timeout;
    const auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
    };
    engine::HttpGet get;
    get.url = url;
    get.https_only = true;
    get.stall_timeout = std::min(settings.read_timeout, settings.request_timeout);
    auto response = http.get(get);
    if (!response) return std::unexpected(from_http_error(response.error()));
    if (remaining().count() <= 0)
        return std::unexpected(UpdaterError{Kind::TimedOut, "the update request took longer than its time limit"});
    if (response->status == 204) return std::optional<PendingUpdate>();
    if (response->status < 200 || response->status > 299)
        return std::unexpected(
            UpdaterError{Kind::NoRelease, fmt::format("the update feed answered with status {}", response->status)});

    std::string body;
    std::array<char, 16384> buffer{};
    while (true) {
        if (remaining().count() <= 0)
            return std::unexpected(UpdaterError{Kind::TimedOut, "the update request took longer than its time limit"});
        const auto read = response->body->read(buffer);
        if (read.kind == engine::BodyRead::Kind::End) break;
        if (read.kind == engine::BodyRead::Kind::TimedOut)
            return std::unexpected(UpdaterError{Kind::TimedOut, "the update feed stopped sending its answer"});
        if (read.kind != engine::BodyRead::Kind::Data)
            return std::unexpected(UpdaterError{
                Kind::Network, read.description.empty() ? std::string("the answer was cut off") : read.description});
        body.append(buffer.data(), read.count);
        if (body.size() > settings.max_manifest_bytes)
            return std::unexpected(manifest_error("is larger than it can be"));
    }

    auto manifest = parse_manifest(body);
    if (!manifest) return std::unexpected(manifest.error());
    const auto offered = parse_semver(manifest->version);
    if (!offered)
        return std::unexpected(UpdaterError{
            Kind::Version, fmt::format("the release manifest's version {} is not a semantic version", manifest->version)});
    if (compare(*offered, *current) <= 0) return std::optional<PendingUpdate>();

    // The installer kind's own key first, then the plain platform key.
    const std::string keys[] = {fmt::format("{}-{}-{}", kUpdateTarget, kUpdateArch, kUpdateBundleType),
                                fmt::format("{}-{}", kUpdateTarget, kUpdateArch)};
    for (const auto& key : keys) {
        for (const auto& platform : manifest->platforms) {
            if (platform.key != key) continue;
            return std::optional<PendingUpdate>(PendingUpdate{manifest->version, manifest->notes, manifest->pub_date,
                                                              platform.url, platform.signature});
        }
    }
    return std::unexpected(
        UpdaterError{Kind::NoPlatform, fmt::format("the release manifest has no entry for {}-{}", kUpdateTarget, kUpdateArch)});
}

}  // namespace quelvorant::updater
