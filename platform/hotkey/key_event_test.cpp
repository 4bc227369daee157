/*
 * Checks the hook filter, the tick difference and the modifier lookup with plain numbers, so no
 * keyboard or hook is needed.
 */
#include "platform/hotkey/key_event.h"

#include <gtest/gtest.h>

#include "platform/hotkey/injected_input.h"

namespace quelvorant::hotkey {
namespace {

TEST(KeyEvent, HookFilter) {
    constexpr std::uint32_t kDown = 0x100, kUp = 0x101, kSysDown = 0x104, kSysUp = 0x105, kChar = 0x102;
    struct Case {
        std::uint32_t message;
        std::uint32_t virtual_key;
        std::uint64_t extra_info;
        std::optional<KeyEvent> expected;
    };
    // The marker with bit 32 also set must still come out as a key; that case fails if the filter
    // narrows the extra info to 32 bits.
    const Case cases[] = {
        {kDown, 0x41, 0, KeyEvent{0x41, true, 77}},
        {kUp, 0x41, 0, KeyEvent{0x41, false, 77}},
        {kSysDown, 0xA5, 0, KeyEvent{0xA5, true, 77}},
        {kSysUp, 0x5B, 0, KeyEvent{0x5B, false, 77}},
        {kChar, 0x41, 0, std::nullopt},
        {kDown, 0x41, kInjectedInputMarker, std::nullopt},
        {kDown, 0x41, kInjectedInputMarker | (std::uint64_t{1} << 32), KeyEvent{0x41, true, 77}},
        {kDown, 0x41, 1, KeyEvent{0x41, true, 77}},
        {kDown, 0x00, 0, std::nullopt},
        {kDown, 0xE8, 0, std::nullopt},
        {kDown, 0xFF, 0, std::nullopt},
        {kDown, 0x1E8, 0, std::nullopt},  // only the low byte counts
        {kDown, 0x141, 0, KeyEvent{0x41, true, 77}},
        {kDown, 0x10, 0, KeyEvent{0xA0, true, 77}},
        {kUp, 0x11, 0, KeyEvent{0xA2, false, 77}},
        {kSysDown, 0x12, 0, KeyEvent{0xA4, true, 77}},
    };
    // The time is 77 throughout, and KeyEvent's equality includes it, so a match also shows that
    // the time stamp is carried over unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(filter_hook_key(c.message, c.virtual_key, 77, c.extra_info), c.expected)
            << std::hex << c.message << " " << c.virtual_key << " " << c.extra_info;
    }
}

// Unsigned subtraction wraps: 0x10 minus 0xFFFFFFF0 is 0x20, so 32 ms later. The other way round
// gives 0xFFFFFFE0, which reads as -32 once signed.
TEST(KeyEvent, TicksCompareAcrossTheWrap) {
    EXPECT_EQ(tick_diff(0x0000'0010, 0xFFFF'FFF0), 32);
    EXPECT_EQ(tick_diff(0xFFFF'FFF0, 0x0000'0010), -32);
    EXPECT_EQ(tick_diff(500, 200), 300);
}

TEST(KeyEvent, ModifierBits) {
    EXPECT_EQ(modifier_bit(0xA2), mod::kLCtrl);
    EXPECT_EQ(modifier_bit(0x5C), mod::kRWin);
    EXPECT_EQ(modifier_bit(0x11), 0);  // the generic code is mapped by the hook first
    EXPECT_EQ(modifier_bit(0x41), 0);
}

}  // namespace
}  // namespace quelvorant::hotkey
