#pragma once
// Update checks: asked for by the page or run quietly on a schedule (30 s after
// start, then every 6 hours, or 30 minutes after a failed check). A quiet check
// shows no "checking" and keeps the state it found when it fails.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/updater/update_client.h"
#include "app/updater/update_state.h"

namespace quelvorant::updater {

// What a check found: the user text of a failure, nothing newer, or a release.
struct NoNewerRelease {};
using CheckResult = std::variant<std::string, NoNewerRelease, PendingUpdate>;

// The first line of the notes that says something, without bullet, bold and
// code marks, at most 160 characters.
std::optional<std::string> summarize_release_notes(const std::optional<std::string>& notes);

// The user text for an updater failure.
std::string describe_update_error(const UpdaterError& error);

// The check's settings for this run, or the user text why no check can be made.
std::expected<UpdateCheckSettings, std::string> build_updater(const UpdaterState& state);

// Runs one check to its end unless another check or an install runs; never fails.
UpdateStatus run_update_check(UpdaterState& state, bool quiet);

// Records a check's result (all under the status lock); sends no event.
void finish_update_check(UpdaterState& state, CheckResult result, bool quiet, const UpdateState& previous);

// The schedule's waits, injected so tests need not sleep; false ends the loop
// (tests only: the program's loop never ends).
using ScheduleSleep = std::function<bool(std::chrono::seconds)>;

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr std::chrono::seconds kRetryInterval{1800};

void update_check_loop(UpdaterState& state, const ScheduleSleep& sleep);

// Starts "quelvorant-updates" running the loop; logs when it cannot start.
void start_update_checks(std::shared_ptr<UpdaterState> state);

}  // namespace quelvorant::updater
