/*
 * Lists, downloads, cancels, deletes and selects speech models. A download runs on a detached
 * thread that shares ownership of `Shared`, so its state outlives the command object. The entry in
 * the app state's `download_cancels` reserves a model's name, while `runs` holds the record
 * through which a delete waits for the thread. Progress goes to the status and, throttled, to the
 * page. At its end the thread frees the name, tells the page the outcome, and only then releases
 * the run.
 */
#include "app/commands/model_commands.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/settings_commands.h"
#include "core/json.h"
#include "core/log.h"
#include "core/os/files.h"
#include "core/thread.h"

namespace quelvorant::commands {
namespace {

using Clock = std::chrono::steady_clock;
using engine::CatalogueEntry;
using engine::EngineError;

constexpr std::string_view kRecommendedModel = "parakeet_unified_en";

std::string unknown_model(std::string_view id) { return fmt::format("Unknown model \"{}\"", id); }

// One running download, for `delete_model` to stop and wait for.
struct DownloadRun {
    // The same flag is stored in `download_cancels`. Its address also serves as the identity of
    // this download when `unregister` decides whether an entry is its own.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // Guards the three flags below; `cancel` is atomic and is set without it.
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;     // the download no longer touches the model's files
    bool released = false;  // ended, told, and its name free for a new download
    bool deleted = false;   // the model was deleted before the download ended
};

// Runs its function when the scope ends, by return or by exception.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    // A copy would run the function a second time.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    // Destructors are noexcept by default, so an exception leaving the function here would end the
    // program.
    ~ScopeExit() { f_(); }

private:
    F f_;
};

// The "download-progress" events of one download: at most one per 250 ms, never
// with fewer bytes than the one before, and always the one that reaches the total.
struct ProgressThrottle {
    // Held while the event is emitted too, so that events leave in the order in which their byte
    // counts were compared.
    std::mutex mutex;
    Clock::time_point last_event;
    std::uint64_t last_done = 0;
    // Stays 0 until the first report, which `finish_progress` takes as a sign to use the
    // catalogue's size.
    std::uint64_t last_total = 0;
    bool sent = false;
};

std::string progress_payload(std::string_view id, std::uint64_t done, std::uint64_t total) {
    return json::write(json::Value(json::Object{{"id", json::Value(id)},
                                                {"done", json::Value(done)},
                                                {"total", json::Value(total)}}),
                       json::Style::Compact);
}

// The page tells three outcomes apart: ok, cancelled, or neither of them with an error text. The
// error is null in the first two.
std::string finished_payload(std::string_view id, bool ok, bool cancelled, const std::optional<std::string>& error) {
    return json::write(json::Value(json::Object{{"id", json::Value(id)},
                                                {"ok", json::Value(ok)},
                                                {"cancelled", json::Value(cancelled)},
                                                {"error", error ? json::Value(*error) : json::Value(nullptr)}}),
                       json::Style::Compact);
}

ModelEntry model_entry(const CatalogueEntry& entry, const std::filesystem::path& models_dir,
                       const std::string& selected, const std::map<std::string, DownloadProgress>& downloads) {
    ModelEntry out;
    out.id = std::string(entry.id);
    out.name = std::string(entry.name);
    out.languages = listed_languages(entry);
    out.any_language = engine::model_lists_language(entry, engine::kAnyLanguage);
    out.bytes = entry.bytes();
    out.installed = engine::is_installed(models_dir, entry);
    out.selected = entry.id == selected;
    // A model with no published file would send a new user to a download that cannot work.
    out.recommended = entry.id == kRecommendedModel && entry.pin.has_value();
    out.uses_vocabulary_prompt = entry.uses_vocabulary_prompt;
    if (const auto found = downloads.find(out.id); found != downloads.end()) out.download = found->second;
    out.partial_bytes = engine::partial_size(models_dir, entry);
    return out;
}

// Without an HTTP client only an installed model "downloads".
const FetchModel& no_client_fetch() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const FetchModel fetch = fetch_over(nullptr);
    return fetch;
}

}  // namespace

// Everything a download thread needs after the command that started it has returned. The thread
// holds its own shared pointer to this.
struct ModelCommands::Shared {
    CommandServices services;
    ModelServices models;

    // Guards `runs`. `runs_changed` is signalled after an erase, for `wait_for_downloads`.
    std::mutex runs_lock;
    std::condition_variable runs_changed;
    std::map<std::string, std::shared_ptr<DownloadRun>> runs;

    Clock::time_point now() const { return models.now ? models.now() : Clock::now(); }

    // Null for an id that is not in the catalogue.
    const CatalogueEntry* find(std::string_view id) const { return engine::find_model(id, models.catalogue); }

    // The status takes every report, but the page gets an event only when the throttle allows.
    // With a 250 ms interval, reports of 10, 20 and 30 bytes out of 100 at 0, 100 and 300 ms send
    // the first and the third.
    void report_progress(const CatalogueEntry& entry, ProgressThrottle& throttle, std::uint64_t done,
                         std::uint64_t total) {
        // A total of 0 means the size was not reported, so the catalogue's size stands in.
        if (total == 0) total = entry.bytes();
        app::AppState& state = *services.state;
        {
            std::lock_guard lock(state.status_lock);
            state.status.downloads[std::string(entry.id)] = DownloadProgress{done, total};
        }
        const auto at = now();
        std::lock_guard lock(throttle.mutex);
        throttle.last_total = total;
        // `at` was read before the lock was taken, so another report may have stored a later time
        // meanwhile. That counts as no time elapsed.
        const auto elapsed = at > throttle.last_event ? at - throttle.last_event : Clock::duration::zero();
        // A download that starts its part file over reports fewer bytes; the page's
        // bar waits until it is past the last event again.
        if (throttle.sent && done < throttle.last_done) return;
        // A report that reaches the total passes however recent the last event was.
        if (elapsed < kProgressEventInterval && done < total) return;
        throttle.last_event = at;
        throttle.last_done = done;
        throttle.sent = true;
        state.app->emit(app::kMainWindow, "download-progress", progress_payload(entry.id, done, total));
    }

    // A successful download ends with an event at the total, whatever its last report was.
    void finish_progress(const CatalogueEntry& entry, ProgressThrottle& throttle) {
        std::lock_guard lock(throttle.mutex);
        const std::uint64_t total = throttle.last_total != 0 ? throttle.last_total : entry.bytes();
        // Nothing to add if the last event already stood at the total. If it stood at 90 of 100,
        // one more event with 100 of 100 goes out.
        if (throttle.sent && throttle.last_done >= total) return;
        throttle.last_done = total;
        throttle.sent = true;
        services.state->app->emit(app::kMainWindow, "download-progress", progress_payload(entry.id, total, total));
    }

    // Frees the model's name: once the cancel entry is gone, `download_model` accepts the id
    // again. The entry is erased only if it holds this download's own flag. The status entry is
    // erased by id alone, so a second call could remove the progress of a newer download.
    void unregister(const std::string& id, const std::shared_ptr<std::atomic<bool>>& cancel) {
        app::AppState& state = *services.state;
        {
            std::lock_guard lock(state.download_cancels_lock);
            if (auto found = state.download_cancels.find(id);
                found != state.download_cancels.end() && found->second == cancel)
                state.download_cancels.erase(found);
        }
        std::lock_guard lock(state.status_lock);
        state.status.downloads.erase(id);
    }

    // The name is freed before this runs, so a new download may already have put its own run under
    // the id. Comparing the pointers leaves that one in place.
    void forget_run(const std::string& id, const std::shared_ptr<DownloadRun>& run) {
        {
            std::lock_guard lock(runs_lock);
            if (auto found = runs.find(id); found != runs.end() && found->second == run) runs.erase(found);
        }
        runs_changed.notify_all();
    }

    std::expected<void, EngineError> fetch(const CatalogueEntry& entry, ProgressThrottle& throttle,
                                           const std::atomic<bool>& cancel) {
        try {
            const auto models_dir = services.folders().models;
            const FetchModel& fetch_model = models.fetch ? models.fetch : no_client_fetch();
            return fetch_model(
                models_dir, entry,
                [this, &entry, &throttle](std::uint64_t done, std::uint64_t total) {
                    // The throttle lives on the stack of `run_download`, so this callback is valid
                    // only while the fetch is running.
                    report_progress(entry, throttle, done, total);
                },
                cancel);
        } catch (const std::exception& error) {
            // The download must still end: unregistered, and told to the page.
            return std::unexpected(EngineError::download_failed(error.what()));
        }
    }

    // The end of a run, on every way out of its thread: a delete waiting for it
    // answers, and the name is free for a new download.
    void release(const std::string& id, const std::shared_ptr<DownloadRun>& run, bool unregistered) {
        // Still needed only when an exception left `run_download` before it unregistered by
        // itself.
        if (!unregistered) unregister(id, run->cancel);
        {
            // The flags change under the mutex so that a delete between testing them and going to
            // sleep cannot miss the signal. `ended` is set again because an exception may have
            // skipped the first time.
            std::lock_guard lock(run->mutex);
            run->ended = true;
            run->released = true;
        }
        run->ended_signal.notify_all();
        // At this point a waiting delete may already answer, although the run is still in `runs`.
        if (models.after_download_released) models.after_download_released();
        forget_run(id, run);
    }

    // The body of the download thread. The order of its end matters: files settled, name freed,
    // page told, run released.
    void run_download(const CatalogueEntry& entry, const std::shared_ptr<DownloadRun>& run) {
        const std::string id(entry.id);
        // Captured by reference, so the scope exit reads the value it has when the function is
        // left.
        bool unregistered = false;
        // Telling the page or saving the settings may throw; the run still ends.
        const ScopeExit release_run([&] { release(id, run, unregistered); });
        const auto started = now();
        ProgressThrottle throttle;
        // Dated one second back so that the very first report is already past the interval and
        // reaches the page.
        throttle.last_event = started - std::chrono::seconds(1);

        auto result = fetch(entry, throttle, *run->cancel);
        if (result) finish_progress(entry, throttle);

        bool deleted = false;
        {
            // Reading `deleted` and setting `ended` under one lock leaves no gap. `delete_model`
            // sets `deleted` under the same lock and only while `ended` is false, so either this
            // thread sees the deletion or the delete sees that the files are done with.
            std::lock_guard lock(run->mutex);
            deleted = run->deleted;
            run->ended = true;
        }
        if (deleted) {
            // The model was deleted while this download could not be stopped in time.
            (void)engine::delete_model_files(services.folders().models, entry);
            // The files are gone, so a success is told as a cancellation. A download that failed
            // keeps its own error.
            if (result) result = std::unexpected(EngineError::download_cancelled());
        }
        // Comes before the finished event, so that a page asking for the list on hearing it no
        // longer finds this download there.
        unregister(id, run->cancel);
        unregistered = true;

        app::AppState& state = *services.state;
        std::string payload;
        if (result) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now() - started).count();
            log::info(kModelsTarget, "downloaded {} in {} s", id, std::max<long long>(seconds, 0));
            // May make this model the selected one, so it has to come before the check that tells
            // the engine to load it.
            select_if_selected_unusable(entry);
            if (app::settings_snapshot(state).model == id) state.engine_tx.send(app::engine_request::LoadSelected{});
            payload = finished_payload(id, true, false, std::nullopt);
        } else if (result.error().kind() == EngineError::Kind::DownloadCancelled) {
            log::info(kModelsTarget, "download of {} cancelled", id);
            payload = finished_payload(id, false, true, std::nullopt);
        } else {
            const std::string text = result.error().display();
            log::warn(kModelsTarget, "download of {} failed: {}", id, text);
            payload = finished_payload(id, false, false, text);
        }
        state.app->emit(app::kMainWindow, "download-finished", std::move(payload));
        app::emit_status(state);
        // Only after this may a waiting delete answer (`release_run`): a Download
        // pressed after its answer must find the name free and no end of this run
        // still to come.
    }

    // Asks whether the model could be installed, not whether it is. A selected model that is
    // merely not downloaded yet counts as usable and keeps its place.
    bool usable(const std::string& id) const {
        const CatalogueEntry* entry = find(id);
        return entry && entry->pin.has_value();
    }

    // A selected model that can never be installed (unknown, or without a published
    // file) would leave the user with a download that changes nothing.
    void select_if_selected_unusable(const CatalogueEntry& entry) {
        app::AppState& state = *services.state;
        const std::string id(entry.id);
        std::string replaced;
        const auto update = app::update_settings_if_written(state, [&](Settings& current) {
            // Returning false leaves the settings as they are, and `changed` then ends the
            // function below.
            if (usable(current.model)) return false;
            replaced = current.model;
            current.model = id;
            current.language = language_for_model(entry, current.language);
            return true;
        });
        if (!update.changed) return;
        // Failing to save is only logged: the model itself has been downloaded, and the finished
        // event still says so.
        if (!update.written) {
            log::warn(kModelsTarget, "could not select {}: {}", id, app::settings_error_text(state, update.written.error()));
            return;
        }
        log::info(kModelsTarget, "model set to {} (the selected {} cannot be used)", id, replaced);
        state.app->emit(app::kMainWindow, "settings", encode_settings_reply(update.after));
    }
};

// The any-language marker is not a language code, so it is left out here and reported by the
// `any_language` field.
std::vector<std::string> listed_languages(const CatalogueEntry& entry) {
    std::vector<std::string> codes;
    for (const auto code : entry.languages)
        if (code != engine::kAnyLanguage) codes.emplace_back(code);
    return codes;
}

// Keeps the current language if the model takes it, else prefers English, else the first one
// listed. With "fr" set, a model listing "de" and "en" gives "en", and one listing "de" and "es"
// gives "de". A model that lists no languages changes nothing.
std::string language_for_model(const CatalogueEntry& entry, const std::string& language) {
    if (engine::model_lists_language(entry, engine::kAnyLanguage)) return language;
    if (engine::model_lists_language(entry, language)) return language;
    if (engine::model_lists_language(entry, "en")) return "en";
    return entry.languages.empty() ? language : std::string(entry.languages.front());
}

FetchModel fetch_over(std::shared_ptr<engine::HttpClient> client) {
    // The function owns a share of the client, so the raw pointer handed on below stays valid for
    // as long as a fetch runs.
    return [client = std::move(client)](const std::filesystem::path& models_dir, const CatalogueEntry& entry,
                                        const engine::DownloadProgressFn& progress,
                                        const engine::CancelFlag& cancel) {
        return engine::fetch_model(models_dir, entry, progress, cancel,
                                   engine::DownloadEnvironment{.client = client.get()});
    };
}

ModelCommands::ModelCommands(CommandServices services, ModelServices models)
    : shared_(std::make_shared<Shared>(std::move(services), std::move(models))) {}

CommandResult ModelCommands::list_models() {
    const Shared& shared = *shared_;
    const std::string selected = app::settings_snapshot(*shared.services.state).model;
    const auto models_dir = shared.services.folders().models;
    std::map<std::string, DownloadProgress> downloads;
    {
        // The downloads are copied so that the lock is not held while the loop below examines each
        // model's files.
        std::lock_guard lock(shared.services.state->status_lock);
        downloads = shared.services.state->status.downloads;
    }
    std::vector<ModelEntry> entries;
    for (const auto& entry : shared.models.catalogue)
        entries.push_back(model_entry(entry, models_dir, selected, downloads));
    return encode_model_list_reply(entries);
}

// Answers as soon as the thread is started; the outcome comes later as the "download-finished"
// event. An installed model or one already being downloaded also answers "null", without starting
// anything.
CommandResult ModelCommands::download_model(const std::string& id) {
    const CatalogueEntry* entry = shared_->find(id);
    if (!entry) return std::unexpected(unknown_model(id));
    app::AppState& state = *shared_->services.state;
    if (engine::is_installed(shared_->services.folders().models, *entry)) return std::string("null");

    auto run = std::make_shared<DownloadRun>();
    {
        std::lock_guard lock(state.download_cancels_lock);
        // Checks and reserves the name in one step, so of two simultaneous requests only one
        // starts a thread. The other leaves the first one's cancel flag untouched.
        if (!state.download_cancels.try_emplace(id, run->cancel).second) return std::string("null");
    }
    {
        std::lock_guard lock(shared_->runs_lock);
        // May replace the run of an earlier download that has freed the name but not yet left the
        // map. It must be stored before the thread starts, or a quick run could try to remove
        // itself before it was there.
        shared_->runs[id] = run;
    }
    {
        std::lock_guard lock(state.status_lock);
        state.status.downloads[id] = DownloadProgress{0, entry->bytes()};
    }
    app::emit_status(state);
    log::info(kModelsTarget, "downloading {} ({} MB)", id, entry->bytes() / 1'000'000);

    try {
        // The thread is detached, so it takes its shares of `Shared` and the run by value.
        spawn_named(fmt::format("quelvorant-download-{}", id),
                    [shared = shared_, entry, run] { shared->run_download(*entry, run); })
            .detach();
    } catch (const std::system_error& error) {
        // No thread will end this run, so its registrations are undone here. Otherwise the id
        // would stay reserved and later requests would start nothing.
        shared_->unregister(id, run->cancel);
        shared_->forget_run(id, run);
        return std::unexpected(fmt::format("Couldn't start the download: {}", os::error_text(error.code())));
    }
    return std::string("null");
}

// Only raises the flag; the download thread removes the entry itself when it ends. An id that is
// not being downloaded is not an error.
CommandResult ModelCommands::cancel_download(const std::string& id) {
    app::AppState& state = *shared_->services.state;
    std::lock_guard lock(state.download_cancels_lock);
    if (auto found = state.download_cancels.find(id); found != state.download_cancels.end())
        found->second->store(true);
    return std::string("null");
}

// Stops a running download, has the engine unload the model, deletes the files, then asks the
// engine to load the selected model again.
CommandResult ModelCommands::delete_model(const std::string& id) {
    const CatalogueEntry* entry = shared_->find(id);
    if (!entry) return std::unexpected(unknown_model(id));
    app::AppState& state = *shared_->services.state;
    // Applies to each wait separately: with a limit of 2 s, up to 2 s go to the download and up to
    // 2 s more to the engine.
    const auto limit = shared_->models.longest_wait;

    // Its own share of the run, which stays valid after the thread has removed it from the map.
    std::shared_ptr<DownloadRun> run;
    {
        std::lock_guard lock(shared_->runs_lock);
        if (auto found = shared_->runs.find(id); found != shared_->runs.end()) run = found->second;
    }
    if (run) {
        run->cancel->store(true);
        std::unique_lock lock(run->mutex);
        // Waits for `released` rather than `ended`, since the thread still sends events and may
        // change the settings in between.
        if (!run->ended_signal.wait_for(lock, limit, [&] { return run->released; })) {
            if (run->ended) {
                // Done with the files and about to let go of the name: only moments away.
                run->ended_signal.wait(lock, [&] { return run->released; });
            } else {
                // Hands the rest to the download thread, which deletes the files once more when
                // its fetch returns.
                run->deleted = true;
                lock.unlock();
                log::warn(kModelsTarget, "the download of {} did not stop in time; deleting anyway", id);
            }
        }
    }

    auto [reply, answer] = oneshot<std::monostate>();
    // Waits for the engine's answer so that it can let go of the model before the files are
    // deleted. If the request cannot be sent there is no answer to wait for, and after the limit
    // the deletion goes ahead anyway.
    if (state.engine_tx.send(app::engine_request::Unload{id, std::move(reply)})) (void)answer.wait_for(limit);

    const auto deleted = engine::delete_model_files(shared_->services.folders().models, *entry);
    log::info(kModelsTarget, "deleted {}: {}", id, deleted ? "ok" : "failed");
    // Sent even when the deletion failed, because the engine was asked to unload in either case.
    state.engine_tx.send(app::engine_request::LoadSelected{});
    if (!deleted) return std::unexpected(fmt::format("Couldn't delete the model: {}", deleted.error().display()));
    return std::string("null");
}

// The model need not be installed. Model and language change in one update, so they are saved
// together, and the engine is told only once the settings are written.
CommandResult ModelCommands::select_model(const std::string& id) {
    const CatalogueEntry* entry = shared_->find(id);
    if (!entry) return std::unexpected(unknown_model(id));
    app::AppState& state = *shared_->services.state;
    const auto update = app::update_settings_if_written(state, [&](Settings& current) {
        current.model = id;
        current.language = language_for_model(*entry, current.language);
        return true;
    });
    if (!update.written)
        return std::unexpected(
            fmt::format("Couldn't save settings: {}", app::settings_error_text(state, update.written.error())));
    log::info(kModelsTarget, "model set to {}", id);
    state.engine_tx.send(app::engine_request::LoadSelected{});
    app::emit_status(state);
    return encode_settings_reply(update.after);
}

// Returns true once no run is left and false when the limit passes first. It cancels nothing, and
// a download started during the wait counts as well.
bool ModelCommands::wait_for_downloads(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->runs_lock);
    return shared_->runs_changed.wait_for(lock, limit, [&] { return shared_->runs.empty(); });
}

}  // namespace quelvorant::commands
