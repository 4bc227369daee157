#pragma once
// The thread "quelvorant-dictation": a loop that waits on the inbox until the
// controller's next deadline, hands a message to `dispatch` or a time-out to
// `tick`, and survives a handler that throws.

#include <chrono>
#include <optional>

#include "app/controller/controller.h"

namespace quelvorant::app {

inline constexpr std::string_view kDictationThreadName = "quelvorant-dictation";

// How long the loop waits on the inbox: an hour with no deadline, else until the
// deadline, 0 once it has passed.
std::chrono::steady_clock::duration loop_wait(std::optional<Instant> deadline, Instant now);

enum class LoopStep { Dispatched, Ticked, Closed };

// One turn of the loop. A message already queued is always taken before a due
// deadline. A handler or tick that throws is reported and recovered from.
LoopStep run_loop_step(DictationController& controller, Receiver<ControllerMessage>& inbox);

// The thread body: lists the microphones once, installs the shortcut and loops
// until every sender of the inbox is gone.
void run_dictation_thread(ControllerServices services, Sender<ControllerMessage> inbox_tx,
                          Receiver<ControllerMessage> inbox_rx);

// Starts the detached thread; logs when it cannot start and the program goes on
// without a controller.
void spawn_dictation_thread(ControllerServices services, Sender<ControllerMessage> inbox_tx,
                            Receiver<ControllerMessage> inbox_rx);

}  // namespace quelvorant::app
