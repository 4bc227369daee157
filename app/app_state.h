#pragma once
// The one record every long-lived thread shares: the current settings, the
// status the main page shows, the senders of the engine and controller
// channels, the sound player and the desktop shell. Built once at set-up and
// kept until the process ends.
//
// Every lock here is held for a copy, a swap or a few field writes only, never
// across a file operation, an event, a channel wait or a call into another
// subsystem, and never two at a time. The one exception is the settings
// writers' own lock (below), which no reader takes. Any thread may call every
// function.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>

#include "app/messages.h"
#include "app/shell.h"
#include "app/sound_player.h"
#include "core/channel.h"
#include "core/payloads.h"
#include "core/settings.h"

namespace quelvorant::app {

// The shortcut and mode a running shortcut listener listens for.
struct LiveShortcut {
    std::string shortcut;
    ShortcutMode mode = ShortcutMode::Hold;
};

// The members under the status mutex.
struct SharedStatus {
    ModelState engine_state = ModelStatus::NotInstalled{};
    std::string model_id;  // the model `engine_state` belongs to; always written with it
    HotkeyStatus hotkey;
    // What the listener really listens for, written with `hotkey`: while a new shortcut
    // has fallen back to the previous one, the settings name one that does not work.
    std::optional<LiveShortcut> live_shortcut;
    std::optional<LastDictation> last_dictation;
    PillState pill{PillState::Hidden{}};
    std::map<std::string, DownloadProgress> downloads;
    DictationPhase phase = DictationPhase::Idle;
};

// Who puts the held texts on the clipboard at the end of the program.
enum class ExitCopy : std::uint8_t {
    NotYet,
    Controller,  // it answered the end of the program
    Fallback,    // the main thread, after the controller did not answer in time
};

using SettingsWriter =
    std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const Settings&)>;

struct AppState {
    std::shared_ptr<DesktopShell> app;
    std::shared_ptr<SoundPlayer> sounds;
    Sender<EngineRequest> engine_tx;
    Sender<ControllerMessage> inbox_tx;
    // Asked on every status build: Windows privacy settings deny the microphone.
    std::function<bool()> microphone_blocked;
    std::function<std::filesystem::path()> settings_path;
    SettingsWriter write_settings;
    // Tests: called by every settings writer just before it waits for its turn.
    std::function<void()> settings_writer_arrives;

    // Held by a settings writer across its read, change, file write and swap, so no
    // writer changes a stale copy and the file and the shared copy always end with the
    // same writer's settings. Readers never take it: a snapshot waits only for the
    // swap, never for the disk.
    std::mutex settings_write_lock;
    mutable std::shared_mutex settings_lock;
    Settings settings;  // written by the two persist functions only

    mutable std::mutex status_lock;
    SharedStatus status;
    // Finished dictations waiting to be pasted, oldest first; under status_lock. Put on
    // the clipboard when the program ends before they go out.
    std::vector<std::string> held_texts;
    // Under status_lock. Once the main thread's fallback has the held texts, no paste
    // starts and the controller copies nothing more; the fallback waits for a paste
    // under way (`paste_ended`) so that a text it pasted is not copied too.
    ExitCopy exit_copy = ExitCopy::NotYet;
    bool paste_under_way = false;
    std::condition_variable paste_ended;

    // Cancel flags of the running model downloads, by model id.
    mutable std::mutex download_cancels_lock;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> download_cancels;
};

struct AppStateParts {
    std::shared_ptr<DesktopShell> app;
    std::shared_ptr<SoundPlayer> sounds;
    Sender<ControllerMessage> inbox_tx;
    Sender<EngineRequest> engine_tx;
    // Empty members take the real thing: the registry's answer, the settings file's
    // path and its writer.
    std::function<bool()> microphone_blocked;
    std::function<std::filesystem::path()> settings_path;
    SettingsWriter write_settings;
    // The engine state the status shows until the engine worker reports one.
    ModelState engine_state = ModelStatus::NotInstalled{};
};

// Takes `settings` as the shared copy; the model it names is the status's model
// id until the engine reports one.
std::shared_ptr<AppState> new_app_state(AppStateParts parts, Settings settings);

// The engine state to start with: loading when the selected model is installed
// (loading it is the engine worker's first request), otherwise not installed. An
// early dictation then waits for the load instead of being refused.
ModelState starting_engine_state(const Settings& settings, const std::filesystem::path& models_dir);

Settings settings_snapshot(const AppState& state);

// Changes the settings in place; false leaves them as they are and writes nothing.
// Runs under the writers' lock: it must not write settings itself.
using SettingsChange = std::function<bool(Settings&)>;

struct SettingsUpdate {
    Settings before;  // the settings current when the change ran
    Settings after;   // what the change made of them
    bool changed = false;
    std::expected<void, std::error_code> written;  // also true when nothing was written
};

// What went wrong writing the settings file, naming what is in the way.
std::string settings_error_text(const AppState& state, std::error_code error);

// Applies `change` to the settings current, writes the file, then replaces the
// shared copy whatever the write did: the program runs on with the new settings
// and the caller reports the error. Read, change, write and swap happen as one
// step against every other writer, so concurrent writers never undo each other.
SettingsUpdate update_settings(AppState& state, const SettingsChange& change);

// The same, except that a failed write leaves the shared copy as it is, so the
// page, the memory and the file keep agreeing.
SettingsUpdate update_settings_if_written(AppState& state, const SettingsChange& change);

// The updates above with the whole record as the change.
std::expected<void, std::error_code> persist_settings(AppState& state, Settings settings);
std::expected<void, std::error_code> persist_settings_if_written(AppState& state, Settings settings);

AppStatus build_app_status(const AppState& state);

// Rebuilds the status, refreshes the tray and sends "status" to the main window.
void emit_status(const AppState& state);

// Plays `cue` with the settings' sound set and volume.
void play_settings_cue(const AppState& state, Cue cue);

// Stores the engine state with the id of the model it belongs to (the model the
// engine worker actually loaded or tried, which the settings may no longer
// name), then does what `emit_status` does.
void set_engine_state(AppState& state, std::string model_id, ModelState engine_state);

// Stores the pill's new state; an unchanged state does nothing. A change is
// sent to the pill as "pill-state" and the shell does the window work.
void set_pill_state(AppState& state, PillState pill);

bool same_pill_state(const PillState& a, const PillState& b);

}  // namespace quelvorant::app
