#include "app/updater/installer_win32.h"

#include <windows.h>

#include <array>
#include <filesystem>
#include <random>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/updater/minisign.h"
#include "core/log.h"
#include "core/os/folders.h"
#include "core/os/text.h"

namespace quelvorant::updater {
namespace {

using Kind = UpdaterError::Kind;

std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
    return fmt::format("{} (os error {})", os::narrow(text), code);
}

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

struct FindCloser {
    void operator()(HANDLE find) const noexcept { FindClose(find); }
};
using unique_find = std::unique_ptr<void, FindCloser>;

// The first entry of `folder` in `entry`; null when there is none to read.
unique_find find_first(const std::filesystem::path& folder, WIN32_FIND_DATAW& entry) {
    HANDLE find = FindFirstFileW((folder / L"*").c_str(), &entry);
    return unique_find(find == INVALID_HANDLE_VALUE ? nullptr : find);
}

struct Stays {
    std::string why;
    bool for_now = false;  // in use: a later start can remove it
};

// Removes an installer folder holding no more than a download writes there: its
// installer. Never enters a link nor removes through one (a junction or symbolic
// link to another folder must not cost that folder its content), so anything it
// did not make keeps the folder whole.
std::optional<Stays> remove_installer_folder(const std::filesystem::path& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Stays{system_text(GetLastError()), true};
    if (is_link(attributes)) return Stays{"it is a link"};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Stays{"it is not a folder"};
    std::vector<std::filesystem::path> installers;
    WIN32_FIND_DATAW entry{};
    const auto find = find_first(folder, entry);
    if (!find) return Stays{system_text(GetLastError()), true};
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (is_link(entry.dwFileAttributes) || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !is_installer_file_name(os::narrow(name)))
            return Stays{fmt::format("it holds {}, which no download put there", os::narrow(name))};
        installers.push_back(folder / name);
    } while (FindNextFileW(find.get(), &entry));
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) return Stays{system_text(error), true};
    for (const auto& installer : installers)
        if (!DeleteFileW(installer.c_str())) return Stays{system_text(GetLastError()), true};
    if (!RemoveDirectoryW(folder.c_str())) return Stays{system_text(GetLastError()), true};
    return std::nullopt;
}

// Removes a download's folder with its installer, unless kept.
class FolderOwner {
public:
    explicit FolderOwner(std::filesystem::path folder) : folder_(std::move(folder)) {}
    FolderOwner(FolderOwner&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
    FolderOwner& operator=(FolderOwner&&) = delete;
    ~FolderOwner() { remove(); }
    void remove() {
        if (folder_.empty()) return;
        remove_installer_folder(std::exchange(folder_, {}));
    }
    void keep() { folder_.clear(); }

private:
    std::filesystem::path folder_;
};

class Installer final : public DownloadedInstaller {
public:
    Installer(std::filesystem::path path, HANDLE file, std::uint64_t size, FolderOwner folder)
        : path_(std::move(path)), file_(file), size_(size), folder_(std::move(folder)) {}
    ~Installer() override { discard(); }
    std::uint64_t size() const override { return size_; }
    const std::filesystem::path& path() const { return path_; }
    // The installer runs from its folder: it stays.
    void started() {
        close();
        folder_.keep();
    }
    // Never started (or it could not start): nothing of it stays behind.
    void discard() {
        close();
        folder_.remove();
    }

private:
    void close() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
    }
    std::filesystem::path path_;
    HANDLE file_;  // read-only, refusing writers, until the installer has started
    std::uint64_t size_;
    FolderOwner folder_;
};

// A new folder nobody else chose: the temporary folder plus a random name.
std::expected<std::filesystem::path, UpdaterError> fresh_folder() {
    const auto temp = os::system_folder_queries().temp_dir();
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto folder = temp / fmt::format("{}{:08x}{:08x}", kInstallerFolderPrefix, random(), random());
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(UpdaterError{Kind::Io, system_text(GetLastError())});
    }
    return std::unexpected(UpdaterError{Kind::Io, "no fresh folder for the installer"});
}

// Only a plain file name from the address: never a path of the server's choosing.
std::string installer_name(const PendingUpdate& update) {
    std::string name;
    for (char c : update.version)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') name += c;
    return fmt::format("{}{}.exe", kInstallerFilePrefix, name);
}

std::string describe_bytes(std::uint64_t bytes) {
    if (bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

UpdaterError too_large(std::uint64_t max_bytes) {
    return {Kind::Download, fmt::format("the download is larger than {}, far more than any Quelvorant installer",
                                        describe_bytes(max_bytes))};
}

}  // namespace

std::expected<std::unique_ptr<DownloadedInstaller>, UpdaterError> download_installer(
    const InstallerSource& source, const PendingUpdate& update, const InstallPorts::OnBlock& on_block) {
    const auto signature = decode_base64(update.signature);
    if (!signature) return std::unexpected(UpdaterError{Kind::Signature, "the signature is not base64"});
    const auto public_key = decode_base64(source.public_key);
    if (!public_key) return std::unexpected(UpdaterError{Kind::Signature, "the update key is not base64"});

    engine::HttpGet get;
    get.url = update.url;
    get.https_only = true;
    get.stall_timeout = std::chrono::seconds(60);
    auto response = source.http->get(get);
    if (!response) return std::unexpected(from_http_error(response.error()));
    if (response->status != 200)
        return std::unexpected(UpdaterError{Kind::Download, fmt::format("status {}", response->status)});
    std::optional<std::uint64_t> total;
    if (auto length = response->header("content-length")) {
        try {
            total = std::stoull(std::string(*length));
        } catch (const std::exception&) {
        }
    }

    if (total && *total > source.max_bytes) return std::unexpected(too_large(source.max_bytes));

    auto folder = fresh_folder();
    if (!folder) return std::unexpected(folder.error());
    // Whatever fails from here on takes the folder with it: no partial, refused or
    // tampered file stays behind under an installer's name.
    FolderOwner owner(*folder);
    const auto path = *folder / installer_name(update);
    std::uint64_t received = 0;
    {
        HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return std::unexpected(UpdaterError{Kind::Io, system_text(GetLastError())});
        const auto close_out = [&] { CloseHandle(std::exchange(out, INVALID_HANDLE_VALUE)); };
        std::array<char, 1 << 16> buffer{};
        while (true) {
            const auto read = response->body->read(buffer);
            if (read.kind == engine::BodyRead::Kind::End) break;
            std::optional<UpdaterError> failed;
            if (read.kind == engine::BodyRead::Kind::TimedOut) {
                failed = UpdaterError{Kind::TimedOut, "the download stopped sending"};
            } else if (read.kind != engine::BodyRead::Kind::Data) {
                failed = UpdaterError{Kind::Network, read.description};
            } else if (read.count > source.max_bytes - received) {
                failed = too_large(source.max_bytes);
            } else if (DWORD written = 0; !WriteFile(out, buffer.data(), static_cast<DWORD>(read.count), &written, nullptr) ||
                                          written != read.count) {
                failed = UpdaterError{Kind::Io, system_text(GetLastError())};
            }
            if (failed) {
                close_out();
                return std::unexpected(*failed);
            }
            received += read.count;
            on_block(read.count, total);
        }
        close_out();
    }
    if (total && received != *total)
        return std::unexpected(UpdaterError{Kind::Download, fmt::format("received {} of {} bytes", received, *total)});

    // From here on the file is read through a handle that refuses writers, and the
    // installer is started while it is open: what runs is what was verified.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(UpdaterError{Kind::Io, system_text(GetLastError())});
    auto installer = std::make_unique<Installer>(path, file, received, std::move(owner));
    auto verified = verify_minisign(
        *public_key, *signature,
        [file](std::span<unsigned char> out) -> std::expected<std::size_t, std::string> {
            DWORD n = 0;
            if (!ReadFile(file, out.data(), static_cast<DWORD>(out.size()), &n, nullptr))
                return std::unexpected(system_text(GetLastError()));
            return n;
        },
        update.version);
    if (!verified) return std::unexpected(UpdaterError{Kind::Signature, verified.error().text});
    return std::unique_ptr<DownloadedInstaller>(std::move(installer));
}

void remove_installer_folders(const std::filesystem::path& temp) {
    std::vector<std::filesystem::path> folders;
    WIN32_FIND_DATAW entry{};
    if (const auto find = find_first(temp, entry)) {
        do {
            if (is_installer_folder_name(os::narrow(entry.cFileName))) folders.push_back(temp / entry.cFileName);
        } while (FindNextFileW(find.get(), &entry));
    }
    for (const auto& folder : folders) {
        const auto stays = remove_installer_folder(folder);
        if (!stays) continue;
        if (stays->for_now)
            log::info(kUpdaterTarget, "updates: the installer folder {} stays for now: {}", os::display_path(folder),
                      stays->why);
        else
            log::warn(kUpdaterTarget, "updates: the installer folder {} stays: {}", os::display_path(folder), stays->why);
    }
}

std::expected<void, UpdaterError> start_installer(DownloadedInstaller& downloaded) {
    auto& installer = static_cast<Installer&>(downloaded);
    std::wstring command = L"\"" + installer.path().wstring() + L"\" /PASSIVE";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(installer.path().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        installer.path().parent_path().c_str(), &si, &pi)) {
        const UpdaterError error{Kind::Io, system_text(GetLastError())};
        installer.discard();
        return std::unexpected(error);
    }
    installer.started();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace quelvorant::updater
