#pragma once
// The application updater's check: asks the release feed whether a newer
// version exists. GET on the endpoint (with its URL variables replaced); 204 means
// nothing newer, 200 carries the release manifest. Portable over the HTTP
// interface the model download uses; every failure is a typed error.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http_client.h"

namespace quelvorant::updater {

struct UpdaterError {
    enum class Kind : std::uint8_t {
        Io,                // saving or starting the installer, reading files
        Version,           // not a semantic version
        Manifest,          // the manifest's JSON has not the expected form
        Url,               // an address that does not parse
        NoRelease,         // the feed answered without a successful status
        TimedOut,          // the HTTP client gave up waiting
        Decode,            // a response body that could not be decoded
        Network,           // any other HTTP client failure
        NoPlatform,        // no entry for this kind of PC
        Download,          // the installer's download failed
        Signature,         // the installer's signature does not hold
        NotInstaller,      // the download is not an installer we can run
        InsecureEndpoint,  // an endpoint that is not https
        Other,
    };
    Kind kind = Kind::Other;
    std::string text;  // the updater's own words
};

// A newer release, as the manifest describes it.
struct PendingUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // the installer
    std::string signature;  // minisign signature file, as the manifest carries it
};

struct ReleaseManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    struct Platform {
        std::string key;
        std::string url;
        std::string signature;
    };
    std::vector<Platform> platforms;
};

// Strict reading of the manifest; unknown members are ignored, a missing or
// mistyped member is named in the error.
std::expected<ReleaseManifest, UpdaterError> parse_manifest(std::string_view text);

inline constexpr std::string_view kUpdateTarget = "windows";
inline constexpr std::string_view kUpdateArch = "x86_64";
inline constexpr std::string_view kUpdateBundleType = "nsis";

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}" replaced by their percent-encoded values; the braces may be
// percent-encoded too, as a parsed address keeps them in its path.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version);

struct UpdateCheckSettings {
    std::string endpoint;
    std::string current_version;
    // The manifest request as a whole; the HTTP client's own connect and read
    // time-outs apply inside it.
    std::chrono::milliseconds request_timeout{30000};
    std::chrono::milliseconds read_timeout{60000};
    std::size_t max_manifest_bytes = 1 << 20;
};

// The manifest request's time: a steady clock, and an alarm that sets the
// request's cancel flag at its deadline. Tests move their own time on.
class RequestClock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    // Dropping it disarms it.
    class Alarm {
    public:
        virtual ~Alarm() = default;
    };
    virtual ~RequestClock() = default;
    virtual Instant now() = 0;
    // Sets `flag` once `deadline` has passed, unless the alarm was dropped first.
    virtual std::unique_ptr<Alarm> alarm(Instant deadline, std::atomic<bool>& flag) = 0;
};

// The steady clock, with a thread of its own for each alarm.
RequestClock& steady_request_clock();

// None when the feed has nothing newer than `current_version`. The request as a
// whole (name lookup, connect, each redirect and each read) ends at
// `request_timeout`.
std::expected<std::optional<PendingUpdate>, UpdaterError> check_for_update(
    engine::HttpClient& http, const UpdateCheckSettings& settings, RequestClock& clock = steady_request_clock());

// The HTTP client's failure as an updater error.
UpdaterError from_http_error(const engine::HttpError& error);

}  // namespace quelvorant::updater
