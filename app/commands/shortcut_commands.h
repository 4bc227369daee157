#pragma once
// Recording a new global shortcut from the general page. The controller's
// keyboard hook and the page both watch the keys; at most one recording is
// pending in the process, in one slot, and whoever takes it out of the slot
// ends the recording for everybody. The first final outcome that reaches the
// waiting `record_shortcut` is its answer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "app/app_state.h"
#include "app/commands/context.h"
#include "app/commands/shortcut_text.h"
#include "core/channel.h"
#include "platform/hotkey/recorder.h"

namespace quelvorant::commands {

inline constexpr std::chrono::milliseconds kRecordingWindow{10000};
inline constexpr std::chrono::milliseconds kRecordingGrace{5000};
inline constexpr std::chrono::milliseconds kRecordingRetry{100};

// A recording's end: the canonical shortcut text, or why there is none.
using RecordingOutcome = std::expected<std::string, platform::PlatformError>;

// How `record_shortcut` tells time and waits for the recorder's next update.
struct RecordingClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::variant<hotkey::RecordingUpdate, RecvError>(Receiver<hotkey::RecordingUpdate>&,
                                                                   std::chrono::steady_clock::time_point deadline)>
        wait;
};

RecordingClock system_recording_clock();

// `record_shortcut`'s body, on a blocking thread for up to 15 s.
CommandResult run_shortcut_recording(app::AppState& state, const RecordingClock& clock);

// Both reply null, also when nothing is pending.
CommandResult finish_record_shortcut_from_page(app::AppState& state, const PageOutcome& outcome);
CommandResult cancel_record_shortcut(app::AppState& state);

// Ends the pending recording, if any, as cancelled and logs `reason`. The main
// window calls it when it loses the focus ("the window lost the focus") and when
// it is hidden ("the window was hidden").
void cancel_pending_recording(app::AppState& state, std::string_view reason);

// Hands a final outcome to the pending recording; false when none was pending.
bool deliver_recording_outcome(app::AppState& state, const RecordingOutcome& outcome);

// True while a recording holds the slot: the controller holds back pastes meanwhile.
bool shortcut_recording_pending();

// The log text of a recording's end, by `source` ("the hook", "the window").
std::string describe_recording_outcome(std::string_view source, const RecordingOutcome& outcome);

}  // namespace quelvorant::commands
