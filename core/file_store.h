#pragma once
// Saving a stored file (settings, word lists, the relaunch marker): the whole
// text goes to a ".json.tmp" sibling the save has just created itself, is
// flushed, and that same file is renamed over the stored one, all under one lock
// per file, so two writers never share the temporary file and a read-modify-write
// never loses another writer's change. Nothing is ever written through a link, at
// either name, nor is what one leads to moved.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quelvorant {

class FileLock {
public:
    explicit FileLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}

private:
    std::unique_lock<std::mutex> lock_;
};

// Blocks until this process holds the lock of `path` (one lock per file, for the
// life of the process).
[[nodiscard]] FileLock lock_stored_file(const std::filesystem::path& path);

// "settings.json" -> "settings.json.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// The names a save may write through, in the order it tries them: the temporary
// sibling, then "settings.json.1.tmp" and on, for when something that is not an
// interrupted save's plain file (a folder, a link) holds the name before. A few
// fixed names rather than random ones, so what a crash leaves is found again.
inline constexpr int kSpareTemporaryNames = 7;
std::vector<std::filesystem::path> temporary_names(const std::filesystem::path& path);

// Creates missing parent folders, creates the first free temporary name anew (a
// plain file left at one is deleted first), writes and flushes it and renames
// it over `path`, replacing a link there rather than following it. A failure
// leaves `path` as it was and no temporary file behind; when something the save
// may not remove holds every temporary name, it is temporary_names_taken().
// The caller holds `path`'s lock.
std::expected<void, std::error_code> replace_stored_file(const FileLock& held, const std::filesystem::path& path,
                                                         std::string_view bytes);

// The same, taking the file's lock for the write.
std::expected<void, std::error_code> replace_stored_file(const std::filesystem::path& path, std::string_view bytes);

// The error of a save that found every temporary name taken.
std::error_code temporary_names_taken();

// What went wrong saving `path`: the system's text, or for every temporary name
// taken, those names and their folder, so the user knows what is in the way.
std::string save_error_text(const std::filesystem::path& path, std::error_code error);

// Windows refuses to rename over a file another program has open (a virus
// scanner, a backup, an editor reading it), for as long as it stays open: the
// rename is tried again after growing pauses that add up to this much, before
// the save fails.
inline constexpr std::chrono::milliseconds kRenameRetryFor{2000};
using StoreSleep = std::function<void(std::chrono::milliseconds)>;

// `replace_stored_file` whose pauses before a refused rename is tried again go
// through `sleep`.
std::expected<void, std::error_code> replace_stored_file(const FileLock& held, const std::filesystem::path& path,
                                                         std::string_view bytes, const StoreSleep& sleep);

}  // namespace quelvorant
