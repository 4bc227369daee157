// The engine over the real speech library, on tiny models with random weights
// made at build time: their text means nothing, so these tests follow the path
// (load, warm-up, runs, session reuse, errors), never the words.
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <random>
#include <string_view>

#include <gtest/gtest.h>

#include "core/log.h"
#include "engine/engine.h"
#include "engine/engine_model_record.h"
#include "engine/library.h"
#include "core/os/text.h"

namespace quelvorant::engine {
namespace {

namespace fs = std::filesystem;

// Entries keep spans over these two arrays, so they need to live as long as the program.
constexpr std::array<std::string_view, 1> kAny = {"*"};
constexpr std::array<std::string_view, 1> kEnglish = {"en"};

// `vocabulary` is both given to the entry and expected back from the engine, for the vocabulary
// and for the whisper extension alike.
struct TinyModel {
    std::string_view id;
    const char* file;
    std::string_view label_start;
    bool vocabulary;
};

// The build passes the folder as UTF-8. Going through `char8_t` has it decoded as such, where a
// plain `char` string would be read in the system's code page on Windows.
const fs::path& models_dir() {
    static const fs::path dir = fs::path(std::u8string(reinterpret_cast<const char8_t*>(QV_TEST_MODELS_DIR)));
    return dir;
}

std::uint64_t size_of(const fs::path& path) { return fs::file_size(path); }

// The default digest "test" matches no file, so it only suits entries that are refused for another
// reason first, such as a missing file or a wrong size.
CatalogueEntry entry_for(std::string_view id, std::uint64_t bytes, bool vocabulary, std::string_view sha256 = "test") {
    CatalogueEntry entry;
    entry.id = id;
    entry.name = id;
    entry.languages = vocabulary ? std::span<const std::string_view>(kAny) : std::span<const std::string_view>(kEnglish);
    entry.file = "model.bin";
    entry.pin = ModelPin{.revision = "test", .sha256 = sha256, .bytes = bytes};
    entry.uses_vocabulary_prompt = vocabulary;
    return entry;
}

// An entry that publishes the file now at `path`, so that the library sees it.
CatalogueEntry published(std::string_view id, const fs::path& path, bool vocabulary) {
    // Growing a deque at its end leaves the strings already in it where they are, which a vector
    // would not promise. Nothing is removed, so an entry's view stays valid for the rest of the
    // process.
    static std::deque<std::string> digests;  // the entries' views point here
    digests.push_back(file_sha256(path).value());
    return entry_for(id, size_of(path), vocabulary, digests.back());
}

// What a load says of a file the model check refused.
std::string refused_by_check(const fs::path& path, std::string_view refused) {
    // The wrapping is the same for every refusal by the model check; the tables below give only
    // the reason inside it.
    return fmt::format("could not load the model: model load failed: {} failed the model check: {}; delete the file and "
                       "download it again",
                       os::display_path(path), refused);
}

// The thread count is fixed, so the runs do not depend on how many processors the machine has. The
// empty members select the real library and the steady clock.
EngineEnvironment environment() {
#ifdef _WIN32
    // Under Wine more threads only make the runs slower.
    return EngineEnvironment{.library = nullptr, .now = {}, .thread_count = [] { return 1; }};
#else
    return EngineEnvironment{.library = nullptr, .now = {}, .thread_count = [] { return 2; }};
#endif
}

// Not speech, but loud enough not to pass for silence and the same in every run. At 16 kHz the
// first sine is a tone of about 127 Hz and the second swells it about 1.8 times a second; the peak
// stays within 0.2. The 32000 samples used below are two seconds.
std::vector<float> speech(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.2F * std::sin(static_cast<float>(i) * 0.05F) * std::sin(static_cast<float>(i) * 0.0007F);
    return samples;
}

// A folder whose name needs more than any ANSI code page, one per process: other
// build trees run the same tests at the same time.
class ModelFolder {
public:
    // Needs a running test, since the folder is named after it.
    ModelFolder() {
        // Drawn once per process, so folders made in turn by one test have the same path and each
        // starts by clearing what is there.
        static const std::string process = std::to_string(std::random_device{}());
        dir_ = fs::temp_directory_path() /
               fs::path(std::u8string(u8"qv-mod\u00e8les-\u65e5\u672c-") +
                        std::u8string(reinterpret_cast<const char8_t*>(
                            ::testing::UnitTest::GetInstance()->current_test_info()->name())) +
                        std::u8string(u8"-") + std::u8string(reinterpret_cast<const char8_t*>(process.c_str())));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // The overload with an error code does not report a failed removal by throwing, which a
    // destructor must not do.
    ~ModelFolder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Each new file goes without the record of the one before: within a tick of
    // the file clock the two could not be told apart.
    fs::path copy(const char* file) const {
        const fs::path target = dir_ / "model.bin";
        fs::remove(model_record_path(target));
        fs::copy_file(models_dir() / file, target, fs::copy_options::overwrite_existing);
        return target;
    }
    fs::path write(std::string_view name, const std::string& bytes) const {
        const fs::path target = dir_ / name;
        fs::remove(model_record_path(target));
        // The stream is a temporary and closes at the end of this statement, so the bytes have
        // left its buffer before the path is handed out. An existing file of that name is cut to
        // nothing first.
        std::ofstream(target, std::ios::binary) << bytes;
        return target;
    }

private:
    fs::path dir_;
};

// Takes each kind of model through the whole path: load with its warm-up, then two takes.
TEST(EngineModelTest, TinyModelsLoadWarmUpAndTranscribe) {
    const std::vector<TinyModel> models = {
        {"tiny_whisper_en", "tiny-whisper-en.bin", "whisper", true},
        {"tiny_whisper", "tiny-whisper.bin", "whisper", true},
        {"tiny_parakeet", "tiny-parakeet.bin", "parakeet", false},
    };
    for (const auto& model : models) {
        SCOPED_TRACE(model.file);
        ModelFolder folder;
        const fs::path path = folder.copy(model.file);
        // Installed before the load, so that the line the load logs is caught.
        auto sink = log::CaptureSink::install();
        auto engine = load_engine(path, published(model.id, path, model.vocabulary), environment());
        ASSERT_TRUE(engine) << engine.error().display();
        EXPECT_EQ(engine->backend(), "CPU");
        EXPECT_TRUE(engine->model_label().starts_with(model.label_start)) << engine->model_label();
        EXPECT_EQ(engine->uses_vocabulary(), model.vocabulary);
        EXPECT_EQ(engine->whisper_ext(), model.vocabulary);
        ASSERT_TRUE(engine->chunk_samples());
        const auto loaded = sink->matching(fmt::format("loaded {} (", model.id));
        ASSERT_EQ(loaded.size(), 1U);
        // The load line also reports the warm-up, which shows that the warm-up is part of loading.
        EXPECT_NE(loaded[0].message.find(" ms, warm-up run "), std::string::npos) << loaded[0].message;

        const std::vector<std::string> terms = {"Quelvorant", "Tokyo"};
        // The second take meets an engine that has already finished one, so state left behind by a
        // run would show here.
        for (int take = 0; take < 2; ++take) {
            auto text = engine->transcribe(speech(32000), "en", terms);
            ASSERT_TRUE(text) << text.error().display();
        }
        // Looks for failures that were logged without reaching the caller as an error.
        EXPECT_TRUE(sink->matching("transcription failed").empty());
    }
}

// All three entries are published with `vocabulary` true and so offer any language. The differing
// counts can therefore only come from the model files.
TEST(EngineModelTest, LanguagesComeFromTheModel) {
    struct Case {
        const char* file;
        std::size_t at_least;
        std::size_t at_most;
    };
    // The English model must report exactly one language, the multilingual one 99 or 100, and the
    // parakeet model none.
    for (const Case c : {Case{"tiny-whisper-en.bin", 1, 1}, Case{"tiny-whisper.bin", 99, 100},
                         Case{"tiny-parakeet.bin", 0, 0}}) {
        SCOPED_TRACE(c.file);
        ModelFolder folder;
        const fs::path path = folder.copy(c.file);
        auto engine = load_engine(path, published("tiny", path, true), environment());
        ASSERT_TRUE(engine) << engine.error().display();
        EXPECT_GE(engine->languages().size(), c.at_least);
        EXPECT_LE(engine->languages().size(), c.at_most);
        if (c.at_most == 1) {
            EXPECT_EQ(engine->languages(), std::vector<std::string>{"en"});
        }
    }
}

// Damages good files in many ways and expects a named refusal for each, before the library's
// loader sees the file. Four further cases follow the table: a failing warm-up, a missing file,
// and a file of the wrong size next to an otherwise good copy.
TEST(EngineModelTest, BadFilesAreRefusedWithoutCrashing) {
    ModelFolder folder;
    const fs::path whisper = models_dir() / "tiny-whisper-en.bin";
    std::string whisper_bytes;
    {
        std::ifstream in(whisper, std::ios::binary);
        whisper_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The vocabulary starts after the magic, 11 header words, the filter bank's
    // size and its 80 x 201 floats, and its token count. Cut inside its first
    // token, the file is refused; with all its tensors but a vocabulary of one
    // token other than the space, it loads and the run then throws inside the
    // library.
    const std::size_t vocabulary_start = 4 + 11 * 4 + 8 + 80 * 201 * 4 + 4;
    // The count is the four bytes just before the first token. The sum above comes to 64380, so it
    // is read at byte 64376.
    std::int32_t token_count = 0;
    std::memcpy(&token_count, whisper_bytes.data() + vocabulary_start - 4, 4);
    std::size_t tensors_start = vocabulary_start;
    // Each token is a four-byte length followed by that many bytes: a token of 5 bytes moves the
    // position by 9. After the last one it stands at the first tensor record.
    for (std::int32_t i = 0; i < token_count; ++i) {
        std::uint32_t length = 0;
        std::memcpy(&length, whisper_bytes.data() + tensors_start, 4);
        tensors_start += 4 + length;
    }
    // Everything before the token count, then a count of 1, a length of 1 and the token "x", then
    // the tensors unchanged. The length 9 is given because the literal contains zero bytes, at the
    // first of which it would otherwise end.
    const std::string no_space_token = whisper_bytes.substr(0, vocabulary_start - 4) +
                                       std::string("\x01\0\0\0\x01\0\0\0x", 9) +
                                       whisper_bytes.substr(tensors_start);

    struct Case {
        const char* name;
        std::string bytes;
        std::string refused;  // what the model check names
    };
    // A header field overwritten; the loaders abort or hang on such a file.
    const auto with_value_at = [](std::string bytes, std::size_t offset, std::int32_t value) {
        // `bytes` is a copy, so the good file serves the next case undamaged.
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
        return bytes;
    };
    // Words are four bytes and the magic is word 0, so word 3, a whisper model's `n_audio_state`,
    // starts at byte 12.
    const auto with_word = [&](const std::string& bytes, std::size_t word, std::int32_t value) {
        return with_value_at(bytes, word * 4, value);
    };
    std::string parakeet_bytes;
    {
        std::ifstream in(models_dir() / "tiny-parakeet.bin", std::ios::binary);
        parakeet_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The first tensor record's name follows its dimension count, name length,
    // type and extents.
    std::int32_t first_dims = 0;
    // A tensor of two dimensions has its name 20 bytes into the record: three words, then two
    // extents.
    std::memcpy(&first_dims, whisper_bytes.data() + tensors_start, 4);
    const std::size_t first_name_at = tensors_start + 3 * 4 + static_cast<std::size_t>(first_dims) * 4;
    const std::string not_a_model = "the header is not a whisper or parakeet model's";
    // Several fields appear twice, once outside their range and once within it but at odds with
    // another field: `n_text_state` 1048576 fails the range, while 32 passes it and fails against
    // the audio state of 16. Overwriting the first four letters of a tensor's name turns "encoder"
    // into "xxxxder". The truncated and extended files keep a good header, so there the check has
    // to follow the records themselves.
    const std::vector<Case> cases = {
        {"whisper audio state 0", with_word(whisper_bytes, 3, 0), "the header's n_audio_state is 0, outside 1 to 65536"},
        {"whisper audio heads not dividing the state", with_word(whisper_bytes, 4, 3),
         "the header's n_audio_head 3 does not divide its n_audio_state 16"},
        {"whisper audio heads negative", with_word(whisper_bytes, 4, -1),
         "the header's n_audio_head is -1, outside 1 to 1024"},
        {"whisper a million layers", with_word(whisper_bytes, 5, 1 << 20),
         "the header's n_audio_layer is 1048576, outside 1 to 256"},
        {"whisper text state unlike the audio state", with_word(whisper_bytes, 7, 1 << 20),
         "the header's n_text_state is 1048576, outside 1 to 65536"},
        {"whisper text state unlike the audio state, within its range", with_word(whisper_bytes, 7, 32),
         "the header's n_text_state 32 differs from its n_audio_state 16"},
        {"whisper negative weight type", with_word(whisper_bytes, 11, -1),
         "the header's weight type -1 is not one the library computes with"},
        {"whisper quantized weights in rows too short", with_word(whisper_bytes, 11, 7),
         "the header gives tensor \"encoder.blocks.0.mlp.0.weight\" the shape [16, 64], which q8_0 cannot hold"},
        {"whisper filter bank of one frequency", with_word(whisper_bytes, 13, 1), not_a_model},
        {"parakeet audio heads not dividing the state", with_word(parakeet_bytes, 4, 3),
         "the header's n_audio_head 3 does not divide its n_audio_state 8"},
        {"parakeet a million layers", with_word(parakeet_bytes, 5, 1 << 20),
         "the header's n_audio_layer is 1048576, outside 1 to 256"},
        {"parakeet no prediction layers", with_word(parakeet_bytes, 13, 0),
         "the header's prediction layers is 0, outside 1 to 2"},
        {"no model at all", std::string(4096, 'z'), not_a_model},
        {"magic only", std::string("lmgg") + std::string(200, '\0'), not_a_model},
        {"shorter than a header", std::string("lmgg"), "the file ends inside the header"},
        {"truncated in the vocabulary", whisper_bytes.substr(0, vocabulary_start + 2),
         "the tensors the header implies do not fit in the file (from tensor \"encoder.positional_embedding\" on)"},
        {"truncated in a tensor", whisper_bytes.substr(0, whisper_bytes.size() - 1),
         "the file ends inside tensor \"decoder.blocks.0.mlp.2.bias\""},
        {"tensor of five dimensions", with_value_at(whisper_bytes, tensors_start, 5), "a tensor record has 5 dimensions"},
        {"tensor the model does not use", with_value_at(whisper_bytes, first_name_at, 0x78787878),
         "tensor \"xxxxder.positional_embedding\" is not one of the model's"},
        {"parakeet TDT durations shifting the layout", with_word(parakeet_bytes, 14, 1),
         "the vocabulary's token count is 1, not 10"},
        {"parakeet three prediction layers", with_word(parakeet_bytes, 13, 3),
         "the header's prediction layers is 3, outside 1 to 2"},
        {"whisper weight type 5", with_word(whisper_bytes, 11, 5),
         "the header's weight type 5 is not one the library computes with"},
        {"whisper weight type 129", with_word(whisper_bytes, 11, 129),
         "the header's weight type 129 is not one the library computes with"},
        {"whisper without tensor records", whisper_bytes.substr(0, tensors_start),
         "the tensors the header implies do not fit in the file (from tensor \"encoder.positional_embedding\" on)"},
        {"whisper with a tensor twice", whisper_bytes + whisper_bytes.substr(tensors_start),
         "tensor \"encoder.positional_embedding\" comes twice"},
        {"whisper with bytes past the last record", whisper_bytes + std::string(3, '\0'),
         "the file ends inside a tensor record"},
        {"parakeet mel count below the subsampling", with_word(parakeet_bytes, 6, 4), not_a_model},
        {"parakeet prediction size 32776", with_word(parakeet_bytes, 12, 32776),
         "the tensors the header implies do not fit in the file (from tensor \"decoder.prediction.embed.weight\" on)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.write("bad.bin", c.bytes);
        // The entry pins the damaged bytes themselves. Otherwise the digest check would refuse the
        // file and the model check would not be reached.
        auto engine = load_engine(path, published("bad", path, true), environment());
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error().kind(), EngineError::Kind::LoadFailed);
        EXPECT_EQ(engine.error().display(), refused_by_check(path, c.refused));
    }

    // Its vocabulary is well formed: the library takes it, and the run then throws.
    {
        // The exception inside the library arrives as a status, and since the warm-up belongs to
        // the load, the load fails instead of the user's first take.
        const fs::path path = folder.write("bad.bin", no_space_token);
        auto engine = load_engine(path, published("bad", path, true), environment());
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error().display(),
                  "could not load the model: the warm-up run failed: backend error: run: backend error (status 8)");
    }

    // `published` cannot be used here, because it hashes the file. The message names the entry's
    // id and not the path.
    auto missing = load_engine(fs::path(models_dir()) / "missing.bin", entry_for("gone", 10, true), environment());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "model gone is not downloaded");

    const fs::path copy = folder.copy("tiny-whisper-en.bin");
    const std::uint64_t size = size_of(copy);
    // One byte too many in the entry is enough. The error speaks of the size although the digest
    // "test" is wrong too, so the size is compared first.
    auto wrong_size = load_engine(copy, entry_for("tiny", size + 1, true), environment());
    ASSERT_FALSE(wrong_size);
    EXPECT_EQ(wrong_size.error().display(), fmt::format("could not load the model: {} is {} bytes, expected {}; download it again",
                                                        os::display_path(copy), size, size + 1));
}

// The library of this build with its runs counted.
std::atomic<int> g_runs{0};
// The replacement functions below go into a table of plain function pointers and cannot carry
// state of their own. This has to be set before the first run through them.
const qv_speech_api* g_real_library = nullptr;

// Counts the call and passes it on unchanged, so the engine still gets the real result.
int32_t counted_run(qv_speech_session* session, const float* samples, size_t count, const qv_speech_run_params* params,
                    qv_speech_result* out) {
    ++g_runs;
    return g_real_library->run(session, samples, count, params, out);
}

// Checks by counting that a take really gets to the library, which a returned text with no meaning
// would not prove.
TEST(EngineModelTest, ATakeReachesTheLibraryAndComesBackAsText) {
    const auto real = speech_library();
    ASSERT_TRUE(real) << real.error();
    g_real_library = *real;
    // A copy of the function table, so that exchanging `run` leaves the real one as it is. The
    // engine keeps a pointer to this copy, which is why it is declared before the engine and so
    // outlives it.
    qv_speech_api counting = **real;
    counting.run = counted_run;
    EngineEnvironment counted = environment();
    counted.library = &counting;

    ModelFolder folder;
    const fs::path path = folder.copy("tiny-whisper-en.bin");
    g_runs = 0;
    auto engine = load_engine(path, published("tiny_whisper_en", path, false), counted);
    ASSERT_TRUE(engine) << engine.error().display();
    EXPECT_EQ(g_runs, 1);  // the warm-up

    auto text = engine->transcribe(speech(32000), "en", {});
    ASSERT_TRUE(text) << text.error().display();
    // One take made exactly one run, on top of the one from the load.
    EXPECT_EQ(g_runs, 2);
    EXPECT_FALSE(text->empty());
}

// Greedy decoding of the tie model repeats one token until the repetition stop;
// the library's retries at higher temperatures return text that ends otherwise.
// Only a result whose text ends in the repeated run is reported as repeating.
TEST(EngineModelTest, RepetitionIsReportedOnlyWhenTheTextEndsInIt) {
    // Calls the library directly, without the engine, so that the status of each run can be seen
    // as the library gives it.
    const auto library = speech_library();
    ASSERT_TRUE(library) << library.error();
    const qv_speech_api& api = **library;
    const std::string path = std::string(QV_TEST_MODELS_DIR) + "/tiny-whisper-tie.bin";
    qv_speech_model* model = nullptr;
    ASSERT_EQ(api.model_load_file(path.c_str(), nullptr, &model), QV_SPEECH_STATUS_OK);
    // The owners are declared model first and session second, so the session is freed before the
    // model it was made from.
    std::unique_ptr<qv_speech_model, void (*)(qv_speech_model*)> model_owner(model, api.model_free);
    qv_speech_session_params session_params{.struct_size = sizeof(qv_speech_session_params), .threads = 1, .option = 0,
                                            .n_ctx = 0};
    qv_speech_session* session = nullptr;
    ASSERT_EQ(api.session_init(model, &session_params, &session), QV_SPEECH_STATUS_OK);
    std::unique_ptr<qv_speech_session, void (*)(qv_speech_session*)> session_owner(session, api.session_free);

    struct Case {
        const char* name;
        std::optional<float> temperature_increment;  // none: the library's retries
        std::int32_t status;
    };
    const std::vector<float> samples = speech(32000);
    // An increment of 0 is passed through the whisper extension and leaves only the greedy pass.
    // With no extension the library applies its own retries.
    for (const Case c : {Case{"greedy only", 0.0F, QV_SPEECH_STATUS_OUTPUT_REPETITION},
                         Case{"with retries", std::nullopt, QV_SPEECH_STATUS_OK}}) {
        SCOPED_TRACE(c.name);
        qv_speech_whisper_run_ext ext{.struct_size = sizeof(qv_speech_whisper_run_ext),
                                      .temperature_increment = c.temperature_increment.value_or(0.0F)};
        qv_speech_run_params params{.struct_size = sizeof(qv_speech_run_params), .vocabulary = nullptr,
                                    .vocabulary_count = 0, .language = "en",
                                    .whisper_ext = c.temperature_increment ? &ext : nullptr};
        qv_speech_result out{};
        EXPECT_EQ(api.run(session, samples.data(), samples.size(), &params, &out), c.status);
        // A result without text is read as empty, which the last check then reports as a failure
        // instead of building a string from a null pointer.
        const std::string text = out.text != nullptr ? out.text : "";
        // Twelve equal letters at the very end count as the repeated run; the same run earlier in
        // the text does not.
        const bool repeated = text.ends_with(std::string(12, 'a')) || text.ends_with(std::string(12, 'b'));
        // Checked in both directions: a repetition status needs the repeated ending, and the
        // repeated ending needs that status.
        EXPECT_EQ(repeated, c.status == QV_SPEECH_STATUS_OUTPUT_REPETITION) << text;
        EXPECT_FALSE(text.empty());
    }
}

// A file that cannot be opened comes back as an empty string and not as an error.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every bit of the header (magic, fields, the filter bank's sizes) flipped in
// turn: the file is refused or loads and warms up, and nothing aborts. With the
// address sanitizer, no single allocation may pass the limit set above.
TEST(EngineModelTest, NoHeaderBitFlipAbortsTheLoader) {
    struct Case {
        const char* file;
        std::size_t header_bytes;
    };
    // 14 words are 56 bytes and so 448 loads; 18 words are 72 bytes and 576 loads.
    for (const Case c : {Case{"tiny-whisper-en.bin", 14 * 4}, Case{"tiny-parakeet.bin", 18 * 4}}) {
        SCOPED_TRACE(c.file);
        ModelFolder folder;
        const std::string original = read_bytes(models_dir() / c.file);
        // Compared at the end with the number of header bytes, not bits: for the whisper model
        // fewer than 56 of the 448 flips may load, which is less than one in eight.
        int loaded = 0;
        for (std::size_t bit = 0; bit < c.header_bytes * 8; ++bit) {
            SCOPED_TRACE(bit);
            // Starts again from the good file, so exactly one bit differs each time.
            std::string bytes = original;
            // Bit 13, for example, is bit 5 of byte 1.
            bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
            const fs::path path = folder.write("flipped.bin", bytes);
            // The digest is taken from the flipped file, so a refusal comes from a later check or
            // from the warm-up.
            auto engine = load_engine(path, published("flipped", path, true), environment());
            if (engine) {
                ++loaded;
            } else {
                // A damaged header must be reported as a failed load; an I/O error or a missing
                // model would be the wrong kind.
                EXPECT_EQ(engine.error().kind(), EngineError::Kind::LoadFailed) << engine.error().display();
            }
        }
        // A few flips change nothing the loader relies on (a head count that still
        // divides the width); most are refused.
        EXPECT_LT(loaded, static_cast<int>(c.header_bytes));
    }
}

}  // namespace
}  // namespace quelvorant::engine

#if defined(__SANITIZE_ADDRESS__)
// The tiny models are a few megabytes; a damaged header once asked for 36.9 GB.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256"; }
#endif

namespace quelvorant::engine {
namespace {

// Files just inside and just outside what the library runs: the ones inside load,
// warm up and transcribe, the ones outside never reach the library's loader
// (which aborts, hangs or writes through a null pointer on them).
TEST(EngineModelTest, FilesAtTheEdgesOfWhatTheLibraryRuns) {
    const auto file = [](const char* name) { return read_bytes(models_dir() / name); };
    const std::string parakeet = file("tiny-parakeet.bin");
    // The two TDT durations follow the header, the filter bank and the window function.
    const auto with_durations = [&](std::uint32_t first, std::uint32_t second) {
        // The filter bank's two sizes are words 16 and 17, the last of the 18 header words, and
        // its floats start right behind them at byte 72. With sizes 80 and 201 the window's length
        // would stand at byte 72 + 64320 = 64392.
        std::int32_t mels = 0, bins = 0, window = 0;
        std::memcpy(&mels, parakeet.data() + 16 * 4, 4);
        std::memcpy(&bins, parakeet.data() + 17 * 4, 4);
        const std::size_t window_at = 18 * 4 + static_cast<std::size_t>(mels) * static_cast<std::size_t>(bins) * 4;
        std::memcpy(&window, parakeet.data() + window_at, 4);
        std::string bytes = parakeet;
        // Steps over the window's length and its floats to the first duration; the second follows
        // four bytes later.
        const std::size_t at = window_at + 4 + static_cast<std::size_t>(window) * 4;
        std::memcpy(bytes.data() + at, &first, 4);
        std::memcpy(bytes.data() + at + 4, &second, 4);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> refused;  // none: it loads
    };
    // The limits are approached from both sides: a text context of 63 is refused and 64 loads, a
    // duration of 64 loads and 65 does not. A kernel of 4 and a state of 9 fail for being even and
    // odd, not for their size. 0x80000001 is 2147483649 unsigned but negative as a signed number,
    // where a plain comparison with 64 would let it through.
    const std::vector<Case> cases = {
        {"whisper with F32 convolution kernels", file("tiny-whisper-f32.bin"),
         "the header's weight type 0 is not one the library computes with"},
        {"multilingual whisper with a text context of 3", file("tiny-whisper-ctx3.bin"),
         "the header's n_text_ctx is 3, outside 64 to 65536"},
        {"multilingual whisper with a text context of 63", file("tiny-whisper-ctx63.bin"),
         "the header's n_text_ctx is 63, outside 64 to 65536"},
        {"multilingual whisper with a text context of 64", file("tiny-whisper-ctx64.bin"), {}},
        {"parakeet with a convolution kernel of 4", file("tiny-parakeet-kernel4.bin"),
         "the header's conv kernel 4 is even"},
        {"parakeet with a convolution kernel of 5", file("tiny-parakeet-kernel5.bin"), {}},
        {"parakeet with an encoder state of 9", file("tiny-parakeet-state9.bin"), "the header's n_audio_state 9 is odd"},
        {"parakeet with an encoder state of 12", file("tiny-parakeet-state12.bin"), {}},
        {"parakeet durations 0 and 64", with_durations(0, 64), {}},
        {"parakeet duration 65", with_durations(0, 65), "a TDT duration of 65 frames, more than 64"},
        {"parakeet durations negative as signed numbers", with_durations(0x80000001U, 0xffffffffU),
         "a TDT duration of 2147483649 frames, more than 64"},
    };
    ModelFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.write("edge.bin", c.bytes);
        // The entry pins the bytes just written, so each refusal expected here is the model
        // check's own.
        auto engine = load_engine(path, published("edge", path, true), environment());
        if (c.refused) {
            ASSERT_FALSE(engine);
            EXPECT_EQ(engine.error().display(), refused_by_check(path, *c.refused));
            continue;
        }
        ASSERT_TRUE(engine) << engine.error().display();
        // Loading is not enough for the accepted files: a full take with vocabulary terms must
        // succeed too. An empty text would pass, as the weights are random.
        auto text = engine->transcribe(speech(32000), "en", std::vector<std::string>{"Quelvorant", "Tokyo"});
        ASSERT_TRUE(text) << text.error().display();
    }
}

// The library of this build, watched: the loudest sample each run was given,
// and a clock that jumps an hour ahead once a run has started.
float g_loudest = 0.0F;
// Armed by a test once its engine is loaded, so the warm-up run does not set the clock forward.
std::atomic<bool> g_jump_at_run{false};
// Seconds added to the real clock. It only grows, so the engine's clock does not run backwards
// from one test to the next.
std::atomic<std::int64_t> g_clock_offset_s{0};

int32_t watched_run(qv_speech_session* session, const float* samples, size_t count, const qv_speech_run_params* params,
                    qv_speech_result* out) {
    // Keeps the largest absolute value over all runs since a test last set it to 0.
    for (std::size_t i = 0; i < count; ++i) g_loudest = std::max(g_loudest, std::abs(samples[i]));
    // Reading and disarming are one step, so a single run makes the clock jump. The jump comes
    // before the real run, when the engine has already fixed the deadline from the earlier time.
    if (g_jump_at_run.exchange(false)) g_clock_offset_s += 3600;
    return g_real_library->run(session, samples, count, params, out);
}

// Fills the caller's table, which the engine goes on pointing to: it must be declared before the
// engine and outlive it.
EngineEnvironment watched(qv_speech_api& api) {
    const auto real = speech_library();
    // A check that only records the failure, because the fatal form returns without a value and
    // cannot stand in a function that has one to give.
    EXPECT_TRUE(real) << real.error();
    g_real_library = *real;
    api = **real;
    api.run = watched_run;
    EngineEnvironment environment_ = environment();
    environment_.library = &api;
    // Real time plus the offset, so time still passes normally between jumps.
    environment_.now = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(g_clock_offset_s.load()); };
    return environment_;
}

TEST(EngineModelTest, HugeSamplesReachTheLibraryClampedToFullScale) {
    qv_speech_api api{};
    const EngineEnvironment environment_ = watched(api);
    ModelFolder folder;
    const fs::path path = folder.copy("tiny-whisper-en.bin");
    auto engine = load_engine(path, published("tiny_whisper_en", path, false), environment_);
    ASSERT_TRUE(engine) << engine.error().display();
    std::vector<float> take = speech(32000);
    // The peak of 0.2 becomes about 2e29. That is far beyond full scale but still a finite float,
    // so the clamp is tested and not the handling of infinities.
    for (float& sample : take) sample *= 1.0e30F;
    // Reset after the load, so the silent warm-up and earlier tests have no part in the result.
    g_loudest = 0.0F;
    auto text = engine->transcribe(take, "en", {});
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_LE(g_loudest, 1.0F);
    // The lower bound rules out a take that was silenced or scaled down to almost nothing, and one
    // that did not reach the library at all.
    EXPECT_GT(g_loudest, 0.5F);
}

// Past its deadline a run of the real library stops at its next check and the
// model transcribes the next take.
TEST(EngineModelTest, TheLibraryStopsARunPastItsDeadline) {
    // Both kinds of model are tried, since each has to notice the deadline during its own run.
    for (const char* model : {"tiny-whisper-en.bin", "tiny-parakeet.bin"}) {
        SCOPED_TRACE(model);
        qv_speech_api api{};
        const EngineEnvironment environment_ = watched(api);
        ModelFolder folder;
        const fs::path path = folder.copy(model);
        auto engine = load_engine(path, published("tiny", path, false), environment_);
        ASSERT_TRUE(engine) << engine.error().display();
        // Set only now, because the warm-up inside the load would otherwise use up the jump and
        // fail the load.
        g_jump_at_run = true;
        // Ten times the two seconds of audio is 20 s, so the shortest limit of 60 s applies. The
        // jump of 3600 s is well past it.
        auto stopped = engine->transcribe(speech(32000), "en", {});
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().display(), "transcription failed: recognition ran longer than 60 s and was stopped");
        // The jump disarmed itself, and this run's deadline is counted from the clock as it stands
        // after it, so the take has its full time. Success shows that the stopped run left the
        // engine usable.
        auto text = engine->transcribe(speech(32000), "en", {});
        ASSERT_TRUE(text) << text.error().display();
    }
}

}  // namespace
}  // namespace quelvorant::engine
