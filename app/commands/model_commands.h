#pragma once
// The speech-model commands: list the catalogue's models, download one on a
// thread of its own (progress to the page at most every 250 ms, the end as
// "download-finished"), cancel a download, delete a model's files and select
// the model to dictate with.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/context.h"
#include "app/commands/services.h"
#include "engine/catalogue.h"
#include "engine/download.h"

namespace quelvorant::commands {

inline constexpr std::string_view kModelsTarget = "quelvorant_app::models";
inline constexpr std::chrono::milliseconds kProgressEventInterval{250};
// How long `delete_model` waits for a download of the model to end, and then for
// the engine worker to let go of it.
inline constexpr std::chrono::milliseconds kLongestModelWait{60000};

using FetchModel = std::function<std::expected<void, engine::EngineError>(
    const std::filesystem::path& models_dir, const engine::CatalogueEntry& entry,
    const engine::DownloadProgressFn& progress, const engine::CancelFlag& cancel)>;

struct ModelServices {
    std::span<const engine::CatalogueEntry> catalogue = engine::catalogue();
    FetchModel fetch;  // empty: no HTTP client
    // Empty: the steady clock. Read by the download threads.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds longest_wait = kLongestModelWait;
    // Tests: runs on a download thread once a delete waiting for it may answer.
    std::function<void()> after_download_released;
};

// Downloads over `client`, which must outlive every download.
FetchModel fetch_over(std::shared_ptr<engine::HttpClient> client);

// The program's: the real catalogue, fetched over the system's HTTP client
// (none outside Windows, where every download fails).
ModelServices system_model_services();

// Lives as long as the program; the download threads keep what they use alive
// on their own.
class ModelCommands {
public:
    ModelCommands(CommandServices services, ModelServices models);

    CommandResult list_models();
    CommandResult download_model(const std::string& id);
    CommandResult cancel_download(const std::string& id);
    // Cancels a download of the model and waits for it to end, then has the
    // engine worker let go of the model, then deletes the model and its ".part"
    // file. A download that outlives the wait never leaves its file in place.
    CommandResult delete_model(const std::string& id);
    CommandResult select_model(const std::string& id);

    // Waits until no download thread runs; false when `limit` passed first.
    bool wait_for_downloads(std::chrono::milliseconds limit);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The entry's language codes without the any-language marker.
std::vector<std::string> listed_languages(const engine::CatalogueEntry& entry);

// The dictation language a model keeps or sets when it is selected.
std::string language_for_model(const engine::CatalogueEntry& entry, const std::string& language);

}  // namespace quelvorant::commands
