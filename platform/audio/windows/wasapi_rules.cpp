#include "platform/audio/windows/wasapi_rules.h"

#include <cstring>

#include <fmt/format.h>

namespace quelvorant::audio::wasapi {

WaveEncoding encoding_of_tag(std::uint16_t tag) {
    switch (tag) {
        case kTagPcm:
            return WaveEncoding::Pcm;
        case kTagFloat:
            return WaveEncoding::Float;
        default:
            return WaveEncoding::Other;
    }
}

std::expected<StreamFormat, DeviceError> describe_wave(const WaveDescription& wave) {
    StreamFormat out{{wave.rate, wave.channels, SampleFormat::F32}, false};
    const bool pcm = wave.encoding == WaveEncoding::Pcm;
    if (wave.encoding == WaveEncoding::Float && wave.bits == 32) {
        out.config.format = SampleFormat::F32;
    } else if (wave.encoding == WaveEncoding::Float && wave.bits == 64) {
        out.config.format = SampleFormat::F64;
    } else if (pcm && wave.bits == 8) {
        out.config.format = SampleFormat::U8;
    } else if (pcm && wave.bits == 16) {
        out.config.format = SampleFormat::I16;
    } else if (pcm && wave.bits == 24) {
        out.config.format = SampleFormat::I24;
        out.packed_24 = true;
    } else if (pcm && wave.bits == 32) {
        // 24 valid bits sit at the top of the container, so the 32-bit scale is right.
        out.config.format = SampleFormat::I32;
    } else if (pcm && wave.bits == 64) {
        out.config.format = SampleFormat::I64;
    } else {
        return std::unexpected(DeviceError{DeviceErrorKind::UnsupportedConfig, std::nullopt});
    }
    return out;
}

// Which results become which device-error kinds:
//
//   device invalidated, not found                 -> 2  device not available
//   device in use, exclusive mode not allowed     -> 0  device busy
//   service not running, endpoint create failed   -> 3  host unavailable
//   invalid argument, bad pointer                 -> 4  invalid input
//   access denied                                 -> 5  permission denied
//   out of memory                                 -> 7  resource limit
//   resources invalidated                         -> 8  stream invalidated
//   unsupported format                            -> 9  unsupported configuration
//   not implemented, wrong endpoint type          -> 10 unsupported operation
//   anything else                                 -> 12 unclassified back-end error
// (A packet's discontinuity flag is reported as 11, an overrun.)
DeviceErrorKind kind_of(std::uint32_t hr) {
    using namespace result;
    switch (hr) {
        case kDeviceInvalidated:
        case kNotFound:
            return DeviceErrorKind::DeviceNotAvailable;
        case kDeviceInUse:
        case kExclusiveModeNotAllowed:
            return DeviceErrorKind::DeviceBusy;
        case kServiceNotRunning:
        case kEndpointCreateFailed:
            return DeviceErrorKind::HostUnavailable;
        case kInvalidArg:
        case kPointer:
            return DeviceErrorKind::InvalidInput;
        case kAccessDenied:
            return DeviceErrorKind::PermissionDenied;
        case kOutOfMemory:
            return DeviceErrorKind::ResourceLimit;
        case kResourcesInvalidated:
            return DeviceErrorKind::StreamInvalidated;
        case kUnsupportedFormat:
            return DeviceErrorKind::UnsupportedConfig;
        case kNotImplemented:
        case kWrongEndpointType:
            return DeviceErrorKind::UnsupportedOperation;
        default:
            return DeviceErrorKind::BackendSpecific;
    }
}

DeviceError wasapi_error(std::string_view what, std::uint32_t hr, std::string_view system_text) {
    return {kind_of(hr), fmt::format("{}: {} (0x{:08X})", what, system_text, hr)};
}

std::span<const std::byte> packet_samples(const StreamFormat& format, std::size_t frame_bytes,
                                          const std::uint8_t* data, std::uint32_t frames, std::uint32_t flags,
                                          std::vector<std::uint8_t>& scratch) {
    const bool silent = (flags & kSilent) != 0;
    const std::size_t samples = static_cast<std::size_t>(frames) * format.config.channels;
    if (format.packed_24) {
        scratch.resize(samples * 4);
        for (std::size_t i = 0; i < samples; ++i) {
            std::int32_t v = 0;
            if (!silent) {
                const std::uint8_t* p = data + 3 * i;
                v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                              static_cast<std::uint32_t>(p[1]) << 16 |
                                              static_cast<std::uint32_t>(p[2]) << 24) >> 8;
            }
            std::memcpy(scratch.data() + 4 * i, &v, 4);
        }
        return std::as_bytes(std::span(scratch));
    }
    const std::size_t bytes = static_cast<std::size_t>(frames) * frame_bytes;
    if (silent) {
        // Silence of an unsigned 8-bit stream is 128, not 0.
        scratch.assign(bytes, format.config.format == SampleFormat::U8 ? std::uint8_t{128} : std::uint8_t{0});
        return std::as_bytes(std::span(scratch));
    }
    return std::as_bytes(std::span(data, bytes));
}

WakeStep after_wake(Wake wake, std::uint32_t hr, const SystemText& system_text) {
    switch (wake) {
        case Wake::Stop:
            return {std::nullopt, true};
        case Wake::Ready:
            if (!result::failed(hr)) return {};
            return {wasapi_error("reading the microphone", hr, system_text(hr)),
                    kind_of(hr) == DeviceErrorKind::DeviceNotAvailable};
        case Wake::Poll:
            // Between events only an unplugged client ends the stream; anything else
            // is tried again, and said once the quiet has lasted (Timeout).
            if (!result::failed(hr) || kind_of(hr) != DeviceErrorKind::DeviceNotAvailable) return {};
            return {wasapi_error("reading the microphone", hr, system_text(hr)), true};
        case Wake::Timeout:
            // A quiet event is either a silent device, which the capture notices by
            // itself, or a client that has failed: an unplugged microphone says so here.
            if (!result::failed(hr)) return {};
            return {wasapi_error("checking the microphone", hr, system_text(hr)), true};
        case Wake::Failed:
            break;
    }
    return {wasapi_error("waiting for audio", hr, system_text(hr)), true};
}

}  // namespace quelvorant::audio::wasapi
