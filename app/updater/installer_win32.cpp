#include "app/updater/installer_win32.h"

#include <windows.h>
#include <sddl.h>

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
#include "core/os/files.h"
#include "core/os/folders.h"
#include "core/os/own_entry_win32.h"
#include "core/os/win32_handle.h"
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

std::string describe(std::error_code error) {
    if (error.category() == std::system_category()) return system_text(static_cast<DWORD>(error.value()));
    return error.message();
}

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

struct FindCloser {
    void operator()(HANDLE find) const noexcept { FindClose(find); }
};
using unique_find = std::unique_ptr<void, FindCloser>;

// The first entry of `folder` in `entry`; null when there is none to read.
unique_find find_first(const std::filesystem::path& folder, WIN32_FIND_DATAW& entry) {
    HANDLE find = FindFirstFileW(os::long_path(folder / L"*").c_str(), &entry);
    return unique_find(find == INVALID_HANDLE_VALUE ? nullptr : find);
}

struct Stays {
    std::string why;
    bool for_now = false;  // in use: a later start can remove it
};

// A folder of ours that stays is named once, not at every start: the sub-second
// digits of its last change carry this mark once it has been named, until
// something in it changes again.
constexpr ULONGLONG kTicksPerSecond = 10'000'000;
constexpr ULONGLONG kNamedMark = 2'718'281;

ULONGLONG ticks(const FILETIME& time) { return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

bool named_before(HANDLE folder) {
    FILETIME written{};
    return GetFileTime(folder, nullptr, nullptr, &written) && ticks(written) % kTicksPerSecond == kNamedMark;
}

void mark_named(HANDLE folder) {
    FILETIME written{};
    if (!GetFileTime(folder, nullptr, nullptr, &written)) return;
    const ULONGLONG marked = ticks(written) - ticks(written) % kTicksPerSecond + kNamedMark;
    written.dwLowDateTime = static_cast<DWORD>(marked);
    written.dwHighDateTime = static_cast<DWORD>(marked >> 32);
    SetFileTime(folder, nullptr, nullptr, &written);
}

// `own` is the folder itself, opened; without it (a link, a file, a folder that
// cannot be opened) nothing can carry the mark and it is named every time.
void report(const std::filesystem::path& folder, const Stays& stays, const os::OwnEntry* own) {
    if (own && named_before(own->handle.get())) return;
    if (stays.for_now)
        log::info(kUpdaterTarget, "updates: the installer folder {} stays for now: {}", os::display_path(folder),
                  stays.why);
    else
        log::warn(kUpdaterTarget, "updates: the installer folder {} stays: {}", os::display_path(folder), stays.why);
    if (own) mark_named(own->handle.get());
}

// Removes the installer folder `name` of `temp` while it holds no more than a
// download writes there: its installer. `own_installer`, when given, is the file
// this program's download wrote there, and it goes even when the folder holds
// more. Never enters a link nor acts through one (a link to another folder or
// file must not cost it its content), so anything a download did not put there
// keeps the folder whole; every entry is checked through the handle that deletes
// it. A folder that stays is logged.
void remove_installer_folder(const std::filesystem::path& temp, const std::wstring& name,
                             const std::wstring& own_installer = {}) {
    const auto path = temp / name;
    const auto stays = [&](Stays why, const os::OwnEntry* own = nullptr) { report(path, why, own); };
    const DWORD attributes = GetFileAttributesW(os::long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return stays({system_text(GetLastError()), true});
    if (is_link(attributes)) return stays({"it is a link"});
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return stays({"it is not a folder"});
    auto parent = os::open_folder(temp, FILE_READ_ATTRIBUTES);
    if (!parent) return stays({describe(parent.error()), true});
    auto folder =
        os::open_entry(*parent, name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!folder && folder.error() == os::linked_file_error()) return stays({"it is a link"});
    if (!folder) return stays({describe(folder.error()), true});
    const os::OwnEntry* own = &*folder;

    if (!own_installer.empty()) {
        // Closing it deletes it; a link in its place is left to the listing below.
        if (auto installer = os::open_entry(*folder, own_installer, DELETE)) (void)os::delete_entry(*installer);
    }

    const auto entries = os::list_entries(*folder);
    if (!entries) return stays({describe(entries.error()), true}, own);
    for (const auto& entry : *entries) {
        if (is_link(entry.attributes) || (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !is_installer_file_name(os::narrow(entry.name)))
            return stays({fmt::format("it holds {}, which no download put there", os::narrow(entry.name))}, own);
    }

    // Every installer is the folder's own before any goes: a link to a file looks
    // like a plain file under Wine.
    std::vector<os::OwnEntry> files;
    for (const auto& entry : *entries) {
        auto file = os::open_entry(*folder, entry.name, DELETE);
        if (!file && file.error() == os::linked_file_error())
            return stays({fmt::format("it holds {}, which leads to another file", os::narrow(entry.name))}, own);
        if (!file) return stays({describe(file.error()), true}, own);
        files.push_back(std::move(*file));
    }
    for (const auto& file : files)
        if (auto deleted = os::delete_entry(file); !deleted) return stays({describe(deleted.error()), true}, own);
    files.clear();  // closed, they are gone
    // A link whose target is missing is not listed, yet keeps the folder.
    if (auto deleted = os::delete_entry(*folder); !deleted) return stays({describe(deleted.error()), true}, own);
}

// Removes a download's folder with its installer, unless kept.
class FolderOwner {
public:
    FolderOwner(std::filesystem::path temp, std::wstring folder, std::wstring installer)
        : temp_(std::move(temp)), folder_(std::move(folder)), installer_(std::move(installer)) {}
    FolderOwner(FolderOwner&& other) noexcept
        : temp_(std::move(other.temp_)),
          folder_(std::exchange(other.folder_, {})),
          installer_(std::move(other.installer_)) {}
    FolderOwner& operator=(FolderOwner&&) = delete;
    ~FolderOwner() { remove(); }
    void remove() {
        if (folder_.empty()) return;
        remove_installer_folder(temp_, std::exchange(folder_, {}), installer_);
    }
    void keep() { folder_.clear(); }

private:
    std::filesystem::path temp_;
    std::wstring folder_;
    std::wstring installer_;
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

// The program has no long-path manifest: CreateProcessW starts nothing by a
// longer path, though the file can be written there.
constexpr std::size_t kLongestStartablePath = MAX_PATH - 1;

// Where an installer goes when it could not start from the user's temporary
// folder, as the temporary folder itself was before long ones were read whole.
std::filesystem::path fallback_temp(const std::filesystem::path& given) {
    return given.empty() ? os::system_temp_dir() : given;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto text = [](const std::filesystem::path& folder) {
        std::wstring out = folder.lexically_normal().make_preferred().native();
        while (out.ends_with(L'\\')) out.pop_back();
        return out;
    };
    return CompareStringOrdinal(text(a).c_str(), -1, text(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The temporary folder the installer `file_name` starts from: the user's unless
// the installer's path there would be too long to start, then the fallback.
std::expected<std::filesystem::path, UpdaterError> installer_temp(const std::wstring& file_name,
                                                                  const std::filesystem::path& fallback) {
    const std::wstring folder(kInstallerFolderPrefix.size() + 16, L'0');  // as long as any download's folder
    for (const auto& temp : {os::system_folder_queries().temp_dir(), fallback})
        if ((temp / folder / file_name).native().size() <= kLongestStartablePath) return temp;
    return std::unexpected(UpdaterError{Kind::Io, "the installer's name is too long for it to start"});
}

}  // namespace

void LocalFreer::operator()(void* memory) const noexcept { LocalFree(memory); }

std::expected<SecurityDescriptor, UpdaterError> installer_folder_security() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::unexpected(UpdaterError{Kind::Io, system_text(GetLastError())});
    const os::unique_handle owned_token(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        return std::unexpected(UpdaterError{Kind::Io, system_text(GetLastError())});
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return std::unexpected(UpdaterError{Kind::Io, system_text(GetLastError())});
    const SecurityDescriptor owned_sid(sid);  // LocalFree, as the descriptor
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return std::unexpected(UpdaterError{Kind::Io, system_text(GetLastError())});
    return SecurityDescriptor(descriptor);
}

namespace {

// A new folder nobody else chose in `temp`, that only this user (and the system)
// can add to: a random name.
std::expected<std::wstring, UpdaterError> fresh_folder(const std::filesystem::path& temp) {
    auto security = installer_folder_security();
    if (!security) return std::unexpected(security.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security->get(), FALSE};
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto name = os::widen(fmt::format("{}{:08x}{:08x}", kInstallerFolderPrefix, random(), random()));
        if (CreateDirectoryW(os::long_path(temp / name).c_str(), &attributes)) return name;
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

    const std::wstring file_name = os::widen(installer_name(update));
    const auto fallback = fallback_temp(source.fallback_temp);
    const auto temp = installer_temp(file_name, fallback);
    if (!temp) return std::unexpected(temp.error());
    auto folder = fresh_folder(*temp);
    if (!folder) return std::unexpected(folder.error());
    // Whatever fails from here on takes the folder with it: no partial, refused or
    // tampered file stays behind under an installer's name.
    FolderOwner owner(*temp, *folder, file_name);
    if (same_folder(*temp, fallback)) {
        // Found again by its name alone, as a later start may not list that folder;
        // a started installer ends this program, so only a later start can remove
        // it. Unremembered, it would stay for good: no download there.
        const auto list = source.data_dir / kInstallerFoldersName;
        auto remembered = source.data_dir.empty()
                              ? std::expected<void, std::string>(std::unexpected("there is no data folder"))
                              : remember_installer_folder(source.data_dir, os::narrow(*folder));
        if (!remembered)
            return std::unexpected(UpdaterError{
                Kind::Io, fmt::format("{} couldn't be saved, and without it the installer's folder in {} would "
                                      "never be removed: {}",
                                      os::display_path(list), os::display_path(*temp), remembered.error())});
    }
    const auto path = *temp / *folder / file_name;
    std::uint64_t received = 0;
    {
        HANDLE out = CreateFileW(os::long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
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
    HANDLE file = CreateFileW(os::long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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

void remove_installer_folders(const std::filesystem::path& temp, const std::filesystem::path& data_dir,
                              const std::filesystem::path& fallback) {
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW entry{};
    if (const auto find = find_first(temp, entry)) {
        do {
            if (is_installer_folder_name(os::narrow(entry.cFileName))) folders.push_back(entry.cFileName);
        } while (FindNextFileW(find.get(), &entry));
    }
    for (const auto& folder : folders) remove_installer_folder(temp, folder);

    // An installer that could not have started from `temp` went to Windows' own
    // temporary folder, which is not listed: its folders are remembered by name.
    if (data_dir.empty()) return;
    const auto windows_temp = fallback_temp(fallback);
    std::vector<std::string> gone;
    for (const auto& name : remembered_installer_folders(data_dir)) {
        const auto path = windows_temp / os::widen(name);
        if (GetFileAttributesW(os::long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES)
            remove_installer_folder(windows_temp, os::widen(name));
        if (GetFileAttributesW(os::long_path(path).c_str()) == INVALID_FILE_ATTRIBUTES) gone.push_back(name);
    }
    forget_installer_folders(data_dir, gone);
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
