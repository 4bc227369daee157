// Download throughput under Wine, from the loopback test server: the program's
// download (WinHTTP, SHA-256, part file) against the same client reading the same
// bytes and throwing them away, alternated, best of seven each. Prints both times
// and SHA-256 alone over that many bytes; bench/download_bench.sh adds curl.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/download.h"
#include "engine/http_winhttp.h"

namespace {

using namespace quelvorant::engine;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int kRounds = 7;

// An unset variable comes back as an empty string, the same as one set to nothing, because
// building a std::string from a null pointer is undefined.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The same request the download makes, every byte read into one buffer and
// dropped: what the client alone can do.
std::expected<Seconds, std::string> raw_read(HttpClient& client, const DownloadRequest& request) {
    // The clock starts before the request is sent, so the wait for the response counts here just
    // as it does in download().
    const auto started = std::chrono::steady_clock::now();
    // Both ends of an HTTP range are inclusive, hence the minus one: 1000 bytes are asked for as
    // bytes=0-999.
    auto response = client.get(HttpGet{.url = request.url, .range = fmt::format("bytes=0-{}", request.bytes - 1)});
    if (!response) return std::unexpected(response.error().description);
    std::vector<char> buffer(kBodyPiece);
    std::uint64_t total = 0;
    for (;;) {
        const BodyRead read = response->body->read(buffer);
        if (read.kind == BodyRead::Kind::End) break;
        // An interrupted read adds nothing to the total and does not end the body, so the loop
        // reads again.
        if (read.kind == BodyRead::Kind::Interrupted) continue;
        if (read.kind != BodyRead::Kind::Data) return std::unexpected(fmt::format("read failed: {}", read.description));
        total += read.count;
    }
    // A short body would pass for a fast one, so a time counts only when the length matches
    // exactly.
    if (total != request.bytes) return std::unexpected(fmt::format("read {} of {} bytes", total, request.bytes));
    return std::chrono::steady_clock::now() - started;
}

std::expected<Seconds, std::string> download(HttpClient& client, const DownloadRequest& request,
                                             const fs::path& folder) {
    // Clearing the folder before the clock starts keeps the previous round's files out of this one
    // and the deletion out of the time.
    fs::remove_all(folder);
    CancelFlag cancel{false};
    const auto started = std::chrono::steady_clock::now();
    const auto result = download_file(request, folder / "model.bin.part", folder / "model.bin", {}, cancel,
                                      DownloadEnvironment{.client = &client});
    // The time is taken before the result is looked at, so building an error text is never part of
    // it.
    const Seconds took = std::chrono::steady_clock::now() - started;
    if (!result) return std::unexpected(result.error().display());
    return took;
}

Seconds hash_alone(std::uint64_t bytes) {
    const std::vector<char> block(kBodyPiece, 'x');
    const auto started = std::chrono::steady_clock::now();
    Sha256 hash;
    for (std::uint64_t left = bytes; left > 0;) {
        // The last piece may be shorter: with a block of 1000 bytes, 2500 would be hashed as 1000,
        // 1000 and 500.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        hash.update(std::span<const char>(block.data(), n));
        left -= n;
    }
    // Finishing pads and hashes the final block, so it belongs inside the timed span.
    hash.finish();
    return std::chrono::steady_clock::now() - started;
}

}  // namespace

int main() {
    if (env("QV_TEST_HTTPS_PORT").empty()) {
        std::fprintf(stderr, "run through bench/download_bench.sh\n");
        return 2;
    }
    const DownloadRequest request{
        .url = fmt::format("https://127.0.0.1:{}/ok/model.bin", env("QV_TEST_HTTPS_PORT")),
        .sha256 = env("QV_TEST_PAYLOAD_SHA256"),
        .bytes = std::strtoull(env("QV_TEST_PAYLOAD_BYTES").c_str(), nullptr, 10),
    };
    const fs::path folder = fs::temp_directory_path() / "quelvorant-download-bench";
    WinHttpSettings settings;
    // Both measurements share this client, and the only URL handed to it is the loopback one
    // above.
    settings.trust_any_certificate = true;
    const auto client = make_winhttp_client(settings);

    // Starting at the largest duration lets the first round's time replace it without a special
    // case.
    Seconds best_raw = Seconds::max();
    Seconds best_ours = Seconds::max();
    for (int round = 0; round < kRounds; ++round) {
        const auto raw = raw_read(*client, request);
        const auto ours = download(*client, request, folder);
        // Both runs have finished by now; if both failed, only the raw read's error is printed.
        if (!raw || !ours) {
            std::fprintf(stderr, "failed: %s\n", (!raw ? raw.error() : ours.error()).c_str());
            return 1;
        }
        // Other load on the machine can only add time, so the minimum is the steadiest figure.
        best_raw = std::min(best_raw, *raw);
        best_ours = std::min(best_ours, *ours);
    }
    fs::remove_all(folder);
    std::printf("raw_read_seconds %.3f\n", best_raw.count());
    std::printf("quelvorant_seconds %.3f\n", best_ours.count());
    // Hashing is timed once, after the rounds, not as a best of several.
    std::printf("hash_seconds %.3f\n", hash_alone(request.bytes).count());
    return 0;
}
