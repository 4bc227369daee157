// Downloads over WinHTTP from the loopback HTTPS server that
// engine/testing/https_server.py starts around this program (its port, payload
// size and SHA-256 come in the environment).

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/testing/heap_check.h"
#include "core/testing/temp_dir.h"
#include "engine/download.h"
#include "engine/http_winhttp.h"
#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant::engine {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// An unset variable reads as an empty string, since building a std::string from a null pointer is
// undefined. SetUp relies on this to notice that no server was started.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Goes into the request URLs and also into the expected error texts, which name the server as
// host:port.
std::string server() { return "127.0.0.1:" + env("QV_TEST_HTTPS_PORT"); }
std::string url(std::string_view path) { return fmt::format("https://{}/{}", server(), path); }

// Describes the one payload under whichever path selects the server's behaviour. The 20 ms retry
// base keeps tests that go through several attempts short. An unset size parses as 0.
DownloadRequest request_for(std::string_view path) {
    return DownloadRequest{
        .retry_base = milliseconds(20),
        .url = url(path),
        .sha256 = env("QV_TEST_PAYLOAD_SHA256"),
        .bytes = std::strtoull(env("QV_TEST_PAYLOAD_BYTES").c_str(), nullptr, 10),
    };
}

// For a missing file it returns a text that can never equal a hex digest, so the comparison in
// expect_verified() fails and the message shows why.
std::string sha256_of_file(const fs::path& path) {
    const auto bytes = os::read_file(path);
    if (!bytes) return "<unreadable>";
    Sha256 hash;
    hash.update(*bytes);
    return hex_digest(hash.finish());
}

// What the bodies of one client passed on to the download, and whether it is
// inside a read: a read entered after the last bytes waits for the server.
struct BodyWatch {
    // A running total over every body of the client that is never reset, so a test that wants the
    // bytes of one download subtracts the value from before it. Both fields are atomic because the
    // cancel test polls them while another thread downloads.
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<bool> reading{false};
};

class WatchedBody : public HttpBody {
public:
    WatchedBody(std::unique_ptr<HttpBody> inner, std::shared_ptr<BodyWatch> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    // The order matters to a poller that loads delivered first and reading second. The flag drops
    // before the count rises, so whoever sees the new total and then a raised flag knows that a
    // later read has begun. Counting before the flag drops would let the finished read pass for
    // the next one.
    BodyRead read(std::span<char> buffer) override {
        watch_->reading = true;
        BodyRead read = inner_->read(buffer);
        watch_->reading = false;
        if (read.kind == BodyRead::Kind::Data) watch_->delivered += read.count;
        return read;
    }

private:
    std::unique_ptr<HttpBody> inner_;
    std::shared_ptr<BodyWatch> watch_;
};

// Remembers what was asked of the real client, and watches its bodies.
class RecordingClient : public HttpClient {
public:
    explicit RecordingClient(bool trust = true) {
        WinHttpSettings settings;
        settings.trust_any_certificate = trust;
        inner_ = make_winhttp_client(settings);
    }
    // Wraps the body on its way out and notes the request once the inner call has returned, so a
    // request still waiting for its response head is not listed yet. A request without a range is
    // noted as "-", a failed one as "error" with status 0.
    std::expected<HttpResponse, HttpError> get(const HttpGet& request) override {
        auto response = inner_->get(request);
        if (response && response->body) response->body = std::make_unique<WatchedBody>(std::move(response->body), watch_);
        // Taken only after the network call, so requests() never has to wait for a slow server.
        std::lock_guard lock(mutex_);
        requests_.push_back(
            {request.range.value_or("-"), response ? response->final_url : "error", response ? response->status : 0});
        return response;
    }
    struct Seen {
        std::string range;
        std::string final_url;
        int status;
    };
    // Returns a copy, so the caller can go through it without the lock while more requests are
    // added.
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    const BodyWatch& bodies() const { return *watch_; }

private:
    std::unique_ptr<HttpClient> inner_;
    // Shared with each wrapped body, so a body that outlives the client still has a valid watch to
    // write to.
    std::shared_ptr<BodyWatch> watch_ = std::make_shared<BodyWatch>();
    mutable std::mutex mutex_;
    std::vector<Seen> requests_;
};

class WinHttpDownload : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so a missing server gives one
    // clear message instead of a row of connection errors.
    void SetUp() override { ASSERT_FALSE(env("QV_TEST_HTTPS_PORT").empty()) << "run through https_server.py"; }

    // Declared before the two paths because their initializers use it. The models folder does not
    // exist yet: a test that needs it before the download creates it itself.
    testing::TempDir dir;
    fs::path part_path = dir / "models" / "m.bin.part";
    fs::path final_path = dir / "models" / "m.bin";
    RecordingClient client;
    CancelFlag cancel{false};
    log::CaptureSink::Installed sink = log::CaptureSink::install();

    // Downloads with the fixture's paths and cancel flag. Only the client and the progress
    // callback can be swapped.
    std::expected<void, EngineError> run(const DownloadRequest& request, HttpClient& with,
                                         const DownloadProgressFn& progress = {}) {
        return download_file(request, part_path, final_path, progress, cancel, DownloadEnvironment{.client = &with});
    }
    std::expected<void, EngineError> run(const DownloadRequest& request) { return run(request, client); }
    static std::string text(const std::expected<void, EngineError>& result) {
        return result ? "success" : result.error().display();
    }
    // Success means both that the final file has the right hash and that the part file is gone
    // from its old name.
    void expect_verified() {
        EXPECT_EQ(sha256_of_file(final_path), env("QV_TEST_PAYLOAD_SHA256"));
        EXPECT_FALSE(fs::exists(part_path));
    }
};

TEST_F(WinHttpDownload, AWholeFileIsFetchedAndVerified) {
    const auto result = run(request_for("ok/m.bin"));
    ASSERT_TRUE(result) << text(result);
    expect_verified();
    ASSERT_EQ(client.requests().size(), 1u);
    // Even a download from scratch asks for a range, bytes=0 to the last byte, so the answer is
    // 206 and not 200.
    EXPECT_EQ(client.requests()[0].status, 206);
}

TEST_F(WinHttpDownload, AMidBodyDisconnectResumesAndVerifies) {
    const auto request = request_for("break-once/resume/m.bin");
    const auto result = run(request);
    ASSERT_TRUE(result) << text(result);
    expect_verified();
    const auto seen = client.requests();
    ASSERT_EQ(seen.size(), 2u);
    // Range ends are inclusive, hence the minus one. With a payload of 1000 bytes the two ranges
    // would be bytes=0-999 and bytes=500-999.
    EXPECT_EQ(seen[0].range, fmt::format("bytes=0-{}", request.bytes - 1));
    // The second range starts where the first body broke off: half the file.
    EXPECT_EQ(seen[1].range, fmt::format("bytes={}-{}", request.bytes / 2, request.bytes - 1));
}

TEST_F(WinHttpDownload, RedirectsAreFollowedWithTheRangeAndTheirTargetIsRemembered) {
    const auto request = request_for("redirect/3/break-once/redirected/m.bin");
    const auto result = run(request);
    ASSERT_TRUE(result) << text(result);
    expect_verified();
    const auto seen = client.requests();
    // Three redirects and one disconnect still make two entries, because the real client follows
    // redirects inside a single get().
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].final_url, url("break-once/redirected/m.bin"));
    // The continuation goes straight to the redirect target, range and all.
    EXPECT_EQ(seen[1].range, fmt::format("bytes={}-{}", request.bytes / 2, request.bytes - 1));
    EXPECT_EQ(seen[1].final_url, url("break-once/redirected/m.bin"));
}

TEST_F(WinHttpDownload, AServerIgnoringTheRangeStartsThePartOver) {
    fs::create_directories(part_path.parent_path());
    // A leftover of 1000 wrong bytes. The server answers 200 with the body from byte 0, so
    // appending it to these would spoil the hash that expect_verified() checks.
    ASSERT_TRUE(os::write_file_flushed(part_path, std::string(1000, 'x')));
    const auto result = run(request_for("ignore-range/m.bin"));
    ASSERT_TRUE(result) << text(result);
    expect_verified();
    EXPECT_EQ(client.requests()[0].status, 200);
}

TEST_F(WinHttpDownload, AStallIsNoticedAndRetried) {
    auto request = request_for("stall-once/stall/m.bin");
    request.stall_timeout = milliseconds(1000);
    const auto result = run(request);
    ASSERT_TRUE(result) << text(result);
    expect_verified();
    // Exactly one failed attempt is logged. It gives the 65536 bytes received before the silence
    // and shows the 1000 ms limit as 1 s.
    EXPECT_EQ(sink->matching(fmt::format("download attempt failed at 65536 of {} bytes: the download from {} stalled "
                                         "(no data for 1 s)",
                                         request.bytes, server()))
                  .size(),
              1u);
}

TEST_F(WinHttpDownload, FatalAnswersEndAtOnce) {
    struct Case {
        std::string_view path;
        std::string_view message;
    };
    const Case cases[] = {
        {"status/404/m.bin", "download failed: {} answered HTTP 404"},
        {"redirect/11/ok/m.bin", "download failed: {}: more than 10 redirects"},
        {"to-http/ok/m.bin", "download failed: {}: refused a plain HTTP address: http://{}/ok/m.bin"},
    };
    for (const auto& c : cases) {
        const auto result = run(request_for(c.path));
        // The texts are picked at run time, so they need fmt::runtime. Two of them have a single
        // placeholder, and fmt ignores the surplus argument.
        EXPECT_EQ(text(result), fmt::format(fmt::runtime(c.message), server(), server())) << c.path;
        EXPECT_FALSE(fs::exists(final_path));
    }
}

TEST_F(WinHttpDownload, AnUntrustedCertificateIsNeverAccepted) {
    RecordingClient strict(false);
    const auto result = run(request_for("ok/m.bin"), strict);
    ASSERT_FALSE(result);
    EXPECT_TRUE(text(result).starts_with(fmt::format("download failed: could not reach {}: ", server())))
        << text(result);
    // The refused handshake is tried again like other connection failures: one first attempt and
    // three retries.
    EXPECT_EQ(strict.requests().size(), 4u);
    // The part file exists but is empty, so nothing from the refused server was written. The call
    // throws if the file is missing.
    EXPECT_EQ(fs::file_size(part_path), 0u);
}

TEST_F(WinHttpDownload, NoServerAtThePortIsACouldNotConnect) {
    // Nothing listens on port 1 of the loopback address.
    auto request = request_for("ok/m.bin");
    request.url = "https://127.0.0.1:1/ok/m.bin";
    const auto result = run(request);
    EXPECT_EQ(text(result), "download failed: could not connect to 127.0.0.1:1");
}

TEST_F(WinHttpDownload, ProgressComesAtMostEvery100Ms) {
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<std::uint64_t> done;
    const auto result = run(request_for("slow/m.bin"), client, [&](std::uint64_t d, std::uint64_t) {
        times.push_back(std::chrono::steady_clock::now());
        done.push_back(d);
    });
    ASSERT_TRUE(result) << text(result);
    // Five reports give three checked gaps: the loop runs i = 1, 2, 3 and leaves out the pair that
    // ends in the last report.
    ASSERT_GE(times.size(), 5u);
    // The last report is the one after the rename; every other pair is spaced.
    for (std::size_t i = 1; i + 1 < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], milliseconds(100)) << i;
        EXPECT_LE(done[i - 1], done[i]);
    }
    EXPECT_EQ(done.back(), request_for("slow/m.bin").bytes);
}

TEST_F(WinHttpDownload, ACancelEndsAWaitingCallAtOnce) {
    // A client of its own, so the status questions below add nothing to the requests or delivered
    // bytes of the client under test.
    const auto probe = make_winhttp_client(WinHttpSettings{.trust_any_certificate = true});
    struct Case {
        std::string_view what;
        std::string path;
        // True once the server has gone silent.
        std::function<bool()> silent;
        // Bytes expected before the silence, both as delivered by the bodies and as left in the
        // part file.
        std::uintmax_t kept;
    };
    // Asks the server whether the download with this token, the middle segment of its path, has
    // gone silent. A failed query counts as not yet, and the polling goes on.
    const auto silent = [&](std::string_view token) {
        const auto answer = probe->get(HttpGet{.url = url(fmt::format("silent/{}", token))});
        return answer && answer->status == 200;
    };
    // Both cases use the same part file, so the one that keeps nothing has to come first. After
    // the body case it would start on a file that already holds 65536 bytes.
    const Case cases[] = {
        {"response head", "stall-head/cancel-head/m.bin", [&] { return silent("cancel-head"); }, 0},
        // What came before the silence is kept.
        {"body", "stall-once/cancel-body/m.bin", [&] { return silent("cancel-body"); }, 64u << 10},
    };
    for (const auto& c : cases) {
        // The previous round left the flag set, which would cancel this download at its start.
        cancel = false;
        std::expected<void, EngineError> result;
        std::chrono::steady_clock::time_point returned;
        const std::uint64_t delivered_before = client.bodies().delivered;
        {
            // The thread writes result and returned, and the test reads them only after join(), so
            // they need no lock.
            std::jthread download([&] {
                result = run(request_for(c.path));
                returned = std::chrono::steady_clock::now();
            });
            // The download waits on the silent server once it holds what came before
            // the silence and is inside its next read: the server having sent the
            // bytes is not the client having them, on a busy machine.
            const auto waiting_now = [&] {
                const BodyWatch& bodies = client.bodies();
                // While the response head is outstanding there is no body, so reading can never be
                // true. The zero case therefore relies on the server's word alone.
                return c.silent() && bodies.delivered - delivered_before == c.kept && (c.kept == 0 || bodies.reading);
            };
            bool waiting = false;
            for (int i = 0; i < 200 && !waiting; ++i) {
                Sleep(20);
                waiting = waiting_now();
            }
            // Not an ASSERT: that would return from here with the flag unset, and the jthread
            // destructor would then wait for a download nobody has cancelled.
            EXPECT_TRUE(waiting) << c.what;
            Sleep(200);  // well into the wait
            cancel = true;
            const auto cancelled_at = std::chrono::steady_clock::now();
            download.join();
            // The silence lasts 4 s or more: a call that waited it out would take
            // seconds; the bound leaves room for a loaded machine.
            EXPECT_LT(returned - cancelled_at, milliseconds(1000)) << c.what;
        }
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().kind(), EngineError::Kind::DownloadCancelled) << c.what;
        EXPECT_EQ(fs::file_size(part_path), c.kept) << c.what;
        // A cancel is reported through the result only and is not logged as a failed attempt.
        EXPECT_TRUE(sink->matching("download attempt failed").empty()) << c.what;
    }
}

// The second process: downloads slowly into the folder it is given.
int hold_download(const fs::path& folder) {
    RecordingClient client;
    CancelFlag cancel{false};
    const auto result = download_file(request_for("slow/m.bin"), folder / "m.bin.part", folder / "m.bin", {}, cancel,
                                      DownloadEnvironment{.client = &client});
    return result ? 0 : 1;
}

TEST_F(WinHttpDownload, ASecondProcessDownloadingTheSameModelIsRefused) {
    fs::create_directories(part_path.parent_path());
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // Both paths are quoted so that spaces in them do not split the arguments. The string is not
    // const because CreateProcessW may write to the command line buffer.
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --hold-download \"" + part_path.parent_path().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    // The child has the lock once its part file holds data.
    for (int i = 0; i < 400; ++i) {
        std::error_code error;
        if (fs::file_size(part_path, error) > 0 && !error) break;
        Sleep(50);
    }
    const auto before = fs::file_size(part_path);
    ASSERT_GT(before, 0u);
    const auto result = run(request_for("ok/m.bin"));
    EXPECT_EQ(text(result), "download failed: this model is already downloading");
    // The refusal comes before any request is sent.
    EXPECT_TRUE(client.requests().empty());

    // The child goes on undisturbed and finishes the model.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    // Starts as a failure, so a GetExitCodeProcess that fails cannot pass for a clean exit.
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(code, 0u);
    // The child was given this fixture's folder and uses the same file names, so this checks the
    // file it downloaded.
    expect_verified();
}

}  // namespace
}  // namespace quelvorant::engine

int main(int argc, char** argv) {
    // Handled before GoogleTest starts. Otherwise the child would run the whole suite, including
    // the test that launched it.
    if (argc == 3 && std::string_view(argv[1]) == "--hold-download")
        return quelvorant::engine::hold_download(std::filesystem::path(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return quelvorant::testing::run_all_tests_checking_heaps();
}
