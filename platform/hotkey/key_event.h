#pragma once
// Key events as the keyboard hooks hand them to the chord machine and the
// recorder, with the tick arithmetic both use.

#include <bitset>
#include <cstdint>
#include <optional>

namespace quelvorant::hotkey {

// GetTickCount milliseconds. They wrap after 49.7 days, so two ticks are only
// ever compared through their signed difference.
using Tick = std::uint32_t;

inline constexpr std::int32_t tick_diff(Tick later, Tick earlier) {
    return static_cast<std::int32_t>(later - earlier);
}

namespace vk {
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;
inline constexpr std::uint16_t kLWin = 0x5B;
inline constexpr std::uint16_t kRWin = 0x5C;
inline constexpr std::uint16_t kLShift = 0xA0;
inline constexpr std::uint16_t kRShift = 0xA1;
inline constexpr std::uint16_t kLControl = 0xA2;
inline constexpr std::uint16_t kRControl = 0xA3;
inline constexpr std::uint16_t kLMenu = 0xA4;
inline constexpr std::uint16_t kRMenu = 0xA5;
// An unassigned code: injecting it after a lone Win or Alt release keeps the
// Start menu or the menu bar from opening.
inline constexpr std::uint16_t kMask = 0xE8;
}  // namespace vk

// Held side-specific modifiers, one bit each.
namespace mod {
inline constexpr std::uint8_t kLCtrl = 1;
inline constexpr std::uint8_t kRCtrl = 2;
inline constexpr std::uint8_t kLAlt = 4;
inline constexpr std::uint8_t kRAlt = 8;
inline constexpr std::uint8_t kLShift = 16;
inline constexpr std::uint8_t kRShift = 32;
inline constexpr std::uint8_t kLWin = 64;
inline constexpr std::uint8_t kRWin = 128;
inline constexpr std::uint8_t kCtrl = kLCtrl | kRCtrl;
inline constexpr std::uint8_t kAlt = kLAlt | kRAlt;
inline constexpr std::uint8_t kShift = kLShift | kRShift;
inline constexpr std::uint8_t kWin = kLWin | kRWin;
}  // namespace mod

// The modifier bit of a side-specific modifier key, 0 for any other key.
std::uint8_t modifier_bit(std::uint16_t virtual_key);

// The side-specific modifier keys with their bits, in bit order.
struct ModifierKey {
    std::uint16_t virtual_key;
    std::uint8_t bit;
};
inline constexpr ModifierKey kModifierKeys[] = {
    {vk::kLControl, mod::kLCtrl}, {vk::kRControl, mod::kRCtrl}, {vk::kLMenu, mod::kLAlt},
    {vk::kRMenu, mod::kRAlt},     {vk::kLShift, mod::kLShift},  {vk::kRShift, mod::kRShift},
    {vk::kLWin, mod::kLWin},      {vk::kRWin, mod::kRWin},
};

inline constexpr bool is_alt_or_win_key(std::uint16_t virtual_key) {
    return virtual_key == vk::kLMenu || virtual_key == vk::kRMenu || virtual_key == vk::kLWin ||
           virtual_key == vk::kRWin;
}

// One bit per virtual key.
using KeySet = std::bitset<256>;

// The virtual keys whose held state a recording reads at its start: 8 to 253
// except the generic Shift, Ctrl and Alt, plus 0xFE.
bool tracked_at_start(std::uint16_t virtual_key);

struct KeyEvent {
    std::uint16_t virtual_key = 0;
    bool down = false;
    Tick time = 0;  // the event's own time stamp

    bool operator==(const KeyEvent&) const = default;
};

// What a low-level keyboard hook hands on: the message (WM_KEYDOWN 0x100,
// WM_KEYUP 0x101, WM_SYSKEYDOWN 0x104, WM_SYSKEYUP 0x105) and the event's
// fields. Nothing means the event passes untouched: other messages, the
// program's own injected keys, virtual keys 0, 0xE8 and 0xFF. The generic
// Shift, Ctrl and Alt codes come back as the left keys.
std::optional<KeyEvent> filter_hook_key(std::uint32_t message, std::uint32_t virtual_key, Tick time,
                                        std::uint64_t extra_info);

}  // namespace quelvorant::hotkey
