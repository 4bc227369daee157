#pragma once
// A scripted audio host for capture tests: devices that deliver, stall, flood
// errors, vanish or refuse to open, on simulated time (the whole capture runs on
// the test's thread, deterministically) or on real time (a delivery thread per
// stream, for the start/stop/discard entry points).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/capture/audio_device.h"
#include "platform/audio/capture/capture_thread.h"

namespace quelvorant::audio::testing {

using Instant = CaptureClock::Instant;
using Duration = CaptureClock::Duration;

// Runs a periodic task until it returns false or its stream ends.
class Timeline {
public:
    virtual ~Timeline() = default;
    // The returned object stops the task when destroyed; no tick runs after that.
    virtual std::shared_ptr<void> every(Duration period, std::function<bool()> tick) = 0;
    virtual Instant now() = 0;
};

// Simulated time: waiting runs the scheduled events in order and costs nothing.
class SimulatedTime final : public CaptureClock, public Timeline {
public:
    Instant now() override { return now_; }
    void sleep_for(Duration duration) override;
    std::variant<CaptureMessage, RecvError> receive(Receiver<CaptureMessage>& inbox, Duration timeout) override;
    std::shared_ptr<void> every(Duration period, std::function<bool()> tick) override;

    // A one-off event, `delay` after the start of time.
    void at(Duration delay, std::function<void()> event);
    Instant start() const { return start_; }
    Duration elapsed() const { return now_ - start_; }

private:
    void run_until(Instant deadline);

    const Instant start_ = Instant{} + std::chrono::hours(1);
    Instant now_ = start_;
    std::uint64_t sequence_ = 0;
    std::multimap<std::pair<Instant, std::uint64_t>, std::function<void()>> events_;
};

class RealTime final : public Timeline {
public:
    std::shared_ptr<void> every(Duration period, std::function<bool()> tick) override;
    Instant now() override { return std::chrono::steady_clock::now(); }
};

struct DeviceScript {
    std::string id;
    std::string name;
    bool id_unreadable = false;
    bool input = true;
    InputConfig config{48000, 1, SampleFormat::F32};
    // The value of every channel at a frame of this device's stream.
    std::function<float(std::uint64_t frame)> signal = [](std::uint64_t) { return 0.25f; };
    Duration buffer = std::chrono::milliseconds(10);
    int refused_opens = 0;  // the first this many builds fail with `refusal`
    DeviceError refusal{DeviceErrorKind::DeviceBusy, std::nullopt};
    bool never_delivers = false;
    std::optional<Duration> stall_after;   // after the stream starts
    std::optional<Duration> vanish_after;  // reports not-available and leaves the host
    std::optional<Duration> errors_every;  // floods `flood` errors
    DeviceError flood{DeviceErrorKind::DeviceBusy, std::nullopt};
    // A build that waits until `release_build` (real time only).
    bool build_hangs = false;
};

class FakeHost;

class FakeDevice final : public AudioDevice, public std::enable_shared_from_this<FakeDevice> {
public:
    FakeDevice(FakeHost& host, DeviceScript script) : host_(host), script_(std::move(script)) {}

    std::expected<std::string, DeviceError> endpoint_id() const override {
        if (script_.id_unreadable) return std::unexpected(DeviceError{DeviceErrorKind::BackendSpecific, "no id"});
        return script_.id;
    }
    std::expected<std::string, DeviceError> name() const override { return script_.name; }
    bool supports_input() const override { return script_.input; }
    std::expected<InputConfig, DeviceError> default_input_config() const override { return script_.config; }
    std::expected<std::unique_ptr<InputStream>, DeviceError> build_input_stream(
        const InputConfig& config, DataCallback on_data, ErrorCallback on_error,
        std::chrono::milliseconds timeout) override;

    int builds() const { return builds_; }
    std::uint64_t frames_delivered() const { return frames_; }
    // Streams whose destructor has run.
    int streams_ended() const { return streams_ended_; }
    void release_build();

private:
    friend class FakeStream;
    FakeHost& host_;
    DeviceScript script_;
    std::atomic<int> builds_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<int> streams_ended_{0};
    std::mutex build_mutex_;
    std::condition_variable build_released_;
    bool released_ = false;
};

class FakeHost final : public AudioHost {
public:
    explicit FakeHost(Timeline& timeline) : timeline_(timeline) {}

    std::shared_ptr<FakeDevice> add(DeviceScript script);
    // The default is the first input device still present, unless one is set.
    void set_default(std::shared_ptr<FakeDevice> device);
    void remove(const FakeDevice& device);
    void fail_listing() { listing_fails_ = true; }

    std::shared_ptr<AudioDevice> default_input_device() override;
    std::expected<std::vector<std::shared_ptr<AudioDevice>>, DeviceError> devices() override;
    void raise_audio_thread_priority() override { ++priority_raises_; }

    int priority_raises() const { return priority_raises_; }
    Timeline& timeline() { return timeline_; }

private:
    Timeline& timeline_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeDevice>> devices_;
    std::shared_ptr<FakeDevice> default_;
    bool listing_fails_ = false;
    std::atomic<int> priority_raises_{0};
};

// Interleaved samples of one format from float values, for feeding `mix_to_mono`.
std::vector<std::byte> encode(SampleFormat format, const std::vector<float>& interleaved);

}  // namespace quelvorant::audio::testing
