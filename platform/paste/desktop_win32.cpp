/*
 * Implements the desktop interface on Win32: it reads key and window state, looks up a process's
 * integrity level, injects key strokes, and supplies time, sleep and a detached thread for the
 * restore. Lookups that fail give an empty value instead of an error. Key strokes go out in one
 * batch, unless a test has set the hook that runs before the last key. The class holds no state,
 * and the two hooks are atomics because a test may set them while another thread pastes.
 */
#include "platform/paste/paste_win32.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "core/thread.h"
#include "platform/context/foreground.h"
#include "platform/context/window_win32.h"
#include "platform/hotkey/injected_input.h"
#include "core/os/handle_win32.h"

namespace quelvorant::paste {

namespace probe {
std::atomic<void (*)()> before_last_key{nullptr};
std::atomic<void (*)()> before_ctrl_down{nullptr};
}  // namespace probe

namespace {

class WindowsDesktop final : public Desktop {
public:
    bool key_down(std::uint16_t virtual_key) override {
        // The high bit says the key is down now. The low bit can report an earlier press and must
        // be masked out.
        return (static_cast<unsigned short>(GetAsyncKeyState(virtual_key)) & 0x8000u) != 0;
    }

    ForegroundWindow foreground_window() override {
        ForegroundWindow foreground;
        HWND window = GetForegroundWindow();
        // Windows can have no foreground window for a moment, for example while activation moves.
        // The default value is then returned, without `present` set.
        if (window == nullptr) return foreground;
        DWORD process_id = 0;
        GetWindowThreadProcessId(window, &process_id);
        foreground.present = true;
        foreground.process_id = process_id;
        foreground.visible = IsWindowVisible(window) != FALSE;
        foreground.class_name = context::window_class_name(window);
        return foreground;
    }

    std::optional<std::string> process_name(std::uint32_t process_id) override {
        return context::process_name(process_id);
    }

    std::uint32_t current_process_id() override { return GetCurrentProcessId(); }

    // Returns the integrity level of a process, or nothing when the process or its token can't be
    // opened or read.
    std::optional<std::uint32_t> integrity_level(std::uint32_t process_id) override {
        os::unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
        if (!process) return std::nullopt;
        HANDLE token_handle = nullptr;
        if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token_handle)) return std::nullopt;
        os::unique_handle token(token_handle);
        DWORD size = 0;
        // This first call is meant to fail: it only reports the buffer size needed, so its result
        // is ignored and `size` is checked instead.
        GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
        if (size == 0) return std::nullopt;
        std::vector<std::byte> buffer(size);
        if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size)) return std::nullopt;
        // Points into `buffer`, which must stay alive until the level has been read.
        PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
        const UCHAR* count = GetSidSubAuthorityCount(sid);
        if (count == nullptr || *count == 0) return std::nullopt;
        // The level is the last sub-authority of the label's SID. The count was checked above,
        // because with zero the index would wrap around.
        return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, *count - 1u));
    }

    // Returns how many strokes Windows accepted, so a caller can tell a partial send from a full
    // one.
    std::size_t send_keys(std::span<const KeyStroke> keys) override {
        // Scan codes of the focused window's layout, which is the one that reads them.
        HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
        std::vector<INPUT> inputs(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto& key = inputs[i].ki;
            inputs[i].type = INPUT_KEYBOARD;
            key.wVk = keys[i].virtual_key;
            key.wScan = static_cast<WORD>(MapVirtualKeyExW(keys[i].virtual_key, MAPVK_VK_TO_VSC, layout));
            key.dwFlags = keys[i].key_up ? KEYEVENTF_KEYUP : 0;
            // Zero lets the system stamp the time.
            key.time = 0;
            // Marks the strokes as the program's own, so code that watches the keyboard can tell
            // them from the user's.
            key.dwExtraInfo = kInjectedInputMarker;
        }
        // `keys` must not be empty when this hook is set, because its first stroke is looked at.
        if (const auto gate = probe::before_ctrl_down.load();
            gate != nullptr && keys.front().virtual_key == VK_CONTROL && !keys.front().key_up)
            gate();
        const auto probe = probe::before_last_key.load();
        // A single SendInput call keeps the strokes together, with no other input in between.
        // Splitting needs at least two strokes.
        if (probe == nullptr || inputs.size() < 2)
            return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        // Of four strokes, three go out here, then the hook runs, then the fourth follows.
        const UINT first = SendInput(static_cast<UINT>(inputs.size() - 1), inputs.data(), sizeof(INPUT));
        // On a partial send the hook and the last stroke are skipped, and the count shows how far
        // it got.
        if (first != inputs.size() - 1) return first;
        probe();
        return first + SendInput(1, &inputs.back(), sizeof(INPUT));
    }

    SteadyTime now() override { return std::chrono::steady_clock::now(); }

    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

    // The result is reversed from what one might expect: nothing means the thread started, a text
    // is the reason it didn't. The thread is detached, so whatever `body` uses must outlive it.
    std::optional<std::string> start_restore_thread(std::function<void()> body) override {
        try {
            spawn_named(kRestoreThreadName, std::move(body)).detach();
            return std::nullopt;
        } catch (const std::system_error& error) {
            return error.code().message();
        }
    }
};

}  // namespace

Desktop& system_desktop() {
    // Never destroyed: a restore thread may still be running at exit.
    static auto* desktop = new WindowsDesktop;
    return *desktop;
}

}  // namespace quelvorant::paste
