/*
 * Compares the setting with the system's entry in two steps: at start it may write the entry, then
 * it reads the entry again and, once onboarding is done, saves a remaining difference into the
 * setting.
 */
#include "app/lib/launch_at_login_sync.h"

#include "core/log.h"

namespace quelvorant::app {
namespace {
constexpr std::string_view kTarget = "quelvorant_app";
const char* on_off(bool on) { return on ? "on" : "off"; }
}  // namespace

void sync_launch_at_login(const LaunchAtLoginPorts& ports, bool at_start) {
    const bool wanted = ports.setting();
    const bool onboarded = ports.onboarding_complete();
    const bool first = ports.enabled();
    const auto [run_present, approval] = ports.registry_state();
    // Only the lowest bit counts: 3 reads as switched off, 2 does not.
    const bool switched_off = approval & 1;

    if (at_start) {
        std::optional<bool> apply;
        if (!onboarded) {
            if (first != wanted) apply = wanted;
        } else if (!switched_off && ((wanted && !run_present) || first)) {
            // An enabled entry wins over a setting that is off: it is rewritten here, and the
            // comparison with `now` below then adopts it as on.
            apply = true;  // also rewrites an existing entry, so it names this program file
        }
        if (apply) {
            if (auto warning = ports.apply(*apply)) log::info(kTarget, "launch at login unchanged: {}", *warning);
        }
    }

    const bool now = ports.enabled();
    if (onboarded && now != wanted) {
        // At start an entry that is merely missing does not turn the setting off.
        if (at_start && !now && !switched_off) {
            log::info(kTarget, "launch at login: {}", on_off(now));
            return;
        }
        log::info(kTarget, "launch at login was turned {} outside Quelvorant", on_off(now));
        if (auto error = ports.adopt(now)) log::warn(kTarget, "could not save settings: {}", *error);
        return;
    }
    if (at_start) log::info(kTarget, "launch at login: {}", on_off(now));
}

}  // namespace quelvorant::app
