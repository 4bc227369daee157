#pragma once
// The Windows clipboard and desktop behind the paste, for the program's one
// `Paster` and for tests that wrap them.

#include <windows.h>

#include <atomic>

#include "platform/paste/clipboard.h"
#include "platform/paste/paster.h"

namespace quelvorant::paste {

inline constexpr char kClipboardOwnerThreadName[] = "quelvorant-clipboard-owner";

namespace probe {
// Tests: runs between a paste's keys and its last key-up, so a test can press
// keys while the paste holds Ctrl down.
extern std::atomic<void (*)()> before_last_key;
// Tests: runs before a paste that starts with its own Ctrl down sends any key.
extern std::atomic<void (*)()> before_ctrl_down;
}  // namespace probe

// Process-wide, safe from any thread.
Clipboard& system_clipboard();
Desktop& system_desktop();

// The message-only window the clipboard is opened with: with no owner,
// EmptyClipboard leaves the clipboard without one and SetClipboardData fails.
// Its own thread pumps messages, so other programs' clipboard calls that send
// it messages never wait on us. Null when it could not be made.
HWND clipboard_owner_window();

}  // namespace quelvorant::paste
