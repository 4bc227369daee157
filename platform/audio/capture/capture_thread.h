#pragma once
// One take on the capture thread: opens the chosen microphone (or the default),
// meters and resamples what the stream delivers, moves to the default microphone
// when the device stalls or goes away (at most three times, keeping what was
// recorded), and on Stop drains, flushes and returns the 16 kHz take.
// Everything here runs on "quelvorant-microphone" except the stream callbacks,
// which only convert, mix and send.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "platform/audio/capture/audio_device.h"
#include "platform/audio/dsp/level_meter.h"
#include "platform/platform_error.h"

namespace quelvorant::audio {

using platform::PlatformError;

struct SamplesMessage {
    std::uint32_t stream_id = 0;
    std::vector<float> samples;  // mono, at the device rate
};
struct DeviceErrorMessage {
    std::uint8_t kind = 0;
    std::uint32_t stream_id = 0;
    std::string text;
};
struct StopMessage {};
struct DiscardMessage {};

using CaptureMessage = std::variant<SamplesMessage, DeviceErrorMessage, StopMessage, DiscardMessage>;
using CaptureInbox = Sender<CaptureMessage>;

struct Started {};
using ReadyAnswer = std::expected<Started, PlatformError>;
using TakeResult = std::expected<std::vector<float>, PlatformError>;

// Time as the capture thread sees it; tests replace it with simulated time.
class CaptureClock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~CaptureClock() = default;
    virtual Instant now() = 0;
    virtual void sleep_for(Duration duration) = 0;
    virtual std::variant<CaptureMessage, RecvError> receive(Receiver<CaptureMessage>& inbox, Duration timeout) = 0;
};

// The steady clock, real sleeps and real waits.
std::shared_ptr<CaptureClock> system_capture_clock();

namespace capture_timing {
using namespace std::chrono_literals;
inline constexpr auto kTail = 150ms;          // recording goes on this long after Stop
inline constexpr auto kPoll = 250ms;          // longest wait for a message
inline constexpr auto kReady = 1500ms;        // a silent device still counts as started after this
inline constexpr auto kFirstData = 4000ms;    // a new stream that never delivers is abandoned after this
inline constexpr auto kStalled = 1500ms;      // a stream that stops delivering is abandoned after this
inline constexpr auto kReopenPause = 300ms;   // before the second try at the default microphone
inline constexpr auto kAttemptPause = 100ms;  // between attempts to open one device
inline constexpr auto kBuildTimeout = 3000ms;
inline constexpr int kAttempts = 3;
inline constexpr unsigned kMaxSwitches = 3;
}  // namespace capture_timing

struct OpenStream {
    std::unique_ptr<InputStream> stream;
    std::uint32_t sample_rate = 0;
    std::uint32_t stream_id = 0;
};

// Everything a capture needs from outside, shared with a thread that may outlive
// the caller (a start that timed out).
struct CaptureEnvironment {
    std::shared_ptr<AudioHost> host;
    std::shared_ptr<CaptureClock> clock;
};

// The device error as the platform error a caller sees; every privacy refusal
// starts with "access is denied".
PlatformError map_device_error(const DeviceError& error);

// The thread body. `callbacks_inbox` is the sending end the stream callbacks use.
TakeResult run_microphone_thread(const CaptureEnvironment& env, std::string device_id, LevelCallback level,
                                 Receiver<CaptureMessage> inbox, CaptureInbox callbacks_inbox,
                                 ReplySender<ReadyAnswer> ready);

}  // namespace quelvorant::audio
