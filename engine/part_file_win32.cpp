/*
 * Implements the same download file on a Win32 file handle. `open` creates the handle, `PartFile`
 * owns it through `handle_`, and reads and writes advance its one file pointer, which `seek` sets.
 * Failed calls return the thread's last Win32 error in the system category.
 */
#include "engine/part_file.h"

#include <windows.h>

#include <algorithm>

namespace quelvorant::engine {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

struct PartFile::Handle {
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so the same value serves as
    // the closed mark here and in `close`.
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

PartFile::PartFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
PartFile::PartFile(PartFile&&) noexcept = default;
PartFile& PartFile::operator=(PartFile&&) noexcept = default;
PartFile::~PartFile() = default;

std::expected<PartFile, std::error_code> PartFile::open(const std::filesystem::path& path) {
    auto handle = std::make_unique<Handle>();
    // Shared, so that a second download reaches the lock and learns why it is
    // refused, and the model list can read the size meanwhile.
    handle->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle->handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return PartFile(std::move(handle));
}

std::expected<PartFile::Lock, std::error_code> PartFile::lock_exclusive() {
    // The zeroed OVERLAPPED starts the range at offset 0, and the two MAXDWORD halves make it
    // 2^64-1 bytes long, so bytes appended later are covered too. Windows enforces this lock:
    // reads and writes through other handles fail while it is held.
    OVERLAPPED at{};
    if (LockFileEx(handle_->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at))
        return Lock::Held;
    if (GetLastError() == ERROR_LOCK_VIOLATION) return Lock::HeldElsewhere;
    return std::unexpected(last_error());
}

std::expected<std::uint64_t, std::error_code> PartFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_->handle, &size)) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<void, std::error_code> PartFile::set_length(std::uint64_t length) {
    // Sets the end by value, without moving the file pointer. After a cut to 0 the caller still
    // has to seek back before writing.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(handle_->handle, FileEndOfFileInfo, &end, sizeof end))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> PartFile::seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_->handle, to, nullptr, FILE_BEGIN)) return std::unexpected(last_error());
    return {};
}

std::expected<std::size_t, std::error_code> PartFile::read(std::span<char> buffer) {
    DWORD read = 0;
    // ReadFile counts in 32 bits. Without the cap, a 4 GiB buffer would be cast to 0 and the
    // result would look like the end of the file.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(handle_->handle, buffer.data(), wanted, &read, nullptr)) return std::unexpected(last_error());
    return read;
}

std::expected<void, std::error_code> PartFile::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // Capped for the same 32-bit count; 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle_->handle, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<void, std::error_code> PartFile::flush() {
    if (!FlushFileBuffers(handle_->handle)) return std::unexpected(last_error());
    return {};
}

void PartFile::close() {
    if (handle_ && handle_->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_->handle);
        // Resetting the mark keeps the destructor from closing the handle a second time.
        handle_->handle = INVALID_HANDLE_VALUE;
    }
}

}  // namespace quelvorant::engine
