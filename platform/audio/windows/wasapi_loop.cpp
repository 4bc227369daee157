#include "platform/audio/windows/wasapi_loop.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quelvorant::audio::wasapi {

namespace {

std::uint32_t drain(CaptureClient& client, const CaptureSink& sink, std::vector<std::uint8_t>& scratch,
                    bool& got_packets) {
    std::uint32_t packet = 0;
    std::uint32_t hr;
    while (!result::failed(hr = client.next_packet_size(packet)) && packet > 0) {
        const std::uint8_t* data = nullptr;
        std::uint32_t frames = 0;
        std::uint32_t flags = 0;
        hr = client.get_buffer(data, frames, flags);
        if (result::failed(hr)) return hr;
        if (hr == result::kBufferEmpty) break;
        got_packets = true;
        if (is_discontinuity(flags)) sink.on_error(DeviceError{DeviceErrorKind::Xrun, std::nullopt});
        sink.on_data(packet_samples(sink.format, sink.frame_bytes, data, frames, flags, scratch));
        hr = client.release_buffer(frames);
        if (result::failed(hr)) return hr;
    }
    return hr;
}

}  // namespace

std::chrono::milliseconds wake_interval(std::uint32_t buffer_frames, std::uint32_t sample_rate) {
    using std::chrono::milliseconds;
    if (buffer_frames == 0 || sample_rate == 0) return milliseconds(10);
    const auto half = milliseconds(std::uint64_t{buffer_frames} * 1000 / sample_rate / 2);
    return std::clamp(half, milliseconds(1), milliseconds(500));
}

void run_capture(CaptureClient& client, const CaptureSink& sink, std::chrono::milliseconds interval) {
    std::vector<std::uint8_t> scratch;
    auto last_sign = client.now();
    // What the current stretch of failing reads has already said: a kind only while
    // `said_any`. Two plain values rather than an optional, whose empty payload GCC
    // takes for one read before it is set.
    bool said_any = false;
    DeviceErrorKind said = DeviceErrorKind::Other;
    for (;;) {
        std::uint32_t hr = result::kOk;
        Wake wake = client.wait(interval, hr);
        const bool read = wake == Wake::Ready || wake == Wake::Timeout;
        if (read) {
            bool got_packets = false;
            hr = drain(client, sink, scratch, got_packets);
            if (got_packets || (wake == Wake::Ready && !result::failed(hr))) last_sign = client.now();
            const bool quiet = client.now() - last_sign >= kQuietLimit;
            // A missed event, unless nothing at all has come for long.
            if (wake == Wake::Timeout && !quiet) wake = Wake::Poll;
            // Events to reads that keep failing are no sign of life.
            if (wake == Wake::Ready && result::failed(hr) && quiet) wake = Wake::Timeout;
        }
        const auto step = after_wake(wake, hr, sink.system_text);
        const bool read_failed = read && result::failed(hr);
        if (step.error && !(read_failed && said_any && said == step.error->kind)) {
            sink.on_error(*step.error);
            if (read_failed) {
                said_any = true;
                said = step.error->kind;
            }
        }
        if (read && !read_failed) said_any = false;
        if (step.end) break;
    }
}

}  // namespace quelvorant::audio::wasapi
