// Systems without Windows audio: a host with no devices, and no privacy switch.
#include "platform/audio/capture/microphone_capture.h"

namespace quelvorant::audio {

namespace {
class NoDevices final : public AudioHost {
public:
    std::shared_ptr<AudioDevice> default_input_device() override { return nullptr; }
    std::expected<std::vector<std::shared_ptr<AudioDevice>>, DeviceError> devices() override {
        return std::vector<std::shared_ptr<AudioDevice>>{};
    }
};
}  // namespace

std::shared_ptr<AudioHost> system_audio_host() { return std::make_shared<NoDevices>(); }

bool is_microphone_blocked() { return false; }

}  // namespace quelvorant::audio
