#pragma once
// Types a finished dictation into the focused application by pasting it
// through the clipboard, and puts the user's clipboard back afterwards.
// Any thread may call these; pastes and restores take turns on one lock.

#include <expected>
#include <string_view>

#include "platform/platform_error.h"

namespace quelvorant::paste {

// Puts `text` on the clipboard, sends Ctrl+V (then Enter when asked) and
// restores the previous clipboard 1.5 s later (3 s for remote-desktop windows).
// An error whose text ends in "; the dictation is on the clipboard" left the
// text there for the user; any other error left the clipboard as it was.
std::expected<void, platform::PlatformError> paste_text(std::string_view text, bool press_enter);

// Sends Enter alone to the focused application; the clipboard is not touched.
std::expected<void, platform::PlatformError> press_enter_only();
// Puts `text` on the clipboard to stay, calling off a pending restore.
std::expected<void, platform::PlatformError> copy_to_clipboard(std::string_view text);

// True while a restore is still to come or a paste is under way; never waits.
bool clipboard_restore_pending();

}  // namespace quelvorant::paste
