/*
 * Replaces a stored file as a whole: the bytes go to a new temporary file beside it, are flushed,
 * and that file then takes the target's place. Saves to one path are serialised by a lock per
 * path, which callers either hold across their own read and save or leave to the overload that
 * takes it itself. Failures come back as error codes, which `save_error_text` turns into a
 * message.
 */
#include "core/file_store.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant {
namespace {

class SaveCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "stored file"; }
    std::string message(int) const override { return "every temporary name is taken"; }
};

// Error categories compare by address, so every code must refer to this one instance for the
// comparison in `save_error_text` to hold.
const SaveCategory& save_category() {
    static const SaveCategory category;
    return category;
}

constexpr std::chrono::milliseconds kFirstRetryPause{10};
constexpr std::chrono::milliseconds kLongestRetryPause{250};

// Access denied, sharing violation, lock violation: another program has the file open.
bool held_open_elsewhere(std::error_code error) {
#ifdef _WIN32
    // The numbers mean this only in the system category; the same value from another category is a
    // different error.
    return error.category() == std::system_category() &&
           (error.value() == 5 || error.value() == 32 || error.value() == 33);
#else
    (void)error;
    // No error counts as held open here, so a failed replace is returned without a retry.
    return false;
#endif
}

}  // namespace

// Paths are made absolute and normalised first, so "a/../b.json" and "b.json" share a mutex.
// Entries are never removed and each mutex has its own allocation, so the pointer stays valid once
// the registry is unlocked. Waiting for the file happens outside that lock, so a slow save of one
// file does not hold up others.
FileLock lock_stored_file(const std::filesystem::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::filesystem::path::string_type, std::unique_ptr<std::mutex>> registry;
    std::mutex* file_mutex = nullptr;
    {
        std::lock_guard registry_lock(registry_mutex);
        auto& slot = registry[std::filesystem::absolute(path).lexically_normal().native()];
        if (!slot) slot = std::make_unique<std::mutex>();
        file_mutex = slot.get();
    }
    return FileLock(std::unique_lock(*file_mutex));
}

// The extension is replaced, not appended to: "settings.json" gives "settings.json.tmp", and
// "notes.txt" would give "notes.json.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    return std::filesystem::path(path).replace_extension("json.tmp");
}

// In the order they are tried: for "settings.json", first "settings.json.tmp", then
// "settings.json.1.tmp" and so on.
std::vector<std::filesystem::path> temporary_names(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> names{temporary_sibling(path)};
    for (int spare = 1; spare <= kSpareTemporaryNames; ++spare) {
        auto name = path;
        name += ".";
        name += std::to_string(spare);
        name += ".tmp";
        names.push_back(std::move(name));
    }
    return names;
}

// The unnamed lock argument only makes the caller show that it holds one; nothing checks that it
// belongs to `path`.
std::expected<void, std::error_code> replace_stored_file(const FileLock&, const std::filesystem::path& path,
                                                         std::string_view bytes, const StoreSleep& sleep) {
    if (path.has_parent_path()) {
        if (auto made = os::create_folders(path.parent_path()); !made) return made;
    }
    for (const auto& temporary : temporary_names(path)) {
        bool was_taken = false;
        auto file = [&]() -> std::expected<os::NewFile, std::error_code> {
            auto first = os::create_new_file(temporary);
            if (first || !os::name_taken(first.error())) return first;
            // A file an interrupted save left goes; anything else keeps its name,
            // and the next name is tried.
            was_taken = true;
            if (!os::remove_plain_file(temporary)) return first;
            return os::create_new_file(temporary);
        }();
        // An error other than a taken name ends the save at once. After a taken name, any failure
        // to clear or recreate it moves on to the next.
        if (!file && !was_taken) return std::unexpected(file.error());
        if (!file) continue;
        // A failure from here deletes the file, through the handle that made it.
        if (auto written = file->write_flushed(bytes); !written) return written;
        auto replaced = file->replace(path);
        std::chrono::milliseconds paused{0};
        std::chrono::milliseconds pause = kFirstRetryPause;
        // Pauses run 10, 20, 40, 80, 160, then 250 ms, the last one cut so that they add up to no
        // more than `kRenameRetryFor`.
        while (!replaced && held_open_elsewhere(replaced.error()) && paused < kRenameRetryFor) {
            const auto slice = std::min(pause, kRenameRetryFor - paused);
            sleep(slice);
            paused += slice;
            pause = std::min(pause * 2, kLongestRetryPause);
            replaced = file->replace(path);
        }
        return replaced;
    }
    return std::unexpected(temporary_names_taken());
}

std::expected<void, std::error_code> replace_stored_file(const FileLock& held, const std::filesystem::path& path,
                                                         std::string_view bytes) {
    return replace_stored_file(held, path, bytes,
                               [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

// Must not be called while holding the lock for the same path: the mutex is not recursive.
std::expected<void, std::error_code> replace_stored_file(const std::filesystem::path& path, std::string_view bytes) {
    const FileLock held = lock_stored_file(path);
    return replace_stored_file(held, path, bytes);
}

std::error_code temporary_names_taken() { return {1, save_category()}; }

std::string save_error_text(const std::filesystem::path& path, std::error_code error) {
    if (error != temporary_names_taken()) return os::error_text(error);
    const auto names = temporary_names(path);
    const auto name = [](const std::filesystem::path& at) { return os::display_path(at.filename()); };
    // Reading `names[1]` needs at least one spare name.
    std::string text = fmt::format("every temporary name is taken ({} and {} through {}", name(names.front()),
                                   name(names[1]), name(names.back()));
    if (path.has_parent_path()) text += " in " + os::display_path(path.parent_path());
    return text + " are in the way)";
}

}  // namespace quelvorant
