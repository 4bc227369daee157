#include "core/file_store.h"

#include <map>
#include <memory>

#include "core/os/files.h"

namespace quelvorant {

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

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    return std::filesystem::path(path).replace_extension("json.tmp");
}

std::expected<void, std::error_code> replace_stored_file(const FileLock&, const std::filesystem::path& path,
                                                         std::string_view bytes) {
    if (path.has_parent_path()) {
        if (auto made = os::create_folders(path.parent_path()); !made) return made;
    }
    const auto temporary = temporary_sibling(path);
    if (auto written = os::write_file_flushed(temporary, bytes); !written) return written;
    return os::replace_file(temporary, path);
}

std::expected<void, std::error_code> replace_stored_file(const std::filesystem::path& path, std::string_view bytes) {
    const FileLock held = lock_stored_file(path);
    return replace_stored_file(held, path, bytes);
}

}  // namespace quelvorant
