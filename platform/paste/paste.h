#pragma once
// Types a finished dictation into the focused application by pasting it
// through the clipboard, and puts the user's clipboard back afterwards.
// Any thread may call these; pastes and restores take turns on one lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace quelvorant::paste {

// How a paste that did not fail ended.
enum class PasteOutcome : std::uint8_t {
    Pasted,
    // The user pressed the shortcut again while the paste waited for keys to come
    // up: nothing was sent, and the clipboard holds what it held before.
    GaveWay,
};

// Where a dictation that could not be pasted went on the clipboard.
enum class Left : std::uint8_t {
    Alone,
    // After the one left there before, which the clipboard still held.
    AfterEarlierText,
    // Nothing was put there: a press of the shortcut came while it waited.
    GaveWay,
};

// Ends a refusal's text when the dictation was put on the clipboard after an
// earlier refused one that the clipboard still held.
inline constexpr std::string_view kAfterEarlierText = ", after the one before it";

// Ends a refusal's text when another program changed the clipboard after the
// paste put the dictation there: the dictation is not on the clipboard, and the
// other program's content stays.
inline constexpr std::string_view kClipboardChangedSuffix =
    "; another app changed the clipboard meanwhile, so the dictation was kept off it";

// Asked while a paste waits for held keys: true once a press of the shortcut has
// come, so the paste stands aside for it instead of refusing. Empty: never.
using GiveWay = std::function<bool()>;

// Dictations put on the clipboard together, in order: a space between two that
// have no white space where they meet.
void append_dictation(std::string& to, std::string_view next);

// Puts `text` on the clipboard, sends Ctrl+V (then Enter when asked) and
// restores the previous clipboard 1.5 s later (3 s for remote-desktop windows).
// Right after another paste it first gives the target time to take that text in.
// An error whose text contains "; the dictation is on the clipboard" left the
// text there for the user; any other error did not leave it there.
std::expected<PasteOutcome, platform::PlatformError> paste_text(std::string_view text, bool press_enter,
                                                                const GiveWay& give_way = {});

// Sends Enter alone to the focused application; the clipboard is not touched.
std::expected<PasteOutcome, platform::PlatformError> press_enter_only(const GiveWay& give_way = {});
// Puts `text` on the clipboard to stay, calling off a pending restore.
std::expected<void, platform::PlatformError> copy_to_clipboard(std::string_view text);
// A dictation that could not be pasted goes on the clipboard to stay, after the one
// left there before if the clipboard has held nothing else since; not before the
// last pasted text has been read. That wait gives way to a press (Left::GaveWay).
std::expected<Left, platform::PlatformError> leave_on_clipboard(std::string_view text, const GiveWay& give_way = {});
// Once the last pasted text has been read, puts the user's clipboard back if a
// restore is still to come (at exit, when no restore thread would run).
void restore_clipboard_now();

// True while a restore is still to come or a paste is under way; never waits.
bool clipboard_restore_pending();

}  // namespace quelvorant::paste
