#pragma once
// Feedback sounds. Callers queue a `SoundRequest` with `play_cue` and never wait;
// the "quelvorant-sounds" thread decodes each cue once, opens the default output
// when a cue arrives, mixes cues that overlap, and releases the device after a
// quiet spell of 15 to 20 s.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/sounds/cues.h"
#include "core/channel.h"
#include "core/payloads.h"

namespace quelvorant::sounds {

struct SoundRequest {
    std::string sound_set;
    Cue cue = Cue::Start;
    float volume = 1.0f;
};

using SoundPlayer = Sender<SoundRequest>;

// An open output device with its mixer.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual std::uint16_t channels() const = 0;
    virtual std::uint32_t sample_rate() const = 0;
    // Frames already in the output's format; they sound on top of whatever plays.
    virtual void add(std::vector<float> frames) = 0;
    // False once the device is gone (unplugged, default changed): reopen for the next cue.
    virtual bool usable() const = 0;
};

// Opens the system's default output, or says why it could not.
using OpenOutput = std::function<std::expected<std::unique_ptr<AudioOutput>, std::string>()>;
std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output();

// Queues the cue unless the volume is 0 or below, the set is "none", or the set has
// no such cue. False when nothing was queued.
bool play_cue(const SoundPlayer& player, std::string_view sound_set, Cue cue, float volume);

// The sound thread's state, one step per event, so time is the caller's.
class SoundLoop {
public:
    using Clock = std::chrono::steady_clock;
    SoundLoop(OpenOutput open, Clock::time_point start);
    ~SoundLoop();

    void on_request(const SoundRequest& request, Clock::time_point now);
    void on_timeout(Clock::time_point now);
    void on_closed();

    bool output_open() const { return output_ != nullptr; }
    std::size_t decoded_cues() const { return cache_.size(); }
    static constexpr auto kWait = std::chrono::seconds(5);
    static constexpr auto kKeepOpen = std::chrono::seconds(15);

private:
    OpenOutput open_;
    CueCache cache_;
    std::unique_ptr<AudioOutput> output_;
    Clock::time_point last_end_;
};

void run_sound_thread(Receiver<SoundRequest> receiver, OpenOutput open);

// Starts "quelvorant-sounds" (detached) and returns its player. If the thread cannot
// start, the error is logged and requests are dropped.
SoundPlayer start_sound_thread(OpenOutput open = open_default_output);

}  // namespace quelvorant::sounds
