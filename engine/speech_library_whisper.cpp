// The speech-library interface over whisper.cpp: whisper and parakeet model files,
// CPU back end only. Nothing may throw across the C interface, so every entry
// point turns an exception into a status.

#include "engine/speech_library.h"

#include "engine/model_file_check.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <parakeet.h>
#include <whisper.h>

namespace {

using ModelKind = quelvorant::engine::ModelFileKind;

// Whisper loops: once the decoder has emitted the same token this many times in
// a row, only end-of-text is allowed and the run reports the repetition.
constexpr int kRepeatedTokenLimit = 12;
// Whisper decodes in windows of 30 seconds. The figure only reaches callers as max_audio_ms in the
// capabilities; api_run's own length check is against INT32_MAX samples.
constexpr uint32_t kWhisperMaxAudioMs = 30000;
// 160 / 16000 s = 10 ms. load multiplies parakeet's context length in frames by this, so 3000
// frames would be reported as 30000 ms.
constexpr uint32_t kMillisecondsPerMelFrame = 10;  // hop of 160 samples at 16 kHz

// Atomic because the callback can be replaced while a load or run on another thread is logging.
std::atomic<qv_speech_log_fn> g_log{nullptr};

// Installed in both libraries by api_set_log_callback. The pointer is loaded once into a local, so
// the null test and the call see the same callback even if it is swapped in between. Levels
// without a case below are dropped.
void forward_log(ggml_log_level level, const char* text, void*) {
    const qv_speech_log_fn log = g_log.load();
    if (log == nullptr || text == nullptr) return;
    int32_t ours = 0;
    switch (level) {
        case GGML_LOG_LEVEL_DEBUG: ours = QV_SPEECH_LOG_DEBUG; break;
        case GGML_LOG_LEVEL_INFO: ours = QV_SPEECH_LOG_INFO; break;
        case GGML_LOG_LEVEL_WARN: ours = QV_SPEECH_LOG_WARN; break;
        case GGML_LOG_LEVEL_ERROR: ours = QV_SPEECH_LOG_ERROR; break;
        case GGML_LOG_LEVEL_CONT: ours = QV_SPEECH_LOG_CONTINUATION; break;
        default: return;
    }
    log(ours, text);
}

// For this file's own messages, which bypass ggml's logger. Callers end the text with a newline
// themselves, since nothing is added here.
void log_error(const char* text) {
    if (const qv_speech_log_fn log = g_log.load()) log(QV_SPEECH_LOG_ERROR, text);
}

}  // namespace

// A loaded model. After a successful load exactly one of the two contexts is set, the one that
// `kind` names, and the rest of the code picks the pointer by `kind` without testing it. Sessions
// keep a raw pointer to the model, so it must outlive them.
struct qv_speech_model {
    ModelKind kind = ModelKind::Whisper;
    whisper_context* whisper = nullptr;
    parakeet_context* parakeet = nullptr;
    // Borrowed strings: the library's static language codes or a literal. The array itself is lent
    // out by api_model_capabilities, so it must not change after the load. It stays empty for
    // parakeet.
    std::vector<const char*> languages;
    // 0 when a parakeet model reports no positive context length.
    uint32_t max_audio_ms = 0;
    std::string variant;

    ~qv_speech_model() {
        if (whisper != nullptr) whisper_free(whisper);
        if (parakeet != nullptr) parakeet_free(parakeet);
    }
};

// The working state of one caller plus the buffers behind its last result. Each run overwrites
// them, so a session takes one run at a time, while several sessions can share one model.
struct qv_speech_session {
    qv_speech_model* model = nullptr;
    whisper_state* whisper = nullptr;
    parakeet_state* parakeet = nullptr;
    int threads = 1;
    std::string text;
    std::vector<std::string> segments;
    // Points into the strings of `segments`. It may be filled only once `segments` is complete,
    // because growth of that vector moves short strings and would leave these pointers dangling.
    std::vector<const char*> segment_texts;

    // Frees the decoding state only; the model belongs to whoever loaded it.
    ~qv_speech_session() {
        if (whisper != nullptr) whisper_free_state(whisper);
        if (parakeet != nullptr) parakeet_free_state(parakeet);
    }
};

namespace {

// --- files -------------------------------------------------------------------------

std::FILE* open_model_file(const char* utf8_path) {
#ifdef _WIN32
    // The C library's narrow names go through the ANSI code page; the wide name
    // reaches any folder.
    const std::filesystem::path path(std::u8string(reinterpret_cast<const char8_t*>(utf8_path)));
    // The char8_t string made the path decode its input as UTF-8, so c_str() is already the wide
    // name here.
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(utf8_path, "rb");
#endif
}

size_t file_read(void* context, void* output, size_t size) {
    const size_t read = std::fread(output, 1, size, static_cast<std::FILE*>(context));
    // The loaders do not check every read: past the end of a truncated file they
    // must see zeros, never whatever was in their variables (a length read from
    // there once asked for gigabytes).
    if (read < size) std::memset(static_cast<char*>(output) + read, 0, size - read);
    // The true count is still returned, so a loader that does check can notice the short read.
    // With one byte left, a four-byte read yields that byte, three zeros and the value 1.
    return read;
}
// feof turns true only after a read has run into the end, not when the position merely reaches it.
bool file_eof(void* context) { return std::feof(static_cast<std::FILE*>(context)) != 0; }
void file_close(void* context) { std::fclose(static_cast<std::FILE*>(context)); }

// --- models ------------------------------------------------------------------------

// What the model check refused in this thread's last load; empty when it did not.
// A fixed buffer: a thread-local object with a destructor is freed in the wrong
// order at thread end under the static MinGW runtime.
constexpr size_t kRefusalCapacity = 512;
thread_local char t_load_refusal[kRefusalCapacity];

// Keeps the refusal for api_load_refusal on the same thread, truncated to fit the fixed buffer.
void set_load_refusal(const std::string& text) {
    // One byte is reserved for the terminator, so at most 511 bytes of text fit. For a 600-byte
    // text whose byte 511 continues a character begun at 510, the loop below steps back to 510 and
    // drops that character whole. A text that fits is not shortened.
    size_t length = std::min(text.size(), kRefusalCapacity - 1);
    // Cut at a character boundary so the text stays valid UTF-8.
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(t_load_refusal, text.data(), length);
    t_load_refusal[length] = '\0';
}

// Opens the file, lets the check decide the kind, rewinds and hands the file to the matching
// library. Until the loader takes over, each failing exit has to close the file here; afterwards
// closing it again would be a double close.
int32_t load(const char* utf8_path, const qv_speech_load_params* params, qv_speech_model** out) {
    // Cleared before the argument checks, so a call that fails early does not leave an older
    // refusal to be read as its own.
    t_load_refusal[0] = '\0';
    if (out == nullptr || utf8_path == nullptr) return QV_SPEECH_STATUS_INVALID_ARGUMENT;
    *out = nullptr;
    // Null parameters are accepted. A larger struct_size passes too, so a caller built with a
    // longer struct still works; a shorter one is refused before any field beyond it could be
    // read.
    if (params != nullptr && params->struct_size < sizeof(qv_speech_load_params))
        return QV_SPEECH_STATUS_STRUCT_SIZE_MISMATCH;

    std::FILE* file = open_model_file(utf8_path);
    // errno has to be read directly after the failed open, before another library call can
    // overwrite it.
    if (file == nullptr) return errno == ENOENT ? QV_SPEECH_STATUS_FILE_NOT_FOUND : QV_SPEECH_STATUS_MODEL_LOAD_ERROR;
    // Runs before either library parses the file; its answer also selects the loader.
    const auto checked = quelvorant::engine::check_model_file(file);
    if (!checked) {
        std::fclose(file);
        log_error(("the model check refused the file: " + checked.error() + "\n").c_str());
        set_load_refusal(checked.error());
        return QV_SPEECH_STATUS_MODEL_LOAD_ERROR;
    }
    const ModelKind kind = *checked;
    // The check reads from the same handle, and the loaders expect to start at the first byte.
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return QV_SPEECH_STATUS_MODEL_LOAD_ERROR;
    }

    // Owned by a unique_ptr until the end, so an early return or an exception also frees a context
    // that was already created.
    auto model = std::make_unique<qv_speech_model>();
    model->kind = kind;
    // The loaders close the file themselves, whether they succeed or not.
    if (kind == ModelKind::Whisper) {
        whisper_model_loader loader{file, file_read, file_eof, file_close};
        whisper_context_params context = whisper_context_default_params();
        context.use_gpu = false;
        // Loads the weights without a decoding state. Each session creates its own state from this
        // context, so the weights are held once however many sessions exist.
        model->whisper = whisper_init_with_params_no_state(&loader, context);
        if (model->whisper == nullptr) return QV_SPEECH_STATUS_MODEL_LOAD_ERROR;
        if (whisper_is_multilingual(model->whisper) != 0) {
            // The maximum id is itself a valid language, hence the inclusive bound. Entries end up
            // in id order.
            for (int id = 0; id <= whisper_lang_max_id(); ++id) model->languages.push_back(whisper_lang_str(id));
        } else {
            model->languages.push_back("en");
        }
        model->max_audio_ms = kWhisperMaxAudioMs;
        // Copied into the model's own string, which is what api_model_variant later lends out.
        model->variant = whisper_model_type_readable(model->whisper);
    } else {
        parakeet_model_loader loader{file, file_read, file_eof, file_close};
        parakeet_context_params context = parakeet_context_default_params();
        context.use_gpu = false;
        model->parakeet = parakeet_init_with_params_no_state(&loader, context);
        if (model->parakeet == nullptr) return QV_SPEECH_STATUS_MODEL_LOAD_ERROR;
        const int frames = parakeet_model_n_audio_ctx(model->parakeet);
        // The sign is tested before the cast; a negative length would otherwise become a huge
        // unsigned duration.
        model->max_audio_ms = frames > 0 ? static_cast<uint32_t>(frames) * kMillisecondsPerMelFrame : 0;
        model->variant = "tdt";
    }
    *out = model.release();
    return QV_SPEECH_STATUS_OK;
}

// Runs a body that returns a status and translates what it throws. bad_alloc derives from
// std::exception, so its handler must come first or running out of memory would be reported as a
// backend error.
template <class F>
int32_t guarded(F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        log_error("out of memory in the speech library\n");
        return QV_SPEECH_STATUS_OUT_OF_MEMORY;
    } catch (const std::exception& error) {
        log_error((std::string("speech library failure: ") + error.what() + "\n").c_str());
        return QV_SPEECH_STATUS_BACKEND_ERROR;
    } catch (...) {
        log_error("speech library failure\n");
        return QV_SPEECH_STATUS_BACKEND_ERROR;
    }
}

void api_set_log_callback(qv_speech_log_fn callback) {
    // Stored before the hooks are installed, so the first forwarded message already finds it. A
    // null callback silences the libraries: the hooks replace their default output and then drop
    // the text.
    g_log.store(callback);
    whisper_log_set(forward_log, nullptr);
    parakeet_log_set(forward_log, nullptr);
}

int32_t api_model_load_file(const char* utf8_path, const qv_speech_load_params* params, qv_speech_model** out) {
    return guarded([&] { return load(utf8_path, params, out); });
}

// Free the model's sessions first: they point to it, and their states were created from its
// context. Null is accepted, as delete ignores it.
void api_model_free(qv_speech_model* model) {
    try {
        delete model;
    } catch (...) {
    }
}

uint32_t api_model_roles(const qv_speech_model* model) { return model != nullptr ? QV_SPEECH_ROLE_TRANSCRIPTION : 0; }

// The language array is lent, not copied, and is valid until the model is freed. For parakeet the
// count is 0 and the pointer must not be read.
int32_t api_model_capabilities(const qv_speech_model* model, qv_speech_capabilities* out) {
    if (model == nullptr || out == nullptr) return QV_SPEECH_STATUS_INVALID_ARGUMENT;
    out->sample_rate = model->kind == ModelKind::Whisper ? WHISPER_SAMPLE_RATE : PARAKEET_SAMPLE_RATE;
    out->max_audio_ms = model->max_audio_ms;
    out->languages = model->languages.data();
    out->language_count = model->languages.size();
    return QV_SPEECH_STATUS_OK;
}

// Finds the first CPU device in ggml's registry. The index written is the one api_device_get_info
// takes. The model is only tested for null, since load turns the GPU off for both kinds.
int32_t api_model_device(const qv_speech_model* model, int32_t* out_device) {
    if (model == nullptr || out_device == nullptr) return QV_SPEECH_STATUS_INVALID_ARGUMENT;
    return guarded([&] {
        for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
            if (ggml_backend_dev_type(ggml_backend_dev_get(i)) == GGML_BACKEND_DEVICE_TYPE_CPU) {
                *out_device = static_cast<int32_t>(i);
                return QV_SPEECH_STATUS_OK;
            }
        }
        return QV_SPEECH_STATUS_BACKEND_ERROR;
    });
}

int32_t api_device_get_info(int32_t device, qv_speech_device_info* out) {
    if (out == nullptr || device < 0) return QV_SPEECH_STATUS_INVALID_ARGUMENT;
    return guarded([&] {
        // The upper bound is checked here because ggml_backend_dev_get expects an existing index.
        // With two devices, 0 and 1 pass and 2 is an invalid argument.
        if (static_cast<size_t>(device) >= ggml_backend_dev_count()) return QV_SPEECH_STATUS_INVALID_ARGUMENT;
        ggml_backend_dev_t dev = ggml_backend_dev_get(static_cast<size_t>(device));
        // Both names are ggml's own strings, passed on without a copy; the caller must not free
        // them.
        out->description = ggml_backend_dev_description(dev);
        out->backend_name = ggml_backend_reg_name(ggml_backend_dev_backend_reg(dev));
        switch (ggml_backend_dev_type(dev)) {
            case GGML_BACKEND_DEVICE_TYPE_CPU: out->kind = QV_SPEECH_DEVICE_CPU; break;
            case GGML_BACKEND_DEVICE_TYPE_GPU: out->kind = QV_SPEECH_DEVICE_DISCRETE_GPU; break;
            case GGML_BACKEND_DEVICE_TYPE_IGPU: out->kind = QV_SPEECH_DEVICE_INTEGRATED_GPU; break;
            default: out->kind = QV_SPEECH_DEVICE_ACCELERATOR; break;
        }
        return QV_SPEECH_STATUS_OK;
    });
}

const char* api_model_backend_name(const qv_speech_model*) { return "CPU"; }

// Has to agree with the run functions: run_whisper turns the vocabulary into a prompt, while
// run_parakeet refuses a run that brings one.
int32_t api_model_supports(const qv_speech_model* model, uint32_t feature) {
    return model != nullptr && model->kind == ModelKind::Whisper && feature == QV_SPEECH_FEATURE_VOCABULARY ? 1 : 0;
}

// Announces the extension that run_whisper reads from whisper_ext. The tag is compared over four
// bytes at most, so it needs no terminator after the fourth.
int32_t api_model_supports_extension(const qv_speech_model* model, uint32_t kind, const char* tag) {
    return model != nullptr && model->kind == ModelKind::Whisper && kind == 0 && tag != nullptr &&
                   std::strncmp(tag, QV_SPEECH_EXTENSION_WHISPER_RUN, 4) == 0
               ? 1
               : 0;
}

const char* api_model_architecture(const qv_speech_model* model) {
    if (model == nullptr) return "";
    return model->kind == ModelKind::Whisper ? "whisper" : "parakeet";
}

// Lends the model's own string, valid until the model is freed; a null model gives an empty string
// rather than null.
const char* api_model_variant(const qv_speech_model* model) { return model != nullptr ? model->variant.c_str() : ""; }

// --- sessions and runs ---------------------------------------------------------------

int32_t api_session_init(qv_speech_model* model, const qv_speech_session_params* params, qv_speech_session** out) {
    // These two checks return before `out` is written, so on either error the caller's pointer
    // keeps its old value. Later failures leave it null.
    if (model == nullptr || params == nullptr || out == nullptr) return QV_SPEECH_STATUS_INVALID_ARGUMENT;
    if (params->struct_size < sizeof(qv_speech_session_params)) return QV_SPEECH_STATUS_STRUCT_SIZE_MISMATCH;
    *out = nullptr;
    return guarded([&] {
        auto session = std::make_unique<qv_speech_session>();
        session->model = model;
        // The default for runs that name no count of their own; 0 or a negative number becomes 1.
        session->threads = std::max(1, params->threads);
        if (model->kind == ModelKind::Whisper) {
            // The state is sized for this context and must be used only with it. A null result is
            // reported as out of memory, and the unique_ptr discards the half-built session.
            session->whisper = whisper_init_state(model->whisper);
            if (session->whisper == nullptr) return QV_SPEECH_STATUS_OUT_OF_MEMORY;
        } else {
            session->parakeet = parakeet_init_state(model->parakeet);
            if (session->parakeet == nullptr) return QV_SPEECH_STATUS_OUT_OF_MEMORY;
        }
        *out = session.release();
        return QV_SPEECH_STATUS_OK;
    });
}

void api_session_free(qv_speech_session* session) {
    try {
        delete session;
    } catch (...) {
    }
}

// Shared between run_whisper and the logits filter for one run. The flag is atomic because
// whisper.cpp can process the logits of several decoders on worker threads.
struct RepetitionGuard {
    whisper_token end_of_text = 0;
    std::atomic<bool> stopped{false};
};

// The library calls this before it picks each token, with the tokens decoded so far and the scores
// for the next one. It changes nothing until the last kRepeatedTokenLimit tokens are identical.
void stop_repetition(whisper_context* ctx, whisper_state*, const whisper_token_data* tokens, int n_tokens,
                     float* logits, void* user_data) {
    auto* guard = static_cast<RepetitionGuard*>(user_data);
    // Also keeps the start index below from going negative. With 20 tokens the loop compares
    // indices 8 to 19; eleven equal tokens in a row are not enough.
    if (n_tokens < kRepeatedTokenLimit) return;
    const whisper_token last = tokens[n_tokens - 1].id;
    for (int i = n_tokens - kRepeatedTokenLimit; i < n_tokens; ++i)
        if (tokens[i].id != last) return;
    // Stays set for the rest of the run, even if a retry then succeeds. That is why run_whisper
    // also looks at the final text before it reports a repetition.
    guard->stopped = true;
    // Every token but end-of-text becomes impossible, so the decoder ends here.
    const int n_vocab = whisper_n_vocab(ctx);
    for (int i = 0; i < n_vocab; ++i)
        if (i != guard->end_of_text) logits[i] = -INFINITY;
}

// Whether the returned text tokens end in a run the repetition stop cuts. After
// a stop the library may retry at a higher temperature and return text that
// does not repeat: only a result that still ends in the run is a repetition.
bool ends_in_repeated_run(whisper_context* ctx, whisper_state* state) {
    const whisper_token end_of_text = whisper_token_eot(ctx);
    // Tokens of all segments are joined, so a run that crosses a segment boundary is still seen as
    // one.
    std::vector<whisper_token> tokens;
    const int segments = whisper_full_n_segments_from_state(state);
    for (int segment = 0; segment < segments; ++segment) {
        const int n = whisper_full_n_tokens_from_state(state, segment);
        for (int i = 0; i < n; ++i) {
            const whisper_token id = whisper_full_get_token_id_from_state(state, segment, i);
            // Whisper numbers its text tokens below end-of-text and its special and timestamp
            // tokens above it, so this comparison is enough to keep the text.
            if (id < end_of_text) tokens.push_back(id);  // text, not timestamps or special tokens
        }
    }
    // Without this test, end() minus the limit would point before the start of a short or empty
    // list.
    if (tokens.size() < static_cast<size_t>(kRepeatedTokenLimit)) return false;
    return std::all_of(tokens.end() - kRepeatedTokenLimit, tokens.end(),
                       [&](whisper_token id) { return id == tokens.back(); });
}

// Copies the texts out of the library's state into the session. It appends, so it relies on
// api_run having cleared the list. A null text becomes an empty string, which keeps segment
// numbers aligned with the library's.
void collect_whisper(qv_speech_session& session) {
    const int n = whisper_full_n_segments_from_state(session.whisper);
    for (int i = 0; i < n; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(session.whisper, i);
        session.segments.emplace_back(text != nullptr ? text : "");
    }
}

void collect_parakeet(qv_speech_session& session) {
    const int n = parakeet_full_n_segments_from_state(session.parakeet);
    for (int i = 0; i < n; ++i) {
        const char* text = parakeet_full_get_segment_text_from_state(session.parakeet, i);
        session.segments.emplace_back(text != nullptr ? text : "");
    }
}

// Two entries "alpha" and "beta" give "Glossary: alpha, beta." The caller skips this for an empty
// vocabulary, and entries must be terminated strings.
std::string glossary_prompt(const qv_speech_run_params& params) {
    std::string prompt = "Glossary: ";
    for (size_t i = 0; i < params.vocabulary_count; ++i) {
        if (i > 0) prompt += ", ";
        prompt += params.vocabulary[i];
    }
    prompt += ".";
    return prompt;
}

// The caller's abort callback as the library asks it; remembers that it fired,
// since the library reports a stop as an ordinary failure.
struct AbortCheck {
    qv_speech_abort_fn callback = nullptr;
    void* user_data = nullptr;
    std::atomic<bool> fired{false};

    explicit AbortCheck(const qv_speech_run_params& params)
        : callback(params.abort_callback), user_data(params.abort_user_data) {}

    // Once the callback has asked for a stop, the answer stays true without asking it again, even
    // if the library polls several more times while it unwinds.
    static bool ask(void* data) {
        auto* check = static_cast<AbortCheck*>(data);
        if (check->fired.load()) return true;
        if (check->callback(check->user_data) == 0) return false;
        check->fired = true;
        return true;
    }
    // A template because both libraries' parameter structs name these fields alike. The struct
    // receives the address of this object, which must therefore stay in place until the run
    // returns. Without a caller callback the library's defaults remain, so ask() never meets a
    // null one.
    template <class Params>
    void attach(Params& full) {
        if (callback == nullptr) return;
        full.abort_callback = ask;
        full.abort_callback_user_data = this;
    }
};

// A positive count in the run wins; 0 or less falls back to the session's. With 4 in the session,
// a run asking for 0 uses 4 and one asking for 2 uses 2.
int run_threads(const qv_speech_session& session, const qv_speech_run_params& params) {
    return params.threads > 0 ? params.threads : session.threads;
}

// Validates language, prompt and extension before decoding starts, so a refused request costs no
// inference. The hooks and strings handed over in `full` are borrowed and live in this frame or
// with the caller until the library returns.
int32_t run_whisper(qv_speech_session& session, const float* samples, int count, const qv_speech_run_params& params) {
    whisper_context* ctx = session.model->whisper;
    whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    full.n_threads = run_threads(session, params);
    // A reused session must carry nothing from one dictation into the next.
    full.no_context = true;
    // The library would otherwise write progress and text to standard output.
    full.print_progress = false;
    full.print_realtime = false;
    full.print_timestamps = false;
    full.print_special = false;
    if (params.language != nullptr && params.language[0] != '\0') {
        // A negative id means the library does not know the language. Automatic detection is
        // requested by a null or empty hint.
        if (whisper_lang_id(params.language) < 0) return QV_SPEECH_STATUS_UNSUPPORTED_LANGUAGE;
        if (whisper_is_multilingual(ctx) == 0 && std::strcmp(params.language, "en") != 0)
            return QV_SPEECH_STATUS_UNSUPPORTED_LANGUAGE;
        full.language = params.language;
    } else {
        // The library's default would be English.
        full.language = whisper_is_multilingual(ctx) != 0 ? "auto" : "en";
    }
    // Declared outside the block because `full` keeps only a pointer to its characters, which the
    // library reads during the run.
    std::string prompt;
    if (params.vocabulary_count > 0) {
        // The check that follows allows half the text context for the prompt: with a context of
        // 448 tokens, 224 pass and 225 are refused.
        prompt = glossary_prompt(params);
        // A prompt the tokenizer cannot take is refused rather than cut.
        if (whisper_token_count(ctx, prompt.c_str()) > whisper_n_text_ctx(ctx) / 2)
            return QV_SPEECH_STATUS_INVALID_ARGUMENT;
        full.initial_prompt = prompt.c_str();
    }
    if (params.whisper_ext != nullptr) {
        if (params.whisper_ext->struct_size < sizeof(qv_speech_whisper_run_ext))
            return QV_SPEECH_STATUS_STRUCT_SIZE_MISMATCH;
        // The step by which the library raises the temperature when it retries a poor result; 0
        // turns the retries off.
        full.temperature_inc = params.whisper_ext->temperature_increment;
    }
    // The filter needs the end-of-text id before the first token is chosen, as that is the one
    // score it leaves alone.
    RepetitionGuard guard;
    guard.end_of_text = whisper_token_eot(ctx);
    full.logits_filter_callback = stop_repetition;
    full.logits_filter_callback_user_data = &guard;
    AbortCheck stop(params);
    stop.attach(full);

    const int status = whisper_full_with_state(ctx, session.whisper, full, samples, count);
    // Tested before the status, because an aborted run also returns a failure and would otherwise
    // be reported as a backend error.
    if (stop.fired) return QV_SPEECH_STATUS_ABORTED;
    if (status != 0) return QV_SPEECH_STATUS_BACKEND_ERROR;
    collect_whisper(session);
    // The flag alone could come from an attempt the library discarded, so the returned tokens are
    // inspected as well. The text is already collected and reaches the caller with either status.
    return guard.stopped && ends_in_repeated_run(ctx, session.whisper) ? QV_SPEECH_STATUS_OUTPUT_REPETITION
                                                                       : QV_SPEECH_STATUS_OK;
}

int32_t run_parakeet(qv_speech_session& session, const float* samples, int count, const qv_speech_run_params& params) {
    // Parakeet takes no vocabulary; a language hint has nothing to steer and is ignored.
    if (params.vocabulary_count > 0) return QV_SPEECH_STATUS_INVALID_ARGUMENT;
    parakeet_full_params full = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
    full.n_threads = run_threads(session, params);
    // As for whisper, one run must not influence the next on the same session.
    full.no_context = true;
    AbortCheck stop(params);
    stop.attach(full);
    const int status = parakeet_full_with_state(session.model->parakeet, session.parakeet, full, samples, count);
    if (stop.fired) return QV_SPEECH_STATUS_ABORTED;
    if (status != 0) return QV_SPEECH_STATUS_BACKEND_ERROR;
    collect_parakeet(session);
    return QV_SPEECH_STATUS_OK;
}

// Runs the samples through the session's model and lends the result out. The pointers in `out`
// belong to the session and hold until its next run or its release, so a caller that needs the
// text longer must copy it.
int32_t api_run(qv_speech_session* session, const float* samples, size_t sample_count,
                const qv_speech_run_params* params, qv_speech_result* out) {
    // A null sample pointer is fine as long as the count is 0.
    if (session == nullptr || params == nullptr || out == nullptr || (samples == nullptr && sample_count > 0))
        return QV_SPEECH_STATUS_INVALID_ARGUMENT;
    if (params->struct_size < sizeof(qv_speech_run_params)) return QV_SPEECH_STATUS_STRUCT_SIZE_MISMATCH;
    // The libraries take the count as an int, so this must precede the narrowing below. At 16 kHz
    // the limit is about 37 hours of audio.
    if (sample_count > static_cast<size_t>(INT32_MAX)) return QV_SPEECH_STATUS_INPUT_TOO_LONG;
    *out = {};
    return guarded([&] {
        // Clearing invalidates the previous result's pointers, even if this run then fails.
        session->text.clear();
        session->segments.clear();
        session->segment_texts.clear();
        const int count = static_cast<int>(sample_count);
        const int32_t status = session->model->kind == ModelKind::Whisper ? run_whisper(*session, samples, count, *params)
                                                                          : run_parakeet(*session, samples, count, *params);
        // A repetition still delivers its text, so the caller can decide what to do with it. With
        // other failures `out` stays zeroed.
        if (status != QV_SPEECH_STATUS_OK && status != QV_SPEECH_STATUS_OUTPUT_REPETITION) return status;
        // The list is complete by now, so the pointers taken here stay valid. Texts are joined
        // without a separator: " Hello" and " world" become " Hello world".
        for (const std::string& segment : session->segments) {
            session->text += segment;
            session->segment_texts.push_back(segment.c_str());
        }
        out->text = session->text.c_str();
        out->segments = session->segment_texts.data();
        out->segment_count = session->segment_texts.size();
        return status;
    });
}

// The position in the table is the status value, so the order must follow the status constants; an
// entry put in the middle would rename all that come after it.
const char* api_status_name(int32_t status) {
    static constexpr std::array<const char*, 22> kNames = {
        "ok",
        "invalid argument",
        "not implemented",
        "file not found",
        "model load error",
        "unsupported architecture",
        "unsupported variant",
        "out of memory",
        "backend error",
        "sample rate mismatch",
        "unsupported language",
        "unsupported task",
        "unsupported timestamp granularity",
        "aborted by callback",
        "struct size mismatch",
        "reserved control",
        "reserved control",
        "input audio too long",
        "output truncated",
        "output repetition",
        "unsupported role",
        "input audio too short",
    };
    // The sign is checked before the cast. Valid values are 0 to 21; anything else, such as 22,
    // gives null.
    if (status < 0 || static_cast<size_t>(status) >= kNames.size()) return nullptr;
    return kNames[static_cast<size_t>(status)];
}

// Must be asked on the thread that called the load, before its next load. The pointer refers to
// that thread's buffer, which the next load overwrites.
const char* api_load_refusal() { return t_load_refusal[0] == '\0' ? nullptr : t_load_refusal; }

// The one table handed to callers; it is constant and lives as long as the library is loaded.
// Designated initializers must follow the order in which the struct declares its members.
const qv_speech_api kApi = {
    .struct_size = sizeof(qv_speech_api),
    .version = QV_SPEECH_API_VERSION,
    .set_log_callback = api_set_log_callback,
    .model_load_file = api_model_load_file,
    .model_free = api_model_free,
    .model_roles = api_model_roles,
    .model_capabilities = api_model_capabilities,
    .model_device = api_model_device,
    .device_get_info = api_device_get_info,
    .model_backend_name = api_model_backend_name,
    .model_supports = api_model_supports,
    .model_supports_extension = api_model_supports_extension,
    .model_architecture = api_model_architecture,
    .model_variant = api_model_variant,
    .session_init = api_session_init,
    .session_free = api_session_free,
    .run = api_run,
    .status_name = api_status_name,
    .load_refusal = api_load_refusal,
};

}  // namespace

// Only an exact version match yields the table, so a caller must handle null before using any
// entry.
extern "C" QV_SPEECH_EXPORT const qv_speech_api* quelvorant_speech_api(uint32_t version) {
    return version == QV_SPEECH_API_VERSION ? &kApi : nullptr;
}

// The position in the array is the meaning of each flag, so this order has to match the one
// callers index by.
extern "C" QV_SPEECH_EXPORT void quelvorant_speech_instruction_sets(uint8_t out[QV_SPEECH_INSTRUCTION_SET_COUNT]) {
    const int flags[QV_SPEECH_INSTRUCTION_SET_COUNT] = {
        ggml_cpu_has_sse3(), ggml_cpu_has_ssse3(),    ggml_cpu_has_avx(),         ggml_cpu_has_f16c(),
        ggml_cpu_has_avx2(), ggml_cpu_has_fma(),      ggml_cpu_has_bmi2(),        ggml_cpu_has_avx_vnni(),
        ggml_cpu_has_avx512(), ggml_cpu_has_avx512_vbmi(), ggml_cpu_has_avx512_vnni(), ggml_cpu_has_avx512_bf16(),
    };
    // Reduces ggml's int answers to exactly 0 or 1.
    for (int i = 0; i < QV_SPEECH_INSTRUCTION_SET_COUNT; ++i) out[i] = flags[i] != 0 ? 1 : 0;
}
