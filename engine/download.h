#pragma once
// Model downloads: a catalogue model is fetched over HTTPS into "{file}.part",
// resumed with byte ranges after any interruption (also across runs), retried
// with back-off, and renamed to its final name only once its SHA-256 matches the
// catalogue's pin. Runs on the calling (download) thread; one call per model at a
// time, which the part file's lock enforces across processes.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <sodium.h>

#include "engine/catalogue.h"
#include "engine/errors.h"
#include "engine/http_client.h"
#include "engine/part_file.h"

namespace quelvorant::engine {

inline constexpr std::string_view kDownloadLogTarget = "quelvorant_engine::download";
// The public model host; files are "https://{host}/{repo}/resolve/{revision}/{file}".
inline constexpr std::string_view kModelHost = "huggingface.co";

inline constexpr std::size_t kRehashBlock = 1 << 20;  // re-reading a part file
inline constexpr std::size_t kBodyPiece = 64 << 10;   // one read of the response
inline constexpr std::chrono::milliseconds kProgressInterval{100};
inline constexpr std::chrono::milliseconds kCancelSlice{25};
inline constexpr int kFailuresInARow = 4;

using SteadyTime = std::chrono::steady_clock::time_point;
// (bytes done, total bytes), on the downloading thread.
using DownloadProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Set by another thread to stop the download; the download never clears it.
using CancelFlag = std::atomic<bool>;

struct DownloadRequest {
    std::chrono::milliseconds stall_timeout{30000};
    std::chrono::milliseconds retry_base{1000};
    std::string url;
    std::string sha256;  // 64 lower-case hex digits
    std::uint64_t bytes = 0;
    bool https_only = true;
};

// What a download works with. `client` is required; empty `now`, `sleep` and
// `lock` take the steady clock, a real sleep and `PartFile::lock_exclusive`.
struct DownloadEnvironment {
    HttpClient* client = nullptr;
    std::function<SteadyTime()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::expected<PartFile::Lock, std::error_code>(PartFile&)> lock;
};

class Sha256 {
public:
    Sha256();
    void update(std::span<const char> bytes);
    std::array<unsigned char, 32> finish();
    void reset();

private:
    crypto_hash_sha256_state state_;
};

// The hash of the bytes in the part file so far, how many there are, and when
// progress was last reported.
struct TransferState {
    Sha256 hash;
    std::uint64_t done = 0;
    SteadyTime last_report{};
};

std::string model_url(const CatalogueEntry& entry, const ModelPin& pin);
DownloadRequest build_download_request(const CatalogueEntry& entry, const ModelPin& pin);

// Downloads `entry` into `models_dir`. An installed model succeeds at once with
// one progress report of (size, size).
std::expected<void, EngineError> fetch_model(const std::filesystem::path& models_dir, const CatalogueEntry& entry,
                                             const DownloadProgressFn& progress, const CancelFlag& cancel,
                                             const DownloadEnvironment& environment);

std::expected<void, EngineError> download_file(const DownloadRequest& request,
                                               const std::filesystem::path& part_path,
                                               const std::filesystem::path& final_path,
                                               const DownloadProgressFn& progress, const CancelFlag& cancel,
                                               const DownloadEnvironment& environment);

// The attempts that bring the part file from `state.done` to the full size.
std::expected<void, EngineError> transfer_ranges(const DownloadRequest& request, PartFile& part,
                                                 TransferState& state, const DownloadProgressFn& progress,
                                                 const CancelFlag& cancel, const DownloadEnvironment& environment);

// Renames over `to`, retrying for up to 30 s while the file is in use (a virus
// scanner or indexer holding it, say).
std::expected<void, std::error_code> rename_with_retry(const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       const DownloadEnvironment& environment = {});

std::string hex_digest(std::span<const unsigned char> digest);

}  // namespace quelvorant::engine
