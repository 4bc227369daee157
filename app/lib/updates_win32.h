#pragma once
// The updater in the running program: its shared state over the shell and the
// tray, the install's ports over the controller, the clipboard and the log, and
// the page commands that reach it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/commands/program_commands.h"
#include "app/lib/launch.h"
#include "app/shell/shell.h"
#include "app/tray/tray.h"
#include "app/updater/update_install.h"
#include "engine/http_client.h"

namespace quelvorant::app {

struct ProgramUpdates {
    std::shared_ptr<updater::UpdaterState> state;
    std::shared_ptr<updater::InstallPorts> ports;

    // For the tray's update item: the error is logged.
    void install_from_tray() const;
    commands::ProgramCommands::UpdateCommands commands() const;
};

using UpdateHttp = std::function<std::unique_ptr<engine::HttpClient>(std::chrono::milliseconds response_timeout)>;

// What the test build changes; the program leaves every member empty.
struct UpdateOverrides {
    UpdateHttp http;             // the client for the feed and the installer (the program's WinHTTP client)
    std::string public_key;      // base64 of a minisign public-key file (the build's key)
    std::string current_version; // the version the updater takes this build for (the build's)
};

// Also removes the installer folders of earlier updates.
ProgramUpdates make_program_updates(shell::Shell& shell, std::shared_ptr<tray::TraySlot> tray,
                                    std::shared_ptr<AppState> state, const std::optional<Relaunch>& relaunch,
                                    UpdateOverrides overrides = {});

}  // namespace quelvorant::app
