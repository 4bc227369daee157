#pragma once
// The page commands over the running program: the command context set-up builds
// over the shared state. Bodies not answered here are still "not implemented".

#include <memory>

#include "app/app_state.h"
#include "app/commands/context.h"

namespace quelvorant::app {

class ProgramCommands final : public commands::CommandContext {
public:
    explicit ProgramCommands(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

    AppStatus app_status() override;

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace quelvorant::app
