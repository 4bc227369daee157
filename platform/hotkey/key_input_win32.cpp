/*
 * Reads the held keys from Windows and injects the mask key. The KeyInput object and send_mask_key
 * share one path, so both obey the probe flag that simulates a refusal.
 */
#include "platform/hotkey/key_input_win32.h"

#include "platform/hotkey/hook_probe.h"
#include "platform/hotkey/injected_input.h"
#include "platform/hotkey/key_input.h"

namespace quelvorant::hotkey {

namespace probe {
std::atomic<bool> refuse_mask_key{false};
}  // namespace probe

namespace {

bool down_now(int virtual_key) {
    // Only the top bit means down now; the low bit can be set for a key already released, so it is
    // masked off.
    return (static_cast<unsigned short>(GetAsyncKeyState(virtual_key)) & 0x8000u) != 0;
}

class SystemKeyInput final : public KeyInput {
public:
    std::uint8_t held_modifiers() override {
        std::uint8_t mask = 0;
        for (const auto& key : kModifierKeys) {
            if (down_now(key.virtual_key)) mask |= key.bit;
        }
        return mask;
    }

    KeySet held_keys() override {
        KeySet held;
        for (int key = 0; key < 256; ++key) {
            // Windows reports the generic code as down along with the sided one, so without the
            // filter a held left Shift would count twice, as 0x10 and 0xA0.
            if (tracked_at_start(static_cast<std::uint16_t>(key)) && down_now(key)) held.set(static_cast<std::size_t>(key));
        }
        return held;
    }

    bool inject_mask_key() override { return send_mask_key(); }
};

}  // namespace

std::array<INPUT, 2> mask_key_inputs() {
    std::array<INPUT, 2> inputs{};
    for (auto& input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk::kMask;
        input.ki.wScan = 0;
        input.ki.time = 0;
        input.ki.dwExtraInfo = kInjectedInputMarker;
    }
    inputs[0].ki.dwFlags = 0;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return inputs;
}

bool send_mask_key() {
    if (probe::refuse_mask_key.load(std::memory_order_relaxed)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    auto inputs = mask_key_inputs();
    // SendInput returns how many events it inserted, so anything below 2 counts as refused.
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

std::unique_ptr<KeyInput> make_system_key_input() { return std::make_unique<SystemKeyInput>(); }

}  // namespace quelvorant::hotkey
