// The audio thread's loop over a scripted capture client on simulated time: a
// device that captures a 10 ms packet of mono floats at a time into a buffer of
// four packets, signalling the ready event for the packets the script says.
#include <algorithm>
#include <climits>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/windows/wasapi_loop.h"

namespace quelvorant::audio::wasapi {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kRate = 4800;
constexpr std::uint32_t kPacketFrames = 48;  // 10 ms
constexpr int kPeriodMs = 10;
constexpr std::size_t kBufferPackets = 4;

class FakeCaptureClient final : public CaptureClient {
public:
    struct Script {
        int packets = 0;  // captured at 10, 20, ... ms
        std::function<bool(int packet)> signals = [](int) { return true; };
        int stop_at_ms = 0;
        // Within each of these every call fails with `failure` and the packets are
        // lost; the ready event still comes for them when `signals_while_failing`.
        struct Failure {
            int from_ms = 0;
            int until_ms = INT_MAX;
        };
        std::vector<Failure> failing;
        std::uint32_t failure = 0;
        bool signals_while_failing = false;
    };

    explicit FakeCaptureClient(Script script) : script_(std::move(script)) {}

    Wake wait(milliseconds timeout, std::uint32_t&) override {
        if (ended_) return Wake::Stop;
        if (std::exchange(event_, false)) return Wake::Ready;  // an auto-reset event already set
        const int until = now_ + static_cast<int>(timeout.count());
        for (;;) {
            const int arrival = (next_ + 1) * kPeriodMs;
            const bool more = next_ < script_.packets;
            if (script_.stop_at_ms <= until && (!more || script_.stop_at_ms <= arrival)) {
                now_ = script_.stop_at_ms;
                ended_ = true;
                return Wake::Stop;
            }
            if (!more || arrival > until) {
                now_ = until;
                return Wake::Timeout;
            }
            now_ = arrival;
            if (failing()) {
                ++next_;
                if (script_.signals_while_failing) return Wake::Ready;
                continue;
            }
            arrive();
            if (std::exchange(event_, false)) return Wake::Ready;
        }
    }

    std::uint32_t next_packet_size(std::uint32_t& frames) override {
        if (failing()) return script_.failure;
        frames = held_.empty() ? 0 : kPacketFrames;
        return result::kOk;
    }

    std::uint32_t get_buffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override {
        if (failing()) return script_.failure;
        data = reinterpret_cast<const std::uint8_t*>(held_.front().samples.data());
        frames = kPacketFrames;
        flags = held_.front().after_gap ? kDataDiscontinuity : 0;
        return result::kOk;
    }

    std::uint32_t release_buffer(std::uint32_t frames) override {
        EXPECT_EQ(frames, kPacketFrames);
        held_.pop_front();
        return result::kOk;
    }

    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::time_point(milliseconds(now_));
    }

    int now_ms() const { return now_; }
    bool reached_stop() const { return ended_; }

private:
    struct Packet {
        std::vector<float> samples;
        bool after_gap = false;
    };

    bool failing() const {
        return std::any_of(script_.failing.begin(), script_.failing.end(),
                           [&](const Script::Failure& f) { return now_ >= f.from_ms && now_ < f.until_ms; });
    }

    // A full buffer loses the new packet, and the next one kept follows a gap.
    void arrive() {
        const int index = next_++;
        if (held_.size() == kBufferPackets) {
            gap_ = true;
            return;
        }
        Packet packet{std::vector<float>(kPacketFrames), std::exchange(gap_, false)};
        for (std::uint32_t i = 0; i < kPacketFrames; ++i) packet.samples[i] = static_cast<float>(index * kPacketFrames + i);
        held_.push_back(std::move(packet));
        if (script_.signals(index)) event_ = true;
    }

    Script script_;
    int now_ = 0;
    int next_ = 0;
    bool event_ = false;
    bool gap_ = false;
    bool ended_ = false;
    std::deque<Packet> held_;
};

struct Run {
    std::vector<float> samples;
    std::vector<DeviceError> errors;
    int ended_at_ms = 0;
    bool stopped = false;
};

Run capture(const FakeCaptureClient::Script& script) {
    Run run;
    FakeCaptureClient client(script);
    const CaptureSink sink{
        {{kRate, 1, SampleFormat::F32}, false},
        sizeof(float),
        [&](std::span<const std::byte> bytes) {
            const auto* p = reinterpret_cast<const float*>(bytes.data());
            run.samples.insert(run.samples.end(), p, p + bytes.size() / sizeof(float));
        },
        [&](DeviceError error) { run.errors.push_back(std::move(error)); },
        [](std::uint32_t) { return std::string("system text"); },
    };
    run_capture(client, sink, wake_interval(kBufferPackets * kPacketFrames, kRate));
    run.ended_at_ms = client.now_ms();
    run.stopped = client.reached_stop();
    return run;
}

// Every wake-up reads what the device holds, so a ready event that never comes
// costs no audio: the next event or the next timeout reads its packet.
TEST(WasapiLoop, AMissedReadyEventLosesNoSample) {
    struct Case {
        const char* name;
        int packets;
        std::function<bool(int packet)> signals;
    };
    const Case cases[] = {
        {"every event arrives", 50, [](int) { return true; }},
        {"one event missed mid-take", 50, [](int p) { return p != 20; }},
        {"the last packet's event missed", 50, [](int p) { return p != 49; }},
        {"no event after a missed one", 300, [](int p) { return p < 20; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture lets its stream run 150 ms after the last word.
        const auto run = capture({c.packets, c.signals, c.packets * kPeriodMs + 150});
        EXPECT_TRUE(run.stopped);
        EXPECT_EQ(run.samples.size(), static_cast<std::size_t>(c.packets) * kPacketFrames);
        std::size_t in_order = 0;
        while (in_order < run.samples.size() && run.samples[in_order] == static_cast<float>(in_order)) ++in_order;
        EXPECT_EQ(in_order, run.samples.size()) << "every sample once, in order";
        EXPECT_TRUE(run.errors.empty()) << run.errors.size() << " errors, the first: " << run.errors.front().text();
    }
}

TEST(WasapiLoop, TheThreadWakesTwiceABuffer) {
    struct Case {
        std::uint32_t frames;
        std::uint32_t rate;
        int ms;
    };
    const Case cases[] = {
        {1920, 48000, 20},  // Wine's capture buffer
        {480, 48000, 5},    {1056, 48000, 11}, {441, 44100, 5}, {48, 48000, 1},
        {0, 48000, 10},     {480, 0, 10},      // unknown: a period's worth
        {480'000, 48000, 500},
    };
    for (const auto& c : cases) EXPECT_EQ(wake_interval(c.frames, c.rate), milliseconds(c.ms)) << c.frames << "@" << c.rate;
}

TEST(WasapiLoop, AClientThatFailsEndsTheStreamWithOneError) {
    struct Case {
        const char* name;
        std::uint32_t failure;
        bool events;  // the ready event keeps coming to the failing reads
        DeviceErrorKind kind;
        std::string text;
        int ends_by_ms;  // at most this, on simulated time
        int ends_after_ms;
    };
    const Case cases[] = {
        // Unplugged: said at the first look after it, so the capture moves on at once.
        {"unplugged", result::kDeviceInvalidated, false, DeviceErrorKind::DeviceNotAvailable,
         "reading the microphone: system text (0x88890004)", 300 + 20, 300},
        {"unplugged, the events still coming", result::kDeviceInvalidated, true, DeviceErrorKind::DeviceNotAvailable,
         "reading the microphone: system text (0x88890004)", 300, 300},
        // Anything else may pass: only two seconds without a packet or an event whose
        // read worked end the stream (the last packet came at 290 ms).
        {"the audio service stopped", result::kServiceNotRunning, false, DeviceErrorKind::HostUnavailable,
         "checking the microphone: system text (0x88890010)", 290 + 2000 + 20, 290 + 2000},
        {"the audio service stopped, the events still coming", result::kServiceNotRunning, true,
         DeviceErrorKind::HostUnavailable, "reading the microphone: system text (0x88890010)", 290 + 2000 + 20,
         290 + 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCaptureClient::Script script{1000, [](int) { return true; }, 10'000, {{300}}, c.failure, c.events};
        const auto run = capture(script);
        EXPECT_FALSE(run.stopped);
        EXPECT_GE(run.ended_at_ms, c.ends_after_ms);
        EXPECT_LE(run.ended_at_ms, c.ends_by_ms);
        EXPECT_EQ(run.samples.size(), 29u * kPacketFrames);  // what came before
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].kind, c.kind);
        EXPECT_EQ(run.errors[0].text(), c.text);
    }
}

// Reads that fail for a while and then work again: each such stretch is said
// once, however many events it saw, and the stream goes on after it.
TEST(WasapiLoop, EachStretchOfFailingReadsIsSaidOnce) {
    FakeCaptureClient::Script script{1000, [](int) { return true; }, 3000, {{300, 800}, {1500, 1700}},
                                     result::kServiceNotRunning, true};
    const auto run = capture(script);
    EXPECT_TRUE(run.stopped);
    // Arrivals at 10 ms to 2990 ms, less the 50 and the 20 lost while reads failed.
    EXPECT_EQ(run.samples.size(), (299u - 50u - 20u) * kPacketFrames);
    ASSERT_EQ(run.errors.size(), 2u);
    for (const auto& error : run.errors) {
        EXPECT_EQ(error.kind, DeviceErrorKind::HostUnavailable);
        EXPECT_EQ(error.text(), "reading the microphone: system text (0x88890010)");
    }
}

}  // namespace
}  // namespace quelvorant::audio::wasapi
