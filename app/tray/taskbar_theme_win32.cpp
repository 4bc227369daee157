/*
 * Reads the taskbar setting from the registry and watches for changes to it. Each `ThemeWatch`
 * runs one thread that registers for a notification, waits for it or for the stop event, calls the
 * callback and registers again. The callback gets no value, so its owner has to read the setting
 * anew.
 */
#include <windows.h>

#include <functional>
#include <thread>

#include "app/tray/taskbar_theme.h"
#include "core/log.h"
#include "core/thread.h"

namespace quelvorant::tray {
namespace {

constexpr wchar_t kThemesKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes";
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr char kWatchThreadName[] = "quelvorant-taskbar-theme";

// A value that is missing or not a DWORD gives nullopt.
std::optional<std::uint32_t> read_system_uses_light_theme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"SystemUsesLightTheme", RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Waits for changes anywhere under the themes key (the Personalize key itself may
// not exist yet) on a thread of its own.
class ThemeWatch {
public:
    explicit ThemeWatch(std::function<void()> changed) : changed_(std::move(changed)) {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        notified_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        armed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // On failure no thread starts and the object stays inert; the destructor copes with
        // whichever handles were opened.
        if (!stop_ || !notified_ || !armed_ ||
            RegOpenKeyExW(HKEY_CURRENT_USER, kThemesKey, 0, KEY_NOTIFY | KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) {
            log::warn("quelvorant_app::tray", "the tray icon will not follow taskbar theme changes");
            return;
        }
        thread_ = spawn_named(kWatchThreadName, [this] { run(); });
        // A change made right after the watch starts is still seen. (An event, not
        // std::atomic::wait: MinGW's waits on atomics can miss a wake-up.)
        WaitForSingleObject(armed_, INFINITE);
    }
    ThemeWatch(const ThemeWatch&) = delete;
    ThemeWatch& operator=(const ThemeWatch&) = delete;
    ~ThemeWatch() {
        if (thread_.joinable()) {
            // The thread uses the key and the events, so it must end before they are closed. The
            // callback must not drop the watch, or the thread would join itself.
            SetEvent(stop_);
            thread_.join();
        }
        if (key_) RegCloseKey(key_);
        if (notified_) CloseHandle(notified_);
        if (armed_) CloseHandle(armed_);
        if (stop_) CloseHandle(stop_);
    }

private:
    void run() {
        constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
        const HANDLE waits[] = {stop_, notified_};
        bool announced = false;
        for (;;) {
            // A registration reports one change only, so every round renews it. The call is
            // asynchronous and returns at once; the wait is below.
            const bool registered = RegNotifyChangeKeyValue(key_, TRUE, kFilter, notified_, TRUE) == ERROR_SUCCESS;
            if (!announced) {
                announced = true;
                // Set even when registering failed, or the constructor would wait forever.
                SetEvent(armed_);
            }
            if (!registered) return;
            // Index 1 is `notified_`. A stop, or a failed wait, ends the thread; if both events
            // are set, the lower index wins, so stop does.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            changed_();
        }
    }

    std::function<void()> changed_;
    HANDLE stop_ = nullptr;
    HANDLE notified_ = nullptr;
    HANDLE armed_ = nullptr;
    HKEY key_ = nullptr;
    std::thread thread_;
};

}  // namespace

TaskbarThemeSource system_taskbar_theme() {
    return {[] { return taskbar_theme_from(read_system_uses_light_theme()); },
            [](std::function<void()> changed) -> std::shared_ptr<void> {
                return std::make_shared<ThemeWatch>(std::move(changed));
            }};
}

}  // namespace quelvorant::tray
