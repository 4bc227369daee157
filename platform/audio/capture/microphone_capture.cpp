/*
 * Gives callers a movable handle to a recording that runs on its own thread. Starting spawns the
 * thread and blocks until it reports success, reports an error, dies or exceeds the timeout. After
 * success the handle must be stopped to obtain the take; destroying or overwriting it discards the
 * recording instead. Stop and discard both send a message and then join, so they block until the
 * thread has ended. Listing microphones is independent of any recording.
 */
#include "platform/audio/capture/microphone_capture.h"

#include <thread>

#include "core/log.h"
#include "core/thread.h"

namespace quelvorant::audio {

namespace {
constexpr std::string_view kTarget = "quelvorant_platform::audio::windows";
}

// The thread must be joined or detached before this is destroyed, since destroying a joinable
// std::thread terminates the process. The result is shared with the thread body and may be read
// only after the join.
struct CaptureThread {
    CaptureInbox inbox;
    std::thread thread;
    // Filled by the thread body; still empty after the body threw.
    std::shared_ptr<std::optional<TakeResult>> result;
};

MicrophoneCapture::MicrophoneCapture(std::unique_ptr<CaptureThread> thread) : thread_(std::move(thread)) {}
MicrophoneCapture::MicrophoneCapture(MicrophoneCapture&&) noexcept = default;
MicrophoneCapture& MicrophoneCapture::operator=(MicrophoneCapture&& other) noexcept {
    // The recording held so far is discarded and its thread joined before the new one is taken
    // over. Without the self check, assigning a handle to itself would discard its own recording.
    if (this != &other) {
        discard_microphone(std::move(*this));
        thread_ = std::move(other.thread_);
    }
    return *this;
}
MicrophoneCapture::~MicrophoneCapture() {
    // Moving into the by-value parameter empties this handle, and discard_microphone then empties
    // the parameter, so the parameter's own destructor finds no thread and the calls don't
    // recurse.
    if (thread_) discard_microphone(std::move(*this));
}

std::expected<MicrophoneCapture, PlatformError> start_microphone(const CaptureSetup& setup,
                                                                 std::optional<std::string> device_id,
                                                                 MicrophoneLevel level) {
    auto [inbox, receiver] = channel<CaptureMessage>();
    auto [ready, ready_reply] = oneshot<ReadyAnswer>();
    auto result = std::make_shared<std::optional<TakeResult>>();

    std::thread thread;
    try {
        thread = spawn_named(
            "quelvorant-microphone",
            [env = setup.env, id = device_id.value_or(std::string()), level = std::move(level),
             receiver = std::make_shared<Receiver<CaptureMessage>>(std::move(receiver)), callbacks = inbox,
             ready = std::make_shared<ReplySender<ReadyAnswer>>(std::move(ready)), result]() mutable {
                *result = run_microphone_thread(env, std::move(id), std::move(level), std::move(*receiver),
                                                std::move(callbacks), std::move(*ready));
            });
    } catch (const std::system_error& error) {
        return std::unexpected(PlatformError::failed(fmt::format("could not start the microphone thread: {}", error.what())));
    }

    auto answer = ready_reply.wait_for(setup.start_timeout);
    if (auto* ready_answer = std::get_if<ReadyAnswer>(&answer)) {
        if (!*ready_answer) {
            // After sending an error the thread body returns straight away, so this join is short.
            thread.join();
            return std::unexpected(std::move(ready_answer->error()));
        }
        return MicrophoneCapture(std::make_unique<CaptureThread>(CaptureThread{std::move(inbox), std::move(thread), result}));
    }
    // Closed means that the reply sender was destroyed without an answer, so the body has ended or
    // is unwinding and can be joined.
    if (std::get<RecvError>(answer) == RecvError::Closed) {
        thread.join();
        return std::unexpected(PlatformError::failed("the microphone thread failed while opening the device"));
    }
    // The device may answer much later: the thread discards the take then and ends by itself.
    inbox.send(DiscardMessage{});
    // Joining here would wait for the very device that just timed out.
    thread.detach();
    return std::unexpected(PlatformError::failed("timed out opening the microphone"));
}

std::expected<std::vector<float>, PlatformError> stop_microphone(MicrophoneCapture handle) {
    const std::unique_ptr<CaptureThread> capture = std::move(handle.thread_);
    // An empty handle yields an empty take, not an error.
    if (!capture || !capture->thread.joinable()) return std::vector<float>{};
    capture->inbox.send(StopMessage{});
    // The thread keeps recording for its tail before it ends, so this waits for at least that long
    // while it is in its message loop. The join also makes the result safe to read.
    capture->thread.join();
    if (!capture->result->has_value()) return std::unexpected(PlatformError::failed("the microphone thread panicked"));
    return std::move(**capture->result);
}

void discard_microphone(MicrophoneCapture handle) {
    const std::unique_ptr<CaptureThread> capture = std::move(handle.thread_);
    if (!capture || !capture->thread.joinable()) return;
    capture->inbox.send(DiscardMessage{});
    capture->thread.join();
}

std::vector<MicrophoneEntry> enumerate_microphones(AudioHost& host) {
    std::vector<MicrophoneEntry> entries;
    const bool listed = run_guarded([&] {
        // Declared first so that it is released last, after the device handles obtained below.
        const std::shared_ptr<void> host_thread = host.enter_thread();
        // Stays empty when there is no default device or its id can't be read; no entry is then
        // marked as default.
        std::optional<std::string> default_id;
        if (const auto device = host.default_input_device()) {
            if (auto id = device->endpoint_id()) default_id = std::move(*id);
        }
        auto devices = host.devices();
        if (!devices) return;
        for (const auto& device : *devices) {
            if (!device->supports_input()) continue;
            auto id = device->endpoint_id();
            auto name = device->name();
            // An entry needs both an id to select it by and a name to show, so a device lacking
            // either is left out.
            if (!id || !name) continue;
            const bool is_default = default_id && *default_id == *id;
            entries.push_back({format_device_id(*id), std::move(*name), is_default});
        }
    });
    if (!listed) {
        log::warn(kTarget, "audio: listing microphones failed");
        // Returns a new empty list, so entries gathered before the failure are not passed off as
        // the full set.
        return {};
    }
    return entries;
}

std::expected<MicrophoneCapture, PlatformError> start_microphone(std::optional<std::string> device_id,
                                                                 MicrophoneLevel level) {
    return start_microphone(CaptureSetup{{system_audio_host(), system_capture_clock()}}, std::move(device_id),
                            std::move(level));
}

std::vector<MicrophoneEntry> enumerate_microphones() { return enumerate_microphones(*system_audio_host()); }

}  // namespace quelvorant::audio
