#pragma once
// The audio devices the capture thread records from, as a small interface: a host
// lists capture devices and names the default one; a device opens an input stream
// whose callbacks run on the host's own audio thread. The WASAPI host implements
// it on Windows; tests use a scripted fake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelvorant::audio {

// The numbering travels in `DeviceError` messages and is fixed.
enum class DeviceErrorKind : std::uint8_t {
    DeviceBusy = 0,
    RouteChanged = 1,
    DeviceNotAvailable = 2,
    HostUnavailable = 3,
    InvalidInput = 4,
    PermissionDenied = 5,
    RealtimeDenied = 6,
    ResourceLimit = 7,
    StreamInvalidated = 8,
    UnsupportedConfig = 9,
    UnsupportedOperation = 10,
    Xrun = 11,
    BackendSpecific = 12,
    Other = 13,
};

// The kind's own text; it can reach the user inside an error message.
std::string_view kind_text(DeviceErrorKind kind);
// Kinds outside the table count as Other.
DeviceErrorKind kind_from_number(std::uint8_t number);

struct DeviceError {
    DeviceErrorKind kind = DeviceErrorKind::Other;
    std::optional<std::string> message;

    // The message when there is one, else the kind's text.
    std::string text() const;
};

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16 };

// "i8", "i16", ... "dsdu16".
std::string_view format_name(SampleFormat format);
// The eight formats a capture can convert.
bool is_supported(SampleFormat format);
// Bytes of one sample as delivered; i24 comes in a 32-bit container.
std::size_t sample_bytes(SampleFormat format);

struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

// Interleaved samples of the stream's format; runs on the host's audio thread.
using DataCallback = std::function<void(std::span<const std::byte> interleaved)>;
using ErrorCallback = std::function<void(DeviceError error)>;

// Dropping the stream stops it; no callback runs once the destructor returns.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual std::expected<void, DeviceError> play() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual std::expected<std::string, DeviceError> endpoint_id() const = 0;
    virtual std::expected<std::string, DeviceError> name() const = 0;
    virtual bool supports_input() const = 0;
    virtual std::expected<InputConfig, DeviceError> default_input_config() const = 0;
    virtual std::expected<std::unique_ptr<InputStream>, DeviceError> build_input_stream(
        const InputConfig& config, DataCallback on_data, ErrorCallback on_error,
        std::chrono::milliseconds timeout) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
    // Every device of the host, capture or not, in the host's order.
    virtual std::expected<std::vector<std::shared_ptr<AudioDevice>>, DeviceError> devices() = 0;
    // The data callback calls this once, from the audio thread, on its first buffer.
    virtual void raise_audio_thread_priority() {}
    // Each thread calls this before it uses the host and keeps the result until it
    // has let go of every device and stream (COM on Windows).
    virtual std::shared_ptr<void> enter_thread() { return nullptr; }
};

// The host name of stored device ids.
inline constexpr std::string_view kHostName = "wasapi";

// "wasapi:{endpoint}" (the host part in any case) gives the endpoint id; any
// other text gives nothing.
std::optional<std::string> parse_device_id(std::string_view text);
std::string format_device_id(std::string_view endpoint_id);

// One buffer of interleaved samples as mono floats: each complete frame becomes the
// mean of its converted samples; an incomplete trailing frame is dropped. Formats
// outside the supported eight give nothing.
std::vector<float> mix_to_mono(SampleFormat format, std::uint16_t channels, std::span<const std::byte> interleaved);

}  // namespace quelvorant::audio
