#pragma once
// One speech model loaded through the speech library, with what was decided at
// load time and a cached recognition session. Used by the engine worker thread
// only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue.h"
#include "engine/cpu_load.h"
#include "engine/engine_model_record.h"
#include "engine/errors.h"
#include "engine/recognition.h"
#include "engine/speech_library.h"

namespace quelvorant::engine {

inline constexpr std::string_view kEngineLogTarget = "quelvorant_engine::engine";
// The library's own lines: not one of the program's targets, so only their
// warnings and errors are kept.
inline constexpr std::string_view kLibraryLogTarget = "whisper_cpp";

inline constexpr std::size_t kWarmUpSamples = 24000;          // 1.5 s of silence
inline constexpr std::size_t kSessionReuseSamples = 480000;   // 30 s
inline constexpr std::chrono::seconds kPrewarmAfter{60};
// A run that takes longer than the larger of this and ten times its audio's
// length is stopped: a damaged take must not hold the engine for minutes.
inline constexpr std::chrono::seconds kShortestRunLimit{60};
inline constexpr int kRunLimitPerAudioLength = 10;

using SteadyTime = std::chrono::steady_clock::time_point;
using Clock = std::function<SteadyTime()>;

// What loading works with. Empty members take the real thing: the library of
// this build, the steady clock, `engine_thread_count` and the system's processor
// times.
struct EngineEnvironment {
    const qv_speech_api* library = nullptr;
    Clock now;
    std::function<std::int32_t()> thread_count;
    LoadWatch::Reader cpu_times;
};

struct SessionDeleter {
    const qv_speech_api* library = nullptr;
    void operator()(qv_speech_session* session) const;
};

// A library session and the model reference it holds; the session goes first.
struct CachedSession {
    std::shared_ptr<qv_speech_model> model;
    std::unique_ptr<qv_speech_session, SessionDeleter> session;
};

// The cached session behind a mutex that remembers a holder that ended by an
// exception: the next holder then discards the session of that run.
class SessionSlot {
public:
    class Lock {
    public:
        explicit Lock(SessionSlot& slot);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        std::optional<CachedSession>& session() { return slot_.session_; }
        std::optional<SteadyTime>& last_used() { return slot_.last_used_; }

    private:
        SessionSlot& slot_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

private:
    std::mutex mutex_;
    bool broken_ = false;
    std::optional<CachedSession> session_;
    std::optional<SteadyTime> last_used_;
};

class Engine {
public:
    Engine(Engine&&) noexcept = default;
    Engine& operator=(Engine&&) noexcept = default;
    ~Engine() = default;

    const CatalogueEntry& entry() const { return entry_; }
    const std::string& backend() const { return backend_; }
    const std::string& device() const { return device_; }
    const std::string& model_label() const { return model_label_; }
    const std::vector<std::string>& languages() const { return languages_; }
    std::optional<std::size_t> chunk_samples() const { return chunk_samples_; }
    std::int32_t threads() const { return threads_; }
    bool uses_vocabulary() const { return uses_vocabulary_; }
    bool whisper_ext() const { return whisper_ext_; }

    // One run on 1.5 s of silence; its duration.
    std::expected<std::chrono::milliseconds, EngineError> warm_up();
    // A warm-up unless a run succeeded within the last minute. Called as a
    // recording starts: the load seen from here until `transcribe` sets that
    // run's thread count.
    std::expected<void, EngineError> prewarm();
    // Raw text of one recording (mono float at 16 kHz); empty for too short or
    // silent audio.
    std::expected<std::string, EngineError> transcribe(std::span<const float> samples,
                                                      std::optional<std::string_view> language,
                                                      std::span<const std::string> vocabulary);

private:
    Engine() = default;

    friend std::expected<Engine, EngineError> load_engine(const std::filesystem::path&, const CatalogueEntry&,
                                                          const EngineEnvironment&);
    friend std::expected<RecognitionResult, LibraryError> run_session(Engine&, SessionSlot::Lock&,
                                                                      std::span<const float>,
                                                                      const RecognitionRequest&, SteadyTime);

    SteadyTime now() const { return now_(); }
    // When a run on `samples` samples that starts at `start` is stopped.
    static SteadyTime run_deadline(SteadyTime start, std::size_t samples);

    // Declared first so that it goes last: the engine's model reference is
    // released before the cached session and its own reference.
    std::unique_ptr<SessionSlot> session_slot_;
    const qv_speech_api* library_ = nullptr;
    Clock now_;
    CatalogueEntry entry_;
    std::shared_ptr<qv_speech_model> model_;
    std::vector<std::string> languages_;
    std::optional<std::size_t> chunk_samples_;
    std::int32_t threads_ = 1;
    LoadWatch load_{{}};
    std::int32_t n_ctx_ = 0;
    std::uint8_t session_option_ = 0;
    bool uses_vocabulary_ = false;
    bool whisper_ext_ = false;
    std::string backend_;
    std::string device_;
    std::string model_label_;
};

std::expected<Engine, EngineError> load_engine(const std::filesystem::path& path, const CatalogueEntry& entry,
                                               const EngineEnvironment& environment);
std::expected<Engine, EngineError> load_engine(const std::filesystem::path& path, const CatalogueEntry& entry);

// The model file through the library, as UTF-8 with the default load parameters.
std::expected<std::shared_ptr<qv_speech_model>, LibraryError> load_model_file(const qv_speech_api& library,
                                                                             const std::filesystem::path& path);

// One run through the cached session; the caller holds the slot's lock. The
// library stops the run, with the aborted kind, once the engine's clock passes
// `deadline`.
std::expected<RecognitionResult, LibraryError> run_session(Engine& engine, SessionSlot::Lock& lock,
                                                          std::span<const float> samples,
                                                          const RecognitionRequest& request, SteadyTime deadline);

}  // namespace quelvorant::engine
