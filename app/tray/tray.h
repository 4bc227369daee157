#pragma once
// The notification-area icon and its menu: open the main window, start or stop a
// dictation, copy the last dictation, quit, and "Update to {}" while an update is
// on offer. Tray objects belong to the main thread: callers elsewhere post tasks.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/shell/shell.h"
#include "app/tray/taskbar_theme.h"
#include "core/payloads.h"

namespace quelvorant::tray {

// The icons, 32 x 32 RGBA PNG, generated at build time: idle or recording, each
// drawn to read on the taskbar it is shown on.
std::span<const unsigned char> tray_icon_png(bool recording, TaskbarTheme theme);

// What the menu and the icon do, supplied by the program.
struct TrayActions {
    std::function<void()> show_main_window;
    std::function<void()> toggle_dictation;
    std::function<void()> copy_last;
    std::function<void()> install_update;
    std::function<void(int code)> exit;
};

class TrayState {
public:
    // Builds the items, the menu and the icon; nothing partial on failure. The
    // icon follows the taskbar's theme as `theme` reports it.
    static std::variant<std::unique_ptr<TrayState>, std::string> create(
        shell::Shell& shell, TrayActions actions, TaskbarThemeSource theme = system_taskbar_theme());

    // Main-thread tasks.
    void apply_tray_state(bool recording, bool copy_allowed);
    void apply_taskbar_theme(TaskbarTheme theme);
    void apply_tray_update_item(std::optional<std::string> version);
    void apply_tray_visible(bool visible);
    void on_tray_menu_event(std::string_view item_id);
    void on_tray_icon_event(shell::TrayClick click);

private:
    TrayState(shell::Shell& shell, TrayActions actions) : shell_(shell), actions_(std::move(actions)) {}

    shell::Shell& shell_;
    TrayActions actions_;
    std::mutex offer_mutex_;
    std::optional<std::string> offered_version_;
    std::mutex flags_mutex_;
    std::optional<bool> applied_recording_;
    bool applied_copy_ = false;
    TaskbarTheme theme_ = TaskbarTheme::Dark;  // under flags_mutex_
    // Posted theme tasks find the tray through this; it goes with the tray.
    std::shared_ptr<TrayState*> self_;
    // Last, so the watch stops before anything else goes.
    std::shared_ptr<void> theme_watch_;
};

// The tray slot of the shared state: empty when the tray could not be built.
struct TraySlot {
    std::mutex mutex;
    std::unique_ptr<TrayState> tray;
};

// Any thread: post the change to the main thread.
void refresh_tray(shell::Shell& shell, std::shared_ptr<TraySlot> slot, const AppStatus& status);
void tray_offer_update(shell::Shell& shell, std::shared_ptr<TraySlot> slot, std::optional<std::string> version);
// Waits for the main thread at most 2 s.
void set_tray_visible(shell::Shell& shell, std::shared_ptr<TraySlot> slot, bool visible,
                      std::chrono::milliseconds wait = std::chrono::seconds(2));

// Main thread: brings the main window to the front with the focus.
void show_main_window(shell::Shell& shell);

}  // namespace quelvorant::tray
