/*
 * Looks up catalogue entries, answers questions about their files on disk and deletes those files.
 * The size checks and the deletion get their paths from model_path and partial_path, so the naming
 * scheme lives in one place. Nothing is cached: a query asks the file system again. The size
 * queries turn a file system error into "not installed" or 0, whereas deletion hands one back as
 * an EngineError.
 */
#include "engine/catalogue.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/engine_model_record.h"

namespace quelvorant::engine {

// The result points into the array behind `entries` and must not outlive it.
const CatalogueEntry* find_model(std::string_view id, std::span<const CatalogueEntry> entries) {
    const auto found = std::ranges::find(entries, id, &CatalogueEntry::id);
    return found == entries.end() ? nullptr : &*found;
}

std::filesystem::path model_path(const std::filesystem::path& models_dir, const CatalogueEntry& entry) {
    return models_dir / std::filesystem::path(entry.file);
}

std::filesystem::path partial_path(const std::filesystem::path& models_dir, const CatalogueEntry& entry) {
    return models_dir / std::filesystem::path(fmt::format("{}{}", entry.file, kPartSuffix));
}

bool is_installed(const std::filesystem::path& models_dir, const CatalogueEntry& entry) {
    if (!entry.pin) return false;
    std::error_code error;
    const auto size = std::filesystem::file_size(model_path(models_dir, entry), error);
    return !error && size == entry.pin->bytes;
}

std::uint64_t partial_size(const std::filesystem::path& models_dir, const CatalogueEntry& entry) {
    if (!entry.pin) return 0;
    std::error_code error;
    const auto size = std::filesystem::file_size(partial_path(models_dir, entry), error);
    if (error) return 0;
    // Capped, so a 150-byte part of a 100-byte model counts as 100.
    return std::min<std::uint64_t>(size, entry.pin->bytes);
}

std::expected<void, EngineError> delete_model_files(const std::filesystem::path& models_dir,
                                                     const CatalogueEntry& entry) {
    std::error_code error;
    const auto model = model_path(models_dir, entry);
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and is removed.
    const auto status = std::filesystem::symlink_status(model, error);
    if (!error && std::filesystem::exists(status)) {
        // Returning here leaves the part file and the digest record in place.
        if (!std::filesystem::remove(model, error) && error) return std::unexpected(EngineError::io(error));
    }
    error.clear();
    // remove() reports a missing file as false without an error.
    if (!std::filesystem::remove(partial_path(models_dir, entry), error) && error)
        return std::unexpected(EngineError::io(error));
    // The digest record goes with its model; failing to remove it costs one hash later.
    std::filesystem::remove(model_record_path(model), error);
    return {};
}

bool model_lists_language(const CatalogueEntry& entry, std::string_view code) {
    return std::ranges::any_of(entry.languages,
                               [&](std::string_view listed) { return listed == kAnyLanguage || listed == code; });
}

std::expected<ModelPin, EngineError> require_pin(const CatalogueEntry& entry) {
    if (!entry.pin)
        return std::unexpected(
            EngineError::download_failed(fmt::format("no verified download is known for {} yet", entry.name)));
    return *entry.pin;
}

}  // namespace quelvorant::engine
