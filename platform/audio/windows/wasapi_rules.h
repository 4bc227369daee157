#pragma once
// What the WASAPI host decides, apart from the Windows calls: which endpoint
// formats it records and how, how a captured packet reaches the data callback,
// which results become which device errors, and what the audio thread does
// after each wake-up. Plain values in and out, so it is tested without Windows;
// the host checks the numbers below against the system's own definitions.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/capture/audio_device.h"

namespace quelvorant::audio::wasapi {

// Results (HRESULT values) the host tells apart.
namespace result {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kBufferEmpty = 0x08890001;  // a success: no packet after all
inline constexpr std::uint32_t kWrongEndpointType = 0x88890003;
inline constexpr std::uint32_t kDeviceInvalidated = 0x88890004;
inline constexpr std::uint32_t kUnsupportedFormat = 0x88890008;
inline constexpr std::uint32_t kDeviceInUse = 0x8889000A;
inline constexpr std::uint32_t kExclusiveModeNotAllowed = 0x8889000E;
inline constexpr std::uint32_t kEndpointCreateFailed = 0x8889000F;
inline constexpr std::uint32_t kServiceNotRunning = 0x88890010;
inline constexpr std::uint32_t kResourcesInvalidated = 0x88890026;
inline constexpr std::uint32_t kNotFound = 0x80070490;  // from the Windows error ERROR_NOT_FOUND
inline constexpr std::uint32_t kInvalidArg = 0x80070057;
inline constexpr std::uint32_t kPointer = 0x80004003;
inline constexpr std::uint32_t kAccessDenied = 0x80070005;
inline constexpr std::uint32_t kOutOfMemory = 0x8007000E;
inline constexpr std::uint32_t kNotImplemented = 0x80004001;

constexpr bool failed(std::uint32_t hr) { return (hr & 0x80000000u) != 0; }
}  // namespace result

// Flags of a captured packet.
inline constexpr std::uint32_t kDataDiscontinuity = 0x1;
inline constexpr std::uint32_t kSilent = 0x2;

// Format tags of a WAVEFORMATEX.
inline constexpr std::uint16_t kTagPcm = 0x0001;
inline constexpr std::uint16_t kTagFloat = 0x0003;
inline constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The endpoint's mix format as the host reads it; for an extensible format the
// encoding comes from its sub-format.
enum class WaveEncoding : std::uint8_t { Pcm, Float, Other };

struct WaveDescription {
    WaveEncoding encoding = WaveEncoding::Other;
    std::uint16_t bits = 0;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
};

struct StreamFormat {
    InputConfig config;
    bool packed_24 = false;  // three bytes a sample, widened before the callback
};

// The encoding of a plain (not extensible) format tag.
WaveEncoding encoding_of_tag(std::uint16_t tag);

// The mix format as the capture sees it; others are an unsupported configuration.
std::expected<StreamFormat, DeviceError> describe_wave(const WaveDescription& wave);

// Which device-error kind a failed call's result is.
DeviceErrorKind kind_of(std::uint32_t hr);

// The device error for a failed call: the call, the system's text and the result,
// so a privacy refusal (0x80070005) is recognised whatever its kind.
DeviceError wasapi_error(std::string_view what, std::uint32_t hr, std::string_view system_text);

// A packet's samples as the data callback gets them: the buffer itself, silence
// in the stream's format when the packet is flagged silent, or three-byte samples
// widened to sign-extended 32-bit containers. `scratch` holds what is built.
std::span<const std::byte> packet_samples(const StreamFormat& format, std::size_t frame_bytes,
                                          const std::uint8_t* data, std::uint32_t frames, std::uint32_t flags,
                                          std::vector<std::uint8_t>& scratch);

// A packet that follows a gap in the capture.
inline bool is_discontinuity(std::uint32_t flags) { return (flags & kDataDiscontinuity) != 0; }

// Why the audio thread woke up, and the result of what it then did: reading the
// packets after the ready event (Ready), reading them when the wait ran out
// (Poll: a missed event must not leave them behind; Timeout: nothing has come
// for a long while), or the wait's own failure (Failed).
enum class Wake : std::uint8_t { Stop, Ready, Poll, Timeout, Failed };

struct WakeStep {
    std::optional<DeviceError> error;  // for the error callback
    bool end = false;                  // the audio thread stops
};

using SystemText = std::function<std::string(std::uint32_t hr)>;

WakeStep after_wake(Wake wake, std::uint32_t hr, const SystemText& system_text);

}  // namespace quelvorant::audio::wasapi
