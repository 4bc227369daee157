// The model commands downloading over WinHTTP from the loopback HTTPS server that
// engine/testing/https_server.py starts around this program (its port, payload
// size and SHA-256 come in the environment). The catalogue here has one model,
// pinned to the server's payload; the download goes to the server's address in
// place of the model host's.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/event_shell.h"
#include "app/commands/model_commands.h"
#include "app/testing/fakes.h"
#include "core/json.h"
#include "core/log.h"
#include "core/testing/temp_dir.h"
#include "engine/http_winhttp.h"

namespace quelvorant::commands {
namespace {

namespace fs = std::filesystem;
using engine::CatalogueEntry;
using std::chrono::milliseconds;

std::string env(const char* name) {
    // getenv returns null for an unset variable, and a std::string must not be built from null, so
    // an unset variable reads as the empty string.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An unset variable gives 0, since strtoull returns 0 when it finds no digits.
std::uint64_t payload_bytes() { return std::strtoull(env("QV_TEST_PAYLOAD_BYTES").c_str(), nullptr, 10); }

const std::string& payload_sha256() {
    // Read from the environment once, on the first call. The string is static, so a view of it
    // stays valid until the program ends.
    static const std::string digest = env("QV_TEST_PAYLOAD_SHA256");
    return digest;
}

constexpr std::string_view kWrongDigest = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr std::array<std::string_view, 1> kAny = {engine::kAnyLanguage};

// The test's catalogue: the server's payload, and the same file under a wrong pin.
std::span<const CatalogueEntry> test_catalogue() {
    // Built on the first call and kept for the life of the program, because callers get a span and
    // not a copy. The order matters: tests take entry 0 for `loopback` and entry 1 for
    // `wrong_digest`.
    static const std::array<CatalogueEntry, 2> entries = {{
        {.id = "loopback",
         .name = "Loopback",
         .languages = kAny,
         .repo = "test/loopback",
         .file = "loopback.bin",
         .pin = engine::ModelPin{.revision = "0000000000000000000000000000000000000000",
                                 .sha256 = payload_sha256(),
                                 .bytes = payload_bytes()}},
        {.id = "wrong_digest",
         .name = "Wrong digest",
         .languages = kAny,
         .repo = "test/loopback",
         .file = "wrong.bin",
         .pin = engine::ModelPin{.revision = "0000000000000000000000000000000000000000",
                                 .sha256 = kWrongDigest,
                                 .bytes = payload_bytes()}},
    }};
    return entries;
}

// Gives each test its own temporary folder, app state and ModelCommands. A download runs off the
// test's thread: `download_model` returns before it ends, `wait` blocks until it is over, and the
// outcome is read from the events that `shell` recorded. A test sets `paths` and `retry_base`
// before it starts a download, because the fetch reads them as it begins.
class LoopbackModels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(env("QV_TEST_HTTPS_PORT").empty()) << "run through https_server.py";
        auto [inbox, inbox_rx] = channel<app::ControllerMessage>();
        auto [engine_tx, engine_rx] = channel<app::EngineRequest>();
        // The receiving ends move into members so that both channels keep a reader for the whole
        // test, and a test can look at what was sent to the engine.
        controller = std::move(inbox_rx);
        engine = std::move(engine_rx);
        Settings settings = build_default_settings();
        // The selected model is the one the tests download, so that installing it also asks the
        // engine to load it.
        settings.model = "loopback";
        state = app::new_app_state(app::AppStateParts{shell, std::make_shared<app::testing::RecordingSounds>(), inbox,
                                                      engine_tx, [] { return false; },
                                                      [this] { return dir / "settings.json"; }},
                                   settings);
        CommandServices services{state, nullptr, nullptr, {}, {}, {},
                                 [this] { return Folders{dir / "data", models_dir, dir / "logs"}; }};
        engine::WinHttpSettings http;
        http.trust_any_certificate = true;
        // Shared, because the fetch lambda below keeps a copy. `download_file` gets a bare
        // pointer, which that copy keeps valid during the call.
        std::shared_ptr<engine::HttpClient> client = engine::make_winhttp_client(http);
        ModelServices models{
            .catalogue = test_catalogue(),
            .fetch = [this, client](const fs::path& folder, const CatalogueEntry& entry,
                                    const engine::DownloadProgressFn& progress, const engine::CancelFlag& cancel) {
                std::string path;
                {
                    // The fetch does not run on the test's thread, so the next path is taken under
                    // the lock. With `paths` = {"break-once/cut", "ok"} the first fetch takes
                    // "break-once/cut", the second "ok", and a third would find the list empty and
                    // use "ok".
                    std::lock_guard lock(paths_mutex);
                    path = paths.empty() ? "ok" : paths.front();
                    if (!paths.empty()) paths.erase(paths.begin());
                }
                auto request = engine::build_download_request(entry, *entry.pin);
                // The URL is set once per fetch, so the retries within one download ask for the
                // same path. For entry 0 and path "slow" it ends in `/slow/loopback.bin`.
                request.url = fmt::format("https://127.0.0.1:{}/{}/{}", env("QV_TEST_HTTPS_PORT"), path, entry.file);
                request.retry_base = retry_base;
                return engine::download_file(request, engine::partial_path(folder, entry),
                                             engine::model_path(folder, entry), progress, cancel,
                                             engine::DownloadEnvironment{.client = client.get()});
            },
        };
        commands = std::make_unique<ModelCommands>(std::move(services), std::move(models));
    }
    // The fetch reaches the fixture through `this`, so no download may outlive it. The flags are
    // set before the wait, or a download sitting out a 60 s retry delay would hold up the end of
    // the test. The lock is released first, so that a download that is ending can still take it.
    void TearDown() override {
        {
            std::lock_guard lock(state->download_cancels_lock);
            for (auto& [id, flag] : state->download_cancels) flag->store(true);
        }
        EXPECT_TRUE(commands->wait_for_downloads(milliseconds(60000)));
    }

    // One member of the model's `list_models` entry, as JSON.
    std::string listed(std::string_view id, std::string_view key) {
        auto list = json::parse(*commands->list_models());
        for (const auto& entry : list->as_array()) {
            const auto& members = entry.as_object();
            // The id is read from the first member, so `list_models` has to write it ahead of the
            // others.
            if (members.front().value.as_string() != id) continue;
            for (const auto& m : members)
                if (m.key == key) return json::write(m.value, json::Style::Compact);
        }
        // Also reached when the model is listed without that key. The word is not JSON, so it
        // can't equal a value a test expects.
        return "missing";
    }

    // Keeps the order in which the events were sent, which lets a test check that progress does
    // not run backwards.
    std::vector<std::uint64_t> progress_done() {
        std::vector<std::uint64_t> done;
        for (const auto& payload : shell->payloads("download-progress")) {
            auto value = json::parse(payload);
            for (const auto& m : value->as_object())
                if (m.key == "done") done.push_back(m.value.as_unsigned());
        }
        return done;
    }

    // The text is compared whole, so member order and spacing count. finished("loopback", true,
    // false) gives {"id":"loopback","ok":true,"cancelled":false,"error":null}.
    std::string finished(std::string_view id, bool ok, bool cancelled, std::string_view error = {}) {
        return fmt::format(R"({{"id":"{}","ok":{},"cancelled":{},"error":{}}})", id, ok, cancelled,
                           error.empty() ? std::string("null") : json::quote(error));
    }

    void wait() { ASSERT_TRUE(commands->wait_for_downloads(milliseconds(60000))); }

    // Declared first, so it is in place before the other members are built and goes after them.
    log::CaptureSink::Installed log = log::CaptureSink::install();
    quelvorant::testing::TempDir dir;
    // Built from `dir`, so it must stay declared after it.
    fs::path models_dir = dir / "models";
    std::shared_ptr<testing::EventShell> shell = std::make_shared<testing::EventShell>();
    Receiver<app::ControllerMessage> controller;
    Receiver<app::EngineRequest> engine;
    std::shared_ptr<app::AppState> state;
    std::mutex paths_mutex;
    std::vector<std::string> paths;  // the server path of each download in turn
    milliseconds retry_base{20};
    // Declared last and so destroyed first, while the state, mutex and paths that its fetch uses
    // still exist.
    std::unique_ptr<ModelCommands> commands;
};

TEST_F(LoopbackModels, ADownloadIsInstalledWithProgressAndItsEnd) {
    ASSERT_EQ(commands->download_model("loopback"), "null");
    wait();
    // Comparing with a one-element vector also checks that the end was reported once.
    EXPECT_EQ(shell->payloads("download-finished"), std::vector{finished("loopback", true, false)});
    const auto done = progress_done();
    ASSERT_FALSE(done.empty());
    // Equal neighbours pass; a step back fails.
    EXPECT_TRUE(std::ranges::is_sorted(done));
    EXPECT_EQ(done.back(), payload_bytes());
    EXPECT_EQ(listed("loopback", "installed"), "true");
    EXPECT_EQ(listed("loopback", "partial_bytes"), "0");
    EXPECT_EQ(listed("loopback", "download"), "null");
    // The selected model was loaded.
    auto request = engine.try_recv();
    ASSERT_TRUE(request);
    EXPECT_TRUE(std::holds_alternative<app::engine_request::LoadSelected>(*request));
}

TEST_F(LoopbackModels, ACutDownloadResumesFromItsPartFileWhenStartedAgain) {
    // The first body breaks off at half; its retry waits long enough to be cancelled.
    paths = {"break-once/cut", "ok"};
    retry_base = milliseconds(60000);
    ASSERT_EQ(commands->download_model("loopback"), "null");
    const auto half = payload_bytes() / 2;
    // Polls for at most 6000 × 10 ms, about a minute, until exactly half the payload is on disk.
    // Cancelling sooner would leave a shorter part file and break the checks on `half`.
    for (int i = 0; i < 6000 && listed("loopback", "partial_bytes") != std::to_string(half); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(commands->cancel_download("loopback"), "null");
    wait();
    EXPECT_EQ(listed("loopback", "partial_bytes"), std::to_string(half));
    EXPECT_EQ(listed("loopback", "installed"), "false");

    ASSERT_EQ(commands->download_model("loopback"), "null");
    wait();
    // The last event is taken because the cancelled first download has already reported its own
    // end.
    EXPECT_EQ(shell->payloads("download-finished").back(), finished("loopback", true, false));
    // For a payload of 1000 bytes the text would be "at 500 of 1000 bytes", and both downloads
    // together must log it once.
    EXPECT_EQ(log->matching(fmt::format("at {} of {} bytes", half, payload_bytes())).size(), 1u);
    EXPECT_EQ(listed("loopback", "installed"), "true");
    EXPECT_EQ(listed("loopback", "partial_bytes"), "0");
}

TEST_F(LoopbackModels, ACancelEndsTheDownloadAndKeepsThePartFile) {
    paths = {"slow"};
    ASSERT_EQ(commands->download_model("loopback"), "null");
    while (listed("loopback", "partial_bytes") == "0") std::this_thread::sleep_for(milliseconds(5));
    // Some bytes are on disk by now, so the cancel falls inside the body and there is a part file
    // to keep.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(commands->cancel_download("loopback"), "null");
    wait();
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
    // The time is printed for the reader and not checked, so a slow machine does not fail the
    // test.
    std::printf("cancel to the end of the download: %lld ms\n", static_cast<long long>(took.count()));
    // A cancel is reported as neither success nor error: `ok` is false and `error` stays null.
    EXPECT_EQ(shell->payloads("download-finished"), std::vector{finished("loopback", false, true)});
    EXPECT_NE(listed("loopback", "partial_bytes"), "0");
    EXPECT_EQ(listed("loopback", "installed"), "false");
}

// The entry's size matches the payload and its digest does not, so the download can arrive whole
// and still has to be refused.
TEST_F(LoopbackModels, AWrongDigestEndsWithTheErrorAndNoFile) {
    ASSERT_EQ(commands->download_model("wrong_digest"), "null");
    wait();
    const std::string error = engine::EngineError::checksum_mismatch().display();
    EXPECT_EQ(shell->payloads("download-finished"), std::vector{finished("wrong_digest", false, false, error)});
    EXPECT_EQ(listed("wrong_digest", "installed"), "false");
    EXPECT_FALSE(fs::exists(engine::model_path(models_dir, test_catalogue()[1])));
}

TEST_F(LoopbackModels, AModelThatAnotherProgramDownloadsIsRefused) {
    // Another process's download holds the part file's lock.
    fs::create_directories(models_dir);
    // A second handle in this process plays the other program. It stays open to the end of the
    // test, so the lock is held for the whole attempt.
    auto other = engine::PartFile::open(engine::partial_path(models_dir, test_catalogue()[0]));
    ASSERT_TRUE(other);
    ASSERT_EQ(other->lock_exclusive(), engine::PartFile::Lock::Held);
    ASSERT_EQ(commands->download_model("loopback"), "null");
    wait();
    const std::string error = engine::EngineError::download_failed("this model is already downloading").display();
    EXPECT_EQ(shell->payloads("download-finished"), std::vector{finished("loopback", false, false, error)});
}

}  // namespace
}  // namespace quelvorant::commands
