#pragma once
// One instance per user session. The first launch claims a named kernel event;
// a later launch signals it (so the running instance shows its window) and
// ends. The running instance watches the event on "quelvorant-instance" and
// calls back once per wake. Launches with "--hidden" (started at login) never
// wake the running instance.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvorant::platform {

// Held by the first instance for the life of the process. Dropping it stops the
// watcher and frees the name, so a later launch becomes the first instance.
class InstanceGuard {
public:
    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) noexcept;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;
    ~InstanceGuard();

    // False when the event could not be created and the program runs unguarded.
    bool holds_event() const;

    struct State;

private:
    explicit InstanceGuard(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;

    friend std::optional<InstanceGuard> acquire_single_instance(std::string_view identifier);
    friend void watch_second_launches(InstanceGuard& guard, std::function<void()> callback);
    friend void stop_instance_watcher(InstanceGuard& guard);
};

// A guard when this is the first instance (with or without the event), nothing
// when another instance runs. Reads this process's command line for "--hidden".
std::optional<InstanceGuard> acquire_single_instance(std::string_view identifier);

// Stops a running watcher, then starts one when the guard holds the event. The
// callback runs on "quelvorant-instance" and must hand window work to the main thread.
void watch_second_launches(InstanceGuard& guard, std::function<void()> callback);
void stop_instance_watcher(InstanceGuard& guard);

// ASCII letters and digits, '-', '.', '_' and Unicode letters and numbers kept;
// every other character becomes one '_'.
std::string sanitize_instance_id(std::string_view identifier);
// "Local\{id}.SingleInstance"; an identifier with a backslash is the whole name.
std::string instance_event_name(std::string_view identifier);
// Whether an argument after the program path is exactly "--hidden".
bool has_hidden_flag(const std::vector<std::string>& arguments);

}  // namespace quelvorant::platform
