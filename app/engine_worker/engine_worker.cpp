/*
 * Keeps at most one speech model in memory and serves requests to load, unload, prewarm and
 * transcribe, one after another on a single thread. run_engine_worker receives a request and gives
 * it to EngineWorker::handle, which reaches settings, status, engine and answers through the
 * functions in EngineWorkerPorts. start() must come before the first handle(), because its
 * processor check decides whether requests are carried out at all. An exception costs the loaded
 * model but not the thread: the model is dropped, a transcription still owed gets an error, and a
 * later request can load again.
 */
#include "app/engine_worker/engine_worker.h"

#include <system_error>

#include "core/log.h"
#include "core/os/files.h"
#include "core/paths.h"
#include "core/thread.h"
#include "engine/engine.h"
#include "engine/processor.h"

namespace quelvorant::app {
namespace {

constexpr std::string_view kTarget = "quelvorant_app::engine_worker";
constexpr std::string_view kCrashedOnRecording = "The speech engine crashed on this recording.";

// Rounds toward zero: 1999 microseconds give 1.
long long whole_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Adapts engine::Engine to the LoadedModel interface, turning the engine's error objects into
// display text.
class RealModel final : public LoadedModel {
public:
    explicit RealModel(engine::Engine engine) : engine_(std::move(engine)) {}
    const std::string& backend() const override { return engine_.backend(); }
    std::expected<void, std::string> prewarm() override {
        auto done = engine_.prewarm();
        if (!done) return std::unexpected(done.error().display());
        return {};
    }
    std::expected<std::string, std::string> transcribe(std::span<const float> samples,
                                                       std::optional<std::string_view> language,
                                                       std::span<const std::string> vocabulary) override {
        auto text = engine_.transcribe(samples, language, vocabulary);
        if (!text) return std::unexpected(text.error().display());
        return std::move(*text);
    }

private:
    engine::Engine engine_;
};

}  // namespace

// Fills in the engine side and the clock. The selected model, the status and the answers come from
// connect_to_app_state, and `spawn` stays unset, so spawn_engine_worker uses spawn_named.
EngineWorkerPorts real_engine_ports() {
    EngineWorkerPorts ports;
    ports.check_processor = [] { return engine::check_processor(); };
    ports.models_dir = [] { return resolve_models_dir(); };
    ports.is_installed = [](const std::filesystem::path& dir, const engine::CatalogueEntry& entry) {
        return engine::is_installed(dir, entry);
    };
    ports.load = [](const std::filesystem::path& file, const engine::CatalogueEntry& entry)
        -> std::expected<std::unique_ptr<LoadedModel>, std::string> {
        auto engine = engine::load_engine(file, entry);
        if (!engine) return std::unexpected(engine.error().display());
        return std::make_unique<RealModel>(std::move(*engine));
    };
    ports.now = [] { return std::chrono::steady_clock::now(); };
    return ports;
}

// The functions share ownership of the state, so it lives at least as long as the ports do. The
// selected model is read from the settings at each call, so a new choice takes effect with the
// next request that loads or transcribes.
void connect_to_app_state(EngineWorkerPorts& ports, std::shared_ptr<AppState> state) {
    ports.selected_model = [state] { return settings_snapshot(*state).model; };
    ports.engine_state = [state] {
        std::lock_guard lock(state->status_lock);
        // The returned copy is made while the lock is still held.
        return state->status.engine_state;
    };
    ports.set_engine_state = [state](const std::string& id, ModelState next) {
        set_engine_state(*state, id, std::move(next));
    };
    ports.send_transcribed = [tx = state->inbox_tx](message::Transcribed answer) { tx.send(std::move(answer)); };
}

// Gives the user a reason when a transcription finds no model in memory. Ready is possible here
// too: unload() drops the model without publishing a new state.
std::string model_not_ready_message(const ModelState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, ModelStatus::NotInstalled>) return "Download a speech model first (Speech model).";
            else if constexpr (std::is_same_v<T, ModelStatus::Loading>) return "The speech model is still loading.";
            else if constexpr (std::is_same_v<T, ModelStatus::Ready>) return "The speech model isn't ready.";
            else if constexpr (std::is_same_v<T, ModelStatus::Failed>) return "The speech model couldn't load: " + s.message;
            else return s.message;
        },
        state);
}

EngineWorker::EngineWorker(EngineWorkerPorts ports) : ports_(std::move(ports)) {
    if (!ports_.now) ports_.now = [] { return std::chrono::steady_clock::now(); };
}

EngineWorker::~EngineWorker() = default;

// Without a check_processor port the processor counts as supported. The result is kept and applies
// to every later request.
void EngineWorker::start() {
    unsupported_ = ports_.check_processor ? ports_.check_processor() : std::nullopt;
    if (unsupported_) log::error(kTarget, "unsupported processor: {}", *unsupported_);
}

// The model and its id are cleared together, so the id doesn't name a model that is gone.
void EngineWorker::drop_model() {
    model_.reset();
    model_id_.reset();
}

// Notes the id of a transcription before any work that could throw, so that recover_after_panic()
// still knows whom to answer.
void EngineWorker::handle(EngineRequest request) {
    owed_.reset();
    if (auto* job = std::get_if<engine_request::Transcribe>(&request)) owed_ = job->id;
    // Nothing is loaded on an unsupported processor, but an unload still gets its reply and a
    // transcription its error, so neither sender is left waiting. The status is published again
    // under the model selected now.
    if (unsupported_) {
        if (auto* unload = std::get_if<engine_request::Unload>(&request)) unload->reply.send({});
        if (owed_) answer(std::unexpected(*unsupported_));
        publishing_id_ = ports_.selected_model();
        publish(ModelStatus::Unsupported{*unsupported_});
        return;
    }
    std::visit(
        [&](auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, engine_request::LoadSelected>) load_selected();
            else if constexpr (std::is_same_v<T, engine_request::Unload>) unload(r);
            else if constexpr (std::is_same_v<T, engine_request::Prewarm>) prewarm();
            else transcribe(r);
        },
        request);
}

// Uses the id noted when loading began, not the current selection. If the user switches from model
// A to B while A loads, A's Ready still goes out under A.
void EngineWorker::publish(ModelState state) { ports_.set_engine_state(publishing_id_, std::move(state)); }

// Sends at most one answer per transcription: without an owed id it does nothing. The id is
// cleared after the send, so if sending throws, the answer is still owed.
void EngineWorker::answer(std::expected<std::string, std::string> result) {
    if (!owed_) return;
    ports_.send_transcribed({std::move(result), *owed_});
    owed_.reset();
}

// Called after handle() has thrown. The model may have been left half changed, so it is dropped
// rather than used again.
void EngineWorker::recover_after_panic() {
    drop_model();
    // The controller counts this dictation as being transcribed until it hears back.
    if (owed_) answer(std::unexpected(std::string(kCrashedOnRecording)));
}

// Returns normally whether or not a model ends up loaded, so callers must look at model_. The
// reason for a failure is in the published state, except for a model about to be deleted, where
// the state is left as it was.
void EngineWorker::ensure_model_loaded() {
    const std::string selected = ports_.selected_model();
    publishing_id_ = selected;
    if (model_) {
        if (model_id_ == selected) return;
        drop_model();  // the old model goes before anything else happens
    }
    const engine::CatalogueEntry* entry = engine::find_model(selected);
    if (!entry) {
        publish(
            ModelStatus::Failed{"Unknown speech model \"" + selected + "\". Pick one in Speech model."});
        return;
    }
    // Its file is about to be deleted: loading it again would hold it open.
    if (deleting_ == selected) return;
    const auto dir = ports_.models_dir();
    if (!ports_.is_installed(dir, *entry)) {
        publish(ModelStatus::NotInstalled{});
        return;
    }
    // Published before the load, which blocks this thread, so the status shows it while it runs.
    publish(ModelStatus::Loading{});
    const auto started = ports_.now();
    auto loaded = ports_.load(engine::model_path(dir, *entry), *entry);
    if (!loaded) {
        log::error(kTarget, "could not load {}: {}", selected, loaded.error());
        publish(ModelStatus::Failed{loaded.error()});
        return;
    }
    log::info(kTarget, "loaded {} in {} ms on {}", selected, whole_ms(ports_.now() - started), (*loaded)->backend());
    // The model is in place before Ready is published. If that publishing throws, load_or_fail()
    // drops it again.
    model_ = std::move(*loaded);
    model_id_ = selected;
    publish(ModelStatus::Ready{model_->backend()});
}

// False means that loading threw. True does not promise a model: an unknown, missing or failed one
// also returns true with model_ empty.
bool EngineWorker::load_or_fail() {
    try {
        ensure_model_loaded();
        return true;
    } catch (...) {
        // Whatever it published last, nothing loads now: the status must say why.
        drop_model();
        publish(ModelStatus::Failed{"The speech engine crashed while loading the model."});
        return false;
    }
}

// A request to load ends the ban that unload() set, so the same model can be loaded again, for
// instance after a new download.
void EngineWorker::load_selected() {
    deleting_.reset();
    load_or_fail();
}

// The id is remembered even when that model isn't loaded; otherwise a transcription already queued
// could load it and open the file again. The reply goes out after the model is dropped, so whoever
// waits for it finds the file released.
void EngineWorker::unload(engine_request::Unload& request) {
    deleting_ = request.id;
    if (model_ && model_id_ == request.id) {
        drop_model();
        log::info(kTarget, "unloaded {} so its file can be deleted", request.id);
    }
    request.reply.send({});
}

// Doesn't load anything: without a model it returns at once. A returned error is just logged and
// the model stays, while an exception drops it. Neither changes the published status.
void EngineWorker::prewarm() {
    if (!model_) return;
    const auto started = ports_.now();
    try {
        auto done = model_->prewarm();
        if (!done) {
            log::warn(kTarget, "prewarm failed: {}", done.error());
            return;
        }
        const auto ms = whole_ms(ports_.now() - started);
        // Short runs are left out of the log: 50 ms is not logged, 51 ms is.
        if (ms > 50) log::info(kTarget, "prewarmed the model in {} ms", ms);
    } catch (...) {
        log::error(kTarget, "prewarm panicked; reloading the model next time");
        drop_model();
    }
}

// Every path through here sets `result` and ends in one answer(). Loading comes first, so a
// changed selection is followed even when no load request came before.
void EngineWorker::transcribe(engine_request::Transcribe& request) {
    std::expected<std::string, std::string> result = std::unexpected(std::string());
    try {
        if (!load_or_fail()) {
            result = std::unexpected(std::string(kCrashedOnRecording));
        } else if (!model_) {
            result = std::unexpected(model_not_ready_message(ports_.engine_state()));
        } else {
            const auto started = ports_.now();
            // Samples are counted at 16000 per second, so 56000 samples are logged as 3.5s.
            const double seconds = static_cast<double>(request.samples.size()) / 16000.0;
            std::optional<std::string_view> language;
            // A view into the request's own string, which outlives the call below.
            if (request.language) language = *request.language;
            result = model_->transcribe(request.samples, language, request.vocabulary);
            log::info(kTarget, "transcribed {:.1f}s of audio in {} ms ({})", seconds, whole_ms(ports_.now() - started),
                      result ? "ok" : "failed");
        }
    } catch (...) {
        // The next transcription then loads the model afresh instead of using one that threw
        // halfway.
        drop_model();
        result = std::unexpected(std::string(kCrashedOnRecording));
    }
    if (!result) log::warn(kTarget, "transcription {} failed: {}", request.id, result.error());
    answer(std::move(result));
    // The recording is done with: release its memory now rather than with the message.
    std::vector<float>().swap(request.samples);
}

// The worker is created here, so its model is loaded, used and freed on the thread that runs this
// loop. Recovery is guarded as well, so an exception there doesn't end the loop either.
void run_engine_worker(Receiver<EngineRequest> receiver, EngineWorkerPorts ports) {
    EngineWorker worker(std::move(ports));
    worker.start();
    for (;;) {
        auto next = receiver.recv();
        auto* request = std::get_if<EngineRequest>(&next);
        if (!request) return;  // every sender is gone
        // One request that throws must not end the thread and strand the ones queued behind it.
        if (!run_guarded([&] { worker.handle(std::move(*request)); }))
            run_guarded([&] { worker.recover_after_panic(); });
    }
}

// The thread is detached and nobody joins it; it ends once all senders are gone.
void spawn_engine_worker(Receiver<EngineRequest> receiver, EngineWorkerPorts ports) {
    auto shared = std::make_shared<Receiver<EngineRequest>>(std::move(receiver));
    // Taken out before `ports` moves into the thread's function below; a test can supply its own
    // way to start threads.
    auto spawn = ports.spawn ? std::move(ports.spawn) : spawn_named;
    // Kept out of the thread's ports: with no thread, the state (Loading from the
    // start) must still come to say that nothing will load.
    const auto selected_model = ports.selected_model;
    const auto set_state = ports.set_engine_state;
    try {
        spawn("quelvorant-engine", [shared, ports = std::move(ports)]() mutable {
            run_engine_worker(std::move(*shared), std::move(ports));
        }).detach();
    } catch (const std::system_error& e) {
        log::error(kTarget, "could not start the engine thread: {}", e.what());
        // Both are optional here; without them the failure is just logged.
        if (set_state && selected_model) {
            set_state(selected_model(),
                      ModelStatus::Failed{"The speech engine couldn't start: " + os::error_text(e.code())});
        }
    }
}

}  // namespace quelvorant::app
