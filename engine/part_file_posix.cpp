/*
 * Implements the download file on POSIX descriptors. `open` hands out an object that owns one
 * descriptor, and the other methods work on it through `handle_`. Reads and writes share that
 * descriptor's file position, which `seek` sets. System call failures come back as error codes
 * taken from `errno`.
 */
#include "engine/part_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelvorant::engine {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

// flock locks belong to the open file description, so a second open of the same
// file, also in this process, is refused like a second process would be.
struct PartFile::Handle {
    // -1 marks a closed descriptor, so the destructor skips it after a failed open or an explicit
    // `close`.
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

PartFile::PartFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
PartFile::PartFile(PartFile&&) noexcept = default;
PartFile& PartFile::operator=(PartFile&&) noexcept = default;
PartFile::~PartFile() = default;

std::expected<PartFile, std::error_code> PartFile::open(const std::filesystem::path& path) {
    auto handle = std::make_unique<Handle>();
    // Without O_TRUNC an existing partial download survives. O_CLOEXEC keeps a program started by
    // this process from inheriting the descriptor, which would hold the flock after this side
    // closed.
    handle->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle->fd < 0) return std::unexpected(last_error());
    return PartFile(std::move(handle));
}

std::expected<PartFile::Lock, std::error_code> PartFile::lock_exclusive() {
    if (::flock(handle_->fd, LOCK_EX | LOCK_NB) == 0) return Lock::Held;
    if (errno == EWOULDBLOCK) return Lock::HeldElsewhere;
    return std::unexpected(last_error());
}

std::expected<std::uint64_t, std::error_code> PartFile::size() const {
    struct stat info {};
    if (::fstat(handle_->fd, &info) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, std::error_code> PartFile::set_length(std::uint64_t length) {
    // The file position does not move: after cutting to 0, seek to 0 before writing, or the
    // skipped range becomes zeros.
    if (::ftruncate(handle_->fd, static_cast<off_t>(length)) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> PartFile::seek(std::uint64_t offset) {
    if (::lseek(handle_->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(last_error());
    return {};
}

std::expected<std::size_t, std::error_code> PartFile::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(handle_->fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> PartFile::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // The kernel may take fewer bytes than asked: if 4 of 10 are written, the loop goes on
        // with the last 6.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::error_code> PartFile::flush() {
    if (::fsync(handle_->fd) != 0) return std::unexpected(last_error());
    return {};
}

void PartFile::close() {
    // `handle_` is null in a moved-from object.
    if (handle_ && handle_->fd >= 0) {
        ::close(handle_->fd);
        handle_->fd = -1;
    }
}

}  // namespace quelvorant::engine
