// Without Windows there is no keyboard hook: the listener and the own-hook
// recorder report that the system does not offer them.
#include "platform/hotkey/listener_threads.h"
#include "platform/hotkey/recording.h"

namespace quelvorant::hotkey {

std::optional<ListenerOps> system_listener_ops() { return std::nullopt; }

bool post_to_shortcut_hook(std::uint32_t, std::uint32_t) { return false; }

void record_shortcut_with_own_hook(std::uint32_t, Sender<RecordingUpdate> updates) {
    updates.send(RecordingUpdate{.kind = RecordingUpdate::Kind::Error, .text = {},
                                 .error = platform::PlatformError::not_supported()});
}

void cancel_shortcut_recording() {}

}  // namespace quelvorant::hotkey
