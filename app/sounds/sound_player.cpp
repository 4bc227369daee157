/*
 * Carries a cue from the caller to the output. play_cue checks the request and queues it;
 * run_sound_thread waits on the queue and turns each outcome into one SoundLoop call: a request, a
 * timeout or a closed channel. SoundLoop holds the cache, the open output and the time the last
 * cue ends; it lives inside run_sound_thread and needs no lock. The thread ends when the channel
 * closes.
 */
#include "app/sounds/sound_player.h"

#include <algorithm>
#include <system_error>

#include "app/sounds/mixer.h"
#include "core/log.h"
#include "core/thread.h"

namespace quelvorant::sounds {
namespace {
constexpr std::string_view kTarget = "quelvorant_app::sounds";
}

bool play_cue(const SoundPlayer& player, std::string_view sound_set, Cue cue, float volume) {
    // Written as a negated test so that NaN is turned down as well.
    if (!(volume > 0.0f)) return false;
    if (sound_set == "none") return false;
    // Looks the cue up without decoding it, which is left to the sound thread.
    if (!cue_wav(sound_set, cue)) return false;
    player.send(SoundRequest{std::string(sound_set), cue, volume});
    return true;
}

SoundLoop::SoundLoop(OpenOutput open, Clock::time_point start) : open_(std::move(open)), last_end_(start) {}
SoundLoop::~SoundLoop() = default;

void SoundLoop::on_request(const SoundRequest& request, Clock::time_point now) {
    const auto cue = cache_.decode_cue(request.sound_set, request.cue);
    if (!cue) return;
    // A device that went away would swallow every later cue: start again on the default.
    if (output_ && !output_->usable()) output_.reset();
    if (!output_) {
        auto opened = open_();
        // The cue is lost, but output_ stays empty, so the next one tries to open again.
        if (!opened) {
            log::warn(kTarget, "no audio output for feedback sounds: {}", opened.error());
            return;
        }
        output_ = std::move(*opened);
    }
    output_->add(convert_cue(*cue, output_->channels(), output_->sample_rate(), request.volume));
    const auto duration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(cue->duration_seconds()));
    // A short cue started during a long one must not bring the end forward.
    last_end_ = std::max(last_end_, now + duration);
}

void SoundLoop::on_timeout(Clock::time_point now) {
    if (output_ && now > last_end_ + kKeepOpen) output_.reset();
}

void SoundLoop::on_closed() { output_.reset(); }

void run_sound_thread(Receiver<SoundRequest> receiver, OpenOutput open) {
    SoundLoop loop(std::move(open), SoundLoop::Clock::now());
    for (;;) {
        auto next = receiver.recv_timeout(SoundLoop::kWait);
        const auto now = SoundLoop::Clock::now();
        if (auto* request = std::get_if<SoundRequest>(&next)) {
            // A cue that throws is lost, not the thread and the cues queued behind it;
            // the output it may have broken is opened afresh for the next one.
            if (!run_guarded([&] { loop.on_request(*request, now); })) loop.on_closed();
        } else if (std::get<RecvError>(next) == RecvError::Timeout) {
            if (!run_guarded([&] { loop.on_timeout(now); })) loop.on_closed();
        } else {
            loop.on_closed();
            return;
        }
    }
}

SoundPlayer start_sound_thread(OpenOutput open) {
    auto [player, receiver] = channel<SoundRequest>();
    try {
        // The shared_ptr keeps the closure copyable whatever Receiver itself allows.
        spawn_named("quelvorant-sounds", [receiver = std::make_shared<Receiver<SoundRequest>>(std::move(receiver)),
                                          open = std::move(open)]() mutable {
            run_sound_thread(std::move(*receiver), std::move(open));
        }).detach();
    } catch (const std::system_error& e) {
        log::error(kTarget, "could not start the sound thread: {}", e.what());
    }
    return player;
}

}  // namespace quelvorant::sounds
