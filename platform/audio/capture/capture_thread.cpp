/*
 * Runs one microphone recording as a message loop: device callbacks post mono samples and errors
 * into an inbox, and the capture thread alone owns the stream, resampler, meter and deadlines that
 * those messages change. Opening tries the requested device, then the default one, and numbers
 * each attempt so that messages from a replaced stream can be told apart and dropped. The first
 * samples, or a deadline, answer the waiting starter. Samples collect in the current resampler and
 * reach the take when that resampler is finished, which happens on a device switch and at the end.
 * Device errors are turned into platform errors on the way out.
 */
#include "platform/audio/capture/capture_thread.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/log.h"
#include "core/unicode.h"
#include "platform/audio/dsp/resampler.h"

namespace quelvorant::audio {

namespace {

constexpr std::string_view kTarget = "quelvorant_platform::audio::windows";
using namespace capture_timing;
using Instant = CaptureClock::Instant;
using Duration = CaptureClock::Duration;

// Waiting for a message goes through the clock as well as sleeping, so a replacement clock
// controls every delay the capture loop depends on.
class SystemClock final : public CaptureClock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
    std::variant<CaptureMessage, RecvError> receive(Receiver<CaptureMessage>& inbox, Duration timeout) override {
        return inbox.recv_timeout(timeout);
    }
};

// Changes only the bytes A to Z, so multi-byte UTF-8 text in a system message passes through
// intact.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text has to begin with "access is denied", because the header promises callers that prefix
// for every privacy refusal.
std::string privacy_denied(std::string_view text) {
    return fmt::format("access is denied (Settings \u203a Privacy & security \u203a Microphone): {}", text);
}

// Runs on the host's audio thread: convert, mix, send; nothing that blocks.
DataCallback on_microphone_data(CaptureInbox inbox, std::uint32_t stream_id, InputConfig config, AudioHost* host) {
    return [inbox = std::move(inbox), stream_id, config, host, raised = false](
               std::span<const std::byte> interleaved) mutable {
        // The priority is raised from inside the first callback because that is where code runs on
        // the audio thread itself; the flag keeps later buffers from repeating it.
        if (!raised) {
            raised = true;
            host->raise_audio_thread_priority();
        }
        inbox.send(SamplesMessage{stream_id, mix_to_mono(config.format, config.channels, interleaved)});
    };
}

ErrorCallback on_microphone_error(CaptureInbox inbox, std::uint32_t stream_id) {
    // The kind travels as a plain number and is turned back by kind_from_number in
    // Capture::handle. The text is built here, so the message does not depend on the error object
    // afterwards.
    return [inbox = std::move(inbox), stream_id](DeviceError error) {
        inbox.send(DeviceErrorMessage{static_cast<std::uint8_t>(error.kind), stream_id, error.text()});
    };
}

// State of one take, used from the capture thread only. An empty stream_ means that no device is
// recording: samples and errors are then ignored and stall checks stop, but the loop still waits
// for Stop or Discard. The callbacks touch none of these fields; they hold their own sender and
// stream number.
class Capture {
public:
    Capture(const CaptureEnvironment& env, LevelCallback level, CaptureInbox callbacks_inbox,
            ReplySender<ReadyAnswer> ready)
        : host_(*env.host), clock_(*env.clock), level_(std::move(level)),
          callbacks_inbox_(std::move(callbacks_inbox)), ready_(std::move(ready)) {}

    TakeResult run(std::string_view device_id, Receiver<CaptureMessage>& inbox) {
        auto opened = open_microphone(device_id);
        if (!opened) {
            // A failed start is reported through the ready reply. The empty vector only ends the
            // thread body, since the starter joins and returns the error it was sent.
            ready_.send(std::unexpected(std::move(opened.error())));
            return std::vector<float>{};
        }
        auto resampler = new_resampler(opened->sample_rate);
        if (!resampler) {
            ready_.send(std::unexpected(PlatformError::failed(resampler.error())));
            return std::vector<float>{};
        }
        meter_ = LevelMeter::for_rate(opened->sample_rate);
        resampler_.emplace(std::move(*resampler));
        // The device is already playing by now, so buffers may be queued. They are not lost,
        // because the inbox is first read in the loop below, when stream_ is set and is_current
        // can match them.
        stream_ = std::move(*opened);
        const Instant start = clock_.now();
        last_data_ = start;
        ready_deadline_ = start + kReady;

        while (true) {
            const Instant now = clock_.now();
            if (stop_deadline_ && now >= *stop_deadline_) break;
            // The wait is the shortest of the poll interval and the pending deadlines. With Stop
            // just handled, 150 ms remain of the tail, so the wait is 150 ms and not 250 ms. The
            // stop difference is positive because the line above leaves the loop otherwise; the
            // ready difference is clamped to zero as it has no such check.
            Duration wait = kPoll;
            if (stop_deadline_) wait = std::min<Duration>(wait, *stop_deadline_ - now);
            if (!ready_sent_) wait = std::min<Duration>(wait, std::max<Duration>(Duration::zero(), ready_deadline_ - now));

            auto received = clock_.receive(inbox, wait);
            if (auto* error = std::get_if<RecvError>(&received)) {
                if (*error == RecvError::Closed) break;
            } else {
                auto& message = std::get<CaptureMessage>(received);
                // Leaves without draining or flushing; the stream is closed when the Capture
                // object is destroyed.
                if (std::holds_alternative<DiscardMessage>(message)) return std::vector<float>{};
                handle(std::move(message));
            }
            // After every step, not only after a quiet wait: a device that floods
            // errors but sends no samples must still count as stalled.
            check_deadlines(clock_.now());
        }
        return finish(inbox);
    }

private:
    void handle(CaptureMessage&& message) {
        if (auto* samples = std::get_if<SamplesMessage>(&message)) {
            // Buffers from a stream that was already replaced can still be queued. Letting them in
            // would feed audio at the old rate to the new resampler and make a stalled device look
            // alive.
            if (!is_current(samples->stream_id)) return;
            last_data_ = clock_.now();
            got_data_ = true;
            for (const float x : samples->samples) {
                const float magnitude = std::fabs(x);
                if (magnitude > peak_) peak_ = magnitude;  // false for NaN
            }
            update_level(meter_, samples->samples, level_);
            // Without a resampler the samples still count for the level, the peak and the stall
            // timer, but add nothing to the take.
            if (resampler_) push_samples(*resampler_, samples->samples);
            answer_started();
        } else if (auto* error = std::get_if<DeviceErrorMessage>(&message)) {
            if (!is_current(error->stream_id)) return;
            switch (kind_from_number(error->kind)) {
                case DeviceErrorKind::RouteChanged:
                case DeviceErrorKind::StreamInvalidated:
                    // Nothing is reopened here. If the stream does fall silent after this,
                    // check_deadlines notices it and makes the switch.
                    log::info(kTarget, "audio: the default microphone changed; this take stays on its device");
                    break;
                case DeviceErrorKind::DeviceNotAvailable:
                    switch_to_default_microphone(error->text);
                    break;
                case DeviceErrorKind::Xrun:
                    log::debug(kTarget, "audio: {}", error->text);
                    break;
                default:
                    log::warn(kTarget, "audio: {}", error->text);
                    break;
            }
        } else if (std::holds_alternative<StopMessage>(message)) {
            // A second Stop leaves the first deadline in place, so repeated requests cannot
            // lengthen the tail.
            if (!stop_deadline_) stop_deadline_ = clock_.now() + kTail;
        }
    }

    // Once Stop has arrived, silence no longer causes a switch, since the take ends within the
    // tail anyway. Before that, a stream without any data gets 4000 ms and one that has delivered
    // gets 1500 ms: a pause of 2 s is tolerated from a new stream but ends a running one.
    void check_deadlines(Instant now) {
        if (!ready_sent_ && now >= ready_deadline_) answer_started();
        if (stop_deadline_ || !stream_) return;
        const Duration quiet = now - last_data_;
        if ((!got_data_ && quiet > kFirstData) || (got_data_ && quiet > kStalled)) {
            switch_to_default_microphone("it stopped delivering audio");
        }
    }

    TakeResult finish(Receiver<CaptureMessage>& inbox) {
        const bool recording = stream_.has_value();
        // The number is saved before the reset because is_current needs stream_ and would reject
        // every remaining buffer afterwards.
        const std::uint32_t current = recording ? stream_->stream_id : 0;
        stream_.reset();  // the device stops before the last buffers are read
        while (auto message = inbox.try_recv()) {
            auto* samples = std::get_if<SamplesMessage>(&*message);
            if (samples && recording && samples->stream_id == current && resampler_) {
                push_samples(*resampler_, samples->samples);
            }
        }
        finish_resampler_into_take();
        if (level_) level_(0.0f);
        // The peak spans all devices used in the take, so one non-zero sample handled by the loop
        // is enough to pass. An empty take is returned as it is, not reported as silence.
        if (peak_ == 0.0f && !take_.empty()) {
            log::warn(kTarget,
                      "audio: the take is pure digital silence; microphone access may be off in Settings \u203a "
                      "Privacy & security \u203a Microphone");
            return std::unexpected(PlatformError::no_sound());
        }
        return std::move(take_);
    }

    // Appends everything the resampler holds, in recording order. A moved-from optional still
    // counts as filled, so the reset is what makes a second call harmless and stops later samples
    // from going into a spent resampler.
    void finish_resampler_into_take() {
        if (!resampler_) return;
        const std::vector<float> converted = finish_resampler(std::move(*resampler_));
        resampler_.reset();
        take_.insert(take_.end(), converted.begin(), converted.end());
    }

    void switch_to_default_microphone(std::string_view reason) {
        stream_.reset();
        // The old resampler is flushed before another device opens, because the next one may run
        // at a different rate. A take begun at 48000 Hz and continued at 44100 Hz thus becomes two
        // converted parts, one after the other.
        finish_resampler_into_take();
        // Switches_ counts from 0, so three switches go ahead and the fourth loss ends recording.
        // The stream stays empty and the loop idles until Stop, which returns what was kept.
        if (switches_ >= kMaxSwitches) {
            log::warn(kTarget, "audio: the microphone went away again ({}); keeping what was recorded", reason);
            return;
        }
        ++switches_;
        log::warn(kTarget, "audio: the microphone went away mid-take ({}); continuing on the default one", reason);
        auto opened = open_microphone({});
        if (!opened) {
            clock_.sleep_for(kReopenPause);
            opened = open_microphone({});
        }
        if (!opened) {
            log::warn(kTarget, "audio: no microphone left ({}); keeping what was recorded", opened.error().display());
            return;
        }
        // A 0 Hz stream is metered but not kept.
        if (auto resampler = new_resampler(opened->sample_rate)) resampler_.emplace(std::move(*resampler));
        meter_.restart_block(opened->sample_rate);
        stream_ = std::move(*opened);
        // The timer restarts after opening, so the time spent on retries and pauses is not taken
        // for a stall. Clearing got_data_ gives the new stream the longer first-data limit.
        last_data_ = clock_.now();
        got_data_ = false;
    }

    // A blank id means the default microphone. A chosen device that is missing or won't open falls
    // back to the default, so an error from here is about the default device.
    std::expected<OpenStream, PlatformError> open_microphone(std::string_view device_id) {
        const std::string_view trimmed = unicode::trim(device_id);
        if (!trimmed.empty()) {
            std::shared_ptr<AudioDevice> device = find_device(trimmed);
            if (!device) {
                log::warn(kTarget, "audio: microphone {} is not connected; using the default microphone", trimmed);
            } else {
                auto opened = build_input_stream(*device);
                if (opened) return opened;
                log::warn(kTarget, "audio: the chosen microphone won't open ({}); trying the default",
                          opened.error().display());
            }
        }
        const std::shared_ptr<AudioDevice> device = host_.default_input_device();
        if (!device) return std::unexpected(PlatformError::no_microphone());
        return build_input_stream(*device);
    }

    std::shared_ptr<AudioDevice> find_device(std::string_view trimmed) {
        // A failed listing is treated like a device that isn't connected, which leads the caller
        // to the default microphone.
        auto devices = host_.devices();
        if (!devices) return nullptr;
        // The endpoint id is tried first because names need not be unique; with two equal names,
        // the first device listed that supports input wins.
        if (const auto endpoint = parse_device_id(trimmed)) {
            for (const auto& device : *devices) {
                const auto id = device->endpoint_id();
                if (id && *id == *endpoint) return device;
            }
        }
        // A stored display name still finds its device.
        for (const auto& device : *devices) {
            if (!device->supports_input()) continue;
            const auto name = device->name();
            if (name && *name == trimmed) return device;
        }
        return nullptr;
    }

    std::expected<OpenStream, PlatformError> build_input_stream(AudioDevice& device) {
        std::optional<PlatformError> last;
        // Up to three attempts with a 100 ms pause before the second and third, so at most 200 ms
        // of pauses. Each attempt uses up a number even when it fails: if the second one succeeds
        // on a fresh Capture, the stream is 1, and anything still queued from attempt 0 is
        // ignored.
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            if (attempt > 1) clock_.sleep_for(kAttemptPause);
            auto opened = try_build(device, next_stream_id_++);
            if (opened) return opened;
            last = std::move(opened.error());
            log::debug(kTarget, "audio: opening the microphone failed (attempt {}): {}", attempt, last->display());
        }
        return std::unexpected(std::move(*last));
    }

    std::expected<OpenStream, PlatformError> try_build(AudioDevice& device, std::uint32_t stream_id) {
        if (!device.supports_input()) {
            return std::unexpected(map_device_error({DeviceErrorKind::UnsupportedOperation,
                                                     std::string("Device does not support input")}));
        }
        const auto config = device.default_input_config();
        if (!config) return std::unexpected(map_device_error(config.error()));
        if (!is_supported(config->format)) {
            return std::unexpected(PlatformError::failed(
                fmt::format("the microphone's sample format ({}) isn't supported", format_name(config->format))));
        }
        // Both callbacks carry the same stream number as the OpenStream returned below; handle
        // relies on that match to accept their messages.
        auto stream = device.build_input_stream(*config, on_microphone_data(callbacks_inbox_, stream_id, *config, &host_),
                                                on_microphone_error(callbacks_inbox_, stream_id), kBuildTimeout);
        if (!stream) return std::unexpected(map_device_error(stream.error()));
        if (auto played = (*stream)->play(); !played) return std::unexpected(map_device_error(played.error()));
        return OpenStream{std::move(*stream), config->sample_rate, stream_id};
    }

    bool is_current(std::uint32_t stream_id) const { return stream_ && stream_->stream_id == stream_id; }

    void answer_started() {
        // Both the first samples and the ready deadline lead here, and the starter expects a
        // single answer.
        if (ready_sent_) return;
        ready_sent_ = true;
        ready_.send(Started{});
    }

    AudioHost& host_;
    CaptureClock& clock_;
    LevelCallback level_;
    CaptureInbox callbacks_inbox_;
    ReplySender<ReadyAnswer> ready_;

    std::optional<OpenStream> stream_;
    std::uint32_t next_stream_id_ = 0;
    std::optional<Resampler> resampler_;
    std::vector<float> take_;
    LevelMeter meter_;
    float peak_ = 0.0f;
    bool got_data_ = false;
    Instant last_data_{};
    unsigned switches_ = 0;
    bool ready_sent_ = false;
    std::optional<Instant> stop_deadline_;
    Instant ready_deadline_{};
};

}  // namespace

std::shared_ptr<CaptureClock> system_capture_clock() { return std::make_shared<SystemClock>(); }

// The order of the checks decides the result. An explicit permission refusal comes first; a device
// that is gone is reported as no microphone even if its text speaks of denied access; for other
// kinds, the text is searched in lower case, so "Access Denied" matches too. The message keeps the
// original spelling.
PlatformError map_device_error(const DeviceError& error) {
    const std::string text = error.text();
    if (error.kind == DeviceErrorKind::PermissionDenied) return PlatformError::failed(privacy_denied(text));
    const std::string lower = lower_ascii(text);
    const bool denied = lower.find("access is denied") != std::string::npos ||
                        lower.find("access denied") != std::string::npos ||
                        lower.find("e_accessdenied") != std::string::npos ||
                        lower.find("0x80070005") != std::string::npos;
    if (error.kind == DeviceErrorKind::DeviceNotAvailable) return PlatformError::no_microphone();
    if (denied) return PlatformError::failed(privacy_denied(text));
    return PlatformError::failed(text);
}

TakeResult run_microphone_thread(const CaptureEnvironment& env, std::string device_id, LevelCallback level,
                                 Receiver<CaptureMessage> inbox, CaptureInbox callbacks_inbox,
                                 ReplySender<ReadyAnswer> ready) {
    const std::shared_ptr<void> host_thread = env.host->enter_thread();  // outlives every stream below
    Capture capture(env, std::move(level), std::move(callbacks_inbox), std::move(ready));
    return capture.run(device_id, inbox);
}

}  // namespace quelvorant::audio
