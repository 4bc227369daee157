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
    unique_handle file{CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return std::unexpected(last_error());
    return AppendFile(std::make_unique<Handle>(Handle{std::move(file)}));
}

std::expected<void, std::error_code> AppendFile::write(std::string_view bytes) {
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
