/*
 * Does the small-file work with POSIX calls, and returns a failed call as an error code built from
 * errno. One loop does the reading both for plain reads and for the read that also deletes, and Fd
 * closes its descriptor on every way out. A durable replacement has a fixed order: create_new_file
 * makes the file, write_flushed fills and syncs it, replace renames it over the target. A NewFile
 * destroyed before that rename unlinks its file.
 */
#include "core/os/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelvorant::os {
namespace {

// Call it straight after the failing call: a later one, even the close in a destructor, may
// overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<std::string, std::error_code> read_open_file(int fd, std::size_t limit) {
    // One byte past the limit tells a file that just fits from one too large: with a limit of
    // 100000 the loop takes at most 65536 bytes, then 34465, and stops at 100001. The largest
    // size_t stays as it is, since adding one would wrap to 0 and nothing would be read.
    const std::size_t most = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < most) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most - bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    return read_file(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, std::size_t limit) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(last_error());
    return read_open_file(file.fd, limit);
}

std::error_code linked_file_error() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

std::expected<std::string, std::error_code> take_file(const std::filesystem::path& folder,
                                                      const std::filesystem::path& name, std::size_t limit) {
    const auto path = folder / name;
    // A link fails to open, with ELOOP.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0) return std::unexpected(last_error());
    auto bytes = read_open_file(file.fd, limit);
    // A failed read leaves the file in place, so its content is not lost; a failed unlink is
    // ignored and the bytes are still returned.
    if (bytes) ::unlink(path.c_str());
    return bytes;
}

std::expected<void, std::error_code> create_folders(const std::filesystem::path& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    std::error_code error = last_error();
    // Parents are made only when one is missing. For /a/b/c with just /a there, the first mkdir
    // gives ENOENT, the recursion makes /a/b and the second mkdir makes /a/b/c. Comparing with the
    // parent ends the recursion at the root, which is its own parent.
    if (error.value() == ENOENT && path.has_parent_path() && path.parent_path() != path) {
        if (auto parent = create_folders(path.parent_path()); !parent) return parent;
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        error = last_error();
    }
    // A folder that already exists, or that another process made meanwhile, counts as success.
    // Otherwise the caller gets mkdir's error, not stat's.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return std::unexpected(error);
}

std::expected<void, std::error_code> write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return std::unexpected(last_error());
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(file.fd) != 0) return std::unexpected(last_error());
    const int fd = file.fd;
    // Given up before the explicit close, so the destructor cannot close the same number again,
    // even when close reports an error.
    file.fd = -1;
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, -1)), placed_(other.placed_) {}

NewFile::~NewFile() {
    // Moved from: the new owner unlinks and closes.
    if (native_ == -1) return;
    if (!placed_) ::unlink(path_.c_str());
    ::close(static_cast<int>(native_));
}

std::expected<void, std::error_code> NewFile::write_flushed(std::string_view bytes) {
    const int fd = static_cast<int>(native_);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> NewFile::replace(const std::filesystem::path& to) {
    if (std::rename(path_.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    // From here the destructor only closes; the old name is no longer this file's to unlink.
    placed_ = true;
    return {};
}

std::expected<NewFile, std::error_code> create_new_file(const std::filesystem::path& path) {
    // O_EXCL fails on any name in use, a link leading nowhere included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        return std::unexpected(linked_file_error());
    }
    return NewFile(path, fd);
}

bool name_taken(std::error_code error) { return error.category() == std::system_category() && error.value() == EEXIST; }

bool remove_plain_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(path.c_str()) == 0;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Both paths must be on one file system, as rename does not copy across two.
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

std::string error_text(std::error_code error) {
    if (error.category() != std::system_category()) return error.message();
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace quelvorant::os
