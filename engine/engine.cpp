/*
 * Loads a speech model through a C function table and turns audio samples into text with it.
 * Loading checks the file, then the model, then opens a session and proves it with a warm-up run
 * on silence before the engine is handed out. Transcribing gates the audio, splits it where the
 * model has a length limit, and runs the chunks one after another under a single deadline. The
 * session lives in a slot behind a lock: a run takes it out and puts it back only after
 * succeeding, so a failed run leaves the slot empty and the next one opens a new session.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "engine/audio.h"
#include "engine/backend.h"
#include "engine/engine_model_record.h"
#include "engine/library.h"
#include "engine/prompt.h"
#include "engine/system_info.h"
#include "engine/topology.h"
#include "core/unicode.h"
#include "core/os/text.h"

namespace quelvorant::engine {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Samples per second. A model that reports another rate is refused at load, and the factor 16 that
// turns milliseconds into samples there depends on this value.
constexpr std::uint32_t kSampleRate = 16000;

// Empty both when the table has no name function and when that function knows no name for the
// status. The view points at the library's own string and copies nothing.
std::optional<std::string_view> status_name(const qv_speech_api& library, std::int32_t status) {
    const char* name = library.status_name != nullptr ? library.status_name(status) : nullptr;
    if (name == nullptr) return std::nullopt;
    return std::string_view(name);
}

LibraryError failed(const qv_speech_api& library, std::int32_t status, std::string_view context) {
    return library_error(status, status_name(library, status), context);
}

// Library lines: levels 1 info, 2 warn, 3 error, 4 debug, 5 continuation. Called
// from the library's C code, so nothing may leave it by an exception.
void forward_library_log(std::int32_t level, const char* text) noexcept try {
    if (text == nullptr) return;
    log::Level ours;
    switch (level) {
        case QV_SPEECH_LOG_INFO: ours = log::Level::Info; break;
        case QV_SPEECH_LOG_WARN: ours = log::Level::Warn; break;
        case QV_SPEECH_LOG_ERROR: ours = log::Level::Error; break;
        case QV_SPEECH_LOG_DEBUG: ours = log::Level::Debug; break;
        // A continuation is logged at Info whatever line it continues, because no level is kept
        // between calls.
        case QV_SPEECH_LOG_CONTINUATION: ours = log::Level::Info; break;
        // Levels outside the five known ones are dropped.
        default: return;
    }
    // Asked before the text is trimmed and copied, so a disabled level costs little.
    if (!log::enabled(ours, kLibraryLogTarget)) return;
    // Line ends are stripped from the view, so "ready\r\n" is logged as "ready" and a line of
    // nothing but line ends as empty text.
    std::string_view line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    log::write(ours, kLibraryLogTarget, std::string(line));
} catch (...) {
    // A line that cannot be logged is dropped.
}

void install_log_callback(const qv_speech_api& library) {
    if (library.set_log_callback != nullptr) library.set_log_callback(forward_library_log);
}

// The path as UTF-8, or nothing when it is not valid Unicode.
std::optional<std::string> unicode_path(const fs::path& path) {
#ifdef _WIN32
    // The name is converted to UTF-8 and back and must come out unchanged. If it does not, the
    // conversion lost something and the narrow name would no longer mean this file.
    const std::wstring& wide = path.native();
    std::string narrow = os::narrow(wide);
    if (os::widen(narrow) != wide) return std::nullopt;
    return narrow;
#else
    // The same round trip by way of UTF-16: bytes that are not valid UTF-8 do not come back as
    // they were.
    const std::string& bytes = path.native();
    if (os::utf16_to_utf8(os::utf8_to_utf16(bytes)) != bytes) return std::nullopt;
    return bytes;
#endif
}

// The engine's clock against a run's deadline, asked from the library's threads.
struct RunDeadline {
    const Clock* now;
    SteadyTime at;
};

// Answers 1 to stop the run and 0 to let it go on; the exact moment of the deadline already counts
// as past. It is called through a C function pointer, so a clock that throws must be caught here.
std::int32_t past_deadline(void* data) noexcept {
    const auto* deadline = static_cast<const RunDeadline*>(data);
    try {
        return (*deadline->now)() >= deadline->at ? 1 : 0;
    } catch (...) {
        return 1;  // a clock that fails cannot bound the run
    }
}

// The error of a run the deadline stopped, in words a user can act on.
std::optional<std::string> overran(const LibraryError& error, SteadyTime start, SteadyTime deadline) {
    // Only an aborted run is put down to the deadline. Other errors return nothing, and the
    // callers then show the library's own error.
    if (error.kind != LibraryErrorKind::Aborted) return std::nullopt;
    // The figure is the limit that applied, not the time spent, cut to whole seconds: a limit of
    // 90,500 ms reads as 90 s.
    return fmt::format("recognition ran longer than {} s and was stopped",
                       std::chrono::duration_cast<std::chrono::seconds>(deadline - start).count());
}

std::string hint_debug(const std::optional<std::string>& hint) {
    return hint ? fmt::format("Some({})", unicode::quoted(*hint)) : std::string("None");
}

}  // namespace

// Does nothing on a null session, which lets the failure paths of session_init pass on whatever
// they were given.
void SessionDeleter::operator()(qv_speech_session* session) const {
    if (session != nullptr && library != nullptr && library->session_free != nullptr) library->session_free(session);
}

// Whoever takes the lock next clears away a session that an earlier holder left by an exception,
// so a holder never sees it. The count of exceptions in flight is kept for the destructor to
// compare with.
SessionSlot::Lock::Lock(SessionSlot& slot)
    : slot_(slot), lock_(slot.mutex_), exceptions_(std::uncaught_exceptions()) {
    if (slot_.broken_) {
        slot_.broken_ = false;
        slot_.session_.reset();
    }
}

// Comparing counts, not just asking whether an exception is in flight, matters when the lock is
// taken during unwinding: with 1 at the start and 1 at the end the holder left normally, and the
// session stays usable.
SessionSlot::Lock::~Lock() {
    // Leaving by an exception: the run's session may be in any state.
    if (std::uncaught_exceptions() > exceptions_) slot_.broken_ = true;
}

// The returned pointer frees the model through the same table that loaded it, so the table must
// outlive every copy of that pointer, including those held by engines and cached sessions.
std::expected<std::shared_ptr<qv_speech_model>, LibraryError> load_model_file(const qv_speech_api& library,
                                                                             const fs::path& path) {
    const std::optional<std::string> utf8 = unicode_path(path);
    if (!utf8) {
        return std::unexpected(LibraryError{LibraryErrorKind::InvalidArgument,
                                            fmt::format("non-UTF-8 path: {}", os::display_path(path)), std::nullopt});
    }
    // The library receives a C string, which ends at the first NUL: a path "a\0b" would open "a"
    // instead.
    if (utf8->find('\0') != std::string::npos)
        return std::unexpected(LibraryError{LibraryErrorKind::InteriorNul, *utf8, std::nullopt});
    qv_speech_load_params params{};
    params.struct_size = sizeof(params);
    params.backend_request = 0;
    params.device = -1;
    params.disable_mmap = 0;
    qv_speech_model* model = nullptr;
    const std::int32_t status = library.model_load_file(utf8->c_str(), &params, &model);
    // Success needs both an OK status and a model. A model that comes with a failing status has no
    // owner yet, so it is freed by hand.
    if (status != QV_SPEECH_STATUS_OK || model == nullptr) {
        if (model != nullptr) library.model_free(model);
        // A bare status would leave the user nothing to act on.
        const bool names_refusal =
            library.struct_size >= offsetof(qv_speech_api, load_refusal) + sizeof(library.load_refusal) &&
            library.load_refusal != nullptr;
        // The refusal text is asked for only if the table's own size reaches past that member; in
        // a shorter table, reading it would run beyond the end. Without a text, the plain status
        // error below is returned.
        if (const char* refused = names_refusal ? library.load_refusal() : nullptr; refused != nullptr) {
            return std::unexpected(LibraryError{
                LibraryErrorKind::LoadFailed,
                fmt::format("{} failed the model check: {}; delete the file and download it again",
                            os::display_path(path), refused),
                std::nullopt});
        }
        return std::unexpected(failed(library, status, fmt::format("load {}", *utf8)));
    }
    const qv_speech_api* owner = &library;
    return std::shared_ptr<qv_speech_model>(model, [owner](qv_speech_model* m) { owner->model_free(m); });
}

std::expected<Engine, EngineError> load_engine(const fs::path& path, const CatalogueEntry& entry) {
    return load_engine(path, entry, EngineEnvironment{});
}

std::expected<Engine, EngineError> load_engine(const fs::path& path, const CatalogueEntry& entry,
                                               const EngineEnvironment& environment) {
    const qv_speech_api* library = environment.library;
    if (library == nullptr) {
        auto found = speech_library();
        if (!found) return std::unexpected(EngineError::load_failed(found.error()));
        library = *found;
        // The found library gets the callback once per process, however many engines are loaded
        // from it.
        static std::once_flag once;
        std::call_once(once, [library] { install_log_callback(*library); });
    } else {
        // A library handed in (a test's) gets the callback with every load.
        install_log_callback(*library);
    }
    // The default clock is the steady one, so a change of the PC's time does not move a deadline.
    const Clock now = environment.now ? environment.now : Clock([] { return std::chrono::steady_clock::now(); });

    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Tested before the error code, which may be set for a missing file too; the caller should
    // hear that the model is not downloaded, not a bare I/O error.
    if (status.type() == fs::file_type::not_found) return std::unexpected(EngineError::not_downloaded(std::string(entry.id)));
    if (error) return std::unexpected(EngineError::io(error));
    // Something other than a regular file, such as a directory, keeps size 0 and fails the
    // comparison below when the entry expects any bytes.
    std::uintmax_t size = 0;
    if (fs::is_regular_file(status)) {
        size = fs::file_size(path, error);
        if (error) return std::unexpected(EngineError::io(error));
    }
    // A download that broke off is caught here, with both sizes in the message, before the
    // contents are checked.
    if (size != entry.bytes()) {
        return std::unexpected(EngineError::load_failed(
            fmt::format("{} is {} bytes, expected {}; download it again", os::display_path(path), size, entry.bytes())));
    }
    // The library trusts the file's fields; only the bytes that were published reach it.
    if (auto published = check_published_bytes(path, entry); !published) return std::unexpected(published.error());

    // Started after the file checks, so the load time in the log covers the library's work and not
    // those checks.
    const SteadyTime start = now();
    auto model = load_model_file(*library, path);
    if (!model) return std::unexpected(EngineError::load_failed(model.error().display()));
    qv_speech_model* raw = model->get();

    // From here on an early return also frees the model, since the shared pointer owns it.
    if ((library->model_roles(raw) & QV_SPEECH_ROLE_TRANSCRIPTION) == 0)
        return std::unexpected(EngineError::load_failed(fmt::format("{} is not a transcription model", os::display_path(path))));

    qv_speech_capabilities capabilities{};
    if (const std::int32_t code = library->model_capabilities(raw, &capabilities); code != QV_SPEECH_STATUS_OK)
        return std::unexpected(EngineError::load_failed(failed(*library, code, "capabilities").display()));
    if (capabilities.sample_rate != kSampleRate) {
        return std::unexpected(EngineError::load_failed(
            fmt::format("{} expects {} Hz audio, not 16 kHz", os::display_path(path), capabilities.sample_rate)));
    }

    // Stays empty when either query fails. That does not stop the load: the engine then counts as
    // not running on a GPU and takes the backend's name from the model.
    std::optional<qv_speech_device_info> device_info;
    std::int32_t device = -1;
    if (library->model_device(raw, &device) == QV_SPEECH_STATUS_OK) {
        qv_speech_device_info info{};
        if (library->device_get_info(device, &info) == QV_SPEECH_STATUS_OK) device_info = info;
    }

    Engine engine;
    // The slot holds a mutex, which cannot be moved. Keeping it on the heap lets the engine itself
    // be returned by value.
    engine.session_slot_ = std::make_unique<SessionSlot>();
    engine.library_ = library;
    engine.now_ = now;
    engine.entry_ = entry;
    engine.model_ = *model;
    const bool gpu = device_info && (device_info->kind == QV_SPEECH_DEVICE_DISCRETE_GPU ||
                                     device_info->kind == QV_SPEECH_DEVICE_INTEGRATED_GPU);
    // One thread when the model sits on a GPU; otherwise the environment's count, or the default
    // one if none was supplied.
    engine.threads_ = gpu ? 1 : environment.thread_count ? environment.thread_count() : engine_thread_count();
    engine.load_ = LoadWatch(environment.cpu_times ? environment.cpu_times : LoadWatch::Reader(system::cpu_times));

    {
        // The enclosing block releases this lock before warm_up, further down, takes the same one.
        SessionSlot::Lock lock(*engine.session_slot_);
        qv_speech_session_params params{};
        params.struct_size = sizeof(params);
        params.threads = engine.threads_;
        params.option = engine.session_option_;
        params.n_ctx = engine.n_ctx_;
        qv_speech_session* session = nullptr;
        const std::int32_t code = library->session_init(raw, &params, &session);
        if (code != QV_SPEECH_STATUS_OK || session == nullptr) {
            // Frees a session that came along with a failing status; a null one is ignored.
            SessionDeleter{library}(session);
            return std::unexpected(EngineError::load_failed(failed(*library, code, "session init").display()));
        }
        // The entry carries its own share of the model, so the model is not freed while a session
        // opened on it is cached.
        lock.session() = CachedSession{*model, {session, SessionDeleter{library}}};
    }

    // Milliseconds to samples at 16 kHz: a limit of 30,000 ms gives chunks of 480,000 samples. A
    // limit of 0 sets nothing here.
    if (capabilities.max_audio_ms >= 1) engine.chunk_samples_ = std::size_t{capabilities.max_audio_ms} * 16;
    // A null name becomes empty text, because a string cannot be built from a null pointer. The
    // device and model names below are guarded in the same way.
    for (std::size_t i = 0; i < capabilities.language_count; ++i)
        engine.languages_.emplace_back(capabilities.languages[i] != nullptr ? capabilities.languages[i] : "");
    // The catalogue entry and the model must both allow a vocabulary; if either does not,
    // transcribe sends no terms.
    engine.uses_vocabulary_ =
        entry.uses_vocabulary_prompt && library->model_supports(raw, QV_SPEECH_FEATURE_VOCABULARY) != 0;
    // warm_up reads this flag and languages_, so both must be filled in before it is called.
    engine.whisper_ext_ = library->model_supports_extension(raw, 0, QV_SPEECH_EXTENSION_WHISPER_RUN) != 0;

    const char* backend_name = device_info ? device_info->backend_name : library->model_backend_name(raw);
    engine.backend_ = backend_display_name(backend_name != nullptr ? backend_name : "");
    engine.device_ = device_info && device_info->description != nullptr ? device_info->description : "";
    const char* architecture = library->model_architecture(raw);
    const char* variant = library->model_variant(raw);
    // Trimming removes the space left over when the architecture or the variant is missing.
    engine.model_label_ = std::string(unicode::trim(
        fmt::format("{} {}", architecture != nullptr ? architecture : "", variant != nullptr ? variant : "")));

    const auto load_time = duration_cast<milliseconds>(now() - start);
    // A failed warm-up fails the whole load, so callers get no engine that has not completed a
    // run.
    auto warm_up = engine.warm_up();
    if (!warm_up) return std::unexpected(warm_up.error());

    log::info(kEngineLogTarget, "loaded {} ({}) on {} {} with {} thread(s) in {} ms, warm-up run {} ms", entry.id,
              engine.model_label_, engine.backend_, engine.device_, engine.threads_, load_time.count(),
              warm_up->count());
    return engine;
}

// The caller must hold the lock on this engine's slot for the whole call, which keeps runs from
// overlapping. Audio, request and deadline are only borrowed.
std::expected<RecognitionResult, LibraryError> run_session(Engine& engine, SessionSlot::Lock& lock,
                                                          std::span<const float> samples,
                                                          const RecognitionRequest& request, SteadyTime deadline) {
    const qv_speech_api& library = *engine.library_;
    // The session leaves the slot before the run. Any way out other than a successful short run,
    // exceptions included, therefore destroys it instead of leaving it for the next caller.
    std::optional<CachedSession> cached = std::move(lock.session());
    // A moved-from optional still counts as holding a value, so the slot has to be emptied
    // explicitly.
    lock.session().reset();
    // Opens a session with the same settings as load_engine. The two places must stay in step, or
    // a run would behave differently after a failed or long one.
    if (!cached) {
        qv_speech_session_params params{};
        params.struct_size = sizeof(params);
        params.threads = engine.threads_;
        params.option = engine.session_option_;
        params.n_ctx = engine.n_ctx_;
        qv_speech_session* session = nullptr;
        const std::int32_t code = library.session_init(engine.model_.get(), &params, &session);
        if (code != QV_SPEECH_STATUS_OK || session == nullptr) {
            SessionDeleter{&library}(session);
            return std::unexpected(failed(library, code, "session init"));
        }
        cached = CachedSession{engine.model_, {session, SessionDeleter{&library}}};
    }

    // These pointers reach into the request's strings, so the request must not change until the
    // run returns.
    std::vector<const char*> vocabulary;
    vocabulary.reserve(request.vocabulary.size());
    for (const std::string& term : request.vocabulary) vocabulary.push_back(term.c_str());
    qv_speech_whisper_run_ext extension{};
    qv_speech_run_params params{};
    params.struct_size = sizeof(params);
    params.vocabulary = vocabulary.data();
    params.vocabulary_count = vocabulary.size();
    params.language = request.language ? request.language->c_str() : nullptr;
    // The library gets a pointer to this local, which is valid only until this function returns.
    RunDeadline bound{&engine.now_, deadline};
    params.abort_callback = past_deadline;
    params.abort_user_data = &bound;
    params.threads = request.threads;
    // The extension is declared outside this block because the parameters keep its address until
    // the run is over.
    if (request.whisper_ext) {
        extension.struct_size = sizeof(extension);
        extension.temperature_increment = request.whisper_ext->temperature_increment;
        params.whisper_ext = &extension;
    }

    qv_speech_result out{};
    const std::int32_t code = library.run(cached->session.get(), samples.data(), samples.size(), &params, &out);
    std::optional<RecognitionResult> result;
    // Output stopped for repetition still carries text, so it is collected as for a good run. Text
    // and segments are copied before the session can be reused or freed.
    if (code == QV_SPEECH_STATUS_OK || code == QV_SPEECH_STATUS_OUTPUT_REPETITION) {
        result.emplace();
        result->text = out.text != nullptr ? out.text : "";
        for (std::size_t i = 0; i < out.segment_count; ++i)
            result->segments.push_back(Segment{out.segments[i] != nullptr ? out.segments[i] : ""});
    }
    if (code == QV_SPEECH_STATUS_OK) {
        // Set only on full success, warm-ups included; prewarm judges from it whether the engine
        // has gone cold.
        lock.last_used() = engine.now();
        // After a long run the session's buffers are returned; the next run starts afresh.
        if (samples.size() <= kSessionReuseSamples) lock.session() = std::move(cached);
        return std::move(*result);
    }
    LibraryError error = failed(library, code, "run");
    // Holds text only for the repetition status. In that case the partial text is returned as an
    // ordinary result, though the session is dropped and the time of last use stays as it was.
    error.partial = std::move(result);
    // `cached` goes out of scope here: a failed run's session is not reused.
    if (error.kind == LibraryErrorKind::OutputRepeating && error.partial) return std::move(*error.partial);
    return std::unexpected(std::move(error));
}

// The limit grows with the length of the audio but never falls below kShortestRunLimit, which
// decides for short takes. The division drops any remainder under a millisecond.
SteadyTime Engine::run_deadline(SteadyTime start, std::size_t samples) {
    const auto audio = milliseconds(samples / kSamplesPerMillisecond);
    return start + std::max<milliseconds>(kShortestRunLimit, audio * kRunLimitPerAudioLength);
}

// Runs silence through the same path as real audio and throws the text away; what counts is that
// the run succeeds. The time returned starts once the lock is held, so waiting for another run is
// not included.
std::expected<milliseconds, EngineError> Engine::warm_up() {
    SessionSlot::Lock lock(*session_slot_);
    const SteadyTime start = now();
    const std::vector<float> silence(kWarmUpSamples, 0.0F);
    RecognitionRequest request;
    // Silence decoded once, not retried at rising temperatures.
    if (whisper_ext_) request.whisper_ext = WhisperRunOptions{.temperature_increment = 0.0F};
    // Naming a language spares a multilingual Whisper model the second encoding that detecting one costs:
    // that doubled a warm-up that must finish within the run limit on a busy PC.
    if (whisper_ext_ && std::ranges::find(languages_, std::string("en")) != languages_.end()) request.language = "en";
    const SteadyTime deadline = run_deadline(start, silence.size());
    auto result = run_session(*this, lock, silence, request, deadline);
    if (!result) {
        // A run stopped by the deadline is described by its time limit, any other failure by the
        // library's error.
        const std::optional<std::string> stopped = overran(result.error(), start, deadline);
        return std::unexpected(EngineError::load_failed(
            fmt::format("the warm-up run failed: {}", stopped ? *stopped : result.error().display())));
    }
    return duration_cast<milliseconds>(now() - start);
}

// Warms the engine up only if it has not completed a run lately, then marks the load watch in
// either case. A failed warm-up returns before the mark.
std::expected<void, EngineError> Engine::prewarm() {
    bool due = true;
    {
        // The lock ends with this block because warm_up takes it again. A run that slips in
        // between costs no more than an unneeded warm-up.
        SessionSlot::Lock lock(*session_slot_);
        if (const auto& last = lock.last_used()) {
            const SteadyTime current = now();
            // A last use that lies ahead of the clock counts as recent. An age of exactly
            // kPrewarmAfter is due.
            due = !(current < *last || current - *last < kPrewarmAfter);
        }
    }
    if (due) {
        auto warmed = warm_up();
        if (!warmed) return std::unexpected(warmed.error());
    }
    // After the warm-up, which is not the other programs' load.
    load_.mark();
    return {};
}

// Audio the gate turns away gives an empty string, not an error, so callers must expect empty text
// on success.
std::expected<std::string, EngineError> Engine::transcribe(std::span<const float> samples,
                                                          std::optional<std::string_view> language,
                                                          std::span<const std::string> vocabulary_terms) {
    auto gated = gate_audio(samples);
    if (!gated) {
        log::info(kEngineLogTarget, "not transcribing {} ms of audio: {}", samples.size() / kSamplesPerMillisecond,
                  debug_name(gated.error()));
        return std::string();
    }
    const std::vector<std::string> vocabulary =
        uses_vocabulary_ ? build_vocabulary(vocabulary_terms) : std::vector<std::string>{};
    const std::optional<std::string> hint = resolve_language_hint(language, languages_, entry_.id);
    RecognitionRequest request{.vocabulary = vocabulary, .language = hint, .whisper_ext = std::nullopt};

    const std::span<const float> audio = gated->samples();
    // Without a chunk limit the whole audio is one chunk. Chunk positions count from the start of
    // the gated audio, not of the samples passed in.
    const std::vector<Chunk> chunks = chunk_samples_ ? split_at_quiet_points(audio, *chunk_samples_)
                                                     : std::vector<Chunk>{Chunk{0, audio.size()}};

    // The count is asked for once per take, so all its chunks and retries run with the same number
    // of threads.
    request.threads = load_.threads(threads_);
    if (request.threads < threads_)
        log::info(kEngineLogTarget, "other programs keep the processor busy: transcribing with {} of {} thread(s)",
                  request.threads, threads_);
    // Held across all chunks, so no other run comes between them and a reusable session passes
    // from one chunk to the next.
    SessionSlot::Lock lock(*session_slot_);
    // Read after the lock is obtained, so time spent waiting for another run does not use up this
    // take's limit. That limit follows the full length of the samples, not the gated part.
    const SteadyTime start = now();
    // One bound for the whole take, whatever its chunks and retries.
    const SteadyTime deadline = run_deadline(start, samples.size());
    std::vector<std::string> texts;
    for (const Chunk& chunk : chunks) {
        const AudioBuffer padded = pad_audio(audio.subspan(chunk.start, chunk.length));
        auto result = run_session(*this, lock, padded.samples(), request, deadline);
        // An invalid argument may be due to the vocabulary, so the chunk is tried once more
        // without it, on a new session and against the same deadline. The request itself keeps its
        // terms, so the next chunk tries them again.
        if (!result && result.error().kind == LibraryErrorKind::InvalidArgument && !request.vocabulary.empty()) {
            log::warn(kEngineLogTarget, "transcribing without the vocabulary, which was refused: {}",
                      result.error().message);
            RecognitionRequest plain = request;
            plain.vocabulary.clear();
            result = run_session(*this, lock, padded.samples(), plain, deadline);
        }
        // One failed chunk fails the whole take; text from earlier chunks is not returned.
        if (!result) {
            if (const std::optional<std::string> stopped = overran(result.error(), start, deadline)) {
                log::warn(kEngineLogTarget, "stopped transcribing {} ms of audio: {}",
                          samples.size() / kSamplesPerMillisecond, *stopped);
                return std::unexpected(EngineError::transcription_failed(*stopped));
            }
            return std::unexpected(EngineError::transcription_failed(result.error().display()));
        }
        if (!request.vocabulary.empty() && drop_vocabulary_echo(*result, request.vocabulary))
            log::info(kEngineLogTarget, "dropped transcribed text that only repeated the vocabulary");
        // The view points into the result, which ends with this pass of the loop, so the text is
        // copied into the list.
        const std::string_view text = unicode::trim(result->text);
        if (!text.empty()) texts.emplace_back(text);
    }
    log::debug(kEngineLogTarget, "transcribed {} ms of audio in {} ms ({}, {} term(s))",
               samples.size() / kSamplesPerMillisecond, duration_cast<milliseconds>(now() - start).count(),
               hint_debug(hint), vocabulary.size());

    // Chunks without text were left out above, so no double spaces arise: "one", "" and "two"
    // become "one two".
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return joined;
}

}  // namespace quelvorant::engine
