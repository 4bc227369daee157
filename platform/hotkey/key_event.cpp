/*
 * Turns the raw fields of a keyboard hook call into key events and answers per-key questions from
 * fixed tables, without calling Windows.
 */
#include "platform/hotkey/key_event.h"

#include "platform/hotkey/injected_input.h"

namespace quelvorant::hotkey {

std::uint8_t modifier_bit(std::uint16_t virtual_key) {
    for (const auto& key : kModifierKeys) {
        if (key.virtual_key == virtual_key) return key.bit;
    }
    return 0;
}

bool tracked_at_start(std::uint16_t virtual_key) {
    if (virtual_key == 0xFE) return true;
    if (virtual_key == vk::kShift || virtual_key == vk::kControl || virtual_key == vk::kMenu) return false;
    return virtual_key >= 8 && virtual_key <= 253;
}

std::optional<KeyEvent> filter_hook_key(std::uint32_t message, std::uint32_t virtual_key, Tick time,
                                        std::uint64_t extra_info) {
    bool down = false;
    switch (message) {
        case 0x100:  // WM_KEYDOWN
        case 0x104:  // WM_SYSKEYDOWN
            down = true;
            break;
        case 0x101:  // WM_KEYUP
        case 0x105:  // WM_SYSKEYUP
            break;
        default:
            return std::nullopt;
    }
    // Compared in all 64 bits: a value that matches the marker only in its low half is treated as
    // an ordinary key.
    if (extra_info == kInjectedInputMarker) return std::nullopt;
    // Cut to one byte before the checks, so 0x1E8 is dropped as 0xE8 and the result can index a
    // 256-bit KeySet.
    auto key = static_cast<std::uint16_t>(virtual_key & 0xFF);
    if (key == 0 || key == vk::kMask || key == 0xFF) return std::nullopt;
    if (key == vk::kShift) key = vk::kLShift;
    if (key == vk::kControl) key = vk::kLControl;
    if (key == vk::kMenu) key = vk::kLMenu;
    return KeyEvent{key, down, time};
}

}  // namespace quelvorant::hotkey
