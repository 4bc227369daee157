#pragma once
// The WASAPI audio thread's loop apart from the Windows calls: it waits for the
// stream's events and reads the capture client's packets into the data callback,
// reporting through the error callback what `after_wake` says. The host gives it
// the client's calls; tests give it a scripted device on simulated time.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/audio/windows/wasapi_rules.h"

namespace quelvorant::audio::wasapi {

// One shared-mode capture stream as the audio thread uses it. Every call answers
// with its result (an HRESULT value).
class CaptureClient {
public:
    virtual ~CaptureClient() = default;
    // Waits at most `timeout` for the stop event (first) or the ready event. A
    // failed wait gives Failed and its result in `hr`.
    virtual Wake wait(std::chrono::milliseconds timeout, std::uint32_t& hr) = 0;
    virtual std::uint32_t next_packet_size(std::uint32_t& frames) = 0;
    virtual std::uint32_t get_buffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) = 0;
    virtual std::uint32_t release_buffer(std::uint32_t frames) = 0;
    // The loop's clock for the quiet limit; tests give simulated time.
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

struct CaptureSink {
    StreamFormat format;
    std::size_t frame_bytes = 0;
    DataCallback on_data;
    ErrorCallback on_error;
    SystemText system_text;
};

// With no packet and no event whose read worked for this long, a client whose
// reads fail is gone: events that keep coming to failing reads do not hold it.
inline constexpr std::chrono::milliseconds kQuietLimit{2000};

// How long the thread waits for an event before it reads anyway: half the
// buffer's duration, so that the buffer never fills however many events are lost.
std::chrono::milliseconds wake_interval(std::uint32_t buffer_frames, std::uint32_t sample_rate);

// Reads whatever the client holds at every wake-up, the event's and the wait's
// running out alike, until the stop event or a failure that ends the stream.
// Reads that keep failing in the same way are reported once, not at every wake-up.
void run_capture(CaptureClient& client, const CaptureSink& sink, std::chrono::milliseconds wake_interval);

}  // namespace quelvorant::audio::wasapi
