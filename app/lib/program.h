#pragma once
// The whole program: start-up on the main thread, then the shell's event loop,
// inside which set-up builds the windows, the tray and the worker threads.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/controller.h"
#include "app/engine_worker/engine_worker.h"
#include "app/tray/tray.h"
#include "engine/http_client.h"

namespace quelvorant::app {

// The controller over the real microphone, shortcut listener, paste and windows.
ControllerServices system_controller_services(std::shared_ptr<AppState> state);

struct ProgramOptions {
    std::vector<std::string> arguments;  // after the program path
    // The platform behind the controller (microphone, listener, paste, foreground).
    std::function<ControllerServices(std::shared_ptr<AppState>)> controller_services = system_controller_services;
    // Seams for the test build; the program leaves them empty. The first runs on
    // the main thread just before set-up (a throw there is fatal, as in set-up).
    std::function<void()> before_setup;
    // A main-thread task of its own, posted at the end of set-up.
    std::function<void()> after_setup;
    std::function<void(EngineWorkerPorts&)> adjust_engine_ports;
    std::function<void(tray::TrayActions&)> adjust_tray_actions;
    // The update checks' HTTP client for a response time-out (the program's WinHTTP client when empty).
    std::function<std::unique_ptr<engine::HttpClient>(std::chrono::milliseconds)> update_http;
    // The update key (base64 of a minisign public-key file) and the version the
    // updater takes this build for; empty: the build's own.
    std::string update_public_key;
    std::string update_version;
};

// The command line's arguments after the program path, as UTF-8.
std::vector<std::string> command_line_arguments();

// Returns the process's exit code: 0 when another instance runs, or the code the
// event loop ended with.
int run_program(ProgramOptions options);

}  // namespace quelvorant::app
