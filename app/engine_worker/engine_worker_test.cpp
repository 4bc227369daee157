/*
 * Drives the engine worker through its ports with a scripted model and a clock that moves only
 * when a fake moves it, so failures, crashes and logged times replay exactly. WorkerFixture ties
 * the ports to its own members, and most tests call `handle` on the test's own thread, so the
 * outcome can be read as soon as the call returns. The two channel tests run the worker's request
 * loop instead, and the last test puts the real engine behind the same ports. Log lines are read
 * from a capture sink, which has to be installed before the step that logs.
 */
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "app/engine_worker/engine_worker.h"
#include "core/log.h"
#include "engine/engine.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// A model that does what the test tells it to.
class FakeModel : public LoadedModel {
public:
    // Lives in the fixture, not in the model, so the queue carries over a reload: with {"throw",
    // "ok:again"} the first model throws and is dropped, and its successor answers "again".
    struct Script {
        std::deque<std::string> outcomes;  // "ok:text", "err:message", "throw", "slow" (prewarm takes 60 ms)
    };
    // Both pointers are borrowed, so the script and the clock must outlive the model.
    FakeModel(Script* script, Time* clock) : script_(script), clock_(clock) {}
    const std::string& backend() const override { return backend_; }
    // An outcome that is not "throw", "err:" or "slow" succeeds without moving the clock, so such
    // a run measures 0 ms.
    std::expected<void, std::string> prewarm() override {
        const auto next = take();
        if (next == "throw") throw std::runtime_error("prewarm blew up");
        if (next.starts_with("err:")) return std::unexpected(next.substr(4));
        if (next == "slow") *clock_ += 60ms;
        return {};
    }
    // Time passes only on success, which gives the 120 ms expected in the log.
    std::expected<std::string, std::string> transcribe(std::span<const float>, std::optional<std::string_view>,
                                                       std::span<const std::string>) override {
        const auto next = take();
        if (next == "throw") throw std::runtime_error("transcription blew up");
        if (next.starts_with("err:")) return std::unexpected(next.substr(4));
        *clock_ += 120ms;
        // Cuts off the "ok:" prefix, so "ok:hello" gives "hello". `substr` throws on a text
        // shorter than three characters, so keep the prefix in scripted outcomes.
        return next.substr(3);
    }

private:
    // Prewarm and transcribe draw from the same queue, so a script lists its outcomes in the order
    // the calls will come. Once the queue is empty, calls keep succeeding with "text".
    std::string take() {
        if (script_->outcomes.empty()) return "ok:text";
        auto next = script_->outcomes.front();
        script_->outcomes.pop_front();
        return next;
    }
    Script* script_;
    Time* clock_;
    std::string backend_ = "CPU";
};

// Begins as an installed, selected model whose state is Loading. The ports capture `this`, so a
// fixture must stay where it is once `ports` was called. `worker` is the last member and is
// therefore destroyed first, while the members its ports refer to still exist.
struct WorkerFixture {
    std::string selected = "parakeet_v3";
    std::optional<std::string> unsupported;
    bool installed = true;
    std::deque<std::string> load_outcomes;  // "ok", "err:message", "throw"
    int loads = 0;
    FakeModel::Script script;
    Time clock{};
    ModelState state = ModelStatus::Loading{};
    std::vector<ModelState> published;
    std::vector<std::string> published_ids;
    std::vector<message::Transcribed> answers;
    std::unique_ptr<EngineWorker> worker;

    WorkerFixture() {}
    // Set `unsupported` before calling this, because the processor check runs here. The other
    // members are read when a request needs them and can change between requests.
    EngineWorker& start() {
        worker = std::make_unique<EngineWorker>(ports());
        worker->start();
        return *worker;
    }
    // `spawn` stays empty; a test that goes through `spawn_engine_worker` supplies its own.
    EngineWorkerPorts ports() {
        EngineWorkerPorts ports;
        ports.check_processor = [this] { return unsupported; };
        ports.models_dir = [] { return std::filesystem::path("models"); };
        ports.is_installed = [this](const std::filesystem::path&, const engine::CatalogueEntry&) { return installed; };
        ports.load = [this](const std::filesystem::path&, const engine::CatalogueEntry&)
            -> std::expected<std::unique_ptr<LoadedModel>, std::string> {
            ++loads;
            // The emptiness test has to come first, since `front` on an empty deque is undefined.
            // With no outcomes left, a load succeeds.
            std::string next = load_outcomes.empty() ? "ok" : load_outcomes.front();
            if (!load_outcomes.empty()) load_outcomes.pop_front();
            if (next == "throw") throw std::runtime_error("loader blew up");
            if (next.starts_with("err:")) return std::unexpected(next.substr(4));
            // Reached only by a load that succeeds; this is the 1500 ms that the "loaded" log line
            // must show.
            clock += 1500ms;
            return std::make_unique<FakeModel>(&script, &clock);
        };
        ports.selected_model = [this] { return selected; };
        ports.engine_state = [this] { return state; };
        ports.set_engine_state = [this](const std::string& id, ModelState s) {
            // Copies before the move two lines down; the other way round, `state` would be taken
            // from a moved-from value. The worker reads `state` back through `engine_state`, so
            // what it publishes here shapes its later answers.
            state = s;
            published_ids.push_back(id);
            published.push_back(std::move(s));
        };
        ports.send_transcribed = [this](message::Transcribed t) { answers.push_back(std::move(t)); };
        ports.now = [this] { return clock; };
        return ports;
    }
    void transcribe(std::uint64_t id) {
        // 32000 samples are logged as 2.0s, that is 16000 samples a second.
        worker->handle(engine_request::Transcribe{std::vector<float>(32000, 0.1f), {}, "en", id});
    }
    bool unload(const std::string& id) {
        auto [reply, wait] = oneshot<std::monostate>();
        worker->handle(engine_request::Unload{id, std::move(reply)});
        // No waiting is needed: `handle` runs on this thread, so a reply must already be there
        // when it returns. True means the reply was sent, not that a model was dropped.
        return std::holds_alternative<std::monostate>(wait.wait_for(0ms));
    }
    // Needs at least one answer, since `back` on an empty vector is undefined. A successful answer
    // gives an empty string.
    std::string last_error() const { return answers.back().result ? "" : answers.back().result.error(); }
};

template <class T>
bool is(const ModelState& state) {
    return std::holds_alternative<T>(state);
}

TEST(EngineWorker, AnUnsupportedProcessorAnswersEveryRequestWithItsMessage) {
    // Installed before `start`, because the processor check logs its line there.
    auto capture = log::CaptureSink::install();
    WorkerFixture f;
    f.unsupported = "This processor lacks AVX2.";
    auto& worker = f.start();
    EXPECT_EQ(capture->matching("unsupported processor: This processor lacks AVX2.").size(), 1u);
    worker.handle(engine_request::LoadSelected{});
    worker.handle(engine_request::Prewarm{});
    // Even when nothing can be loaded, an unload must be answered, or whoever waits to delete the
    // file would not be told to go on.
    EXPECT_TRUE(f.unload("parakeet_v3"));
    f.transcribe(7);
    // Load, prewarm, unload and transcribe make four requests, matched by four published states.
    EXPECT_EQ(f.published.size(), 4u);
    for (const auto& s : f.published) EXPECT_TRUE(is<ModelStatus::Unsupported>(s));
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_EQ(f.answers[0].id, 7u);
    EXPECT_EQ(f.last_error(), "This processor lacks AVX2.");
    EXPECT_EQ(f.loads, 0);
}

TEST(EngineWorker, LoadsOnceAndPublishesEachStep) {
    auto capture = log::CaptureSink::install();
    WorkerFixture f;
    auto& worker = f.start();
    worker.handle(engine_request::LoadSelected{});
    worker.handle(engine_request::LoadSelected{});  // unchanged selection: nothing at all
    EXPECT_EQ(f.loads, 1);
    ASSERT_EQ(f.published.size(), 2u);
    EXPECT_TRUE(is<ModelStatus::Loading>(f.published[0]));
    EXPECT_EQ(std::get<ModelStatus::Ready>(f.published[1]).backend, "CPU");
    EXPECT_EQ(capture->matching("loaded parakeet_v3 in 1500 ms on CPU").size(), 1u);
    EXPECT_EQ(f.published_ids, (std::vector<std::string>{"parakeet_v3", "parakeet_v3"}));

    // An unknown id unloads the model it had and says which one.
    f.selected = "whisper_tiny";
    worker.handle(engine_request::LoadSelected{});
    // The old model goes although no new one takes its place, so a transcription cannot run on a
    // model the user has deselected.
    EXPECT_FALSE(worker.loaded());
    EXPECT_EQ(std::get<ModelStatus::Failed>(f.published.back()).message,
              "Unknown speech model \"whisper_tiny\". Pick one in Speech model.");
}

TEST(EngineWorker, LoadFailuresBecomeFailedAndAreTriedAgain) {
    auto capture = log::CaptureSink::install();
    WorkerFixture f;
    // Three attempts use these up in order: two load requests and then the transcription. A Failed
    // state therefore must not stop a later request from trying again.
    f.load_outcomes = {"err:model file is damaged", "throw", "ok"};
    auto& worker = f.start();
    worker.handle(engine_request::LoadSelected{});
    EXPECT_EQ(std::get<ModelStatus::Failed>(f.published.back()).message, "model file is damaged");
    EXPECT_EQ(capture->matching("could not load parakeet_v3: model file is damaged").size(), 1u);
    worker.handle(engine_request::LoadSelected{});
    // An error returned by the loader reaches the user word for word, but an exception's own text
    // ("loader blew up") is replaced by this fixed sentence.
    EXPECT_EQ(std::get<ModelStatus::Failed>(f.published.back()).message,
              "The speech engine crashed while loading the model.");
    f.transcribe(1);  // tries again, and works
    EXPECT_TRUE(f.answers.back().result.has_value());
    EXPECT_EQ(f.loads, 3);
}

TEST(EngineWorker, EveryTranscribeGetsExactlyOneAnswer) {
    auto capture = log::CaptureSink::install();
    struct Case {
        const char* name;
        bool installed;
        std::deque<std::string> outcomes;
        std::string expected;  // "=text" for a text, else the error
    };
    const std::vector<Case> cases = {
        {"text", true, {"ok:hello"}, "=hello"},
        {"engine error", true, {"err:the input is too long"}, "the input is too long"},
        {"exception", true, {"throw"}, "The speech engine crashed on this recording."},
        {"nothing installed", false, {}, "Download a speech model first (Speech model)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink is shared by all the cases, so without this the counts of one below would
        // include lines from earlier cases.
        capture->clear();
        WorkerFixture f;
        f.installed = c.installed;
        f.script.outcomes = c.outcomes;
        f.start();
        // No load request comes first: the transcription has to load the model itself, or answer
        // with the reason when nothing is installed.
        f.transcribe(42);
        ASSERT_EQ(f.answers.size(), 1u);
        EXPECT_EQ(f.answers[0].id, 42u);
        if (c.expected.starts_with("=")) {
            ASSERT_TRUE(f.answers[0].result);
            EXPECT_EQ(*f.answers[0].result, c.expected.substr(1));
            EXPECT_EQ(capture->matching("transcribed 2.0s of audio in 120 ms (ok)").size(), 1u);
        } else {
            EXPECT_EQ(f.last_error(), c.expected);
            // The log carries the same text the user gets, together with the id of the request.
            EXPECT_EQ(capture->matching("transcription 42 failed: " + c.expected).size(), 1u);
        }
    }
}

TEST(EngineWorker, ACrashDropsTheModelAndTheNextTranscriptionReloads) {
    WorkerFixture f;
    f.script.outcomes = {"throw", "ok:again"};
    f.start();
    f.transcribe(1);
    EXPECT_FALSE(f.worker->loaded());
    // Ready therefore does not prove that a model is in memory; `loaded` tells that.
    EXPECT_TRUE(is<ModelStatus::Ready>(f.state));  // the state is left as it was
    f.transcribe(2);
    // One load for each transcription: the second finds no model and loads it again before it
    // takes "ok:again".
    EXPECT_EQ(f.loads, 2);
    EXPECT_EQ(*f.answers.back().result, "again");
}

// The state says loading only while a load runs or waits in the queue: when
// nothing will load, the page and the readiness check must see why.
TEST(EngineWorker, NothingLoadingIsNeverShownAsLoading) {
    auto capture = log::CaptureSink::install();
    struct Case {
        const char* name;
        std::function<void(WorkerFixture&)> run;
        std::string reason;  // the failed state's message
        std::string logged;
    };
    const Case cases[] = {
        {"a load that throws during a take",
         [](WorkerFixture& f) {
             f.load_outcomes = {"throw"};
             f.start();
             f.transcribe(3);
             ASSERT_EQ(f.answers.size(), 1u);
             EXPECT_EQ(f.last_error(), "The speech engine crashed on this recording.");
             EXPECT_FALSE(f.worker->loaded());
         },
         "The speech engine crashed while loading the model.", "transcription 3 failed"},
        {"an engine thread that never starts",
         [](WorkerFixture& f) {
             auto [requests, receiver] = channel<EngineRequest>();
             auto ports = f.ports();
             // Throws the way `std::thread` does when the system has no thread to give, so the
             // failure surfaces inside `spawn_engine_worker` itself.
             ports.spawn = [](std::string, std::function<void()>) -> std::thread {
                 throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
             };
             spawn_engine_worker(std::move(receiver), std::move(ports));
             // A refused send shows that the receiver was dropped along with the failed start; had
             // it been kept, requests would pile up unanswered.
             EXPECT_FALSE(requests.send(engine_request::LoadSelected{})) << "nobody is left to load";
         },
         "The speech engine couldn't start: " +
             std::make_error_code(std::errc::resource_unavailable_try_again).message(),
         "could not start the engine thread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture->clear();
        WorkerFixture f;  // starts as the program does with an installed model: loading
        c.run(f);
        // The fixture starts as Loading, so a path that publishes nothing is caught here. The
        // check does not stop the test, hence the guard before the message is read.
        const auto* failed = std::get_if<ModelStatus::Failed>(&f.state);
        EXPECT_NE(failed, nullptr) << "the state says: " << model_not_ready_message(f.state);
        if (failed) {
            EXPECT_EQ(failed->message, c.reason);
        }
        EXPECT_EQ(f.published_ids.empty() ? "nothing published" : f.published_ids.back(), "parakeet_v3");
        EXPECT_EQ(capture->matching(c.logged).size(), 1u);
    }
}

TEST(EngineWorker, PrewarmLogsOnlySlowRunsAndRecoversFromACrash) {
    auto capture = log::CaptureSink::install();
    WorkerFixture f;
    // One outcome for each prewarm that reaches a model. The first request below arrives before
    // any load and must take none, or the later ones would each meet the wrong outcome.
    f.script.outcomes = {"ok:", "slow", "err:busy", "throw"};
    auto& worker = f.start();
    worker.handle(engine_request::Prewarm{});  // nothing loaded: nothing
    worker.handle(engine_request::LoadSelected{});
    worker.handle(engine_request::Prewarm{});
    // This run took 0 ms on the fake clock and stays out of the log, while the 60 ms run after it
    // is reported.
    EXPECT_TRUE(capture->matching("prewarmed").empty());
    worker.handle(engine_request::Prewarm{});
    EXPECT_EQ(capture->matching("prewarmed the model in 60 ms").size(), 1u);
    worker.handle(engine_request::Prewarm{});
    EXPECT_EQ(capture->matching("prewarm failed: busy").size(), 1u);
    // A returned error keeps the model; the exception that follows costs it.
    EXPECT_TRUE(worker.loaded());
    worker.handle(engine_request::Prewarm{});
    EXPECT_EQ(capture->matching("prewarm panicked; reloading the model next time").size(), 1u);
    EXPECT_FALSE(worker.loaded());
}

TEST(EngineWorker, UnloadOnlyDropsItsOwnModelAndAPendingDeletionIsNotReloaded) {
    auto capture = log::CaptureSink::install();
    WorkerFixture f;
    auto& worker = f.start();
    worker.handle(engine_request::LoadSelected{});
    // Another model's id is still answered, so its deletion can go ahead, but the loaded model
    // stays.
    EXPECT_TRUE(f.unload("whisper_large_v3_turbo"));
    EXPECT_TRUE(worker.loaded());
    // Remembered so that the check below can show that unloading publishes no state at all.
    const auto published = f.published.size();
    EXPECT_TRUE(f.unload("parakeet_v3"));
    EXPECT_FALSE(worker.loaded());
    EXPECT_EQ(capture->matching("unloaded parakeet_v3 so its file can be deleted").size(), 1u);
    EXPECT_EQ(f.published.size(), published);  // still says ready

    // A dictation queued behind the deletion does not load the file again.
    f.transcribe(5);
    EXPECT_EQ(f.loads, 1);
    // This is the text for a Ready state: the unload left the state at Ready, and the answer is
    // worded from it. The load count stays at 1 because loading again could reopen a file that is
    // being deleted.
    EXPECT_EQ(f.last_error(), "The speech model isn't ready.");
    // Once the deletion is through, the next load request loads again.
    worker.handle(engine_request::LoadSelected{});
    EXPECT_EQ(f.loads, 2);
}

TEST(EngineWorker, ModelNotReadyMessages) {
    EXPECT_EQ(model_not_ready_message(ModelStatus::NotInstalled{}), "Download a speech model first (Speech model).");
    EXPECT_EQ(model_not_ready_message(ModelStatus::Loading{}), "The speech model is still loading.");
    // Ready needs a text too, because a model unloaded for deletion leaves the state at Ready.
    EXPECT_EQ(model_not_ready_message(ModelStatus::Ready{"CPU"}), "The speech model isn't ready.");
    EXPECT_EQ(model_not_ready_message(ModelStatus::Failed{"bad file"}), "The speech model couldn't load: bad file");
    // The processor's message is passed on as it is, without the prefix a failed load gets.
    EXPECT_EQ(model_not_ready_message(ModelStatus::Unsupported{"No AVX2."}), "No AVX2.");
}

// A supported processor with parakeet_v3 installed and selected, loading the
// fixture's fake model; the status and answer members are the test's.
EngineWorkerPorts thread_ports(WorkerFixture& f) {
    // `set_engine_state` and `send_transcribed` must be filled in by the caller. `engine_state`
    // reports Loading whatever is published, and `load` refers to `f`, which must outlive the
    // worker.
    EngineWorkerPorts ports;
    ports.check_processor = [] { return std::nullopt; };
    ports.models_dir = [] { return std::filesystem::path("models"); };
    ports.is_installed = [](auto&, auto&) { return true; };
    ports.load = [&f](auto&, auto&) -> std::expected<std::unique_ptr<LoadedModel>, std::string> {
        return std::make_unique<FakeModel>(&f.script, &f.clock);
    };
    ports.selected_model = [] { return std::string("parakeet_v3"); };
    ports.engine_state = [] { return ModelState{ModelStatus::Loading{}}; };
    return ports;
}

TEST(EngineWorkerThread, AnswersOverTheChannelsAndEndsWhenTheSendersGo) {
    WorkerFixture f;
    auto [requests, receiver] = channel<EngineRequest>();
    auto [answers_tx, answers] = channel<message::Transcribed>();
    EngineWorkerPorts ports = thread_ports(f);
    ports.set_engine_state = [](const std::string&, ModelState) {};
    ports.send_transcribed = [tx = answers_tx](message::Transcribed t) { tx.send(std::move(t)); };
    // The lambda is mutable so that the receiver can be moved on into the loop. Nothing between
    // here and `join` may leave the test early, since destroying a thread that is still joinable
    // ends the process.
    std::thread thread([&, receiver = std::move(receiver)]() mutable { run_engine_worker(std::move(receiver), ports); });
    requests.send(engine_request::LoadSelected{});
    requests.send(engine_request::Transcribe{std::vector<float>(16000), {}, std::nullopt, 9});
    // Drops the sender so that the loop can end; without it `join` would wait forever. The two
    // requests already queued are still handled first.
    requests.reset();
    thread.join();
    auto got = answers.recv_timeout(1s);
    ASSERT_TRUE(std::holds_alternative<message::Transcribed>(got));
    EXPECT_EQ(std::get<message::Transcribed>(got).id, 9u);
}

// Requests that throw outside the engine's own guards (a status that cannot be
// published, an answer that cannot be sent) leave the thread running, and the
// transcription still gets its one answer.
TEST(EngineWorkerThread, ARequestThatThrowsNeitherEndsTheThreadNorLosesAnAnswer) {
    auto capture = log::CaptureSink::install();
    WorkerFixture f;
    int publish_failures = 2;  // the load's Loading and then its Failed
    int send_failures = 1;
    std::vector<message::Transcribed> answers;
    EngineWorkerPorts ports = thread_ports(f);
    ports.set_engine_state = [&](const std::string&, ModelState) {
        // The first test keeps the counter from going below zero. From 2, two calls throw and the
        // third goes through.
        if (publish_failures > 0 && publish_failures--) throw std::runtime_error("status went nowhere");
    };
    ports.send_transcribed = [&](message::Transcribed t) {
        if (send_failures > 0 && send_failures--) throw std::runtime_error("inbox went nowhere");
        answers.push_back(std::move(t));
    };
    ports.now = [&] { return f.clock; };
    // "first" is used up by request 1 but lost when sending its answer throws, so that request
    // ends with the crash text. Request 2 then takes "second".
    f.script.outcomes = {"ok:first", "ok:second"};

    auto [requests, receiver] = channel<EngineRequest>();
    // Everything is queued beforehand because the loop below runs on this same thread and returns
    // only when the queue is empty and its sender gone.
    requests.send(engine_request::LoadSelected{});
    requests.send(engine_request::Transcribe{std::vector<float>(16000), {}, std::nullopt, 1});
    requests.send(engine_request::Transcribe{std::vector<float>(16000), {}, std::nullopt, 2});
    requests.reset();
    run_engine_worker(std::move(receiver), std::move(ports));  // returns once the queue is drained

    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].id, 1u);
    ASSERT_FALSE(answers[0].result);
    EXPECT_EQ(answers[0].result.error(), "The speech engine crashed on this recording.");
    EXPECT_EQ(answers[1].id, 2u);
    ASSERT_TRUE(answers[1].result);
    EXPECT_EQ(*answers[1].result, "second");
    // Both failed publications belong to the one load request, which is reported once.
    EXPECT_EQ(capture->matching("status went nowhere").size(), 1u) << "the panic was reported";
    EXPECT_EQ(capture->matching("inbox went nowhere").size(), 1u);
}

#ifdef QV_TEST_MODELS_DIR
TEST(EngineWorker, TinyWhisperModelLoadsAndTranscribes) {
    namespace fs = std::filesystem;
    // The folder is taken as UTF-8. A path built from plain `char` would use the active code page
    // on Windows and could garble names outside ASCII.
    const fs::path file = fs::path(std::u8string(reinterpret_cast<const char8_t*>(QV_TEST_MODELS_DIR))) / "tiny-whisper.bin";
    ASSERT_TRUE(fs::exists(file)) << file.string();
    WorkerFixture f;
    f.selected = "whisper_large_v3_turbo";
    auto ports = real_engine_ports();
    // Never opened: the replaced check and loader below both ignore the folder.
    ports.models_dir = [] { return fs::path("unused"); };
    ports.is_installed = [](auto&, auto&) { return true; };
    // The catalogue's entry, at the tiny file's size and digest.
    ports.load = [file, digest = engine::file_sha256(file).value()](const fs::path&, const engine::CatalogueEntry& entry)
        -> std::expected<std::unique_ptr<LoadedModel>, std::string> {
        engine::CatalogueEntry tiny = entry;
        tiny.pin = engine::ModelPin{.revision = "test", .sha256 = digest, .bytes = fs::file_size(file)};
        // Asks for a fresh set of ports because `ports.load` is now this very lambda, and calling
        // it would recurse without end.
        return real_engine_ports().load(file, tiny);
    };
    ports.selected_model = [&] { return f.selected; };
    ports.engine_state = [&] { return f.state; };
    ports.set_engine_state = [&](const std::string&, ModelState s) { f.state = std::move(s); };
    ports.send_transcribed = [&](message::Transcribed t) { f.answers.push_back(std::move(t)); };
    EngineWorker worker(std::move(ports));
    worker.start();
    worker.handle(engine_request::LoadSelected{});
    // The text after `<<` is evaluated only if the check fails, and the inner test keeps
    // `std::get` from throwing when the state is neither Ready nor Failed.
    ASSERT_TRUE(is<ModelStatus::Ready>(f.state)) << (is<ModelStatus::Failed>(f.state)
                                                        ? std::get<ModelStatus::Failed>(f.state).message
                                                        : "");
    std::vector<float> tone(32000);
    // A steady tone with a period of about 126 samples (2π / 0.05). It holds no words, so the test
    // asks for a successful answer and not for a particular text.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    worker.handle(engine_request::Transcribe{tone, {}, "en", 3});
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_EQ(f.answers[0].id, 3u);
    EXPECT_TRUE(f.answers[0].result.has_value()) << f.answers[0].result.error();
}
#endif

}  // namespace
}  // namespace quelvorant::app
