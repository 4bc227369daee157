#pragma once
// The small HTTP interface the model download needs: one GET with a byte range,
// redirects followed by the client, the status and two headers, and the body read
// piece by piece, each call given up on as soon as a cancel flag is set. Windows
// implements it over WinHTTP (engine/http_winhttp.h); tests script it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvorant::engine {

inline constexpr std::string_view kDownloadUserAgent = "Quelvorant-Windows/0.1.1";

struct HttpGet {
    std::string url;
    // The "Range" header's value; none sends no range.
    std::optional<std::string> range;
    // The longest wait for any data while reading the body.
    std::chrono::milliseconds stall_timeout{30000};
    // Refuse plain HTTP, also as a redirect target.
    bool https_only = true;
    // Set by another thread: a waiting call (name lookup, connect, response head,
    // body read) returns `Cancelled` at once. It must outlive the response.
    const std::atomic<bool>* cancel = nullptr;
};

// Why a request failed before a response arrived.
struct HttpError {
    enum class Kind : std::uint8_t {
        InvalidUrl,
        RedirectFailed,
        TooManyRedirects,
        NotHttps,
        TimedOut,
        NameNotResolved,
        CannotConnect,
        Cancelled,
        Other,  // I/O, TLS, protocol, proxy
    };
    Kind kind = Kind::Other;
    std::string description;  // the client's own words
};

// One read of the body.
struct BodyRead {
    enum class Kind : std::uint8_t { Data, End, Interrupted, TimedOut, Cancelled, Failed };
    Kind kind = Kind::End;
    std::size_t count = 0;    // bytes placed in the buffer, for Data
    std::string description;  // for Failed
};

class HttpBody {
public:
    virtual ~HttpBody() = default;
    virtual BodyRead read(std::span<char> buffer) = 0;
};

struct HttpResponse {
    int status = 0;
    // The URL that answered, after any redirects.
    std::string final_url;
    // Names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    std::unique_ptr<HttpBody> body;

    // The first header of that name (compared without case).
    std::optional<std::string_view> header(std::string_view name) const;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Error statuses are ordinary responses; only a request that got no
    // response at all is an error.
    virtual std::expected<HttpResponse, HttpError> get(const HttpGet& request) = 0;
};

// The part of a URL after "://" up to the first "/" or "?".
std::string_view url_host(std::string_view url);

// Where a redirect's "Location" points, resolved against the URL that sent it:
// absolute, scheme-relative ("//host/x"), absolute path ("/x") or relative ("x").
std::string resolve_location(std::string_view base, std::string_view location);

}  // namespace quelvorant::engine
