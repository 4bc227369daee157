/*
 * Looks in four registry places, machine before user and the general key before the desktop one,
 * and the first deny found ends the search.
 */
#include <string>

#include "platform/audio/microphone.h"
#include "platform/audio/privacy.h"
#include "platform/audio/windows/registry.h"

namespace quelvorant::audio {

bool is_microphone_blocked() {
    const std::string key(kMicrophoneConsentKey);
    const std::string desktop = key + std::string(kDesktopProgramsSubkey);
    // The pairs only point at key and desktop, so both strings must outlive the loop.
    const std::pair<HKEY, const std::string*> places[] = {
        {HKEY_LOCAL_MACHINE, &key}, {HKEY_LOCAL_MACHINE, &desktop},
        {HKEY_CURRENT_USER, &key},  {HKEY_CURRENT_USER, &desktop},
    };
    for (const auto& [root, subkey] : places) {
        // An unreadable place does not block.
        const auto value = read_registry_string(root, *subkey, kConsentValueName);
        if (value && is_deny_value(*value)) return true;
    }
    return false;
}

}  // namespace quelvorant::audio
