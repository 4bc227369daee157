#pragma once
// The updater's Windows half: the installer downloaded into a fresh folder of its
// own under the user's temporary folder (under Windows' own when its path there
// would be too long to start it by), only this user and the system can add to, verified from that file through a handle
// that refuses writers, and started from the same file while the handle is open,
// so what runs is what was verified. The folder goes again unless the installer
// started (then a later start removes it, `remove_installer_folders`).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/updater/update_install.h"
#include "engine/http_client.h"

namespace quelvorant::updater {

// Far above any installer of ours (tens of MiB): a download that grows past it
// is refused rather than filling the disk.
inline constexpr std::uint64_t kMaxInstallerBytes = 256ull << 20;

struct InstallerSource {
    std::shared_ptr<engine::HttpClient> http;  // connect 20 s, read 60 s; no whole-request limit
    std::string public_key;                    // base64 of the minisign public-key file
    std::uint64_t max_bytes = kMaxInstallerBytes;
    // Where a folder in Windows' temporary folder is remembered; a download that
    // would go there is refused when its folder cannot be.
    std::filesystem::path data_dir;
    std::filesystem::path fallback_temp;  // none: Windows' own temporary folder
};

std::expected<std::unique_ptr<DownloadedInstaller>, UpdaterError> download_installer(
    const InstallerSource& source, const PendingUpdate& update, const InstallPorts::OnBlock& on_block);

struct LocalFreer {
    void operator()(void* memory) const noexcept;
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// What a download's folder is made with: full control for this user, the system
// and the administrators and for nobody else, nothing taken from the folder above
// (Windows' own temporary folder lets every user add files), all of it passed on
// to what is made inside.
std::expected<SecurityDescriptor, UpdaterError> installer_folder_security();

// Starts the installer in passive mode; the error when it did not start, with its
// folder removed.
std::expected<void, UpdaterError> start_installer(DownloadedInstaller& installer);

// Removes the installer folders earlier updates left in `temp`, and those
// remembered in `data_dir` of Windows' own temporary folder (`fallback` when
// given), where an installer goes that could not start from `temp`: a started
// installer outlives this program, so its folder can only go at a later start.
// That folder is never listed (a standard user may not); a remembered name is
// forgotten once its folder is gone.
// A folder goes only while it holds no more than its installer; one that is a
// link, or holds anything else, stays and is logged, and nothing is ever done
// through a link, a link to a file among them. One still in use stays for the
// start after. A folder that stays is logged once, not at every start, until
// what it holds changes.
void remove_installer_folders(const std::filesystem::path& temp, const std::filesystem::path& data_dir,
                              const std::filesystem::path& fallback = {});

}  // namespace quelvorant::updater
