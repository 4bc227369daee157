/*
 * Builds the shared state record, changes its settings and sends its status and pill state to the
 * desktop shell. Settings changes pass through one helper that copies, changes, writes the file
 * and swaps, while readers work on their own clones. A status is put together from a settings
 * clone and a copy of the status members, taken under two separate locks, one after the other. The
 * setters store under the status lock and release it before they notify the shell, because
 * building a status takes that lock again.
 */
#include "app/app_state.h"

#include "app/pill/pill_text.h"

#include <utility>

#include "core/file_store.h"
#include "core/paths.h"
#include "engine/catalogue.h"

namespace quelvorant::app {
namespace {

constexpr std::string_view kStatusEvent = "status";
constexpr std::string_view kPillStateEvent = "pill-state";

// The blocking query lives in the platform layer, whose adapter set-up passes in;
// without one the microphone counts as allowed.
bool not_blocked() { return false; }

// A copy read before another writer's swap would undo that writer's change, and a
// second writer between our write and our swap would leave its settings in the file
// and ours in memory, so the writers' lock spans the read, the write and the swap.
SettingsUpdate update(AppState& state, const SettingsChange& change, bool swap_after_failure) {
    // Runs before the lock is requested, so a test learns that a writer has arrived even while
    // another one holds the lock.
    if (state.settings_writer_arrives) state.settings_writer_arrives();
    std::lock_guard writer(state.settings_write_lock);
    SettingsUpdate result;
    result.before = settings_snapshot(state);
    result.after = clone_settings(result.before);
    result.changed = change(result.after);
    if (!result.changed) {
        // The change may have edited the copy before it returned false, so `after` is reset to
        // equal `before`. `written` keeps its default, which counts as success.
        result.after = clone_settings(result.before);
        return result;
    }
    result.written = state.write_settings(state.settings_path(), result.after);
    if (result.written || swap_after_failure) {
        // The readers' lock is taken after the file write has ended, so a slow disk does not hold
        // up a snapshot.
        std::unique_lock lock(state.settings_lock);
        state.settings = clone_settings(result.after);
    }
    return result;
}

// The captured settings are const inside the lambda, so they are cloned rather than moved out. It
// returns true even for equal settings, so the file is written every time.
SettingsChange replace_with(Settings settings) {
    return [settings = std::move(settings)](Settings& current) {
        current = clone_settings(settings);
        return true;
    };
}

}  // namespace

std::shared_ptr<AppState> new_app_state(AppStateParts parts, Settings settings) {
    auto state = std::make_shared<AppState>();
    state->app = std::move(parts.app);
    state->sounds = std::move(parts.sounds);
    state->engine_tx = std::move(parts.engine_tx);
    state->inbox_tx = std::move(parts.inbox_tx);
    // An empty function would throw when called, so each callable left out of the parts gets a
    // default here and later code calls it without a check.
    state->microphone_blocked = parts.microphone_blocked ? std::move(parts.microphone_blocked) : not_blocked;
    state->settings_path = parts.settings_path ? std::move(parts.settings_path)
                                               : std::function<std::filesystem::path()>(
                                                     [] { return resolve_settings_path(); });
    state->write_settings = parts.write_settings ? std::move(parts.write_settings)
                                                 : SettingsWriter([](const std::filesystem::path& path,
                                                                     const Settings& written) {
                                                       return quelvorant::write_settings(path, written);
                                                   });
    // Must come before `settings` is moved into the state below. No lock is needed, as no other
    // thread has the record yet.
    state->status.model_id = settings.model;
    state->status.engine_state = std::move(parts.engine_state);
    state->settings = std::move(settings);
    return state;
}

// An id that the catalogue does not know gives a null entry and counts as not installed.
ModelState starting_engine_state(const Settings& settings, const std::filesystem::path& models_dir) {
    const auto* entry = engine::find_model(settings.model);
    if (entry && engine::is_installed(models_dir, *entry)) return ModelStatus::Loading{};
    return ModelStatus::NotInstalled{};
}

Settings settings_snapshot(const AppState& state) {
    std::shared_lock lock(state.settings_lock);
    return clone_settings(state.settings);
}

std::string settings_error_text(const AppState& state, std::error_code error) {
    return save_error_text(state.settings_path(), error);
}

SettingsUpdate update_settings(AppState& state, const SettingsChange& change) { return update(state, change, true); }

SettingsUpdate update_settings_if_written(AppState& state, const SettingsChange& change) {
    return update(state, change, false);
}

std::expected<void, std::error_code> persist_settings(AppState& state, Settings settings) {
    return update(state, replace_with(std::move(settings)), true).written;
}

std::expected<void, std::error_code> persist_settings_if_written(AppState& state, Settings settings) {
    return update(state, replace_with(std::move(settings)), false).written;
}

AppStatus build_app_status(const AppState& state) {
    const Settings settings = settings_snapshot(state);
    // Asked before the status lock is taken, so the query does not hold up threads that store a
    // status.
    const bool blocked = state.microphone_blocked();

    AppStatus status;
    const auto* entry = engine::find_model(settings.model);
    // The name follows the selected model, while `status.model` below carries the id stored with
    // the engine state. The two can name different models while a newly selected one is not loaded
    // yet.
    status.model_name = entry ? std::string(entry->name) : settings.model;
    std::optional<LiveShortcut> live;
    {
        std::lock_guard lock(state.status_lock);
        status.model = ModelStatus{state.status.model_id, state.status.engine_state};
        status.hotkey = state.status.hotkey;
        live = state.status.live_shortcut;
        status.last_dictation = state.status.last_dictation;
        status.downloads = state.status.downloads;
        status.phase = state.status.phase;
    }
    // An active shortcut is the one that answers, never a new one that failed.
    status.shortcut = live ? std::move(live->shortcut) : settings.shortcut;
    status.shortcut_mode = live ? live->mode : settings.shortcut_mode;
    status.platform_supported = true;
    status.microphone_blocked = blocked;
    return status;
}

void emit_status(const AppState& state) {
    const AppStatus status = build_app_status(state);
    if (!state.app) return;
    state.app->refresh_tray(status);
    state.app->emit(kMainWindow, kStatusEvent, encode_status_reply(status));
}

void play_settings_cue(const AppState& state, Cue cue) {
    if (!state.sounds) return;
    std::shared_lock lock(state.settings_lock);
    state.sounds->play_cue(state.settings.sound_set, cue, state.settings.sound_volume);
}

// Id and state change under one lock, so a status built at the same time cannot pair one model's
// id with another's state. The caller must not hold the status lock.
void set_engine_state(AppState& state, std::string model_id, ModelState engine_state) {
    {
        std::lock_guard lock(state.status_lock);
        state.status.model_id = std::move(model_id);
        state.status.engine_state = std::move(engine_state);
    }
    emit_status(state);
}

// The kinds are compared first, so each `std::get` on `b` finds the alternative it asks for. Kinds
// not listed here are equal by kind alone; a new kind with a field needs its own branch, or
// `set_pill_state` drops changes to that field.
bool same_pill_state(const PillState& a, const PillState& b) {
    if (a.kind.index() != b.kind.index()) return false;
    if (const auto* recording = std::get_if<PillState::Recording>(&a.kind))
        return recording->can_finish == std::get<PillState::Recording>(b.kind).can_finish;
    if (const auto* error = std::get_if<PillState::Error>(&a.kind))
        return error->message == std::get<PillState::Error>(b.kind).message;
    if (const auto* info = std::get_if<PillState::Info>(&a.kind))
        return info->message == std::get<PillState::Info>(b.kind).message;
    return true;
}

void set_pill_state(AppState& state, PillState pill) {
    // Shortened before the comparison, so the stored text is the text sent, and two long messages
    // that shorten to the same text count as unchanged.
    if (auto* error = std::get_if<PillState::Error>(&pill.kind)) error->message = pill::shorten_pill_message(error->message);
    if (auto* info = std::get_if<PillState::Info>(&pill.kind)) info->message = pill::shorten_pill_message(info->message);
    PillState before;
    {
        std::lock_guard lock(state.status_lock);
        if (same_pill_state(state.status.pill, pill)) return;
        // `pill` is copied into the state, not moved, because it is still sent below.
        before = std::exchange(state.status.pill, pill);
    }
    if (!state.app) return;
    state.app->emit(kPillWindow, kPillStateEvent, encode_pill_state_reply(pill));
    state.app->pill_state_changed(before, pill);
}

}  // namespace quelvorant::app
