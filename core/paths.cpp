/*
 * Joins fixed folder and file names to the known folders the system reports. The overloads that
 * take queries do the work through base_folder; those without arguments hand them the system's
 * queries, and the stored files are placed in the data folder.
 */
#include "core/paths.h"

#include "core/log.h"
#include "core/os/text.h"

namespace quelvorant {
namespace {

constexpr std::string_view kLogTarget = "quelvorant_core::paths";

// Callers get a path even when the query fails, so they have no error to handle; the warning is
// the only sign of it. With Local AppData missing and /t as the temporary folder, models go to
// /t/Quelvorant/Models. Each call that falls back logs again.
std::filesystem::path base_folder(const os::FolderQueries& queries, os::KnownFolder folder) {
    if (auto path = queries.known_folder(folder)) return *path;
    auto fallback = queries.temp_dir();
    log::warn(kLogTarget, "known folder {} unavailable; using {}", os::known_folder_name(folder),
              os::display_path(fallback));
    return fallback;
}

}  // namespace

std::filesystem::path resolve_data_dir(const os::FolderQueries& queries) {
    return base_folder(queries, os::KnownFolder::RoamingAppData) / "Quelvorant";
}

std::filesystem::path resolve_models_dir(const os::FolderQueries& queries) {
    return base_folder(queries, os::KnownFolder::LocalAppData) / "Quelvorant" / "Models";
}

std::filesystem::path resolve_logs_dir(const os::FolderQueries& queries) {
    return base_folder(queries, os::KnownFolder::LocalAppData) / "Quelvorant" / "Logs";
}

std::filesystem::path resolve_data_dir() { return resolve_data_dir(os::system_folder_queries()); }
std::filesystem::path resolve_models_dir() { return resolve_models_dir(os::system_folder_queries()); }
std::filesystem::path resolve_logs_dir() { return resolve_logs_dir(os::system_folder_queries()); }
std::filesystem::path resolve_settings_path() { return resolve_data_dir() / "settings.json"; }
std::filesystem::path resolve_dictionary_path() { return resolve_data_dir() / "dictionary.json"; }
std::filesystem::path resolve_corrections_path() { return resolve_data_dir() / "corrections.json"; }
std::filesystem::path resolve_snippets_path() { return resolve_data_dir() / "snippets.json"; }

}  // namespace quelvorant
