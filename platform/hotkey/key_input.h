#pragma once
// The keyboard calls the chord machine and the recorder need, behind an
// interface so the logic runs and is tested without Windows.

#include <cstdint>
#include <memory>

#include "platform/hotkey/key_event.h"

namespace quelvorant::hotkey {

class KeyInput {
public:
    virtual ~KeyInput() = default;
    // The side-specific modifiers physically down now, as modifier bits.
    virtual std::uint8_t held_modifiers() = 0;
    // The keys physically down now, for the start of a recording.
    virtual KeySet held_keys() = 0;
    // Virtual key 0xE8 down and up, marked as the program's own; true when
    // Windows accepted both.
    virtual bool inject_mask_key() = 0;
};

// The real keyboard (Windows only).
std::unique_ptr<KeyInput> make_system_key_input();

}  // namespace quelvorant::hotkey
