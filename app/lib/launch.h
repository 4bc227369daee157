#pragma once
// What start-up decides before the shell runs: the launch flags and starting
// hidden, the relaunch marker an update leaves, the hand-off of a second launch
// to the running instance, and the fatal-error text.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelvorant::app {

// The first argument (after the program path) that is one of the five launch flags, exactly.
std::optional<std::string_view> find_launch_flag(std::span<const std::string> arguments);

bool compute_start_hidden(bool launch_flag, bool onboarding_complete, bool relaunch_marker);

// The relaunch marker an update install leaves: `from` the version that ran, `to` the one installed.
struct Relaunch {
    std::string from;
    std::string to;
    bool operator==(const Relaunch&) const = default;
};

// Accepts {"from":..., "to":...} (any order, each once, other members ignored) or
// ["from", "to"]; the error text is the JSON reader's.
std::optional<Relaunch> parse_relaunch(std::string_view text, std::string* error = nullptr);

// Reads and deletes "update-pending.json" in `data_dir`. Unreadable: none, nothing
// deleted; bad content: deleted, logged, none.
std::optional<Relaunch> read_relaunch_marker(const std::filesystem::path& data_dir);

// A second launch before set-up is remembered once; after it, each one shows the
// main window through a main-thread task.
class SecondLaunchHandoff {
public:
    using ShowMainWindow = std::function<bool()>;  // posts the task; false when the loop is ending
    // Set-up's first step.
    void set_ready(ShowMainWindow show);
    // On the watcher thread, for every second launch.
    void on_second_launch();
    // Set-up's last step: whether a launch came before it (and forget it).
    bool take_early_request() { return early_.exchange(false); }

private:
    std::mutex mutex_;
    ShowMainWindow show_;
    std::atomic<bool> early_{false};
};

std::string fatal_error_text(const std::filesystem::path& logs_dir, std::string_view support_email);

}  // namespace quelvorant::app
