/*
 * Tests the download from the catalogue entry to the renamed file, with real files in a temporary
 * directory but no network and no real back-off. In the Download fixture a ScriptedClient takes
 * one Answer per request from its script, and the ScriptedBody it returns hands out the bytes
 * while moving a fake Clock, which the fixture's sleep moves too. Tests then compare the ranges
 * and URLs asked for, the slices slept, the progress reports, the captured log lines and the files
 * left behind. The spool, the hash and the rename have tests of their own outside the fixture.
 */
#include "engine/download.h"

#include <deque>
#include <fstream>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/log.h"
#include "core/testing/temp_dir.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "engine/download_spool.h"

namespace quelvorant::engine {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Read as three pieces of 65536 bytes and one of 3392. All of it fits in one spool block of 1 MiB,
// so in these tests the data reaches the file when the spool finishes.
constexpr std::uint64_t kSize = 200000;  // a few 64 KiB pieces
constexpr std::string_view kUrl = "https://models.example/owner/m/resolve/rev/m.bin";
constexpr std::string_view kCdnUrl = "https://cdn.example/blob/m.bin?sig=1";

// An xorshift generator with a fixed seed: the same bytes on each run, and irregular enough that a
// lost, doubled or misplaced piece changes the contents. The seed must not be zero, or x would
// stay zero.
std::string make_payload(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<char>(x);
    }
    return bytes;
}

const std::string& payload() {
    static const std::string bytes = make_payload(kSize);
    return bytes;
}

std::string sha256_of(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hex_digest(hash.finish());
}

// One scripted answer: an error, or a response whose body sends `bytes` and then
// ends with `end` (End, TimedOut or Failed).
struct Answer {
    // When set, the request itself fails with it and the other fields are not used.
    std::optional<HttpError> error;
    int status = 206;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string final_url;
    std::string bytes;
    BodyRead::Kind end = BodyRead::Kind::End;
};

// A 206 for [from, to) of the payload with a matching content-range.
Answer part(std::uint64_t from, std::uint64_t to, BodyRead::Kind end = BodyRead::Kind::End,
            std::string final_url = std::string(kUrl)) {
    // The header announces the range up to the last byte whatever `to` is. So part(0, 60000)
    // promises 200000 bytes and sends 60000, which plays a body that breaks off or ends early.
    return Answer{
        .status = 206,
        .headers = {{"content-range", fmt::format("bytes {}-{}/{}", from, kSize - 1, kSize)}},
        .final_url = std::move(final_url),
        .bytes = payload().substr(from, to - from),
        .end = end,
    };
}
// An answer with no headers and no body, for statuses that are judged before a body is read.
Answer status(int code) { return Answer{.status = code, .final_url = std::string(kUrl)}; }
Answer failure(HttpError::Kind kind, std::string description = "boom") {
    return Answer{.error = HttpError{kind, std::move(description)}};
}

// Time that stands still until a body read or a sleep moves it. `on_sleep` runs after each sleep
// and lets a test step in during a back-off.
struct Clock {
    SteadyTime at{};
    std::vector<milliseconds> sleeps;
    std::function<void()> on_sleep;
};

class ScriptedBody : public HttpBody {
public:
    ScriptedBody(std::string bytes, BodyRead::Kind end, Clock& clock)
        : bytes_(std::move(bytes)), end_(end), clock_(clock) {}
    BodyRead read(std::span<char> buffer) override {
        // Every read takes 30 ms of the fake clock, so progress reports thin out.
        clock_.at += milliseconds(30);
        // Tested before the interruption, so the end comes directly after the last piece, and an
        // Answer without bytes ends on its first read. The description matters only when the end
        // is Failed.
        if (sent_ == bytes_.size()) return BodyRead{.kind = end_, .description = "connection reset"};
        // An interruption between pieces is repeated by the reader.
        if (interrupt_next_) {
            interrupt_next_ = false;
            return BodyRead{.kind = BodyRead::Kind::Interrupted};
        }
        // From here data and interruptions alternate, which makes each test with a body of several
        // pieces also one of the reader's `continue`.
        interrupt_next_ = true;
        const std::size_t count = std::min(buffer.size(), bytes_.size() - sent_);
        std::copy_n(bytes_.data() + sent_, count, buffer.data());
        sent_ += count;
        return BodyRead{.kind = BodyRead::Kind::Data, .count = count};
    }

private:
    std::string bytes_;
    BodyRead::Kind end_;
    Clock& clock_;
    std::size_t sent_ = 0;
    bool interrupt_next_ = false;
};

// Answers requests in script order and records each one, so a test can check what was asked and
// how often.
class ScriptedClient : public HttpClient {
public:
    explicit ScriptedClient(Clock& clock) : clock_(clock) {}
    std::deque<Answer> script;
    std::vector<HttpGet> requests;

    std::expected<HttpResponse, HttpError> get(const HttpGet& request) override {
        requests.push_back(request);
        // The error is one that gets retried, so a test that asks more often than it scripted ends
        // with a failed download instead of reading from an empty queue.
        if (script.empty()) return std::unexpected(HttpError{HttpError::Kind::Other, "script ran out"});
        Answer answer = std::move(script.front());
        script.pop_front();
        if (answer.error) return std::unexpected(*answer.error);
        HttpResponse response;
        response.status = answer.status;
        response.final_url = answer.final_url;
        response.headers = answer.headers;
        response.body = std::make_unique<ScriptedBody>(std::move(answer.bytes), answer.end, clock_);
        return response;
    }

    // A request without a range would show up as "-" and fail the comparison.
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r.range.value_or("-"));
        return out;
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r.url);
        return out;
    }

private:
    Clock& clock_;
};

class Download : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path part_path = dir / "models" / "m.bin.part";
    fs::path final_path = dir / "models" / "m.bin";
    Clock clock;
    ScriptedClient client{clock};
    CancelFlag cancel{false};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    std::vector<SteadyTime> report_times;
    // Collects log lines for as long as the fixture lives; tests that repeat a run clear it when
    // they count lines per round.
    log::CaptureSink::Installed sink = log::CaptureSink::install();

    DownloadRequest request() const {
        return DownloadRequest{.url = std::string(kUrl), .sha256 = sha256_of(payload()), .bytes = kSize};
    }
    // `lock` stays empty, so downloads take the real lock on the part file unless a test puts its
    // own in.
    DownloadEnvironment environment() {
        return DownloadEnvironment{
            .client = &client,
            .now = [this] { return clock.at; },
            .sleep =
                [this](milliseconds duration) {
                    clock.sleeps.push_back(duration);
                    // Returns at once but moves the clock, so code that measures elapsed time sees
                    // the wait as having happened.
                    clock.at += duration;
                    if (clock.on_sleep) clock.on_sleep();
                },
        };
    }
    DownloadProgressFn progress() {
        return [this](std::uint64_t done, std::uint64_t total) {
            reports.emplace_back(done, total);
            report_times.push_back(clock.at);
        };
    }
    std::expected<void, EngineError> run(const DownloadRequest& r) {
        return download_file(r, part_path, final_path, progress(), cancel, environment());
    }
    std::expected<void, EngineError> run() { return run(request()); }

    void put_part(std::string_view bytes) {
        fs::create_directories(part_path.parent_path());
        ASSERT_TRUE(os::write_file_flushed(part_path, bytes));
    }
    std::string read(const fs::path& path) const { return os::read_file(path).value_or("<missing>"); }
    // The ASSERT in here leaves only this helper, not the test that called it. Since the final
    // file is read from disk, a test that runs several downloads must remove it between them.
    void expect_complete() {
        EXPECT_EQ(read(final_path), payload());
        EXPECT_FALSE(fs::exists(part_path));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), std::make_pair(kSize, kSize));
    }
    std::string error_text(const std::expected<void, EngineError>& result) const {
        return result ? "success" : result.error().display();
    }
    std::vector<milliseconds> backoffs() const {
        // The slices of each wait, summed per wait (a wait ends at a request).
        std::vector<milliseconds> waits;
        // A running total that goes on through all the waits: back-offs of 1 s, 2 s and 4 s end at
        // 1000, 3000 and 7000 ms, the values looked for below. Slices of 25 ms hit each of them
        // exactly.
        milliseconds sum{0};
        for (auto s : clock.sleeps) {
            sum += s;
            if (sum == milliseconds(1000) || sum == milliseconds(3000) || sum == milliseconds(7000))
                waits.push_back(sum);
        }
        return waits;
    }
};

TEST(Sha256, MatchesKnownDigests) {
    EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The same text in two updates must give the digest of one, as a download feeds the hash block
    // by block.
    Sha256 pieces;
    pieces.update(std::string_view("a"));
    pieces.update(std::string_view("bc"));
    EXPECT_EQ(hex_digest(pieces.finish()), sha256_of("abc"));
    // Bytes with a zero half: each must still give two digits, so 0x00 becomes "00" and 0x0f "0f".
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_digest(bytes), "000fa0ff");
}

TEST(Http, HostAndRedirectTargets) {
    EXPECT_EQ(url_host("https://huggingface.co/a/resolve/b/c"), "huggingface.co");
    // The port belongs to the host, and the host ends at the question mark even though the only
    // slash after it stands in the query.
    EXPECT_EQ(url_host("https://127.0.0.1:8443?x=/y"), "127.0.0.1:8443");
    EXPECT_EQ(url_host("https://host"), "host");
    struct Case {
        std::string_view base;
        std::string_view location;
        std::string_view expected;
    };
    // The slash in "?q=/1" must not count as part of the path: "z" resolves next to "y", under
    // "/x/". The last case shows that a plain http target is passed on unchanged, so refusing it
    // is not this function's work.
    const Case cases[] = {
        {"https://a.example/x/y?q=1", "https://b.example/z", "https://b.example/z"},
        {"https://a.example/x/y", "//b.example/z", "https://b.example/z"},
        {"https://a.example:8443/x/y?q=/1", "/z?s=2", "https://a.example:8443/z?s=2"},
        {"https://a.example/x/y?q=/1", "z", "https://a.example/x/z"},
        {"https://a.example", "z", "https://a.example/z"},
        {"https://a.example/x", "http://b.example/z", "http://b.example/z"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_location(c.base, c.location), c.expected) << c.location;
}

// Spells out the exact URL, size and default timeouts, so that a change to the catalogue entry or
// to the defaults of DownloadRequest shows up here.
TEST(Catalogue, DownloadRequestOfAPinnedModel) {
    const auto& v3 = *find_model("parakeet_v3");
    const DownloadRequest r = build_download_request(v3, *v3.pin);
    EXPECT_EQ(r.url,
              "https://huggingface.co/ggml-org/parakeet-GGUF/resolve/35156454d1a39de06863303dd209fd2bed6ee079/"
              "ggml-parakeet-tdt-0.6b-v3-q8_0.bin");
    EXPECT_EQ(r.sha256, v3.pin->sha256);
    EXPECT_EQ(r.bytes, 668757119u);
    EXPECT_EQ(r.stall_timeout, std::chrono::seconds(30));
    EXPECT_EQ(r.retry_base, std::chrono::seconds(1));
    EXPECT_TRUE(r.https_only);
}

TEST_F(Download, AnInstalledModelSucceedsAtOnceWithOneReport) {
    // The pin's checksum is not that of the payload, yet the model is to count as installed: this
    // path must succeed without hashing the contents.
    const CatalogueEntry entry{.id = "m",
                               .name = "M",
                               .repo = "owner/m",
                               .file = "m.bin",
                               .pin = ModelPin{.revision = "r", .sha256 = "s", .bytes = kSize}};
    fs::create_directories(final_path.parent_path());
    ASSERT_TRUE(os::write_file_flushed(final_path, payload()));
    EXPECT_TRUE(fetch_model(final_path.parent_path(), entry, progress(), cancel, environment()));
    EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{kSize, kSize}}));
    EXPECT_TRUE(client.requests.empty());
    EXPECT_FALSE(fs::exists(part_path));
}

TEST_F(Download, AModelWithoutAPinIsRefusedWithoutARequest) {
    const auto result = fetch_model(dir.path(), *find_model("parakeet_unified_en"), progress(), cancel, environment());
    EXPECT_EQ(error_text(result), "download failed: no verified download is known for Parakeet Unified English yet");
    EXPECT_TRUE(client.requests.empty());
    // No directory and no part file either, since the pin is asked for before download_file
    // starts.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(Download, FetchesTheWholeFileInOneRange) {
    client.script = {part(0, kSize)};
    // The second run() is evaluated only if the first one failed; gtest skips the streamed message
    // on success.
    ASSERT_TRUE(run()) << error_text(run());
    expect_complete();
    EXPECT_EQ(client.ranges(), std::vector<std::string>{"bytes=0-199999"});
    EXPECT_EQ(client.requests[0].stall_timeout, std::chrono::seconds(30));
    EXPECT_TRUE(client.requests[0].https_only);
    // The first report comes before the first request and shows what the part file held, here
    // nothing.
    EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t{0}, kSize));
    EXPECT_TRUE(sink->matching("resuming").empty());
}

TEST_F(Download, AFullSizePartIsRehashedAndRenamedWithoutARequest) {
    put_part(payload());
    ASSERT_TRUE(run());
    expect_complete();
    // The script is empty too, so the only way to succeed is to accept the bytes already there by
    // their checksum.
    EXPECT_TRUE(client.requests.empty());
    ASSERT_EQ(sink->matching("resuming").size(), 1u);
    EXPECT_EQ(sink->matching("resuming")[0].message,
              fmt::format("resuming {} at 200000 of 200000 bytes", os::display_path(part_path)));
    EXPECT_EQ(sink->matching("resuming")[0].level, log::Level::Info);
}

TEST_F(Download, APartialFileResumesWhereItStopped) {
    put_part(payload().substr(0, 70000));
    client.script = {part(70000, kSize)};
    ASSERT_TRUE(run());
    // The checksum covers the whole file, so this passes only if the 70000 old bytes were hashed
    // again before the new ones.
    expect_complete();
    EXPECT_EQ(client.ranges(), std::vector<std::string>{"bytes=70000-199999"});
    EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t{70000}, kSize));
}

TEST_F(Download, AnOversizedPartIsEmptiedAndStartsOver) {
    // 200005 bytes, of which the first 200000 are right. They are dropped all the same, since only
    // the length is looked at before the hash.
    put_part(payload() + "extra");
    client.script = {part(0, kSize)};
    ASSERT_TRUE(run());
    expect_complete();
    EXPECT_EQ(client.ranges(), std::vector<std::string>{"bytes=0-199999"});
    EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t{0}, kSize));
}

TEST_F(Download, AServerIgnoringTheRangeRestartsTheFile) {
    put_part(std::string(50000, 'x'));  // not even a prefix: it must all go
    client.script = {Answer{
        .status = 200, .headers = {{"content-length", "200000"}}, .final_url = std::string(kUrl), .bytes = payload()}};
    ASSERT_TRUE(run());
    expect_complete();
    // The request did ask to resume at 50000; it was the 200 that made the download empty the file
    // and take the body from its first byte.
    EXPECT_EQ(client.ranges(), std::vector<std::string>{"bytes=50000-199999"});
}

TEST_F(Download, FatalAnswersEndAtOnceAndKeepThePart) {
    struct Case {
        std::string_view what;
        Answer answer;
        std::string_view message;
    };
    const std::string kept = payload().substr(0, 1000);
    Answer wrong_total = part(1000, kSize);
    wrong_total.headers = {{"content-range", "bytes 1000-199999/300000"}};
    Answer too_much = part(1000, kSize);
    // One byte over. After three full pieces 2392 bytes are missing and the last read brings 2393,
    // so the refusal comes when most of the body has been accepted.
    too_much.bytes += "!";
    // The first case also writes the header name in another case and pads the value, so it passes
    // only if the lookup ignores case and the spaces are trimmed.
    const Case cases[] = {
        {"200 with another length",
         Answer{.status = 200, .headers = {{"Content-Length", " 12345 "}}, .final_url = std::string(kUrl)},
         "download failed: models.example sent 12345 bytes, expected 200000"},
        // A portal or proxy answering in the server's place: the part file stays.
        {"200 without a length", Answer{.status = 200, .final_url = std::string(kUrl), .bytes = "<html>sign in</html>"},
         "download failed: models.example sent the file without its length, expected 200000 bytes"},
        {"200 with an unreadable length",
         Answer{.status = 200, .headers = {{"content-length", "200000 bytes"}}, .final_url = std::string(kUrl)},
         "download failed: models.example sent the file without its length, expected 200000 bytes"},
        {"206 of another file", wrong_total,
         "download failed: models.example has a 300000-byte file, expected 200000 bytes"},
        {"404", status(404), "download failed: models.example answered HTTP 404"},
        {"403", status(403), "download failed: models.example answered HTTP 403"},
        {"more than the file", too_much, "download failed: models.example sent more than the file's 200000 bytes"},
    };
    for (const auto& c : cases) {
        // Written afresh for each case, as the last one changes it.
        put_part(kept);
        client.requests.clear();
        client.script = {c.answer};
        const auto result = run();
        EXPECT_EQ(error_text(result), c.message) << c.what;
        EXPECT_EQ(client.requests.size(), 1u) << c.what;
        // No sleep means that no back-off was started: the error ended the download without being
        // counted as a failure to retry.
        EXPECT_TRUE(clock.sleeps.empty()) << c.what;
        // Here the pieces before the surplus one were good and stay in the part file, so it is
        // longer than what was put there.
        if (std::string_view(c.what) != "more than the file") {
            EXPECT_EQ(read(part_path), kept) << c.what;
        }
        EXPECT_FALSE(fs::exists(final_path)) << c.what;
    }
}

TEST_F(Download, ContentRangesThatAreNotTheAskedPartAreRetried) {
    struct Case {
        std::string_view what;
        std::optional<std::string> header;
    };
    // The tab at the end would vanish in trimming, so this case passes only because the characters
    // are checked first. The last case has the right total but no start.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"another start", "bytes 999-199999/200000"},
        {"not bytes", "items 1000-199999/200000"},
        {"no space", "bytes=1000-199999/200000"},
        {"control character", "bytes 1000-199999/200000\t"},
        {"unknown start", "bytes */200000"},
    };
    for (const auto& c : cases) {
        put_part(payload().substr(0, 1000));
        client.requests.clear();
        clock.sleeps.clear();
        Answer odd = part(1000, kSize);
        // The body stays the right one, so only the header can be the reason for the retry.
        odd.headers.clear();
        if (c.header) odd.headers = {{"content-range", *c.header}};
        client.script = {odd, part(1000, kSize)};
        sink->clear();
        ASSERT_TRUE(run()) << c.what;
        expect_complete();
        EXPECT_EQ(client.requests.size(), 2u) << c.what;
        EXPECT_EQ(sink->matching("download attempt failed at 1000 of 200000 bytes: models.example sent a different "
                                 "part of the file than asked for")
                      .size(),
                  1u)
            << c.what;
        EXPECT_EQ(clock.sleeps.size(), 40u) << c.what;  // 1 s in 25 ms slices
        // Otherwise the next round's expect_complete could find this round's file and pass on it.
        fs::remove(final_path);
    }
}

TEST_F(Download, AnUnknownTotalIsAcceptedWhenTheStartMatches) {
    Answer any_total = part(0, kSize);
    // "*" means the server does not know the total. Nothing is compared then, and the checksum
    // alone vouches for the file.
    any_total.headers = {{"content-range", "bytes 0-199999/*"}};
    client.script = {any_total};
    ASSERT_TRUE(run());
    expect_complete();
}

TEST_F(Download, RequestFailuresAreClassified) {
    struct Case {
        HttpError::Kind kind;
        bool fatal;
        std::string_view message;
    };
    // A cancelled request is not in the table: it is neither fatal in this sense nor retried, and
    // has a test of its own below.
    const Case cases[] = {
        {HttpError::Kind::InvalidUrl, true, "models.example: boom"},
        {HttpError::Kind::RedirectFailed, true, "models.example: boom"},
        {HttpError::Kind::TooManyRedirects, true, "models.example: boom"},
        {HttpError::Kind::NotHttps, true, "models.example: boom"},
        {HttpError::Kind::TimedOut, false, "models.example did not answer in time"},
        {HttpError::Kind::NameNotResolved, false, "could not find models.example; check the internet connection"},
        {HttpError::Kind::CannotConnect, false, "could not connect to models.example"},
        {HttpError::Kind::Other, false, "could not reach models.example: boom"},
    };
    for (const auto& c : cases) {
        fs::remove(final_path);
        client.requests.clear();
        // Each round starts at byte 0, as a fatal round leaves an empty part file and a good one
        // renames it away. The second answer is left over when the error is fatal.
        client.script = {failure(c.kind), part(0, kSize)};
        sink->clear();
        const auto result = run();
        if (c.fatal) {
            EXPECT_EQ(error_text(result), fmt::format("download failed: {}", c.message));
            EXPECT_EQ(client.requests.size(), 1u) << c.message;
        } else {
            EXPECT_TRUE(result) << c.message;
            EXPECT_EQ(client.requests.size(), 2u) << c.message;
            EXPECT_EQ(sink->matching(fmt::format("download attempt failed at 0 of 200000 bytes: {}", c.message)).size(),
                      1u);
        }
    }
}

TEST_F(Download, RetryableStatusesAreRetriedAndFourInARowEndIt) {
    // 500 and 599 are the two ends of the server error range, 408, 425 and 429 the single codes
    // outside it.
    for (int code : {408, 425, 429, 500, 503, 599}) {
        fs::remove(final_path);
        client.requests.clear();
        clock.sleeps.clear();
        // The fifth answer would complete the file, so a download that tried once too often would
        // succeed and fail the test.
        client.script = {status(code), status(code), status(code), status(code), part(0, kSize)};
        const auto result = run();
        EXPECT_EQ(error_text(result), fmt::format("download failed: models.example answered HTTP {}", code));
        EXPECT_EQ(client.requests.size(), 4u) << code;
        EXPECT_EQ(backoffs(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(3000), milliseconds(7000)}))
            << code;
        for (auto slice : clock.sleeps) EXPECT_LE(slice, milliseconds(25));
    }
    const auto warnings = sink->matching("download attempt failed at 0 of 200000 bytes: models.example answered HTTP");
    // Six codes with four attempts each; the sink is not cleared between them. The last failure of
    // a row is logged too, before the download gives up.
    EXPECT_EQ(warnings.size(), 24u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
}

TEST_F(Download, AFailingAttemptThatWroteBytesStartsTheCountAgain) {
    // The fourth attempt fails too, but it wrote bytes: it is the first of a new row.
    client.script = {status(503), status(503), status(503), part(0, 60000, BodyRead::Kind::Failed),
                     status(503), status(503), part(60000, kSize)};
    ASSERT_TRUE(run());
    expect_complete();
    EXPECT_EQ(client.requests.size(), 7u);
    // The fifth request, the first one after the broken body: it asks from where that body
    // stopped.
    EXPECT_EQ(client.ranges()[4], "bytes=60000-199999");
    EXPECT_EQ(sink->matching("download attempt failed at 60000 of 200000 bytes: the connection to models.example "
                             "broke: connection reset")
                  .size(),
              1u);
    milliseconds total{0};
    for (auto s : clock.sleeps) total += s;
    // The broken body sets the count to 1, so the waits start over at 1 s instead of ending the
    // download or going on to 8 s.
    EXPECT_EQ(total, milliseconds(1000 + 2000 + 4000 + 1000 + 2000 + 4000));

    // Three more failures after it make four in a row.
    fs::remove(final_path);
    // The completed run has renamed its part file; this makes sure the next one starts from
    // nothing.
    fs::remove(part_path);
    client.requests.clear();
    client.script = {status(503), status(503), status(503), part(0, 60000, BodyRead::Kind::Failed),
                     status(503), status(503), status(503), part(60000, kSize)};
    EXPECT_EQ(error_text(run()), "download failed: models.example answered HTTP 503");
    // The fourth attempt counts as 1, the three after it as 2, 3 and 4, so the eighth answer is
    // not asked for.
    EXPECT_EQ(client.requests.size(), 7u);

    // Without the bytes the fourth failure ends it.
    fs::remove(part_path);
    // The run before left 60000 bytes behind, which is why the part file was removed: this script
    // starts at byte 0 again.
    client.requests.clear();
    client.script = {status(503), status(503), status(503), part(0, 0, BodyRead::Kind::Failed), part(0, kSize)};
    EXPECT_EQ(error_text(run()), "download failed: the connection to models.example broke: connection reset");
    EXPECT_EQ(client.requests.size(), 4u);
}

TEST_F(Download, AStalledReadIsRetriedFromWhereItStopped) {
    // 65536 is exactly one read, so the stall comes on the read after it. The "30 s" in the
    // message is the limit set in the request, not time that passed on the fake clock.
    client.script = {part(0, 65536, BodyRead::Kind::TimedOut), part(65536, kSize)};
    ASSERT_TRUE(run());
    expect_complete();
    EXPECT_EQ(sink->matching("download attempt failed at 65536 of 200000 bytes: the download from models.example "
                             "stalled (no data for 30 s)")
                  .size(),
              1u);
}

TEST_F(Download, BodiesWithoutDataCountAsFailures) {
    // Also a server that answers 200 without honouring the range, again and again.
    Answer empty_200{.status = 200, .headers = {{"content-length", "200000"}}, .final_url = std::string(kUrl)};
    // Both kinds end regularly but bring no byte, so each one adds a failure; the 200 empties the
    // file each time, which is no headway either.
    client.script = {part(0, 0), empty_200, part(0, 0), empty_200};
    EXPECT_EQ(error_text(run()), "download failed: the server sent no data");
    EXPECT_EQ(client.requests.size(), 4u);
}

TEST_F(Download, AServerThatNeverHonoursTheRangeCannotLoopForEver) {
    // Each answer starts the file over and breaks off at the same place.
    const Answer broken_200{.status = 200,
                            .headers = {{"content-length", "200000"}},
                            .final_url = std::string(kUrl),
                            .bytes = payload().substr(0, 70000),
                            .end = BodyRead::Kind::Failed};
    // The first body takes the file from 0 to 70000 and counts as failure 1. The next three each
    // start over and stop at 70000, not past it, giving 2, 3 and 4. The answers after them would
    // complete the file if they were asked for.
    client.script = {broken_200, broken_200, broken_200, broken_200, broken_200, part(70000, kSize)};
    EXPECT_EQ(error_text(run()), "download failed: the connection to models.example broke: connection reset");
    // The first answer got further than before and starts a row; three more end it.
    EXPECT_EQ(client.requests.size(), 4u);

    // One that gets further each time goes on.
    fs::remove(part_path);
    client.requests.clear();
    Answer further = broken_200;
    further.bytes = payload().substr(0, 90000);
    Answer whole = broken_200;
    whole.bytes = payload();
    whole.end = BodyRead::Kind::End;
    // Traced by the count: 70000 gives 1; 90000 is past 70000 and gives 1 again; falling back to
    // 70000 gives 2, and 70000 once more 3. The whole body then arrives before a fourth failure.
    client.script = {broken_200, further, broken_200, broken_200, whole};
    ASSERT_TRUE(run());
    expect_complete();
    EXPECT_EQ(client.requests.size(), 5u);
}

TEST_F(Download, AShortBodyContinuesAtTheRedirectTargetAndFallsBackOnItsError) {
    // The first body ends without an error at 70000, so the next request goes to its final URL. A
    // 404 there would be fatal from the request URL, but here it sends the third request back to
    // that one.
    client.script = {part(0, 70000, BodyRead::Kind::End, std::string(kCdnUrl)), status(404),
                     part(70000, kSize, BodyRead::Kind::End, std::string(kCdnUrl))};
    ASSERT_TRUE(run());
    expect_complete();
    EXPECT_EQ(client.urls(), (std::vector<std::string>{std::string(kUrl), std::string(kCdnUrl), std::string(kUrl)}));
    EXPECT_EQ(client.ranges(),
              (std::vector<std::string>{"bytes=0-199999", "bytes=70000-199999", "bytes=70000-199999"}));
    // The message names the host that was really asked, not that of the request.
    EXPECT_EQ(sink->matching("cdn.example answered HTTP 404").size(), 1u);
}

TEST_F(Download, AWrongPinEndsWithAMismatchAndNoPartFile) {
    DownloadRequest wrong = request();
    wrong.sha256 = std::string(64, '0');
    client.script = {part(0, kSize)};
    const auto result = run(wrong);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::ChecksumMismatch);
    EXPECT_FALSE(fs::exists(part_path));
    EXPECT_FALSE(fs::exists(final_path));
    EXPECT_EQ(sink->matching(fmt::format("{} failed its checksum (got {}, expected {})", os::display_path(part_path),
                                         sha256_of(payload()), wrong.sha256))
                  .size(),
              1u);

    // A corrupted part of full size: no request, and it is gone afterwards.
    std::string corrupt = payload();
    // One flipped bit leaves the size right, so only the checksum can tell.
    corrupt[100] ^= 1;
    put_part(corrupt);
    client.requests.clear();
    EXPECT_EQ(run().error().kind(), EngineError::Kind::ChecksumMismatch);
    EXPECT_TRUE(client.requests.empty());
    // Had the file stayed, each later run would end the same way without asking the server.
    EXPECT_FALSE(fs::exists(part_path));
}

TEST_F(Download, ProgressIsReportedAtMostEvery100Ms) {
    client.script = {part(0, kSize)};
    ASSERT_TRUE(run());
    // First report at the start, last at the end; between them at least 100 ms apart.
    ASSERT_GE(reports.size(), 3u);
    // Each read takes 30 ms and every other one is an interruption, so data arrives at 30, 90, 150
    // and 210 ms. The report at 150 is the only one in between. The final one at 240 is sent
    // whatever the spacing, so the loop leaves it out.
    for (std::size_t i = 1; i + 1 < report_times.size(); ++i) {
        EXPECT_GE(report_times[i] - report_times[i - 1], kProgressInterval) << i;
        EXPECT_LE(reports[i - 1].first, reports[i].first);
    }
}

TEST_F(Download, ACancelDuringTheBackOffIsHonouredWithinOneSlice) {
    client.script = {status(503), part(0, kSize)};
    clock.on_sleep = [&] {
        // Set within the third slice. The check before the fourth must see it, long before the
        // second of back-off is over.
        if (clock.sleeps.size() == 3) cancel = true;
    };
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::DownloadCancelled);
    EXPECT_EQ(clock.sleeps.size(), 3u);
    for (auto slice : clock.sleeps) EXPECT_LE(slice, kCancelSlice);
    EXPECT_EQ(client.requests.size(), 1u);
    // The part file stays even though it holds nothing yet; a cancel does not clean up.
    EXPECT_TRUE(fs::exists(part_path));
}

TEST_F(Download, ACancelLeavesThePartAndIsSeenBeforeEveryStep) {
    put_part(payload().substr(0, 1000));
    cancel = true;
    // The flag is already set, so the download stops while rehashing the part file, before the
    // first request.
    EXPECT_EQ(run().error().kind(), EngineError::Kind::DownloadCancelled);
    EXPECT_TRUE(client.requests.empty());
    EXPECT_EQ(read(part_path), payload().substr(0, 1000));

    // Set while the body streams: the next read does not happen.
    cancel = false;
    client.script = {part(1000, kSize)};
    reports.clear();
    int pieces = 0;
    const auto result = download_file(
        request(), part_path, final_path,
        [&](std::uint64_t, std::uint64_t) {
            // The first call is the report at the start, the second comes from the body at 197608
            // bytes: the 1000 kept and three pieces. The flag is seen before the next read, so the
            // last 2392 bytes are missing.
            if (++pieces == 2) cancel = true;
        },
        cancel, environment());
    EXPECT_EQ(result.error().kind(), EngineError::Kind::DownloadCancelled);
    EXPECT_TRUE(fs::exists(part_path));
    EXPECT_LT(fs::file_size(part_path), kSize);
}

TEST_F(Download, AClientGivingUpOnACancelEndsTheDownloadAsCancelled) {
    Answer cancelled_head = failure(HttpError::Kind::Cancelled);
    // Sends 69000 bytes before giving up, while the other answer fails before any body.
    Answer cancelled_body = part(1000, 70000);
    cancelled_body.end = BodyRead::Kind::Cancelled;
    for (const Answer& answer : {cancelled_head, cancelled_body}) {
        put_part(payload().substr(0, 1000));
        client.requests.clear();
        client.script = {answer, part(1000, kSize)};
        const auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), EngineError::Kind::DownloadCancelled);
        // The client was given the flag, so it can stop a call that waits.
        ASSERT_EQ(client.requests.size(), 1u);
        EXPECT_EQ(client.requests[0].cancel, &cancel);
        EXPECT_TRUE(clock.sleeps.empty());
        // A cancel is not a failed attempt: no warning and no back-off, and the second answer
        // stays unused.
        EXPECT_TRUE(sink->matching("download attempt failed").empty());
        // Only the first 1000 bytes are compared, because the body that was cut off has added to
        // the file.
        EXPECT_EQ(read(part_path).substr(0, 1000), payload().substr(0, 1000));
    }
}

TEST_F(Download, ALockThatCannotBeTakenIsReportedAndNothingIsWritten) {
    const std::error_code errors[] = {std::make_error_code(std::errc::no_lock_available),
                                      std::make_error_code(std::errc::io_error)};
    for (const std::error_code& error : errors) {
        put_part(payload().substr(0, 1000));
        client.requests.clear();
        client.script = {part(1000, kSize)};
        sink->clear();
        DownloadEnvironment failing_lock = environment();
        // Stands in for the real lock, so the error path can be reached without a file system that
        // cannot lock.
        failing_lock.lock = [&](PartFile&) -> std::expected<PartFile::Lock, std::error_code> {
            return std::unexpected(error);
        };
        const auto result = download_file(request(), part_path, final_path, progress(), cancel, failing_lock);
        EXPECT_EQ(error_text(result), fmt::format("io: {}", os::error_text(error)));
        EXPECT_TRUE(client.requests.empty());
        // An unlocked part file must be left as it is, since another process might be writing it.
        EXPECT_EQ(read(part_path), payload().substr(0, 1000));
        EXPECT_FALSE(fs::exists(final_path));
        const std::string line =
            fmt::format("could not lock {}: {}", os::display_path(part_path), os::error_text(error));
        EXPECT_EQ(sink->matching(line).size(), 1u);
    }
}

TEST_F(Download, ASecondDownloadOfTheSameFileIsRefusedAndTheFirstKeepsItsPart) {
    put_part(payload().substr(0, 1000));
    // A second handle in the same process is enough to play another download: the lock must keep
    // out other opens of the file, not just other processes.
    auto holder = PartFile::open(part_path);
    ASSERT_TRUE(holder);
    ASSERT_EQ(holder->lock_exclusive().value(), PartFile::Lock::Held);
    client.script = {part(1000, kSize)};
    EXPECT_EQ(error_text(run()), "download failed: this model is already downloading");
    EXPECT_TRUE(client.requests.empty());
    EXPECT_EQ(read(part_path), payload().substr(0, 1000));
    // Closing gives the lock up, and the kept 1000 bytes are then resumed as usual.
    holder->close();
    ASSERT_TRUE(run());
    expect_complete();
}

TEST_F(Download, TheFinalNameReplacesAWrongSizedFile) {
    fs::create_directories(final_path.parent_path());
    // download_file does not look at what stands under the final name; the rename puts the new
    // file in its place.
    ASSERT_TRUE(os::write_file_flushed(final_path, "short"));
    client.script = {part(0, kSize)};
    ASSERT_TRUE(run());
    expect_complete();
}

TEST(DownloadSpool, WritesAndHashesEveryByteInOrder) {
    testing::TempDir dir;
    auto part = PartFile::open(dir / "m.part");
    ASSERT_TRUE(part);
    Sha256 hash;
    {
        // Pieces of every size, filling many more blocks than are in flight,
        // the last one partly.
        DownloadSpool spool(hash, &*part, 1000, 3);
        const std::string& bytes = payload();
        // `n` is the size wanted next and is clipped to the room left. Sizes 1 to 44 put 990 bytes
        // into the first block, the 45 wanted next become 10 and fill it exactly, and the
        // following size is 11. So pieces often end right at a block's end.
        for (std::size_t at = 0, n = 1; at < bytes.size(); at += n, n = n % 1500 + 1) {
            const auto room = spool.room();
            ASSERT_TRUE(room);
            ASSERT_FALSE(room->empty());
            n = std::min({n, room->size(), bytes.size() - at});
            std::copy_n(bytes.data() + at, n, room->data());
            spool.commit(n);
        }
        ASSERT_TRUE(spool.finish());
    }
    part->close();
    EXPECT_EQ(os::read_file(dir / "m.part").value_or(""), payload());
    // Allowed only now that the spool has finished and given the hash back.
    EXPECT_EQ(hex_digest(hash.finish()), sha256_of(payload()));
}

#ifdef __linux__
TEST(DownloadSpool, AWriteFailureStopsItAndIsReported) {
    // Every write to /dev/full fails with "no space left on device".
    auto part = PartFile::open("/dev/full");
    ASSERT_TRUE(part);
    Sha256 hash;
    DownloadSpool spool(hash, &*part, 1000, 2);
    std::expected<std::span<char>, std::error_code> room;
    // The error shows only after the worker has tried a block. With two blocks the third call sees
    // it at the latest: it waits until one is done, and the failure is set under the same lock.
    // The bound of 100 stops the test if no error comes.
    for (int i = 0; i < 100 && (room = spool.room()); ++i) spool.commit(room->size());
    ASSERT_FALSE(room);
    EXPECT_EQ(room.error(), std::errc::no_space_on_device);
    // Reported again although room() has returned it already, so a caller that looks only at
    // finish still learns of it.
    EXPECT_EQ(spool.finish().error(), std::errc::no_space_on_device);
    // Nothing that failed to be written was hashed.
    EXPECT_EQ(hex_digest(hash.finish()), sha256_of(""));
}
#endif

TEST(RenameWithRetry, OtherFailuresReturnAtOnce) {
    testing::TempDir dir;
    int sleeps = 0;
    // Only counts the sleeps. The clock is the real one here, which does no harm as no retry is
    // expected.
    DownloadEnvironment environment{.sleep = [&](milliseconds) { ++sleeps; }};
    const auto missing = rename_with_retry(dir / "missing", dir / "to", environment);
    ASSERT_FALSE(missing);
    // A missing source is not among the errors that pass with time, so the first try is also the
    // last.
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(sleeps, 0);
    ASSERT_TRUE(os::write_file_flushed(dir / "from", "x"));
    ASSERT_TRUE(rename_with_retry(dir / "from", dir / "to", environment));
    EXPECT_EQ(os::read_file(dir / "to").value(), "x");
}

#ifdef _WIN32
// The final name held open by someone else (a scanner, say) without delete sharing.
struct HeldOpen {
    HANDLE handle;
    // Shares reading only, so as long as the handle is open Windows refuses to delete or replace
    // the file.
    explicit HeldOpen(const fs::path& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldOpen() { release(); }
    void release() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        // Marks the handle as closed, so the destructor after an earlier release does not close it
        // twice.
        handle = INVALID_HANDLE_VALUE;
    }
};

TEST(RenameWithRetry, WaitsForAFileInUse) {
    testing::TempDir dir;
    ASSERT_TRUE(os::write_file_flushed(dir / "from", "new"));
    ASSERT_TRUE(os::write_file_flushed(dir / "to", "old"));
    HeldOpen held(dir / "to");
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    std::vector<milliseconds> sleeps;
    DownloadEnvironment environment{.sleep = [&](milliseconds d) {
        sleeps.push_back(d);
        // Let go during the second sleep, so the third try succeeds. The sleeps do not really
        // wait, and the real clock stays far from the 30 s limit.
        if (sleeps.size() == 2) held.release();
    }};
    ASSERT_TRUE(rename_with_retry(dir / "from", dir / "to", environment));
    EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(50), milliseconds(100)}));
    EXPECT_EQ(os::read_file(dir / "to").value(), "new");
}

TEST(RenameWithRetry, GivesUpAfter30SecondsWithTheLastError) {
    testing::TempDir dir;
    ASSERT_TRUE(os::write_file_flushed(dir / "from", "new"));
    ASSERT_TRUE(os::write_file_flushed(dir / "to", "old"));
    HeldOpen held(dir / "to");
    SteadyTime at{};
    std::vector<milliseconds> sleeps;
    // Clock and sleep share `at`, so the 30 s pass only on paper, and exactly by the delays asked
    // for.
    DownloadEnvironment environment{.now = [&] { return at; },
                                    .sleep =
                                        [&](milliseconds d) {
                                            sleeps.push_back(d);
                                            at += d;
                                        }};
    const auto renamed = rename_with_retry(dir / "from", dir / "to", environment);
    ASSERT_FALSE(renamed);
    const int code = renamed.error().value();
    // Which of the three codes Windows gives is left open; all of them are on the list that gets
    // retried.
    EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) << code;
    // The doubling delays up to 1600 ms add up to 3150, thirteen of 2000 bring it to 29150, and
    // the last is cut to 850 so that the final try falls at 30 s.
    const std::vector<milliseconds> expected = {
        milliseconds(50),   milliseconds(100),  milliseconds(200),  milliseconds(400),  milliseconds(800),
        milliseconds(1600), milliseconds(2000), milliseconds(2000), milliseconds(2000), milliseconds(2000),
        milliseconds(2000), milliseconds(2000), milliseconds(2000), milliseconds(2000), milliseconds(2000),
        milliseconds(2000), milliseconds(2000), milliseconds(2000), milliseconds(2000), milliseconds(850)};
    EXPECT_EQ(sleeps, expected);
    EXPECT_EQ(os::read_file(dir / "to").value(), "old");
    // Giving up loses nothing: the new file is still under its first name, and the old one still
    // has its contents.
    EXPECT_TRUE(fs::exists(dir / "from"));
}
#endif

}  // namespace
}  // namespace quelvorant::engine
