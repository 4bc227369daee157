/*
 * Answers the folder queries from environment variables, read anew on each call, with fixed
 * defaults behind them.
 */
#include "core/os/folders.h"

#include <cstdlib>

namespace quelvorant::os {
namespace {

std::optional<std::filesystem::path> from_environment(const char* xdg, const char* home_relative) {
    // Only an absolute path counts; an empty or relative value is passed over as if unset. With
    // HOME=/home/u and no XDG_CONFIG_HOME, roaming data is /home/u/.config.
    if (const char* value = std::getenv(xdg); value != nullptr && *value == '/') return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::filesystem::path(home) / home_relative;
    return std::nullopt;
}

std::optional<std::filesystem::path> query_known_folder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::RoamingAppData: return from_environment("XDG_CONFIG_HOME", ".config");
        case KnownFolder::LocalAppData: return from_environment("XDG_DATA_HOME", ".local/share");
    }
    return std::nullopt;
}

std::filesystem::path query_temp_dir() {
    if (const char* value = std::getenv("TMPDIR"); value != nullptr && *value == '/') return value;
    return "/tmp";
}

}  // namespace

std::filesystem::path system_temp_dir() { return "/tmp/"; }

const FolderQueries& system_folder_queries() {
    // Built on the first call and shared from then on; it holds functions, not their answers.
    static const FolderQueries queries{query_known_folder, query_temp_dir};
    return queries;
}

}  // namespace quelvorant::os
