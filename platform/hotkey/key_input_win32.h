#pragma once
// Windows side of the keyboard calls, for the hook procedures that build the
// mask key's inputs themselves.

#include <windows.h>

#include <array>

namespace quelvorant::hotkey {

// Virtual key 0xE8 down, then up, carrying the injected-input marker.
std::array<INPUT, 2> mask_key_inputs();

// Sends both in one SendInput call; true when Windows accepted both, otherwise
// GetLastError says why.
bool send_mask_key();

}  // namespace quelvorant::hotkey
