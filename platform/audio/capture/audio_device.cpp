/*
 * Turns raw capture buffers into mono floats, and supplies the error texts, format names and
 * device id strings that go with them. A buffer enters through mix_to_mono, which asks
 * is_supported whether the format can be converted, takes its stride from sample_bytes and sends
 * each sample through to_float. Those three must agree on a format, since a mismatch gives silence
 * or a wrong stride rather than an error. The functions keep no state between calls.
 */
#include "platform/audio/capture/audio_device.h"

#include <array>
#include <cstring>

namespace quelvorant::audio {

// The views point at string literals, so they stay valid for the whole run.
std::string_view kind_text(DeviceErrorKind kind) {
    switch (kind) {
        case DeviceErrorKind::DeviceBusy:
            return "The requested device is temporarily busy. Another application or stream may be using it.";
        case DeviceErrorKind::RouteChanged:
            return "The audio route changed. The stream was automatically rerouted to a different device.";
        case DeviceErrorKind::DeviceNotAvailable:
            return "The requested audio device is not available. It may have been disconnected.";
        case DeviceErrorKind::HostUnavailable:
            return "The requested audio host is not available. The subsystem or daemon may not be installed or "
                   "running.";
        case DeviceErrorKind::InvalidInput:
            return "Invalid input or argument.";
        case DeviceErrorKind::PermissionDenied:
            return "Permission denied. Grant the required access and retry.";
        case DeviceErrorKind::RealtimeDenied:
            return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased "
                   "latency or glitches under load.";
        case DeviceErrorKind::ResourceLimit:
            return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
        case DeviceErrorKind::StreamInvalidated:
            return "The stream configuration is no longer valid and must be rebuilt.";
        case DeviceErrorKind::UnsupportedConfig:
            return "The requested stream configuration is not supported by the device.";
        case DeviceErrorKind::UnsupportedOperation:
            return "The requested operation is not supported.";
        case DeviceErrorKind::Xrun:
            return "A buffer underrun or overrun occurred.";
        case DeviceErrorKind::BackendSpecific:
            return "The audio backend returned an unclassified error.";
        // Other shares the general text below with values that match no enumerator.
        case DeviceErrorKind::Other:
            break;
    }
    return "An error occurred.";
}

// Relies on Other being the last and highest kind: 11 gives Xrun, while 13 and 200 both give
// Other. A kind numbered after Other would be folded into it here.
DeviceErrorKind kind_from_number(std::uint8_t number) {
    return number <= static_cast<std::uint8_t>(DeviceErrorKind::Other) ? static_cast<DeviceErrorKind>(number)
                                                                        : DeviceErrorKind::Other;
}

// Presence decides, not content: a message that is set but empty gives an empty text, not the
// kind's.
std::string DeviceError::text() const { return message ? *message : std::string(kind_text(kind)); }

namespace {
// Indexed by the enumerator's value, so the order must match SampleFormat: F32 is 10 and finds
// "f32".
constexpr std::array<std::string_view, 14> kFormatNames = {
    "i8", "i16", "i24", "i32", "i64", "u8", "u16", "u24", "u32", "u64", "f32", "f64", "dsdu8", "dsdu16"};
}

// A value past the table makes at() throw std::out_of_range.
std::string_view format_name(SampleFormat format) { return kFormatNames.at(static_cast<std::size_t>(format)); }

// A format listed here also needs a case in to_float, or its samples would all come out as 0.
bool is_supported(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::I16:
        case SampleFormat::I24:
        case SampleFormat::I32:
        case SampleFormat::U8:
        case SampleFormat::U16:
        case SampleFormat::F32:
        case SampleFormat::F64:
            return true;
        default:
            return false;
    }
}

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
        case SampleFormat::DsdU8:
            return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
        case SampleFormat::DsdU16:
            return 2;
        case SampleFormat::I24:
        case SampleFormat::I32:
        case SampleFormat::U24:
        case SampleFormat::U32:
        case SampleFormat::F32:
            return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64:
            return 8;
    }
    // Reached only by a value outside the enumerators.
    return 4;
}

// Splits at the first colon, so an endpoint may hold colons itself: "wasapi:x:y" gives "x:y".
// "wasapi:" gives an empty id, which is still a result.
std::optional<std::string> parse_device_id(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    // Equal lengths keep the index into kHostName in range and turn away longer hosts such as
    // "wasapix".
    if (host.size() != kHostName.size()) return std::nullopt;
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        // Folds ASCII letters only, whatever the locale; kHostName has to stay lower case for this
        // to match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kHostName[i]) return std::nullopt;
    }
    return std::string(text.substr(colon + 1));
}

std::string format_device_id(std::string_view endpoint_id) {
    std::string id(kHostName);
    id += ':';
    id += endpoint_id;
    return id;
}

namespace {

// Copies the bytes because p need not be aligned for T; T must be trivially copyable and in native
// byte order.
template <class T>
T load(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Integers are divided by half their range, so the lowest value maps to -1: for i16, -32768 gives
// -1.0 and 16384 gives 0.5.
float to_float(SampleFormat format, const std::byte* p) {
    switch (format) {
        case SampleFormat::I8:
            return static_cast<float>(load<std::int8_t>(p)) * 0x1p-7f;
        case SampleFormat::I16:
            return static_cast<float>(load<std::int16_t>(p)) * 0x1p-15f;
        // The container is read as a signed 32-bit value but scaled by 2^23, so 4194304 gives 0.5.
        case SampleFormat::I24:
            return static_cast<float>(load<std::int32_t>(p)) * 0x1p-23f;
        case SampleFormat::I32:
            return static_cast<float>(load<std::int32_t>(p)) * 0x1p-31f;
        // Unsigned samples are centred first: 128 is silence, 0 gives -1.0 and 192 gives 0.5.
        case SampleFormat::U8:
            return static_cast<float>(static_cast<int>(load<std::uint8_t>(p)) - 128) * 0x1p-7f;
        case SampleFormat::U16:
            return static_cast<float>(static_cast<int>(load<std::uint16_t>(p)) - 32768) * 0x1p-15f;
        // Float samples pass through unclamped, so values beyond 1.0 survive.
        case SampleFormat::F32:
            return load<float>(p);
        case SampleFormat::F64:
            return static_cast<float>(load<double>(p));
        default:
            return 0.0f;
    }
}

}  // namespace

std::vector<float> mix_to_mono(SampleFormat format, std::uint16_t channels, std::span<const std::byte> interleaved) {
    // Turning away zero channels here also keeps frame_bytes from being a zero divisor below.
    if (!is_supported(format) || channels == 0) return {};
    const std::size_t width = sample_bytes(format);
    const std::size_t frame_bytes = width * channels;
    // Whole frames only: 10 bytes of stereo i16 at 4 bytes a frame give 2 frames.
    const std::size_t frames = interleaved.size() / frame_bytes;
    std::vector<float> mono(frames);
    const std::byte* p = interleaved.data();
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i, p += width) mono[i] = to_float(format, p);
        return mono;
    }
    const float scale = 1.0f / static_cast<float>(channels);
    // p runs on across frames, so the inner loop must step over every channel to stay in line.
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (std::uint16_t c = 0; c < channels; ++c, p += width) sum += to_float(format, p);
        mono[i] = sum * scale;
    }
    return mono;
}

}  // namespace quelvorant::audio
