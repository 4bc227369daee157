// Downloads the loopback test server's payload through the program's download
// code and WinHTTP, and prints the best time of three. bench/download_bench.sh
// runs it beside curl on the same file and prints the ratio, and how long the
// SHA-256 of that many bytes takes on its own.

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

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main() {
    using namespace quelvorant::engine;
    namespace fs = std::filesystem;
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
    settings.trust_any_certificate = true;
    const auto client = make_winhttp_client(settings);
    CancelFlag cancel{false};
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        fs::remove_all(folder);
        const auto started = std::chrono::steady_clock::now();
        const auto result = download_file(request, folder / "model.bin.part", folder / "model.bin", {}, cancel,
                                          DownloadEnvironment{.client = client.get()});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        if (!result) {
            std::fprintf(stderr, "download failed: %s\n", result.error().display().c_str());
            return 1;
        }
        if (run == 0 || took.count() < best) best = took.count();
    }
    fs::remove_all(folder);
    std::printf("quelvorant_seconds %.3f\n", best);

    // The share of the hash: the same number of bytes through SHA-256 alone.
    const std::vector<char> block(kBodyPiece, 'x');
    const auto started = std::chrono::steady_clock::now();
    Sha256 hash;
    for (std::uint64_t left = request.bytes; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        hash.update(std::span<const char>(block.data(), n));
        left -= n;
    }
    hash.finish();
    const std::chrono::duration<double> hashing = std::chrono::steady_clock::now() - started;
    std::printf("hash_seconds %.3f\n", hashing.count());
    return 0;
}
