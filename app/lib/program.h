#pragma once
// The whole program: start-up on the main thread, then the shell's event loop,
// inside which set-up builds the windows, the tray and the worker threads.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/controller.h"

namespace quelvorant::app {

struct ProgramOptions {
    std::vector<std::string> arguments;  // after the program path
    // The platform behind the controller (microphone, listener, paste, foreground).
    std::function<ControllerServices(std::shared_ptr<AppState>)> controller_services;
};

// Returns the process's exit code: 0 when another instance runs, or the code the
// event loop ended with.
int run_program(ProgramOptions options);

}  // namespace quelvorant::app
