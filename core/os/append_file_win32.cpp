#include "core/os/append_file.h"

#include <algorithm>

#include "core/os/win32_handle.h"

namespace quelvorant::os {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

struct AppendFile::Handle {
    unique_handle file;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

std::expected<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
    // Append-only access: every write lands at the current end, whoever else writes.
    // Read access is only there so the handle may take the write lock below.
    unique_handle file{CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return std::unexpected(last_error());
    return AppendFile(std::make_unique<Handle>(Handle{std::move(file)}));
}

std::expected<void, std::error_code> AppendFile::write(std::string_view bytes) {
    // Windows appends atomically, but Wine finds the end and writes there in two
    // steps, so two processes logging at once lose lines. A lock on one byte far
    // past any real end serialises the writers; without it the write goes ahead.
    OVERLAPPED lock_at{};
    lock_at.Offset = 0xFFFFFFFEu;
    lock_at.OffsetHigh = 0x7FFFFFFFu;
    const bool locked = LockFileEx(handle_->file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at) != FALSE;
    struct Unlock {
        HANDLE file;
        OVERLAPPED* at;
        ~Unlock() {
            if (at) UnlockFileEx(file, 0, 1, 0, at);
        }
    } unlock{handle_->file.get(), locked ? &lock_at : nullptr};
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_->file.get(), bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
        bytes.remove_prefix(written);
    }
    return {};
}

std::int64_t system_time_ticks() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace quelvorant::os
