/*
 * Carries raw recorder results from a channel to a caller as finished updates, on a detached
 * thread. The spawning function makes the raw channel, gives its receiving end to the thread and
 * returns the sending end. The loop then translates and forwards until an update is final. If the
 * thread can't start, the caller gets an error update and no sender.
 */
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/thread.h"
#include "platform/hotkey/recording.h"
#include "core/os/files.h"

namespace quelvorant::hotkey {
namespace {

std::string system_message(std::uint32_t code) {
    return os::error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace

void relay_recording_updates(Receiver<RecorderResult>& results, const Sender<RecordingUpdate>& updates) {
    for (;;) {
        auto received = results.recv();
        const auto* result = std::get_if<RecorderResult>(&received);
        auto update = result ? recording_update(*result, system_message) : recording_abandoned();
        // Read before the move below, after which update must not be relied on.
        const bool final = update.is_final();
        updates.send(std::move(update));  // a caller who has gone is no error
        if (final) return;
    }
}

std::optional<Sender<RecorderResult>> spawn_recording_relay(Sender<RecordingUpdate> updates) {
    auto [sender, receiver] = channel<RecorderResult>();
    auto results = std::make_shared<Receiver<RecorderResult>>(std::move(receiver));
    try {
        // updates is copied into the lambda, not moved, because the handler below still sends on
        // it.
        spawn_named("quelvorant-shortcut-recording", [results, updates] {
            relay_recording_updates(*results, updates);
        }).detach();
    } catch (const std::system_error& error) {
        updates.send(RecordingUpdate{
            .kind = RecordingUpdate::Kind::Error,
            .text = {},
            .error = platform::PlatformError::failed(
                fmt::format("could not start recording a shortcut: {}", os::error_text(error.code())))});
        return std::nullopt;
    }
    return std::move(sender);
}

}  // namespace quelvorant::hotkey
