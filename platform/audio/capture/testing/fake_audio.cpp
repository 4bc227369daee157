/*
 * Plays scripted devices through a timeline. A stream's `play` registers its periodic work there
 * and keeps the returned handles, and dropping a handle ends its task. Simulated time keeps its
 * events in one ordered queue and runs them on the thread that waits, while real time gives each
 * task a thread of its own. Delivery turns the script's signal into encoded frames, and the host's
 * device list changes under its mutex because streams may remove a device from another thread.
 */
#include "platform/audio/capture/testing/fake_audio.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace quelvorant::audio::testing {

// `delay` counts from `start_`, not from the current time. The sequence number in the key runs
// events due at the same instant in the order they were added.
void SimulatedTime::at(Duration delay, std::function<void()> event) {
    events_.emplace(std::pair(start_ + delay, sequence_++), std::move(event));
}

void SimulatedTime::run_until(Instant deadline) {
    while (!events_.empty() && events_.begin()->first.first <= deadline) {
        // The node leaves the queue before its event runs, so the event can schedule more without
        // disturbing the one being executed. The loop then looks at the front again, which picks
        // up new events that are due by the deadline.
        auto node = events_.extract(events_.begin());
        now_ = node.key().first;
        node.mapped()();
    }
}

void SimulatedTime::sleep_for(Duration duration) {
    const Instant deadline = now_ + duration;
    run_until(deadline);
    // Running events leaves the clock at the last one's time, so the rest of the sleep is added
    // here.
    now_ = deadline;
}

// Runs one event at a time and checks the inbox before each, so the clock stops where the message
// was produced. With a 100 ms timeout and an event at 10 ms that sends one, the wait ends at 10
// ms.
std::variant<CaptureMessage, RecvError> SimulatedTime::receive(Receiver<CaptureMessage>& inbox, Duration timeout) {
    const Instant deadline = now_ + timeout;
    while (true) {
        if (auto message = inbox.try_recv()) return std::move(*message);
        if (events_.empty() || events_.begin()->first.first > deadline) break;
        auto node = events_.extract(events_.begin());
        now_ = node.key().first;
        node.mapped()();
    }
    // Nothing came: either every sender is gone or the wait ran out.
    auto last = inbox.recv_timeout(Duration::zero());
    // Only a timeout uses up the whole wait. A closed inbox returns at once and leaves the clock
    // where it is.
    if (std::holds_alternative<RecvError>(last) && std::get<RecvError>(last) == RecvError::Timeout) {
        now_ = std::max(now_, deadline);
    }
    return last;
}

std::shared_ptr<void> SimulatedTime::every(Duration period, std::function<bool()> tick) {
    // The caller holds the only strong reference. Queued copies hold a weak one, so once the
    // handle is gone the next copy due does nothing and isn't queued again.
    auto token = std::make_shared<int>(0);
    struct Repeat {
        SimulatedTime* time;
        std::weak_ptr<int> token;
        Duration period;
        // Shared because each repeat queues a copy of this struct, and state kept inside the tick
        // must carry over from one copy to the next.
        std::shared_ptr<std::function<bool()>> tick;
        void operator()() const {
            if (token.expired()) return;
            if (!(*tick)()) return;
            time->events_.emplace(std::pair(time->now_ + period, time->sequence_++), *this);
        }
    };
    events_.emplace(std::pair(now_ + period, sequence_++),
                    Repeat{this, token, period, std::make_shared<std::function<bool()>>(std::move(tick))});
    return token;
}

namespace {

// Setting `stop` under the mutex keeps the thread from missing it between its check and its sleep.
// The join then waits for a tick in progress, so a tick must not drop its own handle.
struct RealTask {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
    ~RealTask() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

std::shared_ptr<void> RealTime::every(Duration period, std::function<bool()> tick) {
    auto task = std::make_shared<RealTask>();
    // The thread gets a raw pointer because a shared one would keep the task alive and its
    // destructor would never run.
    task->thread = std::thread([raw = task.get(), period, tick = std::move(tick)] {
        auto next = std::chrono::steady_clock::now() + period;
        while (true) {
            {
                std::unique_lock lock(raw->mutex);
                if (raw->wake.wait_until(lock, next, [&] { return raw->stop; })) return;
            }
            if (!tick()) return;
            // Counted from the planned time, not from now, so a slow tick doesn't shift the later
            // ones.
            next += period;
        }
    });
    return task;
}

// The tasks capture `this`, so they must end before the stream's members go. The shared pointer
// keeps the device alive as long as its stream.
class FakeStream final : public InputStream {
public:
    FakeStream(std::shared_ptr<FakeDevice> device, InputConfig config, DataCallback on_data, ErrorCallback on_error)
        : device_(std::move(device)), config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~FakeStream() override {
        tasks_.clear();  // no callback after this
        ++device_->streams_ended_;
    }

    std::expected<void, DeviceError> play() override {
        const DeviceScript& s = device_->script_;
        Timeline& timeline = device_->host_.timeline();
        const Instant started = timeline.now();
        if (!s.never_delivers) {
            tasks_.push_back(timeline.every(s.buffer, [this, started, &timeline] {
                const DeviceScript& script = device_->script_;
                // Checked on each tick before delivery. On simulated time, 10 ms buffers with a
                // stall after 30 ms deliver at 10, 20 and 30 ms, and the tick at 40 ms ends the
                // task.
                if (script.stall_after && timeline.now() - started > *script.stall_after) return false;
                deliver();
                return true;
            }));
        }
        if (s.errors_every) {
            tasks_.push_back(timeline.every(*s.errors_every, [this] {
                on_error_(device_->script_.flood);
                return true;
            }));
        }
        if (s.vanish_after) {
            tasks_.push_back(timeline.every(*s.vanish_after, [this] {
                // Removed before the error is reported, so a handler that looks for a device again
                // no longer finds this one. Returning false makes the task a single shot.
                device_->host_.remove(*device_);
                on_error_(DeviceError{DeviceErrorKind::DeviceNotAvailable, std::nullopt});
                return false;
            }));
        }
        return {};
    }

private:
    void deliver() {
        // Fractions of a frame are dropped: 10 ms at 48,000 Hz gives 480 frames. `position_`
        // advances by the same count, which keeps the signal continuous across buffers.
        const auto frames = static_cast<std::uint64_t>(
            std::chrono::duration<double>(device_->script_.buffer).count() * config_.sample_rate);
        std::vector<float> values;
        values.reserve(frames * config_.channels);
        for (std::uint64_t i = 0; i < frames; ++i) {
            const float v = device_->script_.signal(position_ + i);
            for (std::uint16_t c = 0; c < config_.channels; ++c) values.push_back(v);
        }
        position_ += frames;
        device_->frames_ += frames;
        const auto bytes = encode(config_.format, values);
        on_data_(bytes);
    }

    std::shared_ptr<FakeDevice> device_;
    InputConfig config_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::uint64_t position_ = 0;
    std::vector<std::shared_ptr<void>> tasks_;
};

std::expected<std::unique_ptr<InputStream>, DeviceError> FakeDevice::build_input_stream(
    const InputConfig& config, DataCallback on_data, ErrorCallback on_error, std::chrono::milliseconds) {
    // Each call takes its own number before any wait, so a hanging build is already counted. With
    // `refused_opens` at 2, builds 1 and 2 fail and build 3 opens.
    const int build = ++builds_;
    if (script_.build_hangs) {
        std::unique_lock lock(build_mutex_);
        build_released_.wait(lock, [&] { return released_; });
    }
    if (build <= script_.refused_opens) return std::unexpected(script_.refusal);
    return std::make_unique<FakeStream>(shared_from_this(), config, std::move(on_data), std::move(on_error));
}

void FakeDevice::release_build() {
    {
        std::lock_guard lock(build_mutex_);
        // Stays set, so a release that comes before the wait isn't lost and later builds don't
        // hang.
        released_ = true;
    }
    build_released_.notify_all();
}

std::shared_ptr<FakeDevice> FakeHost::add(DeviceScript script) {
    auto device = std::make_shared<FakeDevice>(*this, std::move(script));
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
    return device;
}

void FakeHost::set_default(std::shared_ptr<FakeDevice> device) {
    std::lock_guard lock(mutex_);
    default_ = std::move(device);
}

void FakeHost::remove(const FakeDevice& device) {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const auto& d) { return d.get() == &device; });
    // A removed default is cleared too, after which the first remaining input device takes its
    // place.
    if (default_.get() == &device) default_.reset();
}

std::shared_ptr<AudioDevice> FakeHost::default_input_device() {
    std::lock_guard lock(mutex_);
    if (default_) return default_;
    for (const auto& d : devices_) {
        if (d->supports_input()) return d;
    }
    return nullptr;
}

std::expected<std::vector<std::shared_ptr<AudioDevice>>, DeviceError> FakeHost::devices() {
    std::lock_guard lock(mutex_);
    // Only the listing fails. `default_input_device` still answers.
    if (listing_fails_) return std::unexpected(DeviceError{DeviceErrorKind::HostUnavailable, std::nullopt});
    return std::vector<std::shared_ptr<AudioDevice>>(devices_.begin(), devices_.end());
}

namespace {
template <class T>
void store(std::vector<std::byte>& out, T value) {
    const auto at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}
}  // namespace

// Scales by powers of two: 0.25 becomes 8192 as I16, and 32 + 128 = 160 as U8. I24 takes four
// bytes, with the value in the low 24 bits and its sign extended. Nothing is clamped, so integer
// formats need values below 1.0, which would scale to one past the largest I16.
std::vector<std::byte> encode(SampleFormat format, const std::vector<float>& interleaved) {
    std::vector<std::byte> out;
    for (const float v : interleaved) {
        const double x = v;
        switch (format) {
            case SampleFormat::I8: store(out, static_cast<std::int8_t>(std::lround(x * 0x1p7))); break;
            case SampleFormat::I16: store(out, static_cast<std::int16_t>(std::lround(x * 0x1p15))); break;
            case SampleFormat::I24: store(out, static_cast<std::int32_t>(std::lround(x * 0x1p23))); break;
            case SampleFormat::I32: store(out, static_cast<std::int32_t>(std::llround(x * 0x1p31))); break;
            case SampleFormat::U8: store(out, static_cast<std::uint8_t>(std::lround(x * 0x1p7) + 128)); break;
            case SampleFormat::U16: store(out, static_cast<std::uint16_t>(std::lround(x * 0x1p15) + 32768)); break;
            case SampleFormat::F64: store(out, x); break;
            default: store(out, v); break;
        }
    }
    return out;
}

}  // namespace quelvorant::audio::testing
