#pragma once
// Installing an offered update on "quelvorant-update": download and verify the
// installer, wait until no dictation needs the program, leave the relaunch marker,
// hide the tray icon and start the installer, which ends the program. If the
// installer does not start, everything is put back.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/update_checks.h"
#include "app/updater/update_state.h"

namespace quelvorant::updater {

inline constexpr std::string_view kRelaunchMarkerName = "update-pending.json";

// Each download goes into a folder of its own under the temporary folder: this
// prefix and 16 lower-case hex digits.
inline constexpr std::string_view kInstallerFolderPrefix = "quelvorant-update-";
bool is_installer_folder_name(std::string_view name);

// The one file a download writes in its folder: this prefix, the version's
// letters, digits, dots and dashes, and ".exe".
inline constexpr std::string_view kInstallerFilePrefix = "quelvorant-setup-";
bool is_installer_file_name(std::string_view name);

// The installer folders made in Windows' own temporary folder (where an installer
// goes that could not start from the user's), one name a line in this file of the
// data folder: a standard user may not list that folder, so a later start finds
// them by name.
inline constexpr std::string_view kInstallerFoldersName = "installer-folders.txt";
std::expected<void, std::string> remember_installer_folder(const std::filesystem::path& data_dir,
                                                           std::string_view name);
// The names remembered; a line that is no installer folder's name is left out.
std::vector<std::string> remembered_installer_folders(const std::filesystem::path& data_dir);
// Forgets `names` (the file goes once it names none).
void forget_installer_folders(const std::filesystem::path& data_dir, const std::vector<std::string>& names);

// The installer once downloaded and verified; what it holds is the platform's.
class DownloadedInstaller {
public:
    virtual ~DownloadedInstaller() = default;
    virtual std::uint64_t size() const = 0;
};

enum class MayInstallAnswer : std::uint8_t { Yes, NotYet, CannotAsk };

// What an install needs of the rest of the program and of the system.
class InstallPorts {
public:
    virtual ~InstallPorts() = default;
    // Asks the controller once (a wedged controller counts as "not yet").
    virtual MayInstallAnswer may_install() = 0;
    virtual bool clipboard_restore_pending() = 0;
    virtual void installer_failed() = 0;
    virtual void set_tray_visible(bool visible) = 0;
    virtual void restore_tray_and_window() = 0;
    virtual std::filesystem::path data_dir() = 0;
    virtual void flush_log() = 0;
    // Fetches and verifies the installer; `on_block` gets each block's length
    // and the announced total.
    using OnBlock = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;
    virtual std::expected<std::unique_ptr<DownloadedInstaller>, UpdaterError> download(const PendingUpdate& update,
                                                                                        const OnBlock& on_block) = 0;
    // Starts the installer and ends the program; returns only when it did not start.
    virtual UpdaterError install(DownloadedInstaller& installer) = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// Starts the install thread unless one runs; the error text when it cannot start.
std::expected<void, std::string> install_update(std::shared_ptr<UpdaterState> state,
                                                std::shared_ptr<InstallPorts> ports);

// The thread's body: the install, then its outcome in the status.
void update_install_thread(UpdaterState& state, InstallPorts& ports);

// The install sequence; returns only when no installer was started: nothing
// (there was nothing to install) or the user text of what went wrong.
std::expected<void, std::string> run_update_install(UpdaterState& state, InstallPorts& ports);

// Download progress of one install run, published at most every 200 ms apart from
// the first and the last block.
class DownloadProgress {
public:
    DownloadProgress(UpdaterState& state, InstallPorts& ports) : state_(state), ports_(ports) {}
    void publish_download_progress(std::uint64_t length, std::optional<std::uint64_t> total);

private:
    UpdaterState& state_;
    InstallPorts& ports_;
    std::uint64_t received_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// Written as compact JSON to a new sibling file that is renamed over the marker,
// the folder made first; start-up reads it back with `read_relaunch_marker`.
std::expected<void, std::string> write_relaunch_marker(const std::filesystem::path& data_dir, const Relaunch& marker);

}  // namespace quelvorant::updater
