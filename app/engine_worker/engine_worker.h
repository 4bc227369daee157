#pragma once
// The engine worker: the one owner of the loaded speech model, on the thread
// "quelvorant-engine". It takes `EngineRequest`s one at a time: load the selected
// model, unload one about to be deleted, warm up when a dictation starts, and
// transcribe, answering each `Transcribe` with exactly one `Transcribed`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_state.h"
#include "app/messages.h"
#include "engine/catalogue.h"

namespace quelvorant::app {

// A loaded model as the worker uses it (the real engine, or a fake in tests).
class LoadedModel {
public:
    virtual ~LoadedModel() = default;
    virtual const std::string& backend() const = 0;
    virtual std::expected<void, std::string> prewarm() = 0;
    virtual std::expected<std::string, std::string> transcribe(std::span<const float> samples,
                                                               std::optional<std::string_view> language,
                                                               std::span<const std::string> vocabulary) = 0;
};

// What the worker reaches outside itself.
struct EngineWorkerPorts {
    // The processor check: a message when this processor cannot run the engine.
    std::function<std::optional<std::string>()> check_processor;
    std::function<std::filesystem::path()> models_dir;
    std::function<bool(const std::filesystem::path& models_dir, const engine::CatalogueEntry&)> is_installed;
    std::function<std::expected<std::unique_ptr<LoadedModel>, std::string>(const std::filesystem::path& file,
                                                                           const engine::CatalogueEntry&)>
        load;
    // The shared state: the selected model, the stored engine state, publishing a
    // new one (with its status), and the controller's inbox.
    std::function<std::string()> selected_model;
    std::function<ModelState()> engine_state;
    // Publishes a new engine state for the model it belongs to (the one actually
    // loaded or tried, which the settings may no longer name).
    std::function<void(const std::string& model_id, ModelState)> set_engine_state;
    std::function<void(message::Transcribed)> send_transcribed;
    std::function<std::chrono::steady_clock::time_point()> now;
    // Starts the worker's own thread: `spawn_named` when empty.
    std::function<std::thread(std::string name, std::function<void()> body)> spawn;
};

// The real engine and models folder; the shared-state members are left to the caller.
EngineWorkerPorts real_engine_ports();

// The shared-state members over the program's state: the settings' model, the
// stored engine state, `set_engine_state`, and the controller's inbox.
void connect_to_app_state(EngineWorkerPorts& ports, std::shared_ptr<AppState> state);

// The user text for a transcription that finds no engine.
std::string model_not_ready_message(const ModelState& state);

class EngineWorker {
public:
    explicit EngineWorker(EngineWorkerPorts ports);
    ~EngineWorker();

    // Runs the processor check; call once before the first request.
    void start();
    void handle(EngineRequest request);
    // After `handle` threw: the model may be half-used, so it goes, and a
    // transcription still waiting for its answer gets one.
    void recover_after_panic();
    bool loaded() const { return model_ != nullptr; }
    const std::optional<std::string>& loaded_id() const { return model_id_; }

private:
    void ensure_model_loaded();
    // False when the load threw: the model is dropped and the state is Failed.
    bool load_or_fail();
    void load_selected();
    void unload(engine_request::Unload& request);
    void prewarm();
    void transcribe(engine_request::Transcribe& request);
    void drop_model();
    void publish(ModelState state);
    // The one answer to the transcription being handled.
    void answer(std::expected<std::string, std::string> result);

    EngineWorkerPorts ports_;
    std::optional<std::string> unsupported_;
    std::unique_ptr<LoadedModel> model_;
    std::optional<std::string> model_id_;
    // A model unloaded for deletion is not loaded again until the next LoadSelected.
    std::optional<std::string> deleting_;
    // The model the state being published belongs to.
    std::string publishing_id_;
    // The id of the transcription being handled until its answer is sent.
    std::optional<std::uint64_t> owed_;
};

void run_engine_worker(Receiver<EngineRequest> receiver, EngineWorkerPorts ports);

// Starts "quelvorant-engine" (detached). If it cannot start, the error is logged,
// the state becomes Failed, and the receiver is dropped, so later sends fail.
void spawn_engine_worker(Receiver<EngineRequest> receiver, EngineWorkerPorts ports);

}  // namespace quelvorant::app
