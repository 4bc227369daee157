#pragma once
// What the command bodies reach of the running program: the shared state, the
// controller's clipboard and microphone ports, Windows' launch-at-login entry,
// the default handler for addresses and folders, and where the user's files are.
// The program fills it with the real pieces; tests with fakes. Every member must
// be set, and each may be called from any thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/controller/controller.h"
#include "app/controller/ports.h"

namespace quelvorant::commands {

inline constexpr std::string_view kCommandsTarget = "quelvorant_app::commands";

struct Folders {
    std::filesystem::path data;
    std::filesystem::path models;
    std::filesystem::path logs;
};

struct CommandServices {
    std::shared_ptr<app::AppState> state;
    std::shared_ptr<app::Paste> clipboard;
    std::shared_ptr<app::Microphone> microphones;
    // Nothing when Windows did as asked, or the warning text.
    std::function<std::optional<std::string>(bool on)> apply_launch_at_login;
    // Opens an address or a folder with its default program; the handler's error text on failure.
    std::function<std::expected<void, std::string>(const std::string& target)> open_with_default;
    // Asked anew by every body that needs them.
    std::function<app::WordListPaths()> word_lists;
    std::function<Folders()> folders;
};

// The real Windows pieces for the launch-at-login entry, the default handler and
// the folders, over the state and the controller's ports.
CommandServices system_command_services(std::shared_ptr<app::AppState> state, std::shared_ptr<app::Paste> clipboard,
                                        std::shared_ptr<app::Microphone> microphones);

}  // namespace quelvorant::commands
