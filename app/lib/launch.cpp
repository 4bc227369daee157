/*
 * Decides how a launch begins: whether the window starts hidden, whether an update has just
 * restarted the program, and what a second launch does to the running one. The relaunch marker is
 * taken from the data folder, parsed strictly and turned into nothing, with a warning, when it is
 * bad, so a broken marker cannot stop the start.
 */
#include "app/lib/launch.h"

#include <array>

#include "core/json.h"
#include "core/log.h"
#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant::app {
namespace {

constexpr std::string_view kTarget = "quelvorant_app";
// Two version texts and their names fit many times over; anything larger is not ours.
constexpr std::size_t kRelaunchMarkerLimit = 4096;
constexpr std::array<std::string_view, 5> kLaunchFlags{"--login", "--hidden", "--autostart", "--minimized",
                                                       "--background"};

}  // namespace

// The result points into the constant list, not into `arguments`, so it stays valid after they are
// gone. Matching is exact and case-sensitive.
std::optional<std::string_view> find_launch_flag(std::span<const std::string> arguments) {
    for (const auto& argument : arguments)
        for (auto flag : kLaunchFlags)
            if (argument == flag) return flag;
    return std::nullopt;
}

bool compute_start_hidden(bool launch_flag, bool onboarding_complete, bool relaunch_marker) {
    // Right after an update the window always shows, so the user sees it worked.
    return launch_flag && onboarding_complete && !relaunch_marker;
}

// Accepts an object with "from" and "to", or an array of exactly two strings in that order.
// `error` may be null.
std::optional<Relaunch> parse_relaunch(std::string_view text, std::string* error) {
    const auto fail = [&](std::string message) -> std::optional<Relaunch> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    auto value = json::parse(text);
    if (!value) return fail(value.error());
    if (value->is_array()) {
        const auto& items = value->as_array();
        if (items.size() != 2) return fail(json::invalid_length(items.size(), "tuple struct Relaunch with 2 elements"));
        for (const auto& item : items)
            if (!item.is_string()) return fail(json::at(json::invalid_type(item, "a string"), item.position()));
        return Relaunch{items[0].as_string(), items[1].as_string()};
    }
    if (!value->is_object()) return fail(json::at(json::invalid_type(*value, "struct Relaunch"), value->position()));
    std::optional<std::string> from, to;
    for (const auto& member : value->as_object()) {
        std::optional<std::string>* slot = member.key == "from" ? &from : member.key == "to" ? &to : nullptr;
        // Unknown keys are skipped, whatever their value, but a repeated "from" or "to" is an
        // error.
        if (!slot) continue;
        if (*slot) return fail(json::at(json::duplicate_field(member.key), member.key_position));
        if (!member.value.is_string())
            return fail(json::at(json::invalid_type(member.value, "a string"), member.value.position()));
        *slot = member.value.as_string();
    }
    if (!from) return fail(json::at(json::missing_field("from"), value->position()));
    if (!to) return fail(json::at(json::missing_field("to"), value->position()));
    return Relaunch{std::move(*from), std::move(*to)};
}

std::optional<Relaunch> read_relaunch_marker(const std::filesystem::path& data_dir) {
    const auto path = data_dir / "update-pending.json";
    // Consumed even when its content is bad; a link there is none of ours, and
    // neither it nor what it leads to is read or deleted.
    auto bytes = os::take_file(data_dir, "update-pending.json", kRelaunchMarkerLimit);
    // No marker is the ordinary case and is not logged.
    if (!bytes) return std::nullopt;
    std::string error;
    std::optional<Relaunch> relaunch;
    // Exactly 4096 bytes are still parsed; 4097 are refused unparsed.
    if (bytes->size() > kRelaunchMarkerLimit)
        error = "it is larger than " + std::to_string(kRelaunchMarkerLimit) + " bytes";
    else
        relaunch = parse_relaunch(*bytes, &error);
    if (!relaunch) log::warn(kTarget, "updates: ignored an unreadable {}: {}", os::display_path(path), error);
    return relaunch;
}

void SecondLaunchHandoff::set_ready(ShowMainWindow show) {
    std::lock_guard lock(mutex_);
    show_ = std::move(show);
}

void SecondLaunchHandoff::on_second_launch() {
    ShowMainWindow show;
    {
        std::lock_guard lock(mutex_);
        if (!show_) {
            // Set under the same lock as `show_`, so a launch racing with `set_ready` is either
            // recorded here or shown, not lost between the two.
            early_.store(true);
            return;
        }
        // Copied so that the call below runs without the lock; a callback that came back into this
        // object would otherwise deadlock.
        show = show_;
    }
    log::info(kTarget, "another launch asked for the window");
    show();
}

std::string fatal_error_text(const std::filesystem::path& logs_dir, std::string_view support_email) {
    return "Quelvorant hit an error and has to close.\n\nThe log is in:\n" + os::display_path(logs_dir) +
           "\n\nWrite to " + std::string(support_email);
}

}  // namespace quelvorant::app
