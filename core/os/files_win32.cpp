/*
 * Does the small-file work through Windows handles. Where a link must not lead astray, the folder
 * is opened first and then the entry in it, which is refused when the system's name for the opened
 * handle is not that entry's; reading and deleting then go through that handle instead of the
 * path. NewFile holds its handle as an integer until it is destroyed, and placed_ decides whether
 * the file is deleted with it. A durable save runs create_new_file, write_flushed, replace, in
 * that order.
 */
#include "core/os/files.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/os/own_entry_win32.h"
#include "core/os/text.h"

namespace quelvorant::os {
namespace {

// Must come right after the failing call, before another call can change the thread's last error.
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::expected<std::string, std::error_code> read_open_file(HANDLE file, std::size_t limit) {
    // Reads up to limit + 1 bytes, so a result longer than the limit shows that the file is too
    // large. The guard keeps the largest size_t from wrapping to 0.
    const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < most) {
        DWORD read = 0;
        const auto want = static_cast<DWORD>(std::min(sizeof buffer, most - bytes.size()));
        if (!ReadFile(file, buffer, want, &read, nullptr)) return std::unexpected(last_error());
        // A read that succeeds with no bytes is the end of the file.
        if (read == 0) break;
        bytes.append(buffer, read);
    }
    return bytes;
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit) {
    // Share delete too, so a save renaming over the file is never blocked by a reader.
    unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(last_error());
    return read_open_file(file.get(), limit);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    // One below the maximum, so limit + 1 is exactly the largest size_t: in practice no limit.
    return read_file(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::error_code linked_file_error() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

std::expected<std::string, std::error_code> take_file(const std::filesystem::path& folder,
                                                      const std::filesystem::path& name, std::size_t limit) {
    auto own = open_folder(folder, FILE_READ_ATTRIBUTES);
    if (!own) return std::unexpected(own.error());
    // DELETE is asked for here because delete_entry works through this same handle. A name that
    // leads to another file comes back as linked_file_error(), before anything is read.
    auto file = open_entry(*own, name.native(), GENERIC_READ | DELETE);
    if (!file) return std::unexpected(file.error());
    auto bytes = read_open_file(file->handle.get(), limit);
    if (bytes) (void)delete_entry(*file);
    return bytes;
}

std::expected<void, std::error_code> create_folders(const std::filesystem::path& path) {
    if (path.empty()) return {};
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    std::error_code error = last_error();
    // ERROR_PATH_NOT_FOUND means a folder above is missing. For C:\a\b with no C:\a, the recursion
    // makes C:\a and the second attempt makes C:\a\b. A root is its own parent, which ends the
    // recursion.
    if (error.value() == ERROR_PATH_NOT_FOUND && path.has_parent_path() && path.parent_path() != path) {
        if (auto parent = create_folders(path.parent_path()); !parent) return parent;
        if (CreateDirectoryW(path.c_str(), nullptr)) return {};
        error = last_error();
    }
    // Creation also fails when the folder is already there, which is success for the caller.
    // Anything else gives the error of the creation, not of this query.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return std::unexpected(error);
}

std::expected<void, std::error_code> write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    // While this handle is open others may read the file, but not write, rename or delete it.
    unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(last_error());
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so at most 1 GiB goes at a time. Casting the whole size
        // instead would turn exactly 4 GiB into 0, and the loop would never advance.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) return std::unexpected(last_error());
    return {};
}

// The source is left with -1, so only one of the two objects deletes or closes the file.
NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, -1)), placed_(other.placed_) {}

NewFile::~NewFile() {
    if (native_ == -1) return;
    const auto handle = reinterpret_cast<HANDLE>(native_);
    if (!placed_) {
        // Ours alone: it goes through the handle that made it, whatever is at its name by now.
        FILE_DISPOSITION_INFO disposition{TRUE};
        // This only marks the file; it goes once its handle is closed, so CloseHandle has to
        // follow. The mark needs the DELETE access asked for in create_new_file.
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(handle);
}

std::expected<void, std::error_code> NewFile::write_flushed(std::string_view bytes) {
    const auto handle = reinterpret_cast<HANDLE>(native_);
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(handle)) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> NewFile::replace(const std::filesystem::path& to) {
    // Renamed through its handle: the file that moves is the one written, not
    // whatever has taken its name since.
    const std::wstring target = long_path(std::filesystem::absolute(to));
    // The name follows the fixed part of the record in the same block, and the zeroed bytes after
    // it serve as its terminator. FileNameLength counts bytes without that terminator: a target of
    // 12 characters gives 24.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(native_), FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size())))
        return std::unexpected(last_error());
    // The handle now belongs to the file at its final name, so the destructor must close it
    // without marking it for deletion.
    placed_ = true;
    return {};
}

std::expected<NewFile, std::error_code> create_new_file(const std::filesystem::path& path) {
    // Made absolute first, so that a bare file name also has a parent folder to open.
    const auto whole = std::filesystem::absolute(path);
    auto folder = open_folder(whole.parent_path(), FILE_READ_ATTRIBUTES);
    if (!folder) return std::unexpected(folder.error());
    auto file = create_entry(*folder, whole.filename().native(), GENERIC_WRITE | DELETE);
    if (!file) return std::unexpected(file.error());
    // release() hands the handle over: from here NewFile closes it, not the entry.
    return NewFile(whole, reinterpret_cast<std::intptr_t>(file->handle.release()));
}

bool name_taken(std::error_code error) {
    return error.category() == std::system_category() &&
           (error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS);
}

bool remove_plain_file(const std::filesystem::path& path) {
    const auto whole = std::filesystem::absolute(path);
    auto folder = open_folder(whole.parent_path(), FILE_READ_ATTRIBUTES);
    if (!folder) return false;
    auto file = open_entry(*folder, whole.filename().native(), DELETE | FILE_READ_ATTRIBUTES);
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // A folder or a reparse point stays, and so does an entry whose attributes cannot be read.
    if (!GetFileInformationByHandle(file->handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    return delete_entry(*file).has_value();
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through makes the call return only after the move has reached the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(last_error());
    return {};
}

std::string error_text(std::error_code error) {
    if (error.category() != std::system_category()) return error.message();
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system allocates the text, so it is copied before LocalFree. On failure the buffer is
    // still null, which LocalFree accepts.
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // A code without a system text still yields its number: "error 12345".
    if (text.empty()) return "error " + std::to_string(error.value());
    return narrow(text) + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace quelvorant::os
