#pragma once
// The one error value of the Windows platform layer. Callers either show its
// display text or look at its kind.

#include <cstdint>
#include <string>
#include <string_view>

namespace quelvorant::platform {

class PlatformError {
public:
    // The order is part of the contract: callers test the kind.
    enum class Kind : std::uint8_t {
        NotSupported,
        Failed,
        NoMicrophone,
        NoSound,
        InvalidShortcut,
        RecordingCancelled,
        RecordingTimedOut,
        AlreadyRecording,
    };

    static PlatformError not_supported() { return PlatformError(Kind::NotSupported, {}); }
    static PlatformError failed(std::string text) { return PlatformError(Kind::Failed, std::move(text)); }
    static PlatformError no_microphone() { return PlatformError(Kind::NoMicrophone, {}); }
    static PlatformError no_sound() { return PlatformError(Kind::NoSound, {}); }
    static PlatformError invalid_shortcut(std::string text) {
        return PlatformError(Kind::InvalidShortcut, std::move(text));
    }
    static PlatformError recording_cancelled() { return PlatformError(Kind::RecordingCancelled, {}); }
    static PlatformError recording_timed_out() { return PlatformError(Kind::RecordingTimedOut, {}); }
    static PlatformError already_recording() { return PlatformError(Kind::AlreadyRecording, {}); }

    Kind kind() const { return kind_; }
    // The payload of `Failed` and `InvalidShortcut`; empty for the others.
    const std::string& text() const { return text_; }
    // The text shown to the user or written to the log.
    std::string display() const;

    bool operator==(const PlatformError&) const = default;

private:
    PlatformError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// `text` between double quotes, with quotes, backslashes and unprintable
// characters escaped so the result stays on one line.
std::string quoted(std::string_view text);

}  // namespace quelvorant::platform
