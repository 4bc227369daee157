#pragma once
// The microphone as the rest of the program uses it: record one take as mono
// 16 kHz float samples (with a 0..1 level reported about thirty times a second),
// list the capture devices, and ask whether Windows privacy settings block
// desktop programs from the microphone. Safe to call from any thread; each take
// records on its own thread, "quelvorant-microphone".

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace quelvorant::audio {

struct CaptureThread;

// A running take. Dropping it discards the take.
class MicrophoneCapture {
public:
    explicit MicrophoneCapture(std::unique_ptr<CaptureThread> thread);
    MicrophoneCapture(MicrophoneCapture&&) noexcept;
    MicrophoneCapture& operator=(MicrophoneCapture&&) noexcept;
    ~MicrophoneCapture();

private:
    std::unique_ptr<CaptureThread> thread_;
    friend std::expected<std::vector<float>, platform::PlatformError> stop_microphone(MicrophoneCapture handle);
    friend void discard_microphone(MicrophoneCapture handle);
};

// Called on the capture thread with a level in 0..1, and with 0 when the take ends.
using MicrophoneLevel = std::function<void(float level)>;

// `device_id` is the stored choice ("wasapi:{endpoint id}", or a display name);
// absent or blank records from the default microphone. Returns once the device
// records, opening failed, or after at most 8 s.
std::expected<MicrophoneCapture, platform::PlatformError> start_microphone(std::optional<std::string> device_id,
                                                                           MicrophoneLevel level);
// Records 150 ms more, then returns the whole take. NoSound for a take of pure zeros.
std::expected<std::vector<float>, platform::PlatformError> stop_microphone(MicrophoneCapture handle);
// Ends the take without keeping it; returns once the capture thread has ended.
void discard_microphone(MicrophoneCapture handle);

struct MicrophoneEntry {
    std::string id;  // "wasapi:{endpoint id}", what `start_microphone` takes back
    std::string name;
    bool is_default = false;
};

// The capture devices in the system's order; empty when there are none or they
// cannot be listed.
std::vector<MicrophoneEntry> enumerate_microphones();

// True when the privacy setting "Deny" keeps desktop programs from the microphone.
bool is_microphone_blocked();

}  // namespace quelvorant::audio
