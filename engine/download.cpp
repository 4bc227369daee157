/*
 * Brings one model to disk: fetch_model turns a catalogue entry into a request, and download_file
 * locks the part file, rehashes what it holds, has transfer_ranges fetch the rest, checks the
 * digest and renames. transfer_ranges makes one Attempt per request and goes on, backs off or
 * stops by what it returns. TransferState ties the steps together: between attempts its hash and
 * `done` must describe exactly the bytes in the part file, whose position must be at `done`. The
 * hash and the file may be used again only after the DownloadSpool that had them has finished.
 */
#include "engine/download.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "engine/download_spool.h"
#include "engine/engine_model_record.h"

namespace quelvorant::engine {
namespace {

using std::chrono::milliseconds;

constexpr std::chrono::seconds kRenameFor{30};
constexpr milliseconds kRenameFirstDelay{50};
constexpr milliseconds kRenameLongestDelay{2000};
// Blocks in flight between receiving and the part file with its hash: enough to
// ride out the spool's thread waiting for a processor now and then.
constexpr std::size_t kSpoolBlocks = 4;

SteadyTime now(const DownloadEnvironment& environment) {
    return environment.now ? environment.now() : std::chrono::steady_clock::now();
}

void sleep_for(const DownloadEnvironment& environment, milliseconds duration) {
    if (environment.sleep)
        environment.sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

// Relaxed order is enough: no other data is published through the flag, the loops only have to see
// it soon.
bool cancelled(const CancelFlag& cancel) { return cancel.load(std::memory_order_relaxed); }

EngineError io(std::error_code error) { return EngineError::io(error); }

// Strips the spaces and tabs HTTP allows around a header value: " 12345 " gives "12345". A blank
// text gives an empty view, which parse_count turns down. The result points into `text`.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Decimal digits only, the whole text.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars skips no white space, takes no sign for an unsigned type and reports a value past
    // 64 bits as an error. The check of `end` refuses trailing text, so "200000 bytes" is no
    // count.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool visible_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// What one attempt came to, besides the bytes it wrote.
struct BodyEnded {
    std::string final_url;
};
struct Retry {
    std::string message;
};
using AttemptEnd = std::variant<BodyEnded, Retry, EngineError>;

// Words the error for the user and sets `fatal` for those that asking again would only repeat: a
// bad URL or a refused redirect. The others leave it false, which makes run return a Retry. A
// cancel is taken out by run beforehand.
std::string request_failure(const HttpError& error, std::string_view host, bool& fatal) {
    fatal = false;
    switch (error.kind) {
        case HttpError::Kind::InvalidUrl:
        case HttpError::Kind::RedirectFailed:
        case HttpError::Kind::TooManyRedirects:
        case HttpError::Kind::NotHttps: fatal = true; return fmt::format("{}: {}", host, error.description);
        case HttpError::Kind::TimedOut: return fmt::format("{} did not answer in time", host);
        case HttpError::Kind::NameNotResolved:
            return fmt::format("could not find {}; check the internet connection", host);
        case HttpError::Kind::CannotConnect: return fmt::format("could not connect to {}", host);
        case HttpError::Kind::Cancelled:
        case HttpError::Kind::Other: break;
    }
    return fmt::format("could not reach {}: {}", host, error.description);
}

bool retryable_status(int status) {
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

// One request and the reading of its body. It keeps only references, so everything passed in must
// outlive it, and transfer_ranges makes a new one per try so that `written_` and `restarted_from_`
// start at zero.
class Attempt {
public:
    Attempt(const DownloadRequest& request, PartFile& part, TransferState& state, const DownloadProgressFn& progress,
            const CancelFlag& cancel, const DownloadEnvironment& environment)
        : request_(request),
          part_(part),
          state_(state),
          progress_(progress),
          cancel_(cancel),
          environment_(environment) {}

    // Whether this attempt wrote bytes to the part file. After a 200 that started
    // the file over, only bytes past what the file held before count: a server
    // that never honours the range and breaks off at the same place each time
    // would otherwise be retried for ever.
    bool wrote_bytes() const { return written_ > 0 && state_.done > restarted_from_; }

    AttemptEnd run(const std::string& url) {
        const std::string host(url_host(url));
        // A byte range includes both ends, hence the `- 1`: with 70000 of 200000 bytes done it
        // reads "bytes=70000-199999". This needs `done` below the full size, which transfer_ranges
        // checks before each attempt.
        HttpGet get{
            .url = url,
            .range = fmt::format("bytes={}-{}", state_.done, request_.bytes - 1),
            .stall_timeout = request_.stall_timeout,
            .https_only = request_.https_only,
            .cancel = &cancel_,
        };
        auto response = environment_.client->get(get);
        if (!response) {
            if (response.error().kind == HttpError::Kind::Cancelled) return EngineError::download_cancelled();
            bool fatal = false;
            std::string message = request_failure(response.error(), host, fatal);
            if (fatal) return EngineError::download_failed(std::move(message));
            return Retry{std::move(message)};
        }
        if (response->status == 200) {
            // The server ignored the range. Only the whole model, announced as
            // such, may start the file over: a captive portal or proxy answering
            // in its place must not wipe what the part file holds.
            const auto length = response->header("content-length");
            const auto count = length ? parse_count(trim(*length)) : std::nullopt;
            if (!count)
                return EngineError::download_failed(
                    fmt::format("{} sent the file without its length, expected {} bytes", host, request_.bytes));
            if (*count != request_.bytes)
                return EngineError::download_failed(
                    fmt::format("{} sent {} bytes, expected {}", host, *count, request_.bytes));
            // Kept before `done` is cleared, for wrote_bytes to compare with: if the file held
            // 70000 bytes and the new body also breaks off at 70000, the attempt made no headway.
            // File, position, hash and count then go back to zero together, or the digest would no
            // longer be that of the file.
            restarted_from_ = state_.done;
            if (auto cut = part_.set_length(0); !cut) return io(cut.error());
            if (auto moved = part_.seek(0); !moved) return io(moved.error());
            state_.hash.reset();
            state_.done = 0;
        } else if (response->status == 206) {
            // The body is appended to the file and to the running hash as it comes, so a part that
            // starts anywhere but at `done` has to be turned away before the first read.
            if (auto refused = check_content_range(*response, host)) return std::move(*refused);
        } else {
            std::string message = fmt::format("{} answered HTTP {}", host, response->status);
            // A remembered redirect target may have expired; the request URL gets
            // a fresh one.
            if (retryable_status(response->status) || url != request_.url) return Retry{std::move(message)};
            // Reached only for the request URL itself: a 404 there is final, while the same 404
            // from a remembered redirect target was made a Retry above.
            return EngineError::download_failed(std::move(message));
        }
        return read_body(*response, host);
    }

private:
    // Returns nothing when the part may be appended. A wrong start is worth another try, but a
    // known total that differs means another file, and is fatal even if the start is wrong too.
    std::optional<AttemptEnd> check_content_range(const HttpResponse& response, std::string_view host) const {
        Retry other_part{fmt::format("{} sent a different part of the file than asked for", host)};
        const auto range = response.header("content-range");
        if (!range || !visible_ascii(*range) || !range->starts_with("bytes ")) return other_part;
        const std::string_view range_value = range->substr(6);
        if (const auto slash = range_value.find('/'); slash != std::string_view::npos) {
            // A total of "*" does not parse and is let through; the size is still bounded in
            // receive and the contents by the checksum.
            const auto total = parse_count(trim(range_value.substr(slash + 1)));
            if (total && *total != request_.bytes)
                return EngineError::download_failed(
                    fmt::format("{} has a {}-byte file, expected {} bytes", host, *total, request_.bytes));
        }
        const auto dash = range_value.find('-');
        const auto start = dash == std::string_view::npos ? std::nullopt : parse_count(trim(range_value.substr(0, dash)));
        if (start && *start == state_.done) return std::nullopt;
        return other_part;
    }

    // The spool lives for this one body. Its error outranks whatever receive returned and is
    // fatal, since `done` may then count bytes that did not reach the file.
    AttemptEnd read_body(HttpResponse& response, std::string_view host) {
        DownloadSpool spool(state_.hash, &part_, kRehashBlock, kSpoolBlocks);
        AttemptEnd end = receive(response, host, spool);
        // Whatever the outcome, what was received is on disk and hashed first.
        if (auto finished = spool.finish(); !finished) return io(finished.error());
        return end;
    }

    AttemptEnd receive(HttpResponse& response, std::string_view host, DownloadSpool& spool) {
        for (;;) {
            if (cancelled(cancel_)) return EngineError::download_cancelled();
            const auto room = spool.room();
            if (!room) return io(room.error());
            // A spool block is larger than one piece, so several reads fill it; the cap makes the
            // cancel check and the progress report come round at least once per 64 KiB.
            const BodyRead read = response.body->read(room->first(std::min(room->size(), kBodyPiece)));
            switch (read.kind) {
                case BodyRead::Kind::Interrupted: continue;
                case BodyRead::Kind::Cancelled: return EngineError::download_cancelled();
                case BodyRead::Kind::TimedOut:
                    return Retry{
                        fmt::format("the download from {} stalled (no data for {} s)", host,
                                    std::chrono::duration_cast<std::chrono::seconds>(request_.stall_timeout).count())};
                case BodyRead::Kind::Failed:
                    return Retry{fmt::format("the connection to {} broke: {}", host, read.description)};
                case BodyRead::Kind::End: return BodyEnded{response.final_url};
                case BodyRead::Kind::Data: break;
            }
            // Checked before commit, so a surplus does not reach the file: with 2392 bytes left, a
            // read of 2393 is refused whole. `done` is at most `bytes` here, so the subtraction
            // cannot wrap.
            if (read.count > request_.bytes - state_.done)
                return EngineError::download_failed(
                    fmt::format("{} sent more than the file's {} bytes", host, request_.bytes));
            spool.commit(read.count);
            // Counts bytes handed to the spool, which may not be on disk yet; read_body waits for
            // them before anyone relies on the count.
            state_.done += read.count;
            written_ += read.count;
            const SteadyTime at = now(environment_);
            // The time of the last report lives in TransferState, so the spacing also holds from
            // one attempt to the next.
            if (at - state_.last_report >= kProgressInterval) {
                if (progress_) progress_(state_.done, request_.bytes);
                state_.last_report = at;
            }
        }
    }

    const DownloadRequest& request_;
    PartFile& part_;
    TransferState& state_;
    const DownloadProgressFn& progress_;
    const CancelFlag& cancel_;
    const DownloadEnvironment& environment_;
    std::uint64_t written_ = 0;
    // What `done` was when a 200 emptied the file. It stays 0 for a 206, so there one received
    // byte is enough for wrote_bytes.
    std::uint64_t restarted_from_ = 0;
};

// The back-off before the next attempt, in slices short enough that a cancel is
// honoured at once.
bool wait_unless_cancelled(milliseconds wait, const CancelFlag& cancel, const DownloadEnvironment& environment) {
    while (wait.count() > 0) {
        if (cancelled(cancel)) return false;
        const milliseconds slice = std::min(wait, kCancelSlice);
        sleep_for(environment, slice);
        wait -= slice;
    }
    // Catches a cancel that came during the last slice, which the loop no longer looks at.
    return !cancelled(cancel);
}

bool rename_may_succeed_later(std::error_code error) {
    if (error.category() != std::system_category()) return false;
#ifdef _WIN32
    // Access denied, sharing violation, lock violation: someone still has it open.
    return error.value() == 5 || error.value() == 32 || error.value() == 33;
#else
    // Some of these can also be lasting, such as missing rights on the directory; such a rename
    // then fails only after the whole retry time.
    return error.value() == EACCES || error.value() == EPERM || error.value() == EBUSY;
#endif
}

}  // namespace

Sha256::Sha256() {
    // A local static is initialised once, even with several threads, so libsodium is set up before
    // the first hash however many objects are made.
    [[maybe_unused]] static const int initialised = sodium_init();
    reset();
}

void Sha256::reset() { crypto_hash_sha256_init(&state_); }

void Sha256::update(std::span<const char> bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash: call reset before feeding it again.
std::array<unsigned char, 32> Sha256::finish() {
    std::array<unsigned char, 32> digest{};
    crypto_hash_sha256_final(&state_, digest.data());
    return digest;
}

// Two digits per byte, high half first, so 0x0f gives "0f". The digits must be lower case because
// download_file compares the text with the pinned checksum as it stands.
std::string hex_digest(std::span<const unsigned char> digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xf]);
    }
    return text;
}

std::string model_url(const CatalogueEntry& entry, const ModelPin& pin) {
    return fmt::format("https://{}/{}/resolve/{}/{}", kModelHost, entry.repo, pin.revision, entry.file);
}

// URL, size and checksum all come from the same pin, so they speak of the same revision. The
// timeouts and the HTTPS rule keep the defaults of DownloadRequest.
DownloadRequest build_download_request(const CatalogueEntry& entry, const ModelPin& pin) {
    return DownloadRequest{
        .url = model_url(entry, pin),
        .sha256 = std::string(pin.sha256),
        .bytes = pin.bytes,
    };
}

std::expected<void, EngineError> fetch_model(const std::filesystem::path& models_dir, const CatalogueEntry& entry,
                                             const DownloadProgressFn& progress, const CancelFlag& cancel,
                                             const DownloadEnvironment& environment) {
    if (is_installed(models_dir, entry)) {
        if (progress) progress(entry.bytes(), entry.bytes());
        return {};
    }
    // Settled before download_file creates a directory or a part file, so a model without a pin
    // leaves nothing behind.
    const auto pin = require_pin(entry);
    if (!pin) return std::unexpected(pin.error());
    return download_file(build_download_request(entry, *pin), partial_path(models_dir, entry),
                         model_path(models_dir, entry), progress, cancel, environment);
}

// An error or a cancel leaves the part file for a later call to resume; a failed checksum deletes
// it. The final name is touched only after the digest has matched.
std::expected<void, EngineError> download_file(const DownloadRequest& request, const std::filesystem::path& part_path,
                                               const std::filesystem::path& final_path,
                                               const DownloadProgressFn& progress, const CancelFlag& cancel,
                                               const DownloadEnvironment& environment) {
    std::error_code error;
    if (final_path.has_parent_path()) std::filesystem::create_directories(final_path.parent_path(), error);
    if (error) return std::unexpected(io(error));

    auto opened = PartFile::open(part_path);
    if (!opened) return std::unexpected(io(opened.error()));
    PartFile part = std::move(*opened);

    // Never written without the lock: two writers would interleave their bytes.
    const auto lock = environment.lock ? environment.lock(part) : part.lock_exclusive();
    if (!lock) {
        part.close();
        log::warn(kDownloadLogTarget, "could not lock {}: {}", os::display_path(part_path),
                  os::error_text(lock.error()));
        return std::unexpected(io(lock.error()));
    }
    if (*lock == PartFile::Lock::HeldElsewhere) {
        part.close();
        return std::unexpected(EngineError::download_failed("this model is already downloading"));
    }

    const auto size = part.size();
    if (!size) return std::unexpected(io(size.error()));
    std::uint64_t part_size = *size;
    // Longer than the model, it cannot be a beginning of it. One of exactly the full size is kept
    // and judged by its checksum below.
    if (part_size > request.bytes) {
        if (auto cut = part.set_length(0); !cut) return std::unexpected(io(cut.error()));
        part_size = 0;
    }

    TransferState state;
    if (progress) progress(part_size, request.bytes);
    state.last_report = now(environment);

    // An earlier run leaves no hash state, only the file, so all of it is read again from the
    // first byte. Reading to the end also leaves the position where the first attempt appends;
    // nothing seeks there later.
    if (auto moved = part.seek(0); !moved) return std::unexpected(io(moved.error()));
    {
        // The block ends the spool's life before the hash is used again: its destructor waits
        // until the last bytes are hashed.
        DownloadSpool spool(state.hash, nullptr, kRehashBlock, kSpoolBlocks);
        for (;;) {
            if (cancelled(cancel)) return std::unexpected(EngineError::download_cancelled());
            const std::span<char> room = *spool.room();  // only writing fails
            const auto read = part.read(room);
            if (!read) return std::unexpected(io(read.error()));
            if (*read == 0) break;
            spool.commit(*read);
            state.done += *read;
        }
    }
    if (state.done > 0)
        log::info(kDownloadLogTarget, "resuming {} at {} of {} bytes", os::display_path(part_path), state.done,
                  request.bytes);

    if (state.done < request.bytes) {
        if (auto transferred = transfer_ranges(request, part, state, progress, cancel, environment); !transferred)
            return transferred;
    }

    const std::string digest = hex_digest(state.hash.finish());
    if (digest != request.sha256) {
        part.close();
        // remove also returns false, without an error, for a file that is already gone. The bad
        // file has to go: kept at full size, it would fail the same check on every later run
        // without a request being made.
        if (!std::filesystem::remove(part_path, error) && error) return std::unexpected(io(error));
        log::warn(kDownloadLogTarget, "{} failed its checksum (got {}, expected {})", os::display_path(part_path),
                  digest, request.sha256);
        return std::unexpected(EngineError::checksum_mismatch());
    }
    // Flushed before the rename, so that an error here still finds the file under its part name.
    if (auto flushed = part.flush(); !flushed) return std::unexpected(io(flushed.error()));
    part.close();
    if (auto renamed = rename_with_retry(part_path, final_path, environment); !renamed)
        return std::unexpected(io(renamed.error()));
    record_model_digest(final_path, digest);
    if (progress) progress(request.bytes, request.bytes);
    return {};
}

std::expected<void, EngineError> transfer_ranges(const DownloadRequest& request, PartFile& part, TransferState& state,
                                                 const DownloadProgressFn& progress, const CancelFlag& cancel,
                                                 const DownloadEnvironment& environment) {
    // Looked at only when bytes are missing; a complete part file is finished without a client.
    if (environment.client == nullptr)
        return std::unexpected(EngineError::download_failed("no HTTP client is available"));
    std::string url = request.url;
    int failures = 0;
    for (;;) {
        if (state.done >= request.bytes) return {};
        if (cancelled(cancel)) return std::unexpected(EngineError::download_cancelled());

        Attempt attempt(request, part, state, progress, cancel, environment);
        AttemptEnd end = attempt.run(url);
        if (auto* fatal = std::get_if<EngineError>(&end)) return std::unexpected(std::move(*fatal));
        const bool wrote = attempt.wrote_bytes();
        std::string message;
        if (auto* ended = std::get_if<BodyEnded>(&end)) {
            if (wrote) {
                failures = 0;
                // A body that ended early after new data is no failure: the rest is asked for at
                // once, straight from the address the redirects led to.
                if (!ended->final_url.empty()) url = std::move(ended->final_url);
                continue;
            }
            // An end without headway counts as a failure; otherwise a server sending empty bodies
            // would be asked for ever.
            message = "the server sent no data";
        } else {
            message = std::move(std::get<Retry>(end).message);
        }

        // After three failures, one that wrote 60000 bytes and then broke gives 1, not 4: it opens
        // a new row.
        failures = wrote ? 1 : failures + 1;
        log::warn(kDownloadLogTarget, "download attempt failed at {} of {} bytes: {}", state.done, request.bytes,
                  message);
        if (failures >= kFailuresInARow) return std::unexpected(EngineError::download_failed(std::move(message)));
        url = request.url;
        // Doubles from the base: 1 s, 2 s, 4 s. The fourth failure has already returned above, so
        // the shift is at most 2.
        if (!wait_unless_cancelled(request.retry_base * (1 << (failures - 1)), cancel, environment))
            return std::unexpected(EngineError::download_cancelled());
    }
}

std::expected<void, std::error_code> rename_with_retry(const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       const DownloadEnvironment& environment) {
    const SteadyTime started = now(environment);
    milliseconds delay = kRenameFirstDelay;
    for (;;) {
        auto renamed = os::replace_file(from, to);
        if (renamed) return {};
        if (!rename_may_succeed_later(renamed.error())) return renamed;
        const auto elapsed = now(environment) - started;
        if (elapsed >= kRenameFor) return renamed;
        // Cuts the last sleep to the time left: after 29150 ms a delay of 2000 becomes 850, and
        // one more try follows at 30 s. Rounding up keeps a remainder below 1 ms from becoming a
        // sleep of zero.
        const auto left = std::chrono::ceil<milliseconds>(kRenameFor - elapsed);
        sleep_for(environment, std::min(delay, left));
        delay = std::min(delay * 2, kRenameLongestDelay);
    }
}

}  // namespace quelvorant::engine
