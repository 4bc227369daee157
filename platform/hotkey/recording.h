#pragma once
// Recording a new shortcut. The caller spawns a relay
// ("quelvorant-shortcut-recording") that turns the recorder's raw results into
// `RecordingUpdate`s; the recording runs inside the shortcut listener
// (`record_shortcut_via_listener`) or, when none runs, on a hook thread of its
// own ("quelvorant-shortcut-recorder"). Exactly one `Chord` or `Error` ends
// the updates.

#include <cstdint>
#include <optional>

#include "core/channel.h"
#include "platform/hotkey/recorder.h"

namespace quelvorant::hotkey {

// The relay's raw sender, or nothing when its thread could not start (the
// caller has been sent the error then).
std::optional<Sender<RecorderResult>> spawn_recording_relay(Sender<RecordingUpdate> updates);

// The relay's loop: one update per raw result until a final one; a raw
// channel that closes first reads as cancelled.
void relay_recording_updates(Receiver<RecorderResult>& results, const Sender<RecordingUpdate>& updates);

// Records on a hook of its own; at most one such recording runs at a time.
// The time limit is clamped to 1..600000 ms.
void record_shortcut_with_own_hook(std::uint32_t time_limit_ms, Sender<RecordingUpdate> updates);

// Cancels the own-hook recording, if one runs (even one whose thread has not
// started listening yet).
void cancel_shortcut_recording();

}  // namespace quelvorant::hotkey
