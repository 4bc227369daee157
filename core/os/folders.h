#pragma once
// The per-user base folders, asked of the system on every call.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quelvorant::os {

enum class KnownFolder { RoamingAppData, LocalAppData };

std::string_view known_folder_name(KnownFolder folder);  // "RoamingAppData", "LocalAppData"

// Windows' own temporary folder, "Temp" in the Windows folder the system reports
// (not always on C:), ending in a separator: the last resort when the user's
// cannot serve. Elsewhere "/tmp/".
std::filesystem::path system_temp_dir();

// The two queries path resolution makes; tests substitute their own.
struct FolderQueries {
    // nullopt when the system cannot say.
    std::function<std::optional<std::filesystem::path>(KnownFolder)> known_folder;
    std::function<std::filesystem::path()> temp_dir;
};

// Windows: SHGetKnownFolderPath and GetTempPath2W/GetTempPathW. Elsewhere a
// stand-in: XDG_CONFIG_HOME or ~/.config for roaming data, XDG_DATA_HOME or
// ~/.local/share for local data, TMPDIR or /tmp.
const FolderQueries& system_folder_queries();

}  // namespace quelvorant::os
