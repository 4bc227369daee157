/*
 * Implements the append-only file and the tick clock on POSIX calls. open() puts the descriptor in
 * a Handle that closes it on destruction, and failed calls on the file come back as error codes
 * taken from errno.
 */
#include "core/os/append_file.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace quelvorant::os {

struct AppendFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::~AppendFile() = default;

std::expected<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
    auto handle = std::make_unique<Handle>();
    // O_APPEND moves every system write to the current end of the file, even after another process
    // has extended it.
    handle->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (handle->fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return AppendFile(std::move(handle));
}

std::expected<void, std::error_code> AppendFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        // After a partial write only the rest is sent: 60 of 100 bytes written leaves 40 for the
        // next pass.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::int64_t system_time_ticks() {
    constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // One second is 10'000'000 ticks, and 1'250 ns adds 12, the remainder being dropped.
    return kTicksFrom1601To1970 + static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

}  // namespace quelvorant::os
