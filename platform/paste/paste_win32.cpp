/*
 * Forwards the public paste functions to one `Paster` for the whole process, built on the system
 * clipboard and desktop, so that pastes, copies and restores from different callers share the same
 * state.
 */
#include "platform/paste/paste.h"

#include "platform/paste/paste_win32.h"

namespace quelvorant::paste {
namespace {

// The one pending restore of the process. Never destroyed: a restore thread may
// still be running at exit.
Paster& system_paster() {
    // Built on first use. C++ initializes a local static once even when several threads arrive
    // together, so they can't end up with two pasters and two separate pending restores.
    static auto* paster = new Paster(system_clipboard(), system_desktop());
    return *paster;
}

}  // namespace

std::expected<PasteOutcome, platform::PlatformError> paste_text(std::string_view text, bool press_enter,
                                                                const GiveWay& give_way) {
    return system_paster().paste_text(text, press_enter, give_way);
}

std::expected<PasteOutcome, platform::PlatformError> press_enter_only(const GiveWay& give_way) {
    return system_paster().press_enter_only(give_way);
}

std::expected<void, platform::PlatformError> copy_to_clipboard(std::string_view text) {
    return system_paster().copy_to_clipboard(text);
}

std::expected<Left, platform::PlatformError> leave_on_clipboard(std::string_view text, const GiveWay& give_way) {
    return system_paster().leave_on_clipboard(text, give_way);
}

void restore_clipboard_now() { system_paster().restore_clipboard_now(); }

bool clipboard_restore_pending() { return system_paster().clipboard_restore_pending(); }

}  // namespace quelvorant::paste
