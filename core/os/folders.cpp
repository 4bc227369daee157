/*
 * Gives each known folder its fixed name as text.
 */
#include "core/os/folders.h"

namespace quelvorant::os {

std::string_view known_folder_name(KnownFolder folder) {
    return folder == KnownFolder::RoamingAppData ? "RoamingAppData" : "LocalAppData";
}

}  // namespace quelvorant::os
