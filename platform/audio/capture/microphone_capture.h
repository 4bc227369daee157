#pragma once
// The microphone entry points over a given audio host and clock, for the
// platform's own front door and for tests with a fake host.

#include <chrono>

#include "platform/audio/capture/capture_thread.h"
#include "platform/audio/microphone.h"

namespace quelvorant::audio {

struct CaptureSetup {
    CaptureEnvironment env;
    // How long `start_microphone` waits for the device before giving up.
    std::chrono::milliseconds start_timeout{8000};
};

std::expected<MicrophoneCapture, PlatformError> start_microphone(const CaptureSetup& setup,
                                                                 std::optional<std::string> device_id,
                                                                 MicrophoneLevel level);

std::vector<MicrophoneEntry> enumerate_microphones(AudioHost& host);

// The host of the running system: WASAPI on Windows, a host without devices elsewhere.
std::shared_ptr<AudioHost> system_audio_host();

}  // namespace quelvorant::audio
