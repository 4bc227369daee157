/*
 * Takes a pending offer all the way to a started installer, and keeps the text file that lists
 * installer folders by name. install_update claims install_running and spawns a detached thread;
 * update_install_thread runs run_update_install there, stores a failure in the shared
 * UpdaterState, releases the flag and sends the status out. The sequence reaches the controller,
 * tray, clock and downloader through InstallPorts, and its progress through set_update_state. The
 * folder list stands apart from that sequence: its three public functions each hold the file's
 * lock from the read to the last write.
 */
#include "app/updater/update_install.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/file_store.h"
#include "core/json.h"
#include "core/log.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "core/thread.h"

namespace quelvorant::updater {
namespace {

constexpr auto kCheckWait = std::chrono::seconds(40);
constexpr auto kCheckPoll = std::chrono::milliseconds(100);
constexpr auto kAskInterval = std::chrono::milliseconds(250);
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// Returns a copy, so the lock isn't held during a download and the caller's update stays the same
// if the state's offer changes meanwhile.
std::optional<PendingUpdate> pending(UpdaterState& state) {
    std::lock_guard lock(state.status_lock);
    return state.pending_update;
}

}  // namespace

bool is_installer_folder_name(std::string_view name) {
    if (!name.starts_with(kInstallerFolderPrefix)) return false;
    name.remove_prefix(kInstallerFolderPrefix.size());
    // The length test is needed besides the digit test: all_of is true for an empty range, so the
    // bare prefix would pass without it.
    return name.size() == 16 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_installer_file_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".exe";
    if (!name.starts_with(kInstallerFilePrefix) || !name.ends_with(kSuffix)) return false;
    // The prefix holds no dot, so it can't overlap ".exe"; a name that passes both tests is long
    // enough for both cuts.
    name.remove_prefix(kInstallerFilePrefix.size());
    name.remove_suffix(kSuffix.size());
    // Slashes, backslashes, colons and blanks are refused, so an accepted name is a single path
    // component.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    });
}

namespace {

// Far more than any number of folders a start leaves behind.
constexpr std::size_t kInstallerFoldersLimit = 64 * 1024;

// Reads the names in file order, each at its first place only. A file that can't be read gives an
// empty list, the same as one that names nothing.
std::vector<std::string> installer_folder_lines(const std::filesystem::path& path) {
    std::vector<std::string> names;
    const auto text = os::read_file(path, kInstallerFoldersLimit);
    if (!text) return names;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack its newline. Then `end` is npos and `end + 1` would wrap to 0,
        // reading the same line forever, so the rest is emptied instead.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A carriage return left on would make 17 characters after the prefix and the name would
        // be refused.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (is_installer_folder_name(line) && std::find(names.begin(), names.end(), line) == names.end())
            names.emplace_back(line);
    }
    return names;
}

std::string installer_folder_text(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + "\n";
    return text;
}

}  // namespace

std::expected<void, std::string> remember_installer_folder(const std::filesystem::path& data_dir,
                                                           std::string_view name) {
    const auto path = data_dir / kInstallerFoldersName;
    // Held across the read and the replacement, so that two callers can't each write a list that
    // lacks the other's name.
    const FileLock held = lock_stored_file(path);
    auto names = installer_folder_lines(path);
    // The name is written as given; a later read returns it only if is_installer_folder_name
    // accepts it.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    if (auto written = replace_stored_file(held, path, installer_folder_text(names)); !written)
        return std::unexpected(save_error_text(path, written.error()));
    return {};
}

std::vector<std::string> remembered_installer_folders(const std::filesystem::path& data_dir) {
    const auto path = data_dir / kInstallerFoldersName;
    const FileLock held = lock_stored_file(path);
    return installer_folder_lines(path);
}

void forget_installer_folders(const std::filesystem::path& data_dir, const std::vector<std::string>& names) {
    if (names.empty()) return;
    const auto path = data_dir / kInstallerFoldersName;
    const FileLock held = lock_stored_file(path);
    auto kept = installer_folder_lines(path);
    // Names the file doesn't hold are passed over without an error.
    std::erase_if(kept, [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); });
    if (kept.empty()) {
        os::remove_plain_file(path);
    } else if (auto written = replace_stored_file(held, path, installer_folder_text(kept)); !written) {
        log::warn(kUpdaterTarget, "updates: could not update {}: {}", os::display_path(path),
                  save_error_text(path, written.error()));
    }
}

std::expected<void, std::string> write_relaunch_marker(const std::filesystem::path& data_dir, const Relaunch& marker) {
    json::Object o;
    o.push_back({"from", marker.from});
    o.push_back({"to", marker.to});
    const std::string text = json::write(json::Value(std::move(o)), json::Style::Compact);
    // Renamed over the name, as the other stored files: a link put there is
    // replaced, never written through.
    const auto path = data_dir / kRelaunchMarkerName;
    if (auto written = replace_stored_file(path, text); !written)
        return std::unexpected(save_error_text(path, written.error()));
    return {};
}

// Adds up the block lengths and drops a report that comes within 200 ms of the last published one.
// The first block passes because `last_` is unset, and one that reaches the total passes at any
// time. Blocks of 10, 10 and 10 out of 30, 50 ms apart, publish 10 and 30. Without a total no
// block counts as last.
void DownloadProgress::publish_download_progress(std::uint64_t length, std::optional<std::uint64_t> total) {
    received_ += length;
    const auto now = ports_.now();
    const bool last = total && received_ >= *total;
    if (!last && last_ && now - *last_ < kProgressInterval) return;
    // Moves only on a publish; if dropped blocks moved it too, a steady stream of quick blocks
    // would publish nothing after the first.
    last_ = now;
    set_update_state(state_, UpdateState::downloading(received_, total));
}

std::expected<void, std::string> run_update_install(UpdaterState& state, InstallPorts& ports) {
    // A check already running gets up to 40 seconds to finish, so that its offer can be used.
    // After that the install goes on regardless.
    const auto waiting_since = ports.now();
    while (state.check_running.load() && ports.now() - waiting_since < kCheckWait) ports.sleep(kCheckPoll);

    auto update = pending(state);
    if (!update) {
        UpdateState previous;
        {
            // Taken before Checking overwrites it, because finish_update_check is given the state
            // that came before.
            std::lock_guard lock(state.status_lock);
            previous = state.state;
        }
        set_update_state(state, UpdateState::of(UpdateState::Tag::Checking));
        // Stands when the check works but finds nothing. Otherwise the first step that fails, or
        // the release found, replaces it.
        CheckResult result = NoNewerRelease{};
        if (auto settings = build_updater(state); !settings) {
            result = settings.error();
        } else if (auto http = state.setup.manifest_http(); !http) {
            result = describe_update_error({UpdaterError::Kind::Other, "no HTTP client is available"});
        } else if (auto found = check_for_update(*http, *settings); !found) {
            result = describe_update_error(found.error());
        } else if (*found) {
            result = std::move(**found);
        }
        finish_update_check(state, std::move(result), false, previous);
        update = pending(state);
        // Still nothing to install. This counts as success, so update_install_thread leaves the
        // state as the check's end left it.
        if (!update) return {};
    }

    log::info(kUpdaterTarget, "updates: downloading {} from {}", update->version, update->url);
    set_update_state(state, UpdateState::downloading(0, std::nullopt));
    DownloadProgress progress(state, ports);
    auto installer = ports.download(*update, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        progress.publish_download_progress(length, total);
    });
    // Nothing has been hidden or written yet, so there is nothing to put back here.
    if (!installer) {
        log::warn(kUpdaterTarget, "updates: the download of {} failed: {}", update->version, installer.error().text);
        return std::unexpected(describe_update_error(installer.error()));
    }
    log::info(kUpdaterTarget, "updates: {} downloaded ({} bytes); its signature checks out", update->version,
              (*installer)->size());

    // Asks every 250 ms with no upper limit. CannotAsk goes ahead once no clipboard restore is
    // pending, while NotYet keeps waiting. `told` limits the log line and the Waiting state to one
    // per install.
    for (bool told = false;;) {
        const auto answer = ports.may_install();
        if (answer == MayInstallAnswer::Yes) break;
        if (answer == MayInstallAnswer::CannotAsk && !ports.clipboard_restore_pending()) break;
        if (!told) {
            told = true;
            log::info(kUpdaterTarget, "updates: {} waits for the dictation to finish", update->version);
            set_update_state(state, UpdateState::of(UpdateState::Tag::Waiting));
        }
        ports.sleep(kAskInterval);
    }

    set_update_state(state, UpdateState::of(UpdateState::Tag::Installing));
    const auto data_dir = ports.data_dir();
    // Comes before the install call, which ends the program when it works. A failed write is only
    // logged, and the install goes on.
    if (auto written = write_relaunch_marker(data_dir, Relaunch{state.current_version, update->version}); !written)
        log::warn(kUpdaterTarget, "updates: could not write the relaunch marker: {}", written.error());
    ports.set_tray_visible(false);
    log::info(kUpdaterTarget, "updates: starting the {} installer; it closes Quelvorant and opens the new version",
              update->version);
    ports.flush_log();

    const UpdaterError failure = ports.install(**installer);

    std::error_code ignored;
    // A marker left behind would make the next start report an installer that didn't finish, since
    // its `from` would equal the running version. The error code overload keeps a failed removal
    // from throwing.
    std::filesystem::remove(data_dir / kRelaunchMarkerName, ignored);
    ports.restore_tray_and_window();
    ports.installer_failed();
    log::warn(kUpdaterTarget, "updates: the {} installer didn't start: {}", update->version, failure.text);
    return std::unexpected(describe_update_error(failure));
}

void update_install_thread(UpdaterState& state, InstallPorts& ports) {
    auto outcome = run_update_install(state, ports);
    if (!outcome) {
        std::lock_guard lock(state.status_lock);
        // Set directly, not with set_update_state, so that the failed status goes out after
        // install_running is cleared; whoever retries on seeing it isn't turned away by the flag.
        state.state = UpdateState::failed(UpdateStage::Install, outcome.error());
    }
    state.install_running.store(false);
    emit_update_status(state);
}

std::expected<void, std::string> install_update(std::shared_ptr<UpdaterState> state,
                                                std::shared_ptr<InstallPorts> ports) {
    // The exchange tests and claims in one step, so of two callers at once only one goes on. The
    // other gets success and starts nothing.
    if (state->install_running.exchange(true)) return {};
    try {
        // The lambda copies both shared pointers, which keeps the state and ports alive for the
        // detached thread after the caller has let go.
        spawn_named("quelvorant-update", [state, ports] {
            update_install_thread(*state, *ports);
        }).detach();
    } catch (const std::system_error& error) {
        // No thread will clear the flag now; left set, it would turn every later install into a
        // no-op.
        state->install_running.store(false);
        return std::unexpected(fmt::format("Couldn't start the update: {}", error.what()));
    }
    return {};
}

}  // namespace quelvorant::updater
