#pragma once
// The updater's Windows half: the installer downloaded into a fresh folder of its
// own under the user's temporary folder (under C:\Windows\Temp when its path there
// would be too long to start it by), verified from that file through a handle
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
};

std::expected<std::unique_ptr<DownloadedInstaller>, UpdaterError> download_installer(
    const InstallerSource& source, const PendingUpdate& update, const InstallPorts::OnBlock& on_block);

// Starts the installer in passive mode; the error when it did not start, with its
// folder removed.
std::expected<void, UpdaterError> start_installer(DownloadedInstaller& installer);

// Removes the installer folders earlier updates left in `temp`, and in
// C:\Windows\Temp where an installer goes that could not start from `temp`: a started
// installer outlives this program, so its folder can only go at a later start.
// A folder goes only while it holds no more than its installer; one that is a
// link, or holds anything else, stays and is logged, and nothing is ever done
// through a link, a link to a file among them. One still in use stays for the
// start after. A folder that stays is logged once, not at every start, until
// what it holds changes.
void remove_installer_folders(const std::filesystem::path& temp);

}  // namespace quelvorant::updater
