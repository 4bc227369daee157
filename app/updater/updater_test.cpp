/*
 * Exercises the updater from version parsing to the check schedule, with a scripted feed in place
 * of the network. A Feed holds the queued answers, and a ScriptedClient takes one per request,
 * records the request and hands out a ScriptedBody that replays the answer piece by piece.
 * Scripted waits move the feed's TestClock instead of sleeping; where a test hands that clock to
 * the check as well, the check's deadline sets the request's cancel flag in the middle of a wait.
 * Harness wires the same feed into a full UpdaterState, so tests queue answers first, run a check
 * and then compare the returned status, the recorded events and the requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "app/updater/semver.h"
#include "app/updater/update_checks.h"
#include "app/updater/update_client.h"
#include "app/updater/update_state.h"
#include "core/log.h"

namespace quelvorant::updater {
namespace {

using engine::BodyRead;
using engine::HttpBody;
using engine::HttpError;
using engine::HttpGet;
using engine::HttpResponse;

// ---- A scripted feed -----------------------------------------------------------

// The check's clock in tests: time moves only when the feed says it waits, and
// an alarm goes off as time passes its deadline.
class TestClock : public RequestClock {
public:
    Instant now() override { return now_; }
    // Adds an entry and returns a handle whose destructor disarms it. The flag is not set here
    // even for a deadline already passed; that takes the next advance().
    std::unique_ptr<Alarm> alarm(Instant deadline, std::atomic<bool>& flag) override {
        alarms_.push_back({deadline, &flag, true});
        return std::make_unique<Armed>(alarms_.back().armed);
    }
    // Moves the time first and then rings, so a deadline equal to the new time counts as reached.
    // Disarmed entries stay in the list and are skipped, because their flags may no longer exist.
    void advance(std::chrono::milliseconds by) {
        now_ += by;
        for (auto& alarm : alarms_)
            if (alarm.armed && now_ >= alarm.deadline) alarm.flag->store(true);
    }
    // Like the HTTP client: waits `duration`, or less when the request's cancel
    // flag is set meanwhile; false then.
    bool wait(std::chrono::milliseconds duration, const std::atomic<bool>* cancel) {
        // Small steps let an alarm that rings during the wait end it at the deadline and not after
        // the full duration. With 1 s left, a 4 s wait stops after ten steps, and the clock stands
        // exactly on the deadline.
        for (auto waited = std::chrono::milliseconds(0); waited < duration; waited += kStep) {
            if (cancel && cancel->load()) return false;
            advance(kStep);
        }
        // The last step may itself have rung the alarm, so a wait that ends right on the deadline
        // still counts as cancelled.
        return !(cancel && cancel->load());
    }

private:
    // Waits are rounded up to whole steps: 150 ms would move the clock by 200 ms. Durations and
    // limits in the tests should stay multiples of this for exact times.
    static constexpr std::chrono::milliseconds kStep{100};
    // Refers to the `armed` member of an entry inside the clock, so the handle must be destroyed
    // before the clock is.
    struct Armed : Alarm {
        explicit Armed(bool& flag) : armed(flag) {}
        ~Armed() override { armed = false; }
        bool& armed;
    };
    // The flag belongs to whoever asked for the alarm and must stay valid for as long as the entry
    // is armed.
    struct Entry {
        Instant deadline;
        std::atomic<bool>* flag;
        bool armed;
    };
    Instant now_{};
    std::deque<Entry> alarms_;  // a deque keeps each entry where its alarm points
};

// A pause before the next piece of the body.
struct Pause {
    std::chrono::milliseconds duration;
};
using Piece = std::variant<std::string, BodyRead::Kind, Pause>;

// `head` is either a transport error, which makes get() fail and leaves `body` unused, or the HTTP
// status of a response that carries `body`.
struct Answer {
    std::variant<HttpError, int> head = 200;
    std::vector<Piece> body;
    // Redirects the client follows before this answer, each sent after this long.
    std::vector<std::chrono::milliseconds> redirects;
};

// Shared by the test and its clients through a shared_ptr, so requests and counters can still be
// read after a client is gone.
struct Feed {
    std::deque<Answer> answers;
    std::vector<HttpGet> requests;
    // Runs at the start of each body read, before the cancel flag is looked at. A hook that pushes
    // the clock past the deadline therefore cancels that same read.
    std::function<void()> on_read;
    TestClock clock;
    // Counts redirects whose wait ran to its end; one cut short by the cancel flag is not
    // included.
    int redirects_followed = 0;
    std::size_t bytes_read = 0;
};

// Gives up on any wait, like the real client, the moment the request's cancel flag is set.
class ScriptedBody : public HttpBody {
public:
    // Keeps a reference to the feed and the request's own cancel pointer, which may be null; both
    // have to outlive the body.
    ScriptedBody(std::vector<Piece> pieces, Feed& feed, const std::atomic<bool>* cancel)
        : pieces_(pieces.begin(), pieces.end()), feed_(feed), cancel_(cancel) {}
    // Hands out at most one text piece per call, so the script decides where the answer is split.
    // Pauses are consumed inside the loop and never reach the caller.
    BodyRead read(std::span<char> buffer) override {
        if (feed_.on_read) feed_.on_read();
        while (true) {
            // Looked at before the script, so a cancelled request reports Cancelled even when text
            // is left or the body is already at its end.
            if (cancel_ && cancel_->load()) return {BodyRead::Kind::Cancelled};
            if (pieces_.empty()) return {BodyRead::Kind::End};
            auto piece = std::move(pieces_.front());
            pieces_.pop_front();
            if (auto* pause = std::get_if<Pause>(&piece)) {
                // The pause has already been taken off the queue, and a cancel during it ends the
                // read without touching the piece behind it.
                if (!feed_.clock.wait(pause->duration, cancel_)) return {BodyRead::Kind::Cancelled};
                continue;
            }
            // A bare kind plays a transport failure at this point of the body, for example a stall
            // after the first "{" has been delivered.
            if (auto* kind = std::get_if<BodyRead::Kind>(&piece)) return {*kind, 0, "scripted"};
            auto& text = std::get<std::string>(piece);
            std::copy(text.begin(), text.end(), buffer.begin());
            feed_.bytes_read += text.size();
            return {BodyRead::Kind::Data, text.size()};
        }
    }

private:
    std::deque<Piece> pieces_;
    Feed& feed_;
    const std::atomic<bool>* cancel_;
};

class ScriptedClient : public engine::HttpClient {
public:
    explicit ScriptedClient(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    // Plays one answer: first its redirect delays, then the error or the response head. The body
    // waits for read() and brings its own pauses.
    std::expected<HttpResponse, HttpError> get(const HttpGet& request) override {
        // Recorded before anything can fail, so tests can count requests that ended in an error or
        // were cancelled too.
        feed_->requests.push_back(request);
        // An exhausted script looks like a lost connection, so a request a test did not plan for
        // comes back as an ordinary network error.
        if (feed_->answers.empty()) return std::unexpected(HttpError{HttpError::Kind::CannotConnect, "no answer"});
        Answer answer = std::move(feed_->answers.front());
        feed_->answers.pop_front();
        for (const auto delay : answer.redirects) {
            // Redirect waits obey the same cancel flag as the body, which lets one deadline cover
            // the whole request.
            if (!feed_->clock.wait(delay, request.cancel)) return std::unexpected(HttpError{HttpError::Kind::Cancelled, "cancelled"});
            ++feed_->redirects_followed;
        }
        if (auto* error = std::get_if<HttpError>(&answer.head)) return std::unexpected(*error);
        HttpResponse response;
        response.status = std::get<int>(answer.head);
        // Stays the requested address even when the answer scripts redirects; those model only the
        // time they take.
        response.final_url = request.url;
        response.body = std::make_unique<ScriptedBody>(std::move(answer.body), *feed_, request.cancel);
        return response;
    }

private:
    std::shared_ptr<Feed> feed_;
};

// `notes_json` is pasted in as raw JSON, so callers pass null or a string with its own quotes. The
// doubled braces are fmt's escapes for single ones.
std::string manifest(std::string_view version, std::string_view notes_json = "null",
                     std::string_view key = "windows-x86_64") {
    return fmt::format(R"({{"version":"{}","notes":{},"pub_date":"2026-12-01T00:00:00Z","platforms":{{"{}":{{"url":"https://example.com/quelvorant-setup-{}.exe","signature":"sig"}}}}}})",
                       version, notes_json, key, version);
}

Answer ok(std::string body) { return Answer{200, {std::move(body)}}; }

// ---- Versions --------------------------------------------------------------------

TEST(SemVer, ReadsOnlySemanticVersions) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // The pairs mark the edges of the grammar: a lower-case v prefix is accepted but V is not, a
    // leading zero is refused in numbers but allowed in an identifier with letters (0A), and empty
    // identifiers are refused. The largest number taken is 9007199254740991, which is 2^53 - 1;
    // one more fails.
    const Case cases[] = {
        {"0.1.1", true},           {"v0.2.0", true},         {"1.0.0-alpha.1", true},  {"1.0.0+build.5", true},
        {"1.0.0-rc.1+b", true},    {"1.0.0-0A.is.legal", true}, {"V1.0.0", false},     {"1.0", false},
        {"1.0.0.0", false},        {"01.0.0", false},        {"1.0.0-01", false},      {"1.0.0-", false},
        {"1.0.0+", false},         {"1.0.0-a..b", false},    {"", false},              {"v", false},
        {" 1.0.0", false},         {"1.0.0-ä", false},       {"9007199254740991.0.0", true},
        {"9007199254740992.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
}

TEST(SemVer, OrdersByPrecedence) {
    // Each is lower than the next.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
    // Stops one short of the end because each round compares an entry with its successor. Both
    // directions are checked, so a comparison that always answered "less" would fail. Numeric
    // identifiers compare as numbers (beta.2 before beta.11), and 1.0.0 ranks above its own
    // pre-releases.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_EQ(compare(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])), std::strong_ordering::less)
            << ordered[i] << " < " << ordered[i + 1];
        EXPECT_EQ(compare(*parse_semver(ordered[i + 1]), *parse_semver(ordered[i])), std::strong_ordering::greater);
    }
    // Neither the v prefix nor the build metadata after the plus sign takes part in the order.
    EXPECT_EQ(compare(*parse_semver("v1.2.3+a"), *parse_semver("1.2.3+b")), std::strong_ordering::equal);
}

// ---- The check against a feed ----------------------------------------------------

struct CheckCase {
    const char* name;
    Answer answer;
    // When set, the check has to fail with this kind and `offered` is not looked at. When empty,
    // the check has to succeed, and an empty `offered` then means nothing newer was found.
    std::optional<UpdaterError::Kind> error;
    std::optional<std::string> offered;
};

TEST(UpdateClient, AnswersOfTheFeed) {
    // The running version is 0.1.1 throughout, so 0.2.0 is an offer, while 0.1.1, 0.1.0 and
    // 0.1.1-rc.1 are successful checks that offer nothing.
    const CheckCase cases[] = {
        {"204 means nothing newer", Answer{204, {}}, {}, {}},
        {"a newer release", ok(manifest("0.2.0", "\"notes\"")), {}, "0.2.0"},
        {"a newer release under the installer's own key", ok(manifest("0.2.0", "null", "windows-x86_64-nsis")), {}, "0.2.0"},
        {"the same version is nothing newer", ok(manifest("0.1.1")), {}, {}},
        {"an older version is nothing newer", ok(manifest("0.1.0")), {}, {}},
        {"a pre-release of this version is older", ok(manifest("0.1.1-rc.1")), {}, {}},
        {"a server error", Answer{500, {}}, UpdaterError::Kind::NoRelease, {}},
        {"no entry for Windows", ok(manifest("0.2.0", "null", "darwin-aarch64")), UpdaterError::Kind::NoPlatform, {}},
        {"not JSON", ok("<html>portal</html>"), UpdaterError::Kind::Manifest, {}},
        {"version is a number", ok(R"({"version":2,"platforms":{}})"), UpdaterError::Kind::Manifest, {}},
        {"no platforms", ok(R"({"version":"0.2.0"})"), UpdaterError::Kind::Manifest, {}},
        {"an entry without signature", ok(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x/y"}}})"),
         UpdaterError::Kind::Manifest, {}},
        {"a version that is not semantic", ok(manifest("0.2")), UpdaterError::Kind::Version, {}},
        {"no connection", Answer{HttpError{HttpError::Kind::CannotConnect, "refused"}, {}}, UpdaterError::Kind::Network, {}},
        {"name lookup failed", Answer{HttpError{HttpError::Kind::NameNotResolved, "no host"}, {}}, UpdaterError::Kind::Network, {}},
        {"a time-out", Answer{HttpError{HttpError::Kind::TimedOut, "slow"}, {}}, UpdaterError::Kind::TimedOut, {}},
        {"a redirect to http", Answer{HttpError{HttpError::Kind::NotHttps, "http"}, {}}, UpdaterError::Kind::InsecureEndpoint, {}},
        {"a body that stalls", Answer{200, {std::string("{"), BodyRead::Kind::TimedOut}}, UpdaterError::Kind::TimedOut, {}},
        {"a body cut off", Answer{200, {std::string("{"), BodyRead::Kind::Failed}}, UpdaterError::Kind::Network, {}},
    };
    for (const auto& c : cases) {
        auto feed = std::make_shared<Feed>();
        feed->answers.push_back(c.answer);
        ScriptedClient client(feed);
        UpdateCheckSettings settings{"https://updates.example/windows/latest.json", "0.1.1"};
        const auto result = check_for_update(client, settings);
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().kind, *c.error) << c.name << ": " << result.error().text;
        } else {
            // The streamed error text is evaluated only when the assertion fails, which is the one
            // case where result.error() may be called.
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text;
            // Two layers: the outer result says whether the check worked, the inner optional
            // whether it found a newer release.
            EXPECT_EQ(result->has_value(), c.offered.has_value()) << c.name;
            if (*result && c.offered) {
                EXPECT_EQ((*result)->version, *c.offered);
                EXPECT_EQ((*result)->signature, "sig");
            }
        }
        // One request per check, whatever the outcome: a failed check does not try again by
        // itself.
        ASSERT_EQ(feed->requests.size(), 1u) << c.name;
        EXPECT_EQ(feed->requests[0].stall_timeout, std::chrono::milliseconds(30000)) << c.name;
        EXPECT_TRUE(feed->requests[0].https_only);
    }
}

TEST(UpdateClient, EndpointVariablesAndScheme) {
    struct Case {
        std::string_view endpoint;
        std::string_view expanded;
    };
    // Braces may be plain, percent-encoded in either letter case, or mixed, as in %7B{target}%7D.
    // An unknown name or a missing closing brace leaves the text as it was. Inserted values are
    // percent-encoded, so the blank in "1.0.0-rc 1" becomes %20.
    const Case cases[] = {
        {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}",
         "https://u.example/windows/x86_64/nsis?v=1.0.0-rc%201"},
        // A parsed address keeps the braces of its path percent-encoded.
        {"https://u.example/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/latest.json?v={{current_version}}",
         "https://u.example/windows/x86_64/latest.json?v=1.0.0-rc%201"},
        {"https://u.example/%7B{target}%7D/{{arch}%7D/{{nothing}}/%7B%7Btarget%7D/{{target}/latest.json",
         "https://u.example/windows/x86_64/{{nothing}}/%7B%7Btarget%7D/{{target}/latest.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_endpoint(c.endpoint, "1.0.0-rc 1"), c.expanded) << c.endpoint;
    auto feed = std::make_shared<Feed>();
    ScriptedClient client(feed);
    const auto result = check_for_update(client, {"http://u.example/latest.json", "0.1.1"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdaterError::Kind::InsecureEndpoint);
    // The scheme is refused before anything is sent, so a plain http address never reaches the
    // client.
    EXPECT_TRUE(feed->requests.empty());
}

TEST(UpdateClient, TheManifestRequestHasAWholeTimeLimit) {
    // A feed that trickles its answer: each read takes 10 s of the clock.
    auto feed = std::make_shared<Feed>();
    // Captures the feed pointer by reference on purpose: a copy stored inside the feed's own hook
    // would keep the feed alive forever.
    feed->on_read = [&] { feed->clock.advance(std::chrono::seconds(10)); };
    // Four pieces and the end take five reads, 50 s of the clock, though no single read exceeds 10
    // s. Read to its end the text would be a malformed manifest, so the TimedOut expected below
    // shows that the limit came first.
    feed->answers.push_back(Answer{200, {std::string("{"), std::string(" "), std::string(" "), std::string(" ")}});
    ScriptedClient client(feed);
    const auto result = check_for_update(client, {"https://u.example/latest.json", "0.1.1"}, feed->clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, UpdaterError::Kind::TimedOut);
    EXPECT_EQ(describe_update_error(result.error()), "The update server didn't answer in time. Try again later.");
}

TEST(UpdateClient, TheDeadlineStopsEveryWaitOfTheRequest) {
    using std::chrono::seconds;
    const Pause four_seconds{seconds(4)};
    const std::string text = manifest("0.2.0");
    std::vector<Piece> trickled;
    // Puts a pause before each single byte, so the body keeps making progress and a limit on
    // silence alone would not end it.
    for (char c : text) {
        trickled.push_back(four_seconds);
        trickled.push_back(std::string(1, c));
    }
    struct Case {
        const char* name;
        Answer answer;
        // How far the client got before the deadline at 5 s. The first redirect is done at 4 s and
        // the second is cut at 5 s, giving 1; likewise one byte arrives at 4 s and the next pause
        // is cut. A single 6 s wait completes nothing.
        int redirects_followed;
        std::size_t bytes_read;
    };
    // Each wait of the client lasts less than the 5 s limit; together they last much longer.
    const Case cases[] = {
        {"three redirects answered after 4 s each", Answer{200, {text}, {seconds(4), seconds(4), seconds(4)}}, 1, 0},
        {"a body sent one byte every 4 s", Answer{200, trickled}, 0, 1},
        {"a head answered after 6 s", Answer{200, {text}, {seconds(6)}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto feed = std::make_shared<Feed>();
        feed->answers.push_back(c.answer);
        ScriptedClient client(feed);
        UpdateCheckSettings settings{"https://u.example/latest.json", "0.1.1"};
        settings.request_timeout = seconds(5);
        const auto start = feed->clock.now();
        // The check must use the feed's clock here, because its alarm only rings when the scripted
        // waits move that same clock.
        const auto result = check_for_update(client, settings, feed->clock);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, UpdaterError::Kind::TimedOut) << result.error().text;
        EXPECT_EQ(describe_update_error(result.error()), "The update server didn't answer in time. Try again later.");
        // Given up at the deadline, in the middle of the wait it fell in.
        EXPECT_EQ(feed->clock.now() - start, seconds(5));
        EXPECT_EQ(feed->redirects_followed, c.redirects_followed);
        EXPECT_EQ(feed->bytes_read, c.bytes_read);
    }
}

TEST(UpdateClient, TheSteadyClocksAlarmGoesOffOnlyWhileItIsKept) {
    auto& clock = steady_request_clock();
    // Declared outside the block so the flag outlives the alarm that writes to it.
    std::atomic<bool> rung{false};
    {
        // The handle needs a name: a discarded one would be destroyed at once and take the alarm
        // with it, and the loop below would wait forever.
        const auto alarm = clock.alarm(clock.now() + std::chrono::milliseconds(1), rung);
        while (!rung.load()) std::this_thread::yield();
    }
    std::atomic<bool> dropped{false};
    // Destroys the alarm right after it was set. The hour makes sure it cannot ring by itself, and
    // the test would stall here if dropping an alarm waited for its deadline.
    clock.alarm(clock.now() + std::chrono::hours(1), dropped).reset();
    EXPECT_FALSE(dropped.load());
}

// ---- Status JSON, start and emits --------------------------------------------------

class RecordingEvents : public UpdateEvents {
public:
    // An empty entry records that the offer was withdrawn, as opposed to no call at all.
    void tray_offer_update(std::optional<std::string> version) override { tray.push_back(version); }
    void emit_update(const std::string& json) override { events.push_back(json); }
    std::vector<std::optional<std::string>> tray;
    std::vector<std::string> events;
};

TEST(UpdateStatusJson, KeysInOrderWithTheStateMembers) {
    struct Case {
        UpdateStatus status;
        std::string json;
    };
    // "done" and "total" appear only while downloading, "stage" and "message" only after a
    // failure, both directly behind "state". Missing optionals are written as null instead of
    // being left out, and quotes in a message are escaped.
    const Case cases[] = {
        {{"0.1.1", UpdateState{}, {}, {}, {}, true},
         R"({"current_version":"0.1.1","state":"idle","offer":null,"last_checked":null,"updated_from":null,"can_install":true})"},
        {{"0.1.1", UpdateState::downloading(5, std::nullopt), UpdateOffer{"0.2.0", std::nullopt}, 7, "0.1.0", true},
         R"({"current_version":"0.1.1","state":"downloading","done":5,"total":null,"offer":{"version":"0.2.0","notes":null},"last_checked":7,"updated_from":"0.1.0","can_install":true})"},
        {{"0.1.1", UpdateState::downloading(5, 10), {}, {}, {}, true},
         R"({"current_version":"0.1.1","state":"downloading","done":5,"total":10,"offer":null,"last_checked":null,"updated_from":null,"can_install":true})"},
        {{"0.1.1", UpdateState::failed(UpdateStage::Install, "x \"y\""), UpdateOffer{"0.2.0", "n"}, {}, {}, true},
         R"({"current_version":"0.1.1","state":"failed","stage":"install","message":"x \"y\"","offer":{"version":"0.2.0","notes":"n"},"last_checked":null,"updated_from":null,"can_install":true})"},
        {{"0.1.1", UpdateState::failed(UpdateStage::Check, "m"), {}, {}, {}, true},
         R"({"current_version":"0.1.1","state":"failed","stage":"check","message":"m","offer":null,"last_checked":null,"updated_from":null,"can_install":true})"},
        {{"0.1.1", UpdateState::of(UpdateState::Tag::UpToDate), {}, {}, {}, true},
         R"({"current_version":"0.1.1","state":"up_to_date","offer":null,"last_checked":null,"updated_from":null,"can_install":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(update_status_json(c.status), c.json);
}

TEST(UpdaterStart, TheRelaunchMarkerTellsWhatHappened) {
    auto log = std::make_shared<log::CaptureSink>();
    log::CaptureSink::Installed installed(log);

    // Works without an event receiver because these states are only built and read, never emitted.
    auto fresh = new_update_state(nullptr, "0.1.1", std::nullopt, std::monostate{}, {});
    EXPECT_EQ(update_status_json(update_status(*fresh)),
              R"({"current_version":"0.1.1","state":"idle","offer":null,"last_checked":null,"updated_from":null,"can_install":true})");

    // The marker holds the version before the install and the one it was for. The running 0.1.1
    // equals the second, so the update took effect.
    auto updated = new_update_state(nullptr, "0.1.1", Relaunch{"0.1.0", "0.1.1"}, std::monostate{}, {});
    EXPECT_EQ(update_status(*updated).updated_from, "0.1.0");
    EXPECT_EQ(update_status(*updated).state.tag, UpdateState::Tag::Idle);
    EXPECT_EQ(log->matching("updates: updated from 0.1.0 to 0.1.1").size(), 1u);

    // Here the running version still equals the marker's first one and not 0.2.0, so the start
    // reports a failed install and leaves `updated_from` empty.
    auto unfinished = new_update_state(nullptr, "0.1.1", Relaunch{"0.1.1", "0.2.0"}, std::monostate{}, {});
    EXPECT_EQ(update_status(*unfinished).state,
              UpdateState::failed(UpdateStage::Install, "The installer for 0.2.0 didn't finish, so this is still 0.1.1."));
    EXPECT_FALSE(update_status(*unfinished).updated_from);
    EXPECT_EQ(log->matching("updates: the installer for 0.2.0 ran, but this is still 0.1.1").size(), 1u);
}

TEST(UpdaterStart, TheEndpointVariable) {
    struct Case {
        std::optional<std::string> value;
        std::variant<std::monostate, std::string, EndpointError> expected;
    };
    const std::string suffix = "), so Quelvorant didn't check for updates.";
    // Blank text counts as unset. An accepted address comes back trimmed and normalised: scheme
    // and host in lower case, and "/" added when there is no path. A refused value is quoted in
    // the error as it was given.
    const Case cases[] = {
        {std::nullopt, std::monostate{}},
        {"   ", std::monostate{}},
        {" https://Feed.Example/latest.json\t", std::string("https://feed.example/latest.json")},
        {"HTTPS://feed.example", std::string("https://feed.example/")},
        {"http://feed.example/latest.json",
         EndpointError{"QUELVORANT_UPDATE_ENDPOINT must be an https:// URL (it is \"http://feed.example/latest.json\"" + suffix}},
        {"/latest.json", EndpointError{"QUELVORANT_UPDATE_ENDPOINT must be an https:// URL (it is \"/latest.json\"" + suffix}},
        {"https://", EndpointError{"QUELVORANT_UPDATE_ENDPOINT must be an https:// URL (it is \"https://\"" + suffix}},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<log::CaptureSink>();
        log::CaptureSink::Installed installed(log);
        const auto got = read_endpoint_override(c.value);
        // The kinds must match before the contents are compared, since std::get throws on the
        // wrong alternative.
        ASSERT_EQ(got.index(), c.expected.index()) << c.value.value_or("(unset)");
        if (auto* url = std::get_if<std::string>(&got)) {
            EXPECT_EQ(*url, std::get<std::string>(c.expected));
            EXPECT_EQ(log->matching("instead of the configured endpoint").size(), 1u);
        } else if (auto* error = std::get_if<EndpointError>(&got)) {
            EXPECT_EQ(error->text, std::get<EndpointError>(c.expected).text);
            EXPECT_EQ(log->matching("updates: QUELVORANT_UPDATE_ENDPOINT must be").size(), 1u);
        } else {
            // Reached when the variable is unset or blank, which must leave no trace in the log.
            EXPECT_TRUE(log->records().empty());
        }
    }
}

TEST(UpdaterEmit, TheTrayIsToldOnlyOfAChange) {
    auto events = std::make_shared<RecordingEvents>();
    auto state = new_update_state(events, "0.1.1", std::nullopt, std::monostate{}, {});
    emit_update_status(*state);  // never an offer: nothing for the tray
    // Set without `status_lock`, which is fine only because no other thread touches this state.
    state->offer = UpdateOffer{"0.2.0", std::nullopt};
    emit_update_status(*state);
    emit_update_status(*state);
    state->offer.reset();
    emit_update_status(*state);
    emit_update_status(*state);
    // Five emits but two tray calls: the first has no offer to tell, the second announces 0.2.0,
    // the third repeats it silently, the fourth withdraws it and the fifth is silent again. The
    // window gets an event each time.
    EXPECT_EQ(events->tray, (std::vector<std::optional<std::string>>{"0.2.0", std::nullopt}));
    EXPECT_EQ(events->events.size(), 5u);
}

// ---- Checks ------------------------------------------------------------------------

struct Harness {
    std::shared_ptr<Feed> feed = std::make_shared<Feed>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::unique_ptr<UpdaterState> state;
    std::uint64_t now = 1000;

    explicit Harness(EndpointOverride endpoint = std::monostate{}, std::optional<Relaunch> marker = {}) {
        UpdaterSetup setup;
        setup.configured_endpoint = "https://updates.example/windows/latest.json";
        // Each call makes a new client, but they share one feed, so answers queued later by the
        // test reach later checks.
        setup.manifest_http = [feed = feed] { return std::make_unique<ScriptedClient>(feed); };
        // Reads `now` through the harness, so a test can change the time between checks. The
        // harness must therefore stay where it was built and not be moved.
        setup.now_ms = [this] { return now; };
        state = new_update_state(events, "0.1.1", marker, std::move(endpoint), std::move(setup));
    }
    // Pulls the state's name out of each recorded event, in order. The 9 is the length of the
    // searched key with its colon and opening quote, so the cut starts at the name and ends before
    // the next quote.
    std::vector<std::string> tags() const {
        std::vector<std::string> out;
        for (const auto& e : events->events) {
            const auto at = e.find("\"state\":\"") + 9;
            out.push_back(e.substr(at, e.find('"', at) - at));
        }
        return out;
    }
};

TEST(UpdateCheck, AskedForByThePageFindsARelease) {
    Harness h;
    h.feed->answers.push_back(ok(manifest("0.2.0", R"("## What's new\n\n- **Faster** `start`\n- more")")));
    // The second argument marks a quiet check. With false the page first sees "checking"; the
    // scheduled checks further down pass true and skip that event.
    const auto status = run_update_check(*h.state, false);
    EXPECT_EQ(h.tags(), (std::vector<std::string>{"checking", "available"}));
    EXPECT_EQ(update_status_json(status), h.events->events.back());
    // The offer carries the one-line summary, not the raw notes: the heading is skipped, the first
    // bullet is taken, and its bold and code marks are dropped.
    EXPECT_EQ(status.offer, (UpdateOffer{"0.2.0", "Faster start"}));
    EXPECT_EQ(status.last_checked, 1000u);
    EXPECT_EQ(h.events->tray, (std::vector<std::optional<std::string>>{"0.2.0"}));
    // The flag has to be released at the end, or later checks would be skipped as already running.
    EXPECT_FALSE(h.state->check_running.load());
}

TEST(UpdateCheck, QuietChecks) {
    {
        SCOPED_TRACE("a scheduled check finding a release sends one event");
        Harness h;
        h.feed->answers.push_back(ok(manifest("0.2.0")));
        run_update_check(*h.state, true);
        EXPECT_EQ(h.tags(), (std::vector<std::string>{"available"}));
    }
    {
        SCOPED_TRACE("finding nothing after an unfinished install: up to date");
        // The marker makes the state start as a failed install, which is what the quiet check
        // below has to replace.
        Harness h(std::monostate{}, Relaunch{"0.1.1", "0.2.0"});
        h.feed->answers.push_back(Answer{204, {}});
        const auto status = run_update_check(*h.state, true);
        EXPECT_EQ(status.state.tag, UpdateState::Tag::UpToDate);
        EXPECT_FALSE(status.offer);
    }
    {
        SCOPED_TRACE("failing after an unfinished install keeps the state; the retry comes sooner");
        Harness h(std::monostate{}, Relaunch{"0.1.1", "0.2.0"});
        // Taken before the check, because a quiet failure must leave exactly this state in place,
        // message included.
        const auto before = update_status(*h.state).state;
        h.feed->answers.push_back(Answer{500, {}});
        EXPECT_EQ(run_update_check(*h.state, true).state, before);
        EXPECT_TRUE(h.state->last_check_failed);
    }
}

TEST(UpdateCheck, AFailureKeepsAnEarlierOffer) {
    Harness h;
    h.feed->answers.push_back(ok(manifest("0.2.0")));
    run_update_check(*h.state, false);
    // Moves the clock so the two checks can be told apart: `last_checked` staying at 1000 below
    // shows that a failed check does not count as a check made.
    h.now = 5000;
    h.feed->answers.push_back(Answer{HttpError{HttpError::Kind::CannotConnect, "offline"}, {}});
    const auto status = run_update_check(*h.state, false);
    EXPECT_EQ(status.state, UpdateState::failed(UpdateStage::Check,
                                                "Quelvorant couldn't reach the update server. Check the internet connection and try again."));
    EXPECT_EQ(status.offer, (UpdateOffer{"0.2.0", std::nullopt}));
    EXPECT_EQ(status.last_checked, 1000u);
    // The pending update must survive together with the offer, or the page would show a release
    // with nothing behind it.
    EXPECT_TRUE(h.state->pending_update.has_value());
}

TEST(UpdateCheck, SkippedWhileAnotherCheckOrAnInstallRuns) {
    for (bool install : {false, true}) {
        Harness h;
        (install ? h.state->install_running : h.state->check_running).store(true);
        // An answer is ready, so a check that ran in spite of the flag would show up as a request,
        // as events and as an offer.
        h.feed->answers.push_back(ok(manifest("0.2.0")));
        const auto status = run_update_check(*h.state, false);
        EXPECT_EQ(status.state.tag, UpdateState::Tag::Idle);
        EXPECT_TRUE(h.feed->requests.empty());
        EXPECT_TRUE(h.events->events.empty());
    }
}

TEST(UpdateCheck, ALateCheckLeavesAnInstallsState) {
    Harness h;
    // The install starts while the check waits for the feed.
    h.feed->on_read = [&] {
        // Runs on the checking thread, in the middle of its body read. Taking `status_lock` here
        // works only because the check does not hold it while it waits for the feed; otherwise
        // this would deadlock.
        h.state->install_running.store(true);
        std::lock_guard lock(h.state->status_lock);
        h.state->state = UpdateState::downloading(10, 100);
    };
    h.feed->answers.push_back(ok(manifest("0.3.0")));
    const auto status = run_update_check(*h.state, false);
    // The late check must not overwrite the download's progress, yet the release it found is still
    // recorded as the offer.
    EXPECT_EQ(status.state, UpdateState::downloading(10, 100));
    EXPECT_EQ(status.offer->version, "0.3.0");
    // The install's own check records what it finds.
    finish_update_check(*h.state, NoNewerRelease{}, false, UpdateState{});
    // `install_running` is still set at this point, so finish_update_check does replace the state
    // during an install when it is called directly.
    EXPECT_EQ(update_status(*h.state).state.tag, UpdateState::Tag::UpToDate);
}

TEST(UpdateCheck, ABadEndpointVariableFailsEveryCheckWithoutARequest) {
    Harness h(EndpointError{"QUELVORANT_UPDATE_ENDPOINT must be an https:// URL (it is \"x\"), so Quelvorant didn't check for updates."});
    const auto status = run_update_check(*h.state, false);
    // The stored text becomes the failure message word for word, without the wording that
    // describe_update_error gives other failures.
    EXPECT_EQ(status.state.message, std::get<EndpointError>(h.state->endpoint_override).text);
    EXPECT_TRUE(h.feed->requests.empty());
}

TEST(UpdateCheck, TheOverrideIsTheOnlyEndpoint) {
    Harness h(std::string("https://other.example/feed?v={{current_version}}"));
    h.feed->answers.push_back(Answer{204, {}});
    run_update_check(*h.state, false);
    ASSERT_EQ(h.feed->requests.size(), 1u);
    EXPECT_EQ(h.feed->requests[0].url, "https://other.example/feed?v=0.1.1");
}

TEST(UpdateCheck, TheOverrideFillsInTheVariablesOfItsPath) {
    // Goes through the real reader, which parses the address and writes it out again, so the
    // placeholders in the path must still be recognised in the form they have afterwards.
    Harness h(read_endpoint_override("https://other.example/{{target}}/{{arch}}/latest.json?v={{current_version}}"));
    h.feed->answers.push_back(Answer{204, {}});
    run_update_check(*h.state, false);
    ASSERT_EQ(h.feed->requests.size(), 1u);
    EXPECT_EQ(h.feed->requests[0].url, "https://other.example/windows/x86_64/latest.json?v=0.1.1");
}

TEST(UpdateSchedule, ThirtySecondsThenSixHoursOrHalfAnHourAfterAFailure) {
    Harness h;
    h.feed->answers.push_back(Answer{204, {}});
    h.feed->answers.push_back(Answer{500, {}});
    h.feed->answers.push_back(ok(manifest("0.2.0")));
    std::vector<long> waits;
    // The callback takes the place of sleeping: it notes the wait asked for and ends the loop by
    // returning false, here at the fourth wait, after three checks have used up the three answers.
    update_check_loop(*h.state, [&](std::chrono::seconds wait) {
        waits.push_back(static_cast<long>(wait.count()));
        return waits.size() < 4;
    });
    // 30 s before the first check, then 21600 s after the 204, 1800 s after the 500 and 21600 s
    // after the release was found.
    EXPECT_EQ(waits, (std::vector<long>{30, 21600, 1800, 21600}));
    // The second "up_to_date" comes from the failed check: it keeps the earlier state but still
    // sends an event.
    EXPECT_EQ(h.tags(), (std::vector<std::string>{"up_to_date", "up_to_date", "available"}));
}

// ---- Texts ---------------------------------------------------------------------------

TEST(ReleaseNotes, OneLineSummary) {
    const std::string s160(160, 'a');
    // 158 letters, two blanks and three letters are 163 characters, over the limit of 160. The cut
    // falls behind a blank, which is dropped, so the ellipsis follows the letters directly.
    const std::string s161 = std::string(158, 'a') + "  bcd";
    struct Case {
        std::optional<std::string> notes;
        std::optional<std::string> summary;
    };
    // The summary is the first line that is neither blank nor a heading, without its bullet and
    // its bold or code marks. If nothing is left of that line there is no summary, and later lines
    // are not tried. A text of 161 letters is cut to 159 plus the ellipsis, 160 characters in all.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"# Heading\r\n\r\n- **Bold** and `code`\r\nlater", "Bold and code"},
        {"## Title\n* star bullet", "star bullet"},
        {"+ plus bullet", "plus bullet"},
        {"-no space", "-no space"},
        {"- ** ``\nlater text", std::nullopt},
        {"\n\n   plain line   \n", "plain line"},
        {s160, s160},
        {s161, std::string(158, 'a') + "\u2026"},
        {std::string(161, 'a'), std::string(159, 'a') + "\u2026"},
        {std::string(161, 'a').replace(0, 2, "\u00e9"), std::nullopt},
    };
    for (std::size_t i = 0; i + 1 < std::size(cases); ++i)
        EXPECT_EQ(summarize_release_notes(cases[i].notes), cases[i].summary) << i;
    // Characters, not bytes: 160 accented letters stay whole.
    std::string accented;
    // Each of these letters takes two bytes in UTF-8, so the 160 characters are 320 bytes and a
    // limit counted in bytes would cut them.
    for (int i = 0; i < 160; ++i) accented += "\u00e9";
    EXPECT_EQ(summarize_release_notes(accented), accented);
    // With one letter more, 159 letters (318 bytes) remain in front of the ellipsis, and no letter
    // is split.
    EXPECT_EQ(summarize_release_notes(accented + "\u00e9"),
              accented.substr(0, 159 * 2) + "\u2026");
}

TEST(UpdateErrors, UserTexts) {
    using K = UpdaterError::Kind;
    struct Case {
        K kind;
        std::string text;
    };
    // The error's own text appears only for Io, Download and Other. The same detail is passed for
    // each kind, so the test would also notice it leaking into one of the fixed sentences.
    const Case cases[] = {
        {K::Io, "Couldn't save or start the installer: disk full."},
        {K::Version, "The update information couldn't be read. Try again later."},
        {K::Manifest, "The update information couldn't be read. Try again later."},
        {K::Url, "The update information couldn't be read. Try again later."},
        {K::NoRelease, "The update server has no release information right now. Try again later."},
        {K::TimedOut, "The update server didn't answer in time. Try again later."},
        {K::Decode, "The update server's answer couldn't be read. Try again later."},
        {K::Network, "Quelvorant couldn't reach the update server. Check the internet connection and try again."},
        {K::NoPlatform, "There's no update for this kind of PC yet."},
        {K::Download, "The download failed (disk full). Try again."},
        {K::Signature, "The downloaded update failed its signature check, so it wasn't installed."},
        {K::NotInstaller, "The download isn't a Quelvorant installer, so it wasn't installed."},
        {K::InsecureEndpoint, "The update address must start with https://."},
        {K::Other, "Something went wrong with the update: disk full."},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_update_error({c.kind, "disk full"}), c.text);
}

}  // namespace
}  // namespace quelvorant::updater
