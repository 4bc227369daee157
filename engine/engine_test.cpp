// The engine's logic against a scripted stand-in for the speech library.
#include "engine/engine.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/log.h"
#include "engine/engine_model_record.h"
#include "engine/library.h"

namespace quelvorant::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The object behind the opaque qv_speech_model pointer. model_load_file makes it with new and
// model_free casts back and deletes it, so both must name this same type.
struct FakeModel {
    int id = 0;
};
// Its id is the count of sessions created so far, which lets a recorded run tell which session it
// was made on.
struct FakeSession {
    int id = 0;
};

// The scripted result of one run. Tests fill it by position, as {status, text, segments, throws,
// hangs}, so a new field belongs at the end: {0, "", {}, false, true} is a run that hangs.
struct Outcome {
    std::int32_t status = QV_SPEECH_STATUS_OK;
    std::string text;
    std::vector<std::string> segments;
    bool throws = false;
    // Runs until the abort callback stops it, a second of the fake clock per ask.
    bool hangs = false;
};

// What one call of api.run received. Strings are copied, because the pointers in the parameters
// need only hold during the call, while tests read them afterwards.
struct Run {
    std::size_t samples = 0;
    std::vector<std::string> vocabulary;
    std::optional<std::string> language;
    std::optional<float> temperature_increment;
    int session = 0;
    std::int32_t threads = 0;
};

// One scripted library at a time: the interface has no user data.
struct FakeLibrary {
    // What the model reports.
    std::int32_t load_status = QV_SPEECH_STATUS_OK;
    std::optional<std::string> load_refusal;  // what the model check refused, with load_status 4
    std::uint32_t roles = QV_SPEECH_ROLE_TRANSCRIPTION;
    std::uint32_t sample_rate = 16000;
    std::uint32_t max_audio_ms = 0;
    // model_capabilities hands out this vector's own array, so changing it invalidates pointers
    // the engine may have been given. Tests fill it before loading.
    std::vector<const char*> languages;
    std::int32_t device_status = QV_SPEECH_STATUS_OK;
    std::int32_t device_kind = QV_SPEECH_DEVICE_CPU;
    const char* device_description = "Fake CPU";
    bool vocabulary = true;
    bool whisper_ext = true;
    std::int32_t session_status = QV_SPEECH_STATUS_OK;
    // Each run takes the next outcome; with none left it succeeds with "text".
    std::deque<Outcome> outcomes;

    // What happened.
    int loads = 0;
    int models_freed = 0;
    int sessions_created = 0;
    int sessions_freed = 0;
    // The warm-up run of a load is recorded here too. Tests that count runs either clear this
    // first or expect one more.
    std::vector<Run> runs;
    qv_speech_log_fn log = nullptr;
    // Moved on by a hanging run; none: the run gives up after a while by itself.
    SteadyTime* clock = nullptr;

    // Kept for the result pointers of the last run.
    Outcome last;
    // Points into the strings of last.segments, so it is rebuilt whenever last is replaced. Both
    // stay valid until the next run that returns a result.
    std::vector<const char*> segment_texts;
    // Value-initialised, so an entry the constructor does not set is a null pointer.
    qv_speech_api api{};

    FakeLibrary();
    ~FakeLibrary();
};

// The lambdas in the api table capture nothing, which lets them convert to plain C function
// pointers, and so they find their fake through this pointer. The fake constructed last receives
// the calls, and none does once that one is destroyed.
FakeLibrary* g_fake = nullptr;

// Taking over g_fake lets a test make its own fake while the fixture's fake_ exists. Such a test
// must use only its own one from then on, since the destructor does not put the earlier pointer
// back.
FakeLibrary::FakeLibrary() {
    g_fake = this;
    api.struct_size = sizeof(api);
    api.version = QV_SPEECH_API_VERSION;
    api.set_log_callback = [](qv_speech_log_fn callback) { g_fake->log = callback; };
    api.model_load_file = [](const char*, const qv_speech_load_params* params, qv_speech_model** out) -> std::int32_t {
        // Counted before any check, so a count of 0 proves that the engine never asked the library
        // to load.
        ++g_fake->loads;
        // Every test that loads successfully thereby also checks that the engine asks for backend
        // request 0, device -1 and memory mapping left on.
        if (params == nullptr || params->backend_request != 0 || params->device != -1 || params->disable_mmap != 0)
            return QV_SPEECH_STATUS_INVALID_ARGUMENT;
        // A scripted failure returns before anything is allocated, so there is no model for the
        // engine to free.
        if (g_fake->load_status != QV_SPEECH_STATUS_OK) return g_fake->load_status;
        *out = reinterpret_cast<qv_speech_model*>(new FakeModel{1});
        return QV_SPEECH_STATUS_OK;
    };
    api.model_free = [](qv_speech_model* model) {
        ++g_fake->models_freed;
        delete reinterpret_cast<FakeModel*>(model);
    };
    api.model_roles = [](const qv_speech_model*) { return g_fake->roles; };
    api.model_capabilities = [](const qv_speech_model*, qv_speech_capabilities* out) -> std::int32_t {
        out->sample_rate = g_fake->sample_rate;
        out->max_audio_ms = g_fake->max_audio_ms;
        out->languages = g_fake->languages.data();
        out->language_count = g_fake->languages.size();
        return QV_SPEECH_STATUS_OK;
    };
    api.model_device = [](const qv_speech_model*, std::int32_t* device) -> std::int32_t {
        *device = 0;
        // The device index is written even when the status reports failure, so the engine has to
        // go by the status.
        return g_fake->device_status;
    };
    api.device_get_info = [](std::int32_t, qv_speech_device_info* info) -> std::int32_t {
        info->description = g_fake->device_description;
        info->backend_name = "cpu";
        info->kind = g_fake->device_kind;
        return QV_SPEECH_STATUS_OK;
    };
    // Deliberately differs from the "cpu" of device_get_info, so a test can see which of the two
    // sources the engine took its backend name from.
    api.model_backend_name = [](const qv_speech_model*) { return "Vulkan"; };
    api.model_supports = [](const qv_speech_model*, std::uint32_t feature) -> std::int32_t {
        return feature == QV_SPEECH_FEATURE_VOCABULARY && g_fake->vocabulary ? 1 : 0;
    };
    api.model_supports_extension = [](const qv_speech_model*, std::uint32_t kind, const char* tag) -> std::int32_t {
        // Compares four characters only, so the tag need not end in a null character.
        return kind == 0 && std::strncmp(tag, "WHRN", 4) == 0 && g_fake->whisper_ext ? 1 : 0;
    };
    api.model_architecture = [](const qv_speech_model*) { return "whisper"; };
    api.model_variant = [](const qv_speech_model*) { return "tiny"; };
    api.session_init = [](qv_speech_model*, const qv_speech_session_params* params,
                          qv_speech_session** out) -> std::int32_t {
        // Both refusals come before the count goes up, so sessions_created counts real sessions
        // only and can be compared with sessions_freed.
        if (g_fake->session_status != QV_SPEECH_STATUS_OK) return g_fake->session_status;
        if (params->option != 0 || params->n_ctx != 0) return QV_SPEECH_STATUS_INVALID_ARGUMENT;
        *out = reinterpret_cast<qv_speech_session*>(new FakeSession{++g_fake->sessions_created});
        return QV_SPEECH_STATUS_OK;
    };
    api.session_free = [](qv_speech_session* session) {
        ++g_fake->sessions_freed;
        delete reinterpret_cast<FakeSession*>(session);
    };
    // Records the request first, then plays the next outcome: throw, hang, or hand back text and
    // status.
    api.run = [](qv_speech_session* session, const float*, std::size_t count, const qv_speech_run_params* params,
                 qv_speech_result* out) -> std::int32_t {
        Run run;
        run.samples = count;
        for (std::size_t i = 0; i < params->vocabulary_count; ++i) run.vocabulary.emplace_back(params->vocabulary[i]);
        if (params->language != nullptr) run.language = params->language;
        if (params->whisper_ext != nullptr) run.temperature_increment = params->whisper_ext->temperature_increment;
        run.session = reinterpret_cast<FakeSession*>(session)->id;
        run.threads = params->threads;
        // Stored before the outcome is chosen, so runs that throw, hang or fail are counted as
        // well.
        g_fake->runs.push_back(run);
        Outcome outcome{QV_SPEECH_STATUS_OK, "text", {"text"}, false};
        if (!g_fake->outcomes.empty()) {
            // Copied before pop_front, which destroys the element that front refers to.
            outcome = g_fake->outcomes.front();
            g_fake->outcomes.pop_front();
        }
        if (outcome.throws) throw std::runtime_error("run went wrong");
        if (outcome.hangs) {
            // The bound keeps a test from looping forever when the callback never asks to stop.
            // 100000 asks are 100000 s on the fake clock, far past the limits of 60 s and 90 s
            // that the tests expect; after that the run returns like an ordinary one.
            for (int ask = 0; ask < 100000; ++ask) {
                // Asked before the clock moves on, so the clock stands at exactly the second at
                // which the callback first said stop. The tests compare that reading with the
                // limit, and moving the clock first would add a second.
                if (params->abort_callback != nullptr && params->abort_callback(params->abort_user_data) != 0)
                    return QV_SPEECH_STATUS_ABORTED;
                if (g_fake->clock != nullptr) *g_fake->clock += std::chrono::seconds(1);
            }
        }
        // The result holds bare pointers that the engine reads after this function has returned,
        // so they must point into the member and not into the local outcome. The copy comes first
        // because the segment pointers are taken from it.
        g_fake->last = outcome;
        g_fake->segment_texts.clear();
        for (const auto& segment : g_fake->last.segments) g_fake->segment_texts.push_back(segment.c_str());
        out->text = g_fake->last.text.c_str();
        out->segments = g_fake->segment_texts.data();
        out->segment_count = g_fake->segment_texts.size();
        // Text and segments are filled in whatever the status is, which is how status 19 can carry
        // a partial text.
        return outcome.status;
    };
    api.load_refusal = []() -> const char* { return g_fake->load_refusal ? g_fake->load_refusal->c_str() : nullptr; };
    api.status_name = [](std::int32_t status) -> const char* {
        switch (status) {
            case 1: return "invalid argument";
            case 4: return "model load error";
            case 8: return "backend error";
            case 13: return "aborted by callback";
            case 19: return "output repetition";
            // Statuses without a name, such as 7 and 42 in the tests, show how the engine words a
            // message when the library has no name to offer: "status 42 (status 42)".
            default: return nullptr;
        }
    };
}

// Leaves no fake at all, so an engine must be destroyed before its fake: freeing the session and
// the model still goes through g_fake. Tests with their own fake therefore declare it before the
// engine.
FakeLibrary::~FakeLibrary() { g_fake = nullptr; }

// A model file of a given size in a folder of its own, and a catalogue entry
// pinned to that size.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process: other build trees run the same tests at the same time.
        static const unsigned process = std::random_device{}();
        // The random number separates processes, and the test name separates the tests within one
        // process.
        dir_ = fs::temp_directory_path() / ("qv-engine-" + std::to_string(process) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "model.bin";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its digest is taken below.
        std::ofstream(path_, std::ios::binary) << std::string(kSize, 'x');
        digest_ = file_sha256(path_).value();
        // Connects the clock a hanging run moves with the one environment() reads. Without it the
        // abort callback would see no time pass.
        fake_.clock = &now_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Size and digest match the file written by SetUp, so a load gets through the file checks.
    // Tests that want a refusal change the file, not the entry.
    CatalogueEntry entry(bool uses_vocabulary = true) const {
        CatalogueEntry e;
        e.id = "test_model";
        e.name = "Test";
        e.languages = kLanguages;
        e.file = "model.bin";
        e.pin = ModelPin{.revision = "r", .sha256 = digest_, .bytes = kSize};
        e.uses_vocabulary_prompt = uses_vocabulary;
        return e;
    }

    // The lambdas capture the fixture, not its values, so a test can change now_ or cpu_times_
    // after the load and the engine sees it at its next call. An engine made with this must not
    // outlive the fixture.
    EngineEnvironment environment() {
        return EngineEnvironment{.library = &fake_.api, .now = [this] { return now_; }, .thread_count = [] { return 6; },
                                 .cpu_times = [this] { return cpu_times_; }};
    }

    // The warm-up run takes the first queued outcome. A test that scripts a transcription
    // therefore queues its outcomes after this call, and one that scripts the warm-up queues them
    // before.
    std::expected<Engine, EngineError> load() { return load_engine(path_, entry(), environment()); }

    // A sine wave of amplitude 0.2, loud enough to pass the silence check that turns all-zero
    // samples away. Lengths are at 16 kHz, so 32000 samples are 2 s.
    static std::vector<float> speech(std::size_t count) {
        std::vector<float> samples(count);
        for (std::size_t i = 0; i < count; ++i) samples[i] = 0.2F * std::sin(static_cast<float>(i) * 0.05F);
        return samples;
    }

    static constexpr std::uint64_t kSize = 64;
    static constexpr std::array<std::string_view, 1> kLanguages = {"*"};
    FakeLibrary fake_;
    fs::path dir_;
    fs::path path_;
    std::string digest_;
    SteadyTime now_{std::chrono::seconds(1000)};
    std::optional<CpuTimes> cpu_times_;
};

TEST_F(EngineTest, FileChecksComeBeforeTheLibrary) {
    // The expected message is a function because it contains the path, and in one case the digest
    // of the file as prepare left it.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::function<std::string(const fs::path&)> expected;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& p) { fs::remove(p); },
         [](const fs::path&) { return std::string("model test_model is not downloaded"); }},
        {"one byte short", [](const fs::path& p) { fs::resize_file(p, kSize - 1); },
         [](const fs::path& p) {
             return "could not load the model: " + p.string() + " is 63 bytes, expected 64; download it again";
         }},
        {"a folder in its place", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); },
         [](const fs::path& p) {
             return "could not load the model: " + p.string() + " is 0 bytes, expected 64; download it again";
         }},
        {"other bytes of the right size",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(kSize, 'y'); },
         [](const fs::path& p) {
             return "could not load the model: " + p.string() + " is not the published file of this model (its " +
                    "SHA-256 is " + file_sha256(p).value() + "); delete it and download it again";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all also clears away the folder that one case puts in the file's place.
        fs::remove_all(path_);
        // The record kept for this path goes too, so that no case depends on what an earlier one
        // left behind.
        fs::remove(model_record_path(path_));
        std::ofstream(path_, std::ios::binary) << std::string(kSize, 'x');
        c.prepare(path_);
        auto engine = load();
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error().display(), c.expected(path_));
        EXPECT_EQ(fake_.loads, 0);
    }
}

TEST_F(EngineTest, RefusedModelsReleaseEverything) {
    struct Case {
        const char* name;
        std::function<void(FakeLibrary&)> script;
        std::string expected;
    };
    const std::string path = path_.string();
    // The fake has no name for status 7, so the words "out of memory" in that expected message
    // come from the engine's side. With load_refusal set, the refusal text takes the place of the
    // status in the message.
    const std::vector<Case> cases = {
        {"load error", [](FakeLibrary& f) { f.load_status = 4; },
         "could not load the model: model load failed: load " + path + ": model load error (status 4)"},
        {"refused by the model check",
         [](FakeLibrary& f) {
             f.load_status = 4;
             f.load_refusal = "tensor \"decoder.ln.bias\" is missing";
         },
         "could not load the model: model load failed: " + path +
             " failed the model check: tensor \"decoder.ln.bias\" is missing; delete the file and download it again"},
        {"no transcription role", [](FakeLibrary& f) { f.roles = QV_SPEECH_ROLE_DIARIZATION; },
         "could not load the model: " + path + " is not a transcription model"},
        {"8 kHz model", [](FakeLibrary& f) { f.sample_rate = 8000; },
         "could not load the model: " + path + " expects 8000 Hz audio, not 16 kHz"},
        {"no session", [](FakeLibrary& f) { f.session_status = 7; },
         "could not load the model: out of memory: session init: status 7 (status 7)"},
        {"warm-up fails", [](FakeLibrary& f) { f.outcomes.push_back({8, "", {}, false}); },
         "could not load the model: the warm-up run failed: backend error: run: backend error (status 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary fake;
        c.script(fake);
        auto engine = load_engine(path_, entry(), EngineEnvironment{.library = &fake.api, .now = {}, .thread_count = {}});
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error().display(), c.expected);
        // A failed load has produced no model to free. In the other cases the model was loaded
        // before it was refused, and it must be freed exactly once.
        EXPECT_EQ(fake.models_freed, fake.load_status == 0 ? 1 : 0);
        // Holds as 0 and 0 when no session was made, and as 1 and 1 when the warm-up run failed on
        // one.
        EXPECT_EQ(fake.sessions_freed, fake.sessions_created);
    }
}

TEST_F(EngineTest, LoadDecidesThreadsBackendAndLabelAndLogsIt) {
    struct Case {
        const char* name;
        std::int32_t device_status;
        std::int32_t device_kind;
        const char* description;
        std::int32_t threads;
        std::string backend;
        std::string line;
    };
    // A discrete or integrated GPU gets one thread, while a CPU or an accelerator gets the 6 of
    // thread_count. When the device query fails, its kind and description are ignored: 6 threads,
    // an empty description, and the backend name that the model itself reports.
    const std::vector<Case> cases = {
        {"cpu", 0, QV_SPEECH_DEVICE_CPU, "Fake CPU", 6, "CPU",
         "loaded test_model (whisper tiny) on CPU Fake CPU with 6 thread(s) in 0 ms, warm-up run 0 ms"},
        {"discrete gpu", 0, QV_SPEECH_DEVICE_DISCRETE_GPU, "Fake GPU", 1, "CPU",
         "loaded test_model (whisper tiny) on CPU Fake GPU with 1 thread(s) in 0 ms, warm-up run 0 ms"},
        {"integrated gpu", 0, QV_SPEECH_DEVICE_INTEGRATED_GPU, "", 1, "CPU",
         "loaded test_model (whisper tiny) on CPU  with 1 thread(s) in 0 ms, warm-up run 0 ms"},
        {"accelerator", 0, QV_SPEECH_DEVICE_ACCELERATOR, "NPU", 6, "CPU",
         "loaded test_model (whisper tiny) on CPU NPU with 6 thread(s) in 0 ms, warm-up run 0 ms"},
        {"no device", 8, QV_SPEECH_DEVICE_DISCRETE_GPU, "x", 6, "Vulkan",
         "loaded test_model (whisper tiny) on Vulkan  with 6 thread(s) in 0 ms, warm-up run 0 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = log::CaptureSink::install();
        FakeLibrary fake;
        fake.device_status = c.device_status;
        fake.device_kind = c.device_kind;
        fake.device_description = c.description;
        fake.languages = {"en", "de"};
        fake.max_audio_ms = 30000;
        auto engine = load_engine(path_, entry(), EngineEnvironment{.library = &fake.api, .now = [this] { return now_; },
                                                                    .thread_count = [] { return 6; }});
        ASSERT_TRUE(engine) << engine.error().display();
        EXPECT_EQ(engine->threads(), c.threads);
        EXPECT_EQ(engine->backend(), c.backend);
        EXPECT_EQ(engine->model_label(), "whisper tiny");
        // 30000 ms at 16 samples per millisecond are 480000 samples.
        EXPECT_EQ(engine->chunk_samples(), std::optional<std::size_t>(480000));
        EXPECT_EQ(engine->languages(), (std::vector<std::string>{"en", "de"}));
        const auto lines = sink->matching("loaded ");
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].message, c.line);
        EXPECT_EQ(lines[0].target, kEngineLogTarget);
        EXPECT_EQ(lines[0].level, log::Level::Info);
    }
}

TEST_F(EngineTest, WarmUpRunsSilenceOnceWithoutRetries) {
    struct Case {
        bool whisper_ext;
        std::vector<const char*> languages;
        std::optional<float> increment;
        std::optional<std::string> language;  // Whisper is spared detecting one
    };
    // The language hint "en" is expected only when the model takes the Whisper extension and lists
    // English, so {"de"} gets none. The increment is 0 with the extension and absent without it.
    for (const Case& c : {Case{true, {"en", "de"}, 0.0F, "en"}, Case{true, {"de"}, 0.0F, std::nullopt},
                          Case{false, {"en", "de"}, std::nullopt, std::nullopt}}) {
        FakeLibrary fake;
        fake.whisper_ext = c.whisper_ext;
        fake.languages = c.languages;
        auto engine = load_engine(path_, entry(), EngineEnvironment{.library = &fake.api, .now = {}, .thread_count = {}});
        ASSERT_TRUE(engine);
        ASSERT_EQ(fake.runs.size(), 1U);
        EXPECT_EQ(fake.runs[0].samples, kWarmUpSamples);
        EXPECT_TRUE(fake.runs[0].vocabulary.empty());
        EXPECT_EQ(fake.runs[0].language, c.language);
        EXPECT_EQ(fake.runs[0].temperature_increment, c.increment);
        EXPECT_EQ(fake.sessions_created, 1);
        EXPECT_EQ(engine->whisper_ext(), c.whisper_ext);
    }
}

TEST_F(EngineTest, DroppingTheEngineFreesSessionAndModel) {
    {
        auto engine = load();
        ASSERT_TRUE(engine);
        // The model has to stay loaded for as long as the engine is in scope; the frees checked
        // below come from its destructor.
        EXPECT_EQ(fake_.models_freed, 0);
    }
    EXPECT_EQ(fake_.sessions_freed, 1);
    EXPECT_EQ(fake_.models_freed, 1);
}

TEST_F(EngineTest, VocabularyFollowsEntryAndModel) {
    struct Case {
        bool entry_flag;
        bool library_flag;
        bool expected;
    };
    // The vocabulary is sent only when the catalogue entry and the model both allow it.
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        FakeLibrary fake;
        fake.vocabulary = c.library_flag;
        auto engine = load_engine(path_, entry(c.entry_flag), EngineEnvironment{.library = &fake.api, .now = {}, .thread_count = {}});
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->uses_vocabulary(), c.expected);
        const std::vector<std::string> terms = {"Quelvorant", "Tokyo"};
        ASSERT_TRUE(engine->transcribe(speech(32000), std::nullopt, terms));
        // The last run is the transcription; the one before it is the warm-up.
        EXPECT_EQ(fake.runs.back().vocabulary, c.expected ? terms : std::vector<std::string>{});
    }
}

TEST_F(EngineTest, RefusedVocabularyIsRetriedWithoutItPerChunk) {
    auto sink = log::CaptureSink::install();
    fake_.max_audio_ms = 1000;  // chunks of 16000 samples
    auto engine = load();
    ASSERT_TRUE(engine);
    // Drops the warm-up run, so that the indexes below count the runs of this transcription alone.
    fake_.runs.clear();
    // In order: the first chunk with vocabulary is refused, the same chunk succeeds without it,
    // then the second chunk succeeds.
    fake_.outcomes = {{1, "", {}, false}, {0, "first", {"first"}, false}, {0, "second", {"second"}, false}};
    const std::vector<std::string> terms = {"Quelvorant", "Tokyo"};
    auto text = engine->transcribe(speech(24000), std::nullopt, terms);  // two chunks
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "first second");
    ASSERT_EQ(fake_.runs.size(), 3U);
    EXPECT_EQ(fake_.runs[0].vocabulary, terms);
    EXPECT_TRUE(fake_.runs[1].vocabulary.empty());
    // A refusal applies to its own chunk only, so the next chunk is offered the vocabulary again.
    EXPECT_EQ(fake_.runs[2].vocabulary, terms);
    const auto warnings = sink->matching("transcribing without the vocabulary");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].message,
              "transcribing without the vocabulary, which was refused: run: invalid argument (status 1)");
}

TEST_F(EngineTest, FailuresEndTheTranscriptionAndDropEarlierChunks) {
    struct Case {
        const char* name;
        std::deque<Outcome> outcomes;
        std::string expected;
    };
    // In "refused twice" both outcomes go to the first chunk, once with the vocabulary and once
    // without. There is no third attempt, and the error of the second one is reported.
    const std::vector<Case> cases = {
        {"second chunk fails", {{0, "first", {"first"}, false}, {8, "", {}, false}},
         "transcription failed: backend error: run: backend error (status 8)"},
        {"refused twice", {{1, "", {}, false}, {1, "", {}, false}},
         "transcription failed: invalid argument: run: invalid argument (status 1)"},
        {"unnamed status", {{42, "", {}, false}}, "transcription failed: run: status 42 (status 42)"},
    };
    fake_.max_audio_ms = 1000;
    auto engine = load();
    ASSERT_TRUE(engine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the queue instead of adding to it, so no outcome left from one case can reach
        // the next.
        fake_.outcomes = c.outcomes;
        auto text = engine->transcribe(speech(30000), std::nullopt, std::vector<std::string>{"Quelvorant"});
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().display(), c.expected);
    }
}

TEST_F(EngineTest, RepetitionStopKeepsThePartialText) {
    auto engine = load();
    ASSERT_TRUE(engine);
    const SteadyTime warmed = now_;
    now_ += 5s;
    fake_.outcomes = {{19, " partial words ", {" partial words "}, false}};
    auto text = engine->transcribe(speech(32000), std::nullopt, {});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "partial words");
    // The stopped session is not reused, and the stop does not count as a use.
    EXPECT_EQ(fake_.sessions_freed, 1);
    fake_.runs.clear();
    // 61 s after the warm-up but only 56 s after the stopped run. A prewarm that runs here shows
    // that idle time is still measured from the warm-up.
    now_ = warmed + 61s;
    ASSERT_TRUE(engine->prewarm());
    ASSERT_EQ(fake_.runs.size(), 1U);
    EXPECT_EQ(fake_.sessions_created, 2);
}

TEST_F(EngineTest, SessionIsReusedUpToThirtySeconds) {
    struct Case {
        std::size_t samples;
        int sessions_after_next_run;
    };
    // 480000 samples are exactly 30 s, and the session of the warm-up goes on serving. 640000 are
    // 40 s, after which the session is given up and the next run creates a second one.
    for (const Case c : {Case{480000, 1}, Case{640000, 2}}) {
        FakeLibrary fake;
        auto engine = load_engine(path_, entry(), EngineEnvironment{.library = &fake.api, .now = {}, .thread_count = {}});
        ASSERT_TRUE(engine);
        ASSERT_TRUE(engine->transcribe(speech(c.samples), std::nullopt, {}));
        // The fake reports no longest audio length here, so even the 40 s take arrives as one run.
        EXPECT_EQ(fake.runs.back().samples, c.samples);
        ASSERT_TRUE(engine->transcribe(speech(32000), std::nullopt, {}));
        EXPECT_EQ(fake.sessions_created, c.sessions_after_next_run);
    }
}

TEST_F(EngineTest, PrewarmOnlyAfterAMinuteIdle) {
    struct Case {
        std::chrono::seconds after;
        bool runs;
    };
    // With -5 s the clock reads earlier than the last use, which must not be taken for a long idle
    // time.
    for (const Case c : {Case{59s, false}, Case{61s, true}, Case{-5s, false}}) {
        FakeLibrary fake;
        SteadyTime clock{std::chrono::seconds(1000)};
        auto engine = load_engine(path_, entry(), EngineEnvironment{.library = &fake.api, .now = [&clock] { return clock; },
                                                                    .thread_count = {}});
        ASSERT_TRUE(engine);
        clock += c.after;
        ASSERT_TRUE(engine->prewarm());
        // One run is the warm-up of the load; the second, if there is one, is the prewarm.
        EXPECT_EQ(fake.runs.size(), c.runs ? 2U : 1U) << c.after.count();
    }
}

TEST_F(EngineTest, TranscriptionCountsAsUseForPrewarm) {
    auto engine = load();
    ASSERT_TRUE(engine);
    now_ += 100s;
    ASSERT_TRUE(engine->transcribe(speech(32000), std::nullopt, {}));
    // 159 s after the load but only 59 s after the transcription, so the prewarm must not run.
    now_ += 59s;
    ASSERT_TRUE(engine->prewarm());
    EXPECT_EQ(fake_.runs.size(), 2U);
}

TEST_F(EngineTest, ARunAfterARecordingOnABusyProcessorUsesTheProcessorsLeftFree) {
    auto engine = load();
    ASSERT_TRUE(engine);
    const std::uint64_t second = 10'000'000;
    // The first reading, all zero, is the starting point for the differences below.
    cpu_times_ = CpuTimes{0, 0, 0, 8};
    // Too soon after the load for a prewarm run, but the call still takes the processor reading
    // that marks the start of a recording.
    ASSERT_TRUE(engine->prewarm());
    // One second of recording (our own second of processor time) while other
    // programs kept four of eight processors busy.
    cpu_times_ = CpuTimes{5 * second, 8 * second, second, 8};
    auto sink = log::CaptureSink::install();
    ASSERT_TRUE(engine->transcribe(speech(32000), std::nullopt, {}));
    // Of 8 s of processor time 5 s were busy, 1 s of it our own, so other programs used 4 s, or
    // four of the eight processors. Four are left, fewer than the 6 chosen at load.
    EXPECT_EQ(fake_.runs.back().threads, 4);
    EXPECT_EQ(sink->matching("other programs keep the processor busy: transcribing with 4 of 6 thread(s)").size(), 1u);

    // Without a recording in between nothing is known: the choice made at load.
    ASSERT_TRUE(engine->transcribe(speech(32000), std::nullopt, {}));
    EXPECT_EQ(fake_.runs.back().threads, 6);

    // A quiet processor: the choice made at load.
    cpu_times_ = CpuTimes{0, 0, 0, 8};
    ASSERT_TRUE(engine->prewarm());
    // The only busy second is our own, so all eight processors count as free and the 6 threads
    // chosen at load stand.
    cpu_times_ = CpuTimes{second, 8 * second, second, 8};
    ASSERT_TRUE(engine->transcribe(speech(32000), std::nullopt, {}));
    EXPECT_EQ(fake_.runs.back().threads, 6);
    // Still the single line from the first transcription: the runs with 6 threads log nothing of
    // the kind.
    EXPECT_EQ(sink->matching("transcribing with").size(), 1u);
}

TEST_F(EngineTest, SessionOfAnAbandonedRunIsNotReused) {
    auto engine = load();
    ASSERT_TRUE(engine);
    fake_.outcomes = {{0, "", {}, true}};
    // The exception passes through the engine to the caller, and the session it interrupted must
    // be freed on the way out.
    EXPECT_THROW((void)engine->transcribe(speech(32000), std::nullopt, {}), std::runtime_error);
    EXPECT_EQ(fake_.sessions_freed, 1);
    auto text = engine->transcribe(speech(32000), std::nullopt, {});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "text");
    EXPECT_EQ(fake_.sessions_created, 2);
    EXPECT_EQ(fake_.runs.back().session, 2);
}

// A run that never ends is stopped once the engine's clock passes the larger of
// 60 s and ten times the take; the model stays loaded and the next take runs.
TEST_F(EngineTest, ARunThatNeverEndsIsStoppedAndTheModelStaysUsable) {
    struct Case {
        std::size_t samples;
        std::chrono::seconds limit;
        std::string expected;
    };
    // Ten times the 2 s take is 20 s, so the minimum of 60 s applies; ten times the 9 s take is 90
    // s, which is larger.
    for (const Case& c : {Case{32000, 60s, "transcription failed: recognition ran longer than 60 s and was stopped"},
                         Case{16000 * 9, 90s, "transcription failed: recognition ran longer than 90 s and was stopped"}}) {
        SCOPED_TRACE(c.samples);
        auto sink = log::CaptureSink::install();
        auto engine = load();
        ASSERT_TRUE(engine);
        // Queued after the load, or the warm-up would take it.
        fake_.outcomes = {{0, "", {}, false, true}};
        const SteadyTime start = now_;
        auto stopped = engine->transcribe(speech(c.samples), std::nullopt, {});
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().display(), c.expected);
        EXPECT_EQ(now_ - start, c.limit);
        EXPECT_EQ(sink->matching("stopped transcribing").size(), 1U);
        // fake_ is shared by both cases and its counts carry over, so the check below compares
        // with this value and not with a fixed number.
        const int sessions = fake_.sessions_created;
        auto next = engine->transcribe(speech(32000), std::nullopt, {});
        ASSERT_TRUE(next) << next.error().display();
        EXPECT_EQ(*next, "text");
        EXPECT_EQ(fake_.sessions_created, sessions + 1);  // the stopped run's session is not reused
    }
}

TEST_F(EngineTest, AWarmUpThatNeverEndsFailsTheLoad) {
    // Queued before the load, so that the warm-up run is the one that hangs.
    fake_.outcomes = {{0, "", {}, false, true}};
    auto engine = load();
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().display(),
              "could not load the model: the warm-up run failed: recognition ran longer than 60 s and was stopped");
    EXPECT_EQ(fake_.models_freed, 1);
}

TEST_F(EngineTest, GatedAudioNeverReachesTheLibrary) {
    auto sink = log::CaptureSink::install();
    auto engine = load();
    ASSERT_TRUE(engine);
    const std::size_t runs = fake_.runs.size();
    // One sample below the 4800 that make 300 ms. The length is 299.9 ms and is logged rounded
    // down to 299.
    auto short_take = engine->transcribe(speech(4799), std::nullopt, {});
    auto silence = engine->transcribe(std::vector<float>(32000, 0.0F), std::nullopt, {});
    ASSERT_TRUE(short_take);
    ASSERT_TRUE(silence);
    EXPECT_EQ(*short_take, "");
    EXPECT_EQ(*silence, "");
    EXPECT_EQ(fake_.runs.size(), runs);
    EXPECT_EQ(sink->matching("not transcribing 299 ms of audio: TooShort").size(), 1U);
    EXPECT_EQ(sink->matching("not transcribing 2000 ms of audio: Silent").size(), 1U);
}

TEST_F(EngineTest, RequestCarriesHintAndPaddedChunks) {
    fake_.languages = {"en", "de"};
    auto engine = load();
    ASSERT_TRUE(engine);
    // The shortest take that is accepted, 300 ms, and it is padded with samples up to the length
    // of the warm-up run. The hint is put in lower case and loses its region, so "DE-at" matches
    // "de".
    ASSERT_TRUE(engine->transcribe(speech(4800), "DE-at", {}));
    EXPECT_EQ(fake_.runs.back().language, std::optional<std::string>("de"));
    EXPECT_EQ(fake_.runs.back().samples, kWarmUpSamples);
    // The increment is set for the warm-up only; a real transcription leaves it to the library.
    EXPECT_FALSE(fake_.runs.back().temperature_increment);
    // "auto" stands for no hint, so no language is passed on.
    ASSERT_TRUE(engine->transcribe(speech(32000), "auto", {}));
    EXPECT_FALSE(fake_.runs.back().language);
}

TEST_F(EngineTest, VocabularyEchoIsDropped) {
    auto sink = log::CaptureSink::install();
    auto engine = load();
    ASSERT_TRUE(engine);
    // The first segment only repeats the terms and is dropped as a whole; the second is kept and
    // loses its leading space.
    fake_.outcomes = {{0, "Glossary: Quelvorant, Tokyo. Hello", {"Glossary: Quelvorant, Tokyo.", " Hello"}, false}};
    auto text = engine->transcribe(speech(32000), std::nullopt, std::vector<std::string>{"Quelvorant", "Tokyo"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Hello");
    EXPECT_EQ(sink->matching("dropped transcribed text that only repeated the vocabulary").size(), 1U);
}

TEST_F(EngineTest, LibraryLogLinesReachTheLog) {
    auto engine = load();
    ASSERT_TRUE(engine);
    ASSERT_NE(fake_.log, nullptr);
    // Installed after the load, so that the engine's own lines from loading are not among the
    // records.
    auto sink = log::CaptureSink::install();
    fake_.log(QV_SPEECH_LOG_WARN, "careful\n");
    fake_.log(QV_SPEECH_LOG_ERROR, "broken\r\n");
    fake_.log(QV_SPEECH_LOG_INFO, "chatter\n");
    fake_.log(9, "unknown level\n");
    const auto records = sink->records();
    // Only warnings and errors are passed on. The information line and the unknown level 9 are
    // dropped, and the line endings are cut off the other two.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, "careful");
    EXPECT_EQ(records[0].target, kLibraryLogTarget);
    EXPECT_EQ(records[1].level, log::Level::Error);
    EXPECT_EQ(records[1].message, "broken");
}

// The callback runs inside the library's C code, where an exception cannot pass.
TEST_F(EngineTest, LibraryLogCallbackThrowsNothing) {
    struct ThrowingSink : log::Sink {
        void write(const log::Record&) override { throw std::bad_alloc(); }
    };
    auto engine = load();
    ASSERT_TRUE(engine);
    ASSERT_NE(fake_.log, nullptr);
    auto restore = log::CaptureSink::install();  // puts the earlier sink back at the end
    // Takes the place of the capture sink at once; that one was installed only for what it
    // restores when the test ends.
    log::set_sink(std::make_shared<ThrowingSink>());
    bool escaped = false;
    try {
        fake_.log(QV_SPEECH_LOG_ERROR, "broken\n");
    } catch (...) {
        escaped = true;
    }
    EXPECT_FALSE(escaped);
}

}  // namespace
}  // namespace quelvorant::engine

namespace quelvorant::engine {
namespace {

TEST(SpeechLibraryTest, ReportsTheInstructionSetsItWasBuiltFor) {
    // SSE3 to BMI2, none of AVX-VNNI and the AVX-512 family.
    const InstructionSetFlags expected = {true, true, true, true, true, true, true, false, false, false, false, false};
    const auto flags = speech_library_instruction_sets();
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, expected);
    // Both functions have to give the same answer, the first as an optional value and the second
    // directly.
    EXPECT_EQ(library_instruction_sets(), expected);
}

}  // namespace
}  // namespace quelvorant::engine
