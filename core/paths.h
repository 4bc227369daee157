#pragma once
// Where the program keeps its files. Each call asks the system again; nothing
// is created or checked on disk.
//   data   <Roaming AppData>\Quelvorant            settings and word lists
//   models <Local AppData>\Quelvorant\Models
//   logs   <Local AppData>\Quelvorant\Logs

#include <filesystem>

#include "core/os/folders.h"

namespace quelvorant {

std::filesystem::path resolve_data_dir();
std::filesystem::path resolve_models_dir();
std::filesystem::path resolve_logs_dir();
std::filesystem::path resolve_settings_path();
std::filesystem::path resolve_dictionary_path();
std::filesystem::path resolve_corrections_path();
std::filesystem::path resolve_snippets_path();

// The same, asking `queries` instead of the system.
std::filesystem::path resolve_data_dir(const os::FolderQueries& queries);
std::filesystem::path resolve_models_dir(const os::FolderQueries& queries);
std::filesystem::path resolve_logs_dir(const os::FolderQueries& queries);

}  // namespace quelvorant
