#include "platform/hotkey/key_input.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hotkey/injected_input.h"
#include "platform/hotkey/key_event.h"

namespace quelvorant::hotkey {
namespace {

struct Seen {
    WPARAM message;
    DWORD virtual_key;
    ULONG_PTR extra_info;
    bool injected;
};

std::mutex g_mutex;
std::vector<Seen> g_seen;

LRESULT CALLBACK record_hook(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && data != 0) {
        const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        if (event->vkCode == vk::kMask) {
            std::lock_guard lock(g_mutex);
            g_seen.push_back({message, event->vkCode, event->dwExtraInfo, (event->flags & LLKHF_INJECTED) != 0});
            // Ours alone: keep it from reaching anything else in the test session.
            return 1;
        }
    }
    return CallNextHookEx(nullptr, code, message, data);
}

// A low-level hook is called on its own thread's message loop, as in the listener.
class HookThread {
public:
    HookThread() {
        thread_ = std::thread([this] {
            MSG msg;
            PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
            hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, record_hook, GetModuleHandleW(nullptr), 0);
            thread_id_ = GetCurrentThreadId();
            ready_ = true;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            if (hook_) UnhookWindowsHookEx(hook_);
        });
        while (!ready_) std::this_thread::yield();
    }
    ~HookThread() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    bool installed() const { return hook_ != nullptr; }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    DWORD thread_id_ = 0;
    HHOOK hook_ = nullptr;
};

std::vector<Seen> wait_for_events(std::size_t count) {
    // Bounded wait for delivery, not a timing assertion.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(g_mutex);
            if (g_seen.size() >= count) return g_seen;
        }
        Sleep(10);
    }
    std::lock_guard lock(g_mutex);
    return g_seen;
}

TEST(KeyInputWin32, MaskKeyArrivesMarked) {
    HookThread hook;
    ASSERT_TRUE(hook.installed()) << GetLastError();
    auto input = make_system_key_input();
    ASSERT_TRUE(input->inject_mask_key());

    const auto seen = wait_for_events(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, static_cast<WPARAM>(WM_KEYDOWN));
    EXPECT_EQ(seen[1].message, static_cast<WPARAM>(WM_KEYUP));
    for (const auto& event : seen) {
        EXPECT_EQ(event.virtual_key, vk::kMask);
        EXPECT_EQ(event.extra_info, kInjectedInputMarker);
        EXPECT_TRUE(event.injected);
        // The hooks' filter lets the program's own keys pass unseen.
        EXPECT_EQ(filter_hook_key(static_cast<std::uint32_t>(event.message), 0x41, 0, event.extra_info), std::nullopt);
    }
}

bool send_key(WORD virtual_key, bool extended, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
    return SendInput(1, &input, sizeof(INPUT)) == 1;
}

// Bounded wait for the key state to catch up with the injected input.
template <class Ready>
void wait_until(Ready ready) {
    for (int i = 0; i < 500 && !ready(); ++i) Sleep(10);
}

// Nothing is held in the test session, and each injected key shows as held until
// it is released: the queries read the real key state.
TEST(KeyInputWin32, NothingHeldInATestSession) {
    auto input = make_system_key_input();
    EXPECT_EQ(input->held_modifiers(), 0);
    EXPECT_TRUE(input->held_keys().none());

    struct Case {
        const char* name;
        WORD virtual_key;
        bool extended;  // Wine reads a right Ctrl without it as the left one
        std::uint8_t modifier;
    };
    const Case cases[] = {
        {"left shift", VK_LSHIFT, false, mod::kLShift},
        {"right ctrl", VK_RCONTROL, true, mod::kRCtrl},
        {"left ctrl", VK_LCONTROL, false, mod::kLCtrl},
        {"F8", VK_F8, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(send_key(c.virtual_key, c.extended, true)) << GetLastError();
        wait_until([&] { return input->held_keys().test(c.virtual_key); });
        EXPECT_EQ(input->held_modifiers(), c.modifier);
        auto held = input->held_keys();
        EXPECT_TRUE(held.test(c.virtual_key));
        EXPECT_EQ(held.count(), 1u);

        ASSERT_TRUE(send_key(c.virtual_key, c.extended, false)) << GetLastError();
        wait_until([&] { return input->held_keys().none(); });
        EXPECT_EQ(input->held_modifiers(), 0);
        EXPECT_TRUE(input->held_keys().none());
    }
}

}  // namespace
}  // namespace quelvorant::hotkey
