#pragma once
// Windows pieces both keyboard hook threads use: the hook handle, a thread
// timer aimed at a deadline, and the thread's message queue.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/os/files.h"
#include "platform/hotkey/key_event.h"
#include "platform/hotkey/listener_threads.h"

namespace quelvorant::hotkey {

class UniqueHook {
public:
    UniqueHook() = default;
    explicit UniqueHook(HHOOK hook) : hook_(hook) {}
    UniqueHook(UniqueHook&& other) noexcept : hook_(std::exchange(other.hook_, nullptr)) {}
    UniqueHook& operator=(UniqueHook&& other) noexcept {
        std::swap(hook_, other.hook_);
        return *this;
    }
    UniqueHook(const UniqueHook&) = delete;
    UniqueHook& operator=(const UniqueHook&) = delete;
    ~UniqueHook() {
        if (hook_) UnhookWindowsHookEx(hook_);
    }
    explicit operator bool() const { return hook_ != nullptr; }

private:
    HHOOK hook_ = nullptr;
};

// A low-level keyboard hook for the whole desktop, called on this thread.
inline UniqueHook install_keyboard_hook(HOOKPROC procedure) {
    return UniqueHook(SetWindowsHookExW(WH_KEYBOARD_LL, procedure, GetModuleHandleW(nullptr), 0));
}

// One thread timer (no window) aimed at a deadline; set again only when the
// deadline moves. Windows does not time below 10 ms.
class DeadlineTimer {
public:
    DeadlineTimer() = default;
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;
    ~DeadlineTimer() { disarm(); }

    void aim(std::optional<Tick> deadline, Tick now) {
        if (!deadline) {
            disarm();
            return;
        }
        if (id_ != 0 && deadline_ == *deadline) return;
        disarm();
        const auto delay = std::max(tick_diff(*deadline, now), 10);
        id_ = SetTimer(nullptr, 0, static_cast<UINT>(delay), nullptr);
        deadline_ = *deadline;
    }

    // True for this timer's WM_TIMER; it is spent then.
    bool fired(UINT_PTR id) {
        if (id_ == 0 || id != id_) return false;
        disarm();
        return true;
    }

    void disarm() {
        if (id_ != 0) KillTimer(nullptr, id_);
        id_ = 0;
    }

private:
    UINT_PTR id_ = 0;
    Tick deadline_ = 0;
};

// A refused mask key lets a Win or Alt release through: the Start menu or the
// menu bar may open. Said once per hook thread, not at every release.
inline thread_local bool t_mask_refusal_logged = false;
inline void note_mask_key_result(bool accepted) {
    if (accepted || t_mask_refusal_logged) return;
    t_mask_refusal_logged = true;
    log::warn(kHotkeyLogTarget,
              "shortcut: Windows refused the mask key ({}); releasing Win or Alt may open the Start menu or the menu bar",
              os::error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
}

// Makes the thread's message queue, so thread messages posted from now on are kept.
inline void create_message_queue() {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

}  // namespace quelvorant::hotkey
