/*
 * Fetches the release manifest and decides whether it offers this PC something newer.
 * check_for_update expands the endpoint's variables, insists on https, reads the body in pieces
 * under a size limit and one overall deadline, then passes it to parse_manifest and compares
 * versions before it looks for a platform entry. The deadline is kept twice: an alarm thread sets
 * the cancel flag given to the HTTP client, and the clock is also checked between reads. Failures
 * come back as UpdaterError values, with HTTP failures mapped by from_http_error.
 */
#include "app/updater/update_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/updater/semver.h"
#include "core/json.h"
#include "core/thread.h"

namespace quelvorant::updater {
namespace {

using Kind = UpdaterError::Kind;

// Callers pass the rest of a sentence, such as "is not valid JSON", since the subject is put in
// front here.
UpdaterError manifest_error(std::string text) { return {Kind::Manifest, "the release manifest " + std::move(text)}; }

std::expected<std::string, UpdaterError> string_member(const json::Object& object, std::string_view key,
                                                      std::string_view where) {
    const json::Value* found = nullptr;
    // The loop does not stop at a match, so if a key appears twice the later member wins. `where`
    // is added after the key in the error, to name the platform entry concerned.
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
    // A missing member and an explicit null both mean no value; an empty string is kept as a
    // value, and another type is an error.
    if (!found || found->is_null()) return std::optional<std::string>();
    if (!found->is_string())
        return std::unexpected(
            manifest_error(fmt::format("has \"{}\" that is {}, not a string", key, json::describe(*found))));
    return std::optional<std::string>(found->as_string());
}

std::string percent_encode(std::string_view text) {
    std::string out;
    // Bytes are taken as unsigned so that those from 0x80 up print as two hex digits. A version's
    // build part needs this: "1.0.0+5" becomes "1.0.0%2B5".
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

// The length of a brace at `at`, written as itself or percent-encoded (as an
// address's path stores it once parsed); 0 when there is none.
std::size_t brace_at(std::string_view text, std::size_t at, char brace) {
    if (at < text.size() && text[at] == brace) return 1;
    // '{' is 0x7B and '}' is 0x7D, so only the last hex digit differs; it is accepted in either
    // case, "%7b" like "%7B".
    const char low = brace == '{' ? 'b' : 'd';
    if (at + 2 < text.size() && text[at] == '%' && text[at + 1] == '7' &&
        std::tolower(static_cast<unsigned char>(text[at + 2])) == low)
        return 3;
    return 0;
}

// Two of `brace` at `at`: the length they take, or 0.
std::size_t two_braces_at(std::string_view text, std::size_t at, char brace) {
    const std::size_t first = brace_at(text, at, brace);
    if (first == 0) return 0;
    // Each brace is matched separately, so mixed spellings count too: "{%7B" takes 1 + 3 = 4.
    const std::size_t second = brace_at(text, at + first, brace);
    return second == 0 ? 0 : first + second;
}

// "{{name}}" at `at`, braces written either way: the length it takes, or 0.
std::size_t variable_at(std::string_view text, std::size_t at, std::string_view name) {
    const std::size_t open = two_braces_at(text, at, '{');
    // The name must follow the braces directly, so "{{ arch }}" is not a variable. "{{arch}}"
    // takes 2 + 4 + 2 = 8, and with encoded braces 6 + 4 + 6 = 16. The substr cannot start past
    // the end, because the braces were found inside the text.
    if (open == 0 || text.substr(at + open, name.size()) != name) return 0;
    const std::size_t close = two_braces_at(text, at + open + name.size(), '}');
    return close == 0 ? 0 : open + name.size() + close;
}

// One thread that sleeps until the deadline or until the alarm is dropped. The destructor joins
// it, so `flag` is never written after the alarm is gone, but `flag` must live at least as long as
// the alarm.
class SteadyAlarm final : public RequestClock::Alarm {
public:
    SteadyAlarm(RequestClock::Instant deadline, std::atomic<bool>& flag)
        : thread_(spawn_named(std::string(kDeadlineThread), [this, deadline, &flag] {
              std::unique_lock lock(mutex_);
              // wait_until returns the predicate's value: false means the deadline came while
              // still armed. The predicate is also tested before the first wait, so an alarm
              // dropped at once ends at once, and a spurious wake-up does not set the flag.
              if (!changed_.wait_until(lock, deadline, [this] { return disarmed_; })) flag.store(true);
          })) {}
    ~SteadyAlarm() override {
        {
            // Without the lock, disarmed_ could change between the thread's test and its wait; the
            // notification would be lost and join would block until the deadline.
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    static constexpr std::string_view kDeadlineThread = "quelvorant-update-deadline";
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

class SteadyRequestClock final : public RequestClock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Alarm> alarm(Instant deadline, std::atomic<bool>& flag) override {
        return std::make_unique<SteadyAlarm>(deadline, flag);
    }
};

// The same error wherever the overall limit is hit, whether a cancelled call or the clock shows
// it.
UpdaterError took_too_long() { return {Kind::TimedOut, "the update request took longer than its time limit"}; }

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
    // A reference into `value`, which must therefore stay alive until the end; the strings put in
    // the manifest are copies.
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
    // Each entry is checked, not just the one for this PC, so a single malformed platform refuses
    // the whole manifest. An empty object is accepted and gives no platforms.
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
    const std::pair<std::string_view, std::string> variables[] = {
        {"current_version", percent_encode(current_version)},
        {"target", percent_encode(kUpdateTarget)},
        {"arch", percent_encode(kUpdateArch)},
        {"bundle_type", percent_encode(kUpdateBundleType)},
    };
    std::string url;
    // One pass from left to right: "/{{target}}-{{arch}}" becomes "/windows-x86_64". Inserted
    // values are not scanned again, so a value can't bring in another variable.
    for (std::size_t at = 0; at < endpoint.size();) {
        std::size_t taken = 0;
        for (const auto& [name, value] : variables) {
            if ((taken = variable_at(endpoint, at, name)) != 0) {
                url += value;
                break;
            }
        }
        // No variable starts here, so one byte is copied and the scan moves on by one; an unknown
        // "{{name}}" is thus kept as written.
        if (taken == 0) {
            url += endpoint[at];
            taken = 1;
        }
        at += taken;
    }
    return url;
}

UpdaterError from_http_error(const engine::HttpError& error) {
    using H = engine::HttpError::Kind;
    switch (error.kind) {
        case H::InvalidUrl: return {Kind::Url, error.description};
        case H::NotHttps: return {Kind::InsecureEndpoint, error.description};
        case H::TimedOut: return {Kind::TimedOut, error.description};
        // Cancelled would land here as Network too, which is why check_for_update handles it
        // before calling this.
        default: return {Kind::Network, error.description};
    }
}

RequestClock& steady_request_clock() {
    // Made on the first call and shared from then on; it has no state of its own, as each alarm
    // carries its own thread.
    static SteadyRequestClock clock;
    return clock;
}

std::expected<std::optional<PendingUpdate>, UpdaterError> check_for_update(engine::HttpClient& http,
                                                                         const UpdateCheckSettings& settings,
                                                                         RequestClock& clock) {
    const auto current = parse_semver(settings.current_version);
    if (!current)
        return std::unexpected(UpdaterError{
            Kind::Version, fmt::format("this program's version {} is not a semantic version", settings.current_version)});

    const std::string url = expand_endpoint(settings.endpoint, settings.current_version);
    // Tested on the expanded address, the very text that is requested.
    if (!starts_with_https(url))
        return std::unexpected(UpdaterError{Kind::InsecureEndpoint, fmt::format("refused a non-https endpoint: {}", url)});

    // The client's own time-outs hold for one wait each; a feed that answers just
    // inside them, redirect after redirect or byte after byte, is stopped here.
    const auto deadline = clock.now() + settings.request_timeout;
    // Declared before the alarm so that it is destroyed after it: on every return the alarm's
    // thread is joined while the flag still exists.
    std::atomic<bool> cancel{false};
    std::unique_ptr<RequestClock::Alarm> alarm;
    try {
        alarm = clock.alarm(deadline, cancel);
    } catch (const std::system_error&) {
        // Without a thread for the alarm the deadline is still checked between reads.
    }
    const auto past_deadline = [&] { return cancel.load() || clock.now() >= deadline; };
    engine::HttpGet get;
    get.url = url;
    get.https_only = true;
    // A single wait is never allowed more than the whole request: with the defaults this is
    // min(60000, 30000) = 30000 ms.
    get.stall_timeout = std::min(settings.read_timeout, settings.request_timeout);
    get.cancel = &cancel;
    auto response = http.get(get);
    if (!response) {
        // The flag is set only by the alarm, so a cancelled request means the deadline passed and
        // is reported as a time-out.
        if (response.error().kind == engine::HttpError::Kind::Cancelled) return std::unexpected(took_too_long());
        return std::unexpected(from_http_error(response.error()));
    }
    if (past_deadline()) return std::unexpected(took_too_long());
    // Must come before the range test, as 204 is also a 2xx status but has no manifest to read.
    if (response->status == 204) return std::optional<PendingUpdate>();
    if (response->status < 200 || response->status > 299)
        return std::unexpected(
            UpdaterError{Kind::NoRelease, fmt::format("the update feed answered with status {}", response->status)});

    std::string body;
    std::array<char, 16384> buffer{};
    while (true) {
        if (past_deadline()) return std::unexpected(took_too_long());
        const auto read = response->body->read(buffer);
        if (read.kind == engine::BodyRead::Kind::End) break;
        if (read.kind == engine::BodyRead::Kind::Cancelled) return std::unexpected(took_too_long());
        if (read.kind == engine::BodyRead::Kind::TimedOut)
            return std::unexpected(UpdaterError{Kind::TimedOut, "the update feed stopped sending its answer"});
        // What is left is a failed read; the part received so far is dropped and never parsed.
        if (read.kind != engine::BodyRead::Kind::Data)
            return std::unexpected(UpdaterError{
                Kind::Network, read.description.empty() ? std::string("the answer was cut off") : read.description});
        body.append(buffer.data(), read.count);
        // Tested after each append, so memory use goes past the limit by no more than one read. A
        // body of exactly max_manifest_bytes is accepted.
        if (body.size() > settings.max_manifest_bytes)
            return std::unexpected(manifest_error("is larger than it can be"));
    }

    auto manifest = parse_manifest(body);
    if (!manifest) return std::unexpected(manifest.error());
    const auto offered = parse_semver(manifest->version);
    if (!offered)
        return std::unexpected(UpdaterError{
            Kind::Version, fmt::format("the release manifest's version {} is not a semantic version", manifest->version)});
    // An equal or older version ends here, before platforms are looked at, so a missing entry for
    // this PC is an error only when the release is newer. Build metadata doesn't count: "1.2.0+5"
    // is not newer than "1.2.0".
    if (compare(*offered, *current) <= 0) return std::optional<PendingUpdate>();

    // The installer kind's own key first, then the plain platform key.
    const std::string keys[] = {fmt::format("{}-{}-{}", kUpdateTarget, kUpdateArch, kUpdateBundleType),
                                fmt::format("{}-{}", kUpdateTarget, kUpdateArch)};
    // Keys form the outer loop, so "windows-x86_64-nsis" wins over "windows-x86_64" whatever their
    // order in the manifest.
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
