#include "core/os/files.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "core/os/own_entry_win32.h"
#include "core/os/text.h"

namespace quelvorant::os {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::expected<std::string, std::error_code> read_open_file(HANDLE file, std::size_t limit) {
    const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < most) {
        DWORD read = 0;
        const auto want = static_cast<DWORD>(std::min(sizeof buffer, most - bytes.size()));
        if (!ReadFile(file, buffer, want, &read, nullptr)) return std::unexpected(last_error());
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
    return read_file(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::error_code linked_file_error() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

std::expected<std::string, std::error_code> take_file(const std::filesystem::path& folder,
                                                      const std::filesystem::path& name, std::size_t limit) {
    auto own = open_folder(folder, FILE_READ_ATTRIBUTES);
    if (!own) return std::unexpected(own.error());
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
    if (error.value() == ERROR_PATH_NOT_FOUND && path.has_parent_path() && path.parent_path() != path) {
        if (auto parent = create_folders(path.parent_path()); !parent) return parent;
        if (CreateDirectoryW(path.c_str(), nullptr)) return {};
        error = last_error();
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return std::unexpected(error);
}

std::expected<void, std::error_code> write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(last_error());
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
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
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "error " + std::to_string(error.value());
    return narrow(text) + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace quelvorant::os
