#pragma once
// Saving a stored file (settings, word lists): the whole text goes to a
// ".json.tmp" sibling, is flushed, and is renamed over the file, all under one
// lock per file, so two writers never share the temporary file and a
// read-modify-write never loses another writer's change.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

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

// Creates missing parent folders, writes and flushes the temporary sibling and
// renames it over `path`. A failure leaves `path` as it was. The caller holds
// `path`'s lock.
std::expected<void, std::error_code> replace_stored_file(const FileLock& held, const std::filesystem::path& path,
                                                         std::string_view bytes);

// The same, taking the file's lock for the write.
std::expected<void, std::error_code> replace_stored_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quelvorant
