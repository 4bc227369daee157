#pragma once
// Keeps the "launch at login" setting and Windows' own entry in step: at start
// Windows is brought in line with the setting, and a change made outside the
// program (the entry deleted, or switched off in Windows' start-up apps) is
// adopted into the setting once onboarding is done.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quelvorant::app {

struct LaunchAtLoginPorts {
    // The setting and onboarding, from a settings snapshot.
    std::function<bool()> setting;
    std::function<bool()> onboarding_complete;
    // Windows' answer: the Run value exists and is not switched off.
    std::function<bool()> enabled;
    // The Run value's presence and the first byte of its start-up approval (0 when absent).
    std::function<std::pair<bool, std::uint8_t>()> registry_state;
    // Switches Windows' entry; a warning text when the change was not made.
    std::function<std::optional<std::string>(bool on)> apply;
    // Stores the setting; an error text when saving failed. Emits "settings" on success.
    std::function<std::optional<std::string>(bool on)> adopt;
};

void sync_launch_at_login(const LaunchAtLoginPorts& ports, bool at_start);

}  // namespace quelvorant::app
