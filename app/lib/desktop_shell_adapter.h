/*
 * Forwards the controller's two interfaces to the concrete shell, pill, tray and sound player. The
 * shell and the pill are held by reference and must outlive the adapter, while the tray slot is
 * shared and the sound player is held by value.
 */
#pragma once
// The controller's view of the desktop shell, realised over the shell, the pill
// and the tray.

#include <memory>

#include "app/pill/pill.h"
#include "app/shell.h"
#include "app/shell/shell.h"
#include "app/sound_player.h"
#include "app/sounds/sound_player.h"
#include "app/tray/tray.h"

namespace quelvorant::app {

class DesktopShellAdapter final : public DesktopShell {
public:
    DesktopShellAdapter(shell::Shell& shell, pill::Pill& pill, std::shared_ptr<tray::TraySlot> tray)
        : shell_(shell), pill_(pill), tray_(std::move(tray)) {}

    bool emit(std::string_view window, std::string_view event, std::string payload_json) override {
        return shell_.emit(window, event, payload_json);
    }
    bool post_to_main(std::function<void()> task) override { return shell_.post(std::move(task)); }
    void refresh_tray(const AppStatus& status) override { tray::refresh_tray(shell_, tray_, status); }
    void show_main_window() override {
        // Goes through the shell's task queue instead of touching the window on the caller's
        // thread. The task captures the shell, not `this`, so it does not depend on the adapter
        // still existing when it runs.
        shell_.post([&shell = shell_] { tray::show_main_window(shell); });
    }
    void pill_state_changed(const PillState& before, const PillState& after) override {
        pill_.state_changed(before, after);
    }
    WindowHandle pill_window() const override { return pill_.pill_window_handle(); }

private:
    shell::Shell& shell_;
    pill::Pill& pill_;
    std::shared_ptr<tray::TraySlot> tray_;
};

// The cues through the sound thread.
class SoundThreadPlayer final : public SoundPlayer {
public:
    explicit SoundThreadPlayer(sounds::SoundPlayer player) : player_(std::move(player)) {}
    void play_cue(std::string_view sound_set, Cue cue, float volume) override {
        sounds::play_cue(player_, sound_set, cue, volume);
    }

private:
    sounds::SoundPlayer player_;
};

}  // namespace quelvorant::app
