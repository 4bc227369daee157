// The download command end to end against the HTTP client's raw read of the same
// file from the loopback test server: the time from `download_model` to
// "download-finished" (part file, SHA-256, rename, progress events), the time to
// read the body alone, their ratio, and the progress events per second.
// bench/model_download_bench.sh runs it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/event_shell.h"
#include "app/commands/model_commands.h"
#include "app/sound_player.h"
#include "engine/http_winhttp.h"

namespace {

using namespace quelvorant;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An unset variable comes back as an empty string, so callers test for "missing" and "empty" in
// one go and no null pointer reaches `std::string`.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// When "download-finished" went out.
struct Finish {
    // Guards `at`, which the event callback writes and `main` reads. `at` stays empty until the
    // event has gone out, and that is what the wait in `main` tests.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> at;
};

class SilentSounds final : public app::SoundPlayer {
public:
    void play_cue(std::string_view, Cue, float) override {}
};

}  // namespace

int main() {
    // Exit code 2 means the test server's settings are absent; a run that started and then failed
    // returns 1.
    if (env("QV_TEST_HTTPS_PORT").empty()) {
        std::fprintf(stderr, "run through bench/model_download_bench.sh\n");
        return 2;
    }
    const std::string digest = env("QV_TEST_PAYLOAD_SHA256");
    // A missing or unparsable count becomes 0, so a body with any bytes in it then fails the size
    // check after the raw read.
    const std::uint64_t bytes = std::strtoull(env("QV_TEST_PAYLOAD_BYTES").c_str(), nullptr, 10);
    const std::string url = fmt::format("https://127.0.0.1:{}/ok/bench.bin", env("QV_TEST_HTTPS_PORT"));
    engine::WinHttpSettings settings;
    settings.trust_any_certificate = true;
    std::shared_ptr<engine::HttpClient> client = engine::make_winhttp_client(settings);

    // The client's raw read of the body.
    const auto read_started = Clock::now();
    auto response = client->get(engine::HttpGet{.url = url});
    if (!response || response->status != 200) {
        std::fprintf(stderr, "the raw read failed\n");
        return 1;
    }
    // One buffer serves every read. The bytes are only counted, so each piece may overwrite the
    // last.
    std::vector<char> buffer(engine::kBodyPiece);
    std::uint64_t read = 0;
    // Only Data adds to the count and Interrupted simply reads again. Every other kind leaves the
    // loop, whether the body ended or broke off, so the size comparison below is what tells a
    // complete read from a short one.
    for (;;) {
        const auto piece = response->body->read(buffer);
        if (piece.kind == engine::BodyRead::Kind::Data) {
            read += piece.count;
            continue;
        }
        if (piece.kind == engine::BodyRead::Kind::Interrupted) continue;
        break;
    }
    // The clock started before `get`, so this figure includes making the request as well as
    // reading the body.
    const std::chrono::duration<double> raw = Clock::now() - read_started;
    if (read != bytes) {
        std::fprintf(stderr, "the raw read got %llu of %llu bytes\n", static_cast<unsigned long long>(read),
                     static_cast<unsigned long long>(bytes));
        return 1;
    }

    // The command.
    static const std::array<std::string_view, 1> any = {engine::kAnyLanguage};
    const std::array<engine::CatalogueEntry, 1> catalogue = {{
        {.id = "bench",
         .name = "Bench",
         .languages = any,
         .repo = "bench/bench",
         .file = "bench.bin",
         .pin = engine::ModelPin{.revision = "0000000000000000000000000000000000000000",
                                 .sha256 = digest,
                                 .bytes = bytes}},
    }};
    const fs::path folder = fs::temp_directory_path() / "quelvorant-model-download-bench";
    // Leftovers of an earlier run would let the installed check below pass on an old file, so the
    // folder starts out absent.
    fs::remove_all(folder);
    auto shell = std::make_shared<commands::testing::EventShell>();
    Finish finish;
    // Other events return before the lock, so progress events cost only a string comparison here.
    // The time is stored under the mutex and then announced, so the waiting thread cannot miss it.
    shell->on_emit = [&](std::string_view event) {
        if (event != "download-finished") return;
        std::lock_guard lock(finish.mutex);
        finish.at = Clock::now();
        finish.changed.notify_all();
    };
    // Both receivers are kept in named variables although nothing here reads them: once a
    // `Receiver` is destroyed, `send` on its channel drops the message and returns false.
    auto [inbox, inbox_rx] = channel<app::ControllerMessage>();
    auto [engine_tx, engine_rx] = channel<app::EngineRequest>();
    auto state = app::new_app_state(
        app::AppStateParts{shell, std::make_shared<SilentSounds>(), inbox, engine_tx, [] { return false; },
                           [&] { return folder / "settings.json"; }},
        build_default_settings());
    commands::CommandServices services{state};
    services.folders = [&] { return commands::Folders{folder, folder / "models", folder}; };
    // The fetch builds the request from the pinned entry and swaps only its address for the
    // loopback one. Dereferencing `pin` relies on the single catalogue entry having one. The
    // lambda refers to `url` and borrows `client` as a raw pointer, so both must outlive the
    // downloads.
    commands::ModelServices models{
        .catalogue = catalogue,
        .fetch = [&](const fs::path& dir, const engine::CatalogueEntry& entry,
                     const engine::DownloadProgressFn& progress, const engine::CancelFlag& cancel) {
            auto request = engine::build_download_request(entry, *entry.pin);
            request.url = url;
            return engine::download_file(request, engine::partial_path(dir, entry), engine::model_path(dir, entry),
                                         progress, cancel, engine::DownloadEnvironment{.client = client.get()});
        },
    };
    commands::ModelCommands model_commands(std::move(services), std::move(models));
    // Taken before the call, so the command's own set-up counts towards its time.
    const auto started = Clock::now();
    if (auto reply = model_commands.download_model("bench"); !reply) {
        std::fprintf(stderr, "download_model: %s\n", reply.error().c_str());
        return 1;
    }
    Clock::time_point finished_at;
    {
        std::unique_lock lock(finish.mutex);
        // The predicate is checked before sleeping, so an event that went out before this line was
        // reached still ends the wait.
        finish.changed.wait(lock, [&] { return finish.at.has_value(); });
        finished_at = *finish.at;
    }
    // Lets the download wind down, for up to 60 seconds, before its events are counted and its
    // folder deleted. The measured time is unaffected because `finished_at` is already taken.
    model_commands.wait_for_downloads(std::chrono::milliseconds(60000));
    const std::chrono::duration<double> command = finished_at - started;
    const auto events = shell->payloads("download-progress").size();
    // Looked up before the folder goes, and reported only afterwards, so a failed run leaves no
    // folder behind either.
    const bool installed = engine::is_installed(folder / "models", catalogue[0]);
    fs::remove_all(folder);
    if (!installed) {
        std::fprintf(stderr, "the model was not installed\n");
        return 1;
    }
    // Bytes over seconds over 1e6: 200,000,000 bytes in 0.5 s print as 400.0 MB/s.
    std::printf("raw client read:  %.1f MB/s (%.3f s)\n", bytes / raw.count() / 1e6, raw.count());
    std::printf("download_model:   %.1f MB/s (%.3f s to download-finished)\n", bytes / command.count() / 1e6,
                command.count());
    // A ratio of times, not speeds: 0.6 s for the command against 0.5 s for the raw read prints
    // 1.20, so higher means a slower command.
    std::printf("ratio (download_model / raw read): %.2f\n", command.count() / raw.count());
    std::printf("progress events: %zu (%.1f per second)\n", events, static_cast<double>(events) / command.count());
    return 0;
}
