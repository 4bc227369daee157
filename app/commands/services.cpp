/*
 * Fills a CommandServices with the real pieces: the three pointers are moved in, the rest are
 * functions that do their work when called.
 */
#include "app/commands/services.h"

#include "app/lib/launch_at_login.h"
#include "core/paths.h"

namespace quelvorant::commands {

std::expected<void, std::string> open_with_default_handler(const std::string& target);

CommandServices system_command_services(std::shared_ptr<app::AppState> state, std::shared_ptr<app::Paste> clipboard,
                                        std::shared_ptr<app::Microphone> microphones) {
    // Initialised by position, so the values must stay in the order in which CommandServices
    // declares its members.
    return CommandServices{
        std::move(state),
        std::move(clipboard),
        std::move(microphones),
        [](bool on) { return app::apply_launch_at_login(on); },
        open_with_default_handler,
        app::resolve_word_list_paths,
        [] { return Folders{resolve_data_dir(), resolve_models_dir(), resolve_logs_dir()}; },
    };
}

}  // namespace quelvorant::commands
