#pragma once
// The global shortcut as text and as a value: parse, check, format.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace quelvorant::hotkey {

// Either: the shortcut names the modifier without a side, and either key does.
enum class ModifierSide : std::uint8_t { Either, Left, Right };

struct Shortcut {
    std::optional<std::uint16_t> key;  // absent in a modifier-only shortcut
    std::optional<ModifierSide> ctrl;
    std::optional<ModifierSide> alt;
    std::optional<ModifierSide> shift;
    std::optional<ModifierSide> win;

    bool has_modifier() const { return ctrl || alt || shift || win; }
    bool operator==(const Shortcut&) const = default;
};

// The shortcut, or the reason it cannot be one (shown to the user as it is).
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// Accepted, or the reason a shortcut would type, move, cancel or belong to Windows.
std::expected<void, std::string> check_shortcut(const Shortcut& shortcut);

// Canonical text: modifiers in the order Ctrl, Alt, Shift, Win, then the key.
std::string format_shortcut(const Shortcut& shortcut);

// Display name of a virtual key; unknown codes read "VK6C", for messages only.
std::string key_name(std::uint16_t virtual_key);

// One piece with Unicode white space and '_' removed, lower-cased.
std::string normalize_shortcut_part(std::string_view piece);

// The canonical text, or `InvalidShortcut` with "input: reason".
std::expected<std::string, platform::PlatformError> normalize_shortcut(std::string_view text);

// A key-less shortcut of the modifiers in `bits` (held-modifier bits). A single
// modifier kind held on one side only keeps that side; otherwise every kind is
// `Either`.
Shortcut shortcut_from_modifier_bits(std::uint8_t bits);

}  // namespace quelvorant::hotkey
