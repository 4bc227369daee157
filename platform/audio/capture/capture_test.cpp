/*
 * Runs the microphone capture from device to finished take against scripted devices, and checks
 * the helpers it builds on. The CaptureTake tests script devices and messages on simulated time,
 * then run the capture loop on the test's own thread, so exact durations and frame counts can be
 * asserted. The MicrophoneEntryPoints tests go through start_microphone and stop_microphone on
 * real threads, and so use looser bounds. In both, the count of frames a fake device delivered is
 * the yardstick for the take's length. Table tests cover error mapping, device ids, mono mixing,
 * the privacy value and the device list.
 */
#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/audio/capture/capture_thread.h"
#include "platform/audio/capture/microphone_capture.h"
#include "platform/audio/capture/testing/fake_audio.h"
#include "platform/audio/privacy.h"

namespace quelvorant::audio {
namespace {

using namespace std::chrono_literals;
using testing::DeviceScript;
using testing::FakeDevice;
using testing::FakeHost;
using testing::SimulatedTime;

// The aliasing constructor with an empty owner gives a pointer that counts and deletes nothing, so
// a fixture member can be passed where shared ownership is expected. The object must outlive every
// copy.
template <class T>
std::shared_ptr<T> borrowed(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

// A signal that ignores the frame index, so each sample in a take can be traced to its device by
// value.
std::function<float(std::uint64_t)> constant(float value) {
    return [value](std::uint64_t) { return value; };
}

// One take on simulated time, run on the test's own thread.
class CaptureTake : public ::testing::Test {
protected:
    CaptureTake() {
        auto [sender, receiver] = channel<CaptureMessage>();
        inbox = std::move(sender);
        receiver_.emplace(std::move(receiver));
    }

    // Queues the message for a moment of simulated time; it has to be called before run, which
    // plays the schedule out.
    void send_at(std::chrono::milliseconds when, CaptureMessage message) {
        time.at(when, [this, message] { inbox.send(message); });
    }

    // Runs one whole take and returns when the capture loop does. It moves the receiver out of the
    // fixture, so a test can call it only once.
    TakeResult run(std::string device_id = {}) {
        auto [ready, reply] = oneshot<ReadyAnswer>();
        // Shared by the repeating look below and the last look after the loop has returned.
        auto reply_box = std::make_shared<ReplyReceiver<ReadyAnswer>>(std::move(reply));
        // Looks every 10 ms: each look costs a real wait of the channel.
        watch_ = time.every(10ms, [this, reply_box] {
            auto answer = reply_box->wait_for(0ms);
            if (auto* value = std::get_if<ReadyAnswer>(&answer)) {
                ready_answer = std::move(*value);
                ready_at = time.elapsed();
                // False ends the looks once the answer is in. ready_at is therefore up to 10 ms
                // late, which is why tests allow a range such as 1500 to 1510 ms.
                return false;
            }
            // Goes on looking only while the answer is still pending; a reply channel that has
            // closed ends it as well.
            return std::get<RecvError>(answer) == RecvError::Timeout;
        });
        CaptureEnvironment env{borrowed<AudioHost>(host), borrowed<CaptureClock>(time)};
        auto result = run_microphone_thread(env, std::move(device_id), [this](float v) { levels.push_back(v); },
                                            std::move(*receiver_), inbox, std::move(ready));
        // An answer sent in the last step.
        auto answer = reply_box->wait_for(0ms);
        // When the watch already took the answer there is nothing left here, and the earlier
        // ready_at stands.
        if (auto* value = std::get_if<ReadyAnswer>(&answer)) {
            ready_answer = std::move(*value);
            ready_at = time.elapsed();
        }
        return result;
    }

    std::size_t log_count(std::string_view needle) const { return logs->matching(needle).size(); }

    // Declared before host, which is built from it.
    SimulatedTime time;
    FakeHost host{time};
    Sender<CaptureMessage> inbox;
    std::optional<ReadyAnswer> ready_answer;
    CaptureClock::Duration ready_at{};
    std::vector<float> levels;
    log::CaptureSink::Installed logs = log::CaptureSink::install();

private:
    // Optional so that the constructor body can fill it once the channel has been made.
    std::optional<Receiver<CaptureMessage>> receiver_;
    // Declared last, so it goes first on destruction, before the fields its callback writes to.
    std::shared_ptr<void> watch_;
};

// Length at 16 kHz, rounded up: 55200 frames at 48000 Hz give 18400 samples, and a single frame
// still gives one.
std::size_t converted_length(std::uint64_t frames, std::uint32_t rate) {
    return static_cast<std::size_t>((frames * 16000 + rate - 1) / rate);
}

TEST_F(CaptureTake, RecordsResampledAudioAndReportsTheLevel) {
    auto mic = host.add({.id = "a", .name = "Mic A", .signal = [](std::uint64_t f) {
                             return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * f / 48000.0));
                         }});
    // The take runs on for a 150 ms tail after the Stop, so this one ends at 1150 ms, or 115
    // buffers of 10 ms.
    send_at(1000ms, StopMessage{});
    const auto take = run();
    ASSERT_TRUE(take.has_value()) << take.error().display();
    ASSERT_TRUE(ready_answer && ready_answer->has_value());
    EXPECT_GE(ready_at, 10ms);  // the first buffer
    EXPECT_LE(ready_at, 20ms);
    EXPECT_EQ(mic->frames_delivered(), 115u * 480u);  // buffers up to the end of the tail
    EXPECT_EQ(take->size(), converted_length(mic->frames_delivered(), 48000));
    EXPECT_EQ(host.priority_raises(), 1);
    EXPECT_EQ(mic->streams_ended(), 1);
    ASSERT_GE(levels.size(), 30u);
    // The final reading is the closing zero, so the one before it shows the level of the live
    // signal.
    EXPECT_GT(levels[levels.size() - 2], 0.5f);
    EXPECT_EQ(levels.back(), 0.0f);  // the end of the take
}

// Each case needs a take of its own and the fixture can run just one, so the loop builds its own
// time, host and channels.
TEST_F(CaptureTake, StoredChoiceFindsItsDeviceOrFallsBackToTheDefault) {
    struct Case {
        std::string stored;
        bool chosen_records;
        bool logs_not_connected;
    };
    // An id has to name the wasapi host in any letter case; other text is tried as a display name.
    // Blank text means no choice was made, so it falls back without the log line.
    const Case cases[] = {
        {"wasapi:{b}", true, false},
        {"WASAPI:{b}", true, false},
        {"  Mic B \u00a0", true, false},  // a display name, trimmed
        {"", false, false},
        {"   ", false, false},
        {"wasapi:{gone}", false, true},
        {"other:{b}", false, true},
        {"Mic Z", false, true},
    };
    for (const auto& c : cases) {
        SimulatedTime t;
        FakeHost h{t};
        // Added first and never overridden, so Mic A is the default in every case.
        auto a = h.add({.id = "{a}", .name = "Mic A"});
        auto b = h.add({.id = "{b}", .name = "Mic B"});
        auto [sender, receiver] = channel<CaptureMessage>();
        t.at(100ms, [&sender] { sender.send(StopMessage{}); });
        auto [ready, reply] = oneshot<ReadyAnswer>();
        // Emptied for each case so that the counts below belong to this take alone.
        logs->clear();
        const auto take = run_microphone_thread({borrowed<AudioHost>(h), borrowed<CaptureClock>(t)}, c.stored,
                                                nullptr, std::move(receiver), sender, std::move(ready));
        ASSERT_TRUE(take.has_value()) << c.stored;
        EXPECT_EQ(b->builds(), c.chosen_records ? 1 : 0) << c.stored;
        EXPECT_EQ(a->builds(), c.chosen_records ? 0 : 1) << c.stored;
        EXPECT_EQ(log_count("is not connected; using the default microphone"), c.logs_not_connected ? 1u : 0u)
            << c.stored;
    }
    // Reads what the last case left in the log, so the "Mic Z" case must stay at the end of the
    // table.
    EXPECT_EQ(logs->matching("not connected")[0].message,
              "audio: microphone Mic Z is not connected; using the default microphone");
}

TEST_F(CaptureTake, AChosenDeviceThatWontOpenGivesWayToTheDefault) {
    auto a = host.add({.id = "a", .name = "Mic A"});
    // Three refusals use up all the attempts at one device, which makes the capture move on to the
    // default.
    auto b = host.add({.id = "b", .name = "Mic B", .refused_opens = 3});
    send_at(100ms, StopMessage{});
    const auto take = run("wasapi:b");
    ASSERT_TRUE(take.has_value());
    EXPECT_EQ(b->builds(), 3);
    EXPECT_EQ(a->builds(), 1);
    EXPECT_EQ(log_count("audio: the chosen microphone won't open (The requested device is temporarily busy. "
                        "Another application or stream may be using it.); trying the default"),
              1u);
}

TEST_F(CaptureTake, ADeviceThatOpensOnTheThirdAttemptRecords) {
    auto a = host.add({.id = "a", .name = "Mic A", .refused_opens = 2});
    send_at(100ms, StopMessage{});
    ASSERT_TRUE(run().has_value());
    // Two refused opens and the one that worked.
    EXPECT_EQ(a->builds(), 3);
    // Two pauses of 100 ms; the Stop sent at 100 ms is read after them.
    EXPECT_EQ(time.elapsed(), 200ms + 150ms);
}

// A failed opening is reported through the ready channel alone: the take itself comes back as an
// empty success.
TEST(CaptureOpening, FailuresReachTheReadyChannel) {
    struct Case {
        std::string what;
        DeviceScript script;
        bool as_default;  // set as the default even when it has no input
        std::string display;
        int builds;
    };
    // The refusals cover both ways an error is worded. Without a message the kind's text follows
    // the privacy hint, while an unplugged device becomes "no microphone available" and its own
    // message, "gone", is dropped.
    const Case cases[] = {
        {"no device", {}, false, "no microphone available", 0},
        {"permission",
         {.id = "a", .refused_opens = 3, .refusal = {DeviceErrorKind::PermissionDenied, std::nullopt}},
         true,
         "access is denied (Settings \u203a Privacy & security \u203a Microphone): Permission denied. Grant the "
         "required access and retry.",
         3},
        {"unplugged while opening",
         {.id = "a", .refused_opens = 3, .refusal = {DeviceErrorKind::DeviceNotAvailable, "gone"}},
         true,
         "no microphone available",
         3},
        {"unsupported format", {.id = "a", .config = {48000, 2, SampleFormat::I64}}, true,
         "the microphone's sample format (i64) isn't supported", 0},
        {"zero hertz", {.id = "a", .config = {0, 1, SampleFormat::F32}}, true,
         "the microphone reported a sample rate of 0 Hz", 1},
        {"rate too low", {.id = "a", .config = {4000, 1, SampleFormat::F32}}, true,
         "the microphone's sample rate (4000 Hz) isn't supported", 1},
        {"rate too high", {.id = "a", .config = {1536000, 2, SampleFormat::I32}}, true,
         "the microphone's sample rate (1536000 Hz) isn't supported", 1},
        {"no input", {.id = "a", .input = false}, true, "Device does not support input", 0},
    };
    for (const auto& c : cases) {
        SimulatedTime t;
        FakeHost h{t};
        // The first case leaves the host without any device.
        if (c.what != "no device") {
            auto d = h.add(c.script);
            if (c.as_default) h.set_default(d);
        }
        auto [sender, receiver] = channel<CaptureMessage>();
        auto [ready, reply] = oneshot<ReadyAnswer>();
        const auto take = run_microphone_thread({borrowed<AudioHost>(h), borrowed<CaptureClock>(t)}, "", nullptr,
                                                std::move(receiver), sender, std::move(ready));
        ASSERT_TRUE(take.has_value()) << c.what;
        EXPECT_TRUE(take->empty()) << c.what;
        // The loop has already returned, so the answer must be waiting and no time is allowed for
        // it.
        auto answer = reply.wait_for(0ms);
        ASSERT_TRUE(std::holds_alternative<ReadyAnswer>(answer)) << c.what;
        const auto& error = std::get<ReadyAnswer>(answer);
        ASSERT_FALSE(error.has_value()) << c.what;
        EXPECT_EQ(error.error().display(), c.display) << c.what;
    }
}

TEST_F(CaptureTake, ADeviceThatNeverDeliversCountsAsStartedThenGivesWayAfterFourSeconds) {
    // Added first, which makes it the default that the capture falls back to.
    auto fallback = host.add({.id = "b", .name = "Mic B", .config = {16000, 1, SampleFormat::F32}});
    auto silent = host.add({.id = "a", .name = "Mic A", .never_delivers = true});
    send_at(6000ms, StopMessage{});
    const auto take = run("wasapi:a");
    ASSERT_TRUE(ready_answer && ready_answer->has_value());
    // With no buffer to confirm the start, the capture reports ready after a second and a half
    // anyway, so the caller isn't held up until the device is given up.
    EXPECT_GE(ready_at, 1500ms);
    EXPECT_LE(ready_at, 1510ms);
    EXPECT_EQ(log_count("audio: the microphone went away mid-take (it stopped delivering audio); continuing on the "
                        "default one"),
              1u);
    EXPECT_EQ(silent->streams_ended(), 1);
    ASSERT_TRUE(take.has_value());
    // The fall-back opened after four quiet seconds (checked every 250 ms) and recorded to the end.
    EXPECT_GE(fallback->frames_delivered(), 1750u * 16u);
    // The take ends at 6150 ms, so 1750 to 2000 ms of audio means the fall-back started between
    // 4150 and 4400 ms.
    EXPECT_LE(fallback->frames_delivered(), 2000u * 16u);
    EXPECT_EQ(take->size(), fallback->frames_delivered());
}

// Stalls have to be measured by the time since the last samples, not by a wait that runs out;
// otherwise these errors would keep a dead device in use.
TEST_F(CaptureTake, ADeviceFloodingErrorsWithoutSamplesStillCountsAsStalled) {
    // Errors every 50 ms keep the inbox busy, so no wait ever runs out.
    auto fallback = host.add({.id = "b", .name = "Mic B", .config = {16000, 1, SampleFormat::F32}});
    host.add({.id = "a", .name = "Mic A", .never_delivers = true, .errors_every = 50ms});
    send_at(6000ms, StopMessage{});
    const auto take = run("wasapi:a");
    ASSERT_TRUE(ready_answer && ready_answer->has_value());
    EXPECT_GE(ready_at, 1500ms);
    EXPECT_LE(ready_at, 1510ms);
    EXPECT_EQ(log_count("(it stopped delivering audio)"), 1u);
    // Four seconds of errors every 50 ms make about 80 lines; the bound leaves some room.
    EXPECT_GE(log_count("audio: The requested device is temporarily busy."), 70u);
    ASSERT_TRUE(take.has_value());
    // At least 1900 ms of audio up to 6150 ms puts the switch at 4250 ms or earlier.
    EXPECT_GE(fallback->frames_delivered(), 1900u * 16u);
    EXPECT_EQ(take->size(), fallback->frames_delivered());
}

// A stream that has delivered before is given up after 1.5 quiet seconds, sooner than the four
// allowed to one that never delivered.
TEST_F(CaptureTake, AStreamThatStallsIsReopenedAfterASecondAndAHalf) {
    auto mic = host.add({.id = "a", .name = "Mic A", .config = {16000, 1, SampleFormat::F32},
                         .stall_after = 1000ms});
    send_at(5000ms, StopMessage{});
    const auto take = run();
    // Quiet from 1 s, reopened between 2.5 s and 2.75 s; the new stream stalls too,
    // but its 1.5 s are not up before the Stop.
    EXPECT_EQ(mic->builds(), 2);  // the default is the same device
    EXPECT_EQ(log_count("(it stopped delivering audio)"), 1u);
    // Each of the two streams delivers for one second: 100 buffers of 160 frames, twice.
    EXPECT_EQ(mic->frames_delivered(), 200u * 160u);
    ASSERT_TRUE(take.has_value());
    EXPECT_EQ(take->size(), mic->frames_delivered());
}

TEST_F(CaptureTake, AnUnpluggedDeviceLeavesBothDevicesAudioInOrder) {
    auto first = host.add({.id = "a", .name = "Mic A", .signal = constant(0.25f), .vanish_after = 1005ms});
    // Already at 16 kHz, so it adds exactly one sample for each frame, and both channels at -0.5
    // average to -0.5.
    auto second = host.add({.id = "b", .name = "Mic B", .config = {16000, 2, SampleFormat::I16},
                            .signal = constant(-0.5f)});
    send_at(2000ms, StopMessage{});
    const auto take = run();
    ASSERT_TRUE(take.has_value());
    EXPECT_EQ(log_count("audio: the microphone went away mid-take (The requested audio device is not available. It "
                        "may have been disconnected.); continuing on the default one"),
              1u);
    // Vanishing at 1005 ms leaves 100 full buffers of 480 frames, which become 16000 samples at 16
    // kHz.
    EXPECT_EQ(first->frames_delivered(), 48000u);
    const std::size_t first_part = converted_length(first->frames_delivered(), 48000);
    ASSERT_EQ(take->size(), first_part + second->frames_delivered());
    ASSERT_GT(second->frames_delivered(), 0u);
    // The first part is resampled, so 500 samples at either end are left out and the rest may
    // differ slightly.
    for (std::size_t i = 500; i < first_part - 500; ++i) ASSERT_NEAR((*take)[i], 0.25f, 1e-3) << i;
    // The second part must begin right at the join and match exactly, with no gap and nothing left
    // over from the first device.
    for (std::size_t i = first_part; i < take->size(); ++i) ASSERT_EQ((*take)[i], -0.5f) << i;
}

// Four microphones record in turn and the loss of the fourth ends the switching, though a fifth is
// still there.
TEST_F(CaptureTake, NoMoreThanThreeSwitchesInOneTake) {
    std::vector<std::shared_ptr<FakeDevice>> mics;
    for (int i = 0; i < 5; ++i) {
        // Each microphone has its own level, so the take shows which one recorded which stretch.
        mics.push_back(host.add({.id = std::to_string(i), .name = "Mic", .config = {16000, 1, SampleFormat::F32},
                                 .signal = constant(0.1f * (i + 1)), .vanish_after = 300ms}));
    }
    send_at(3000ms, StopMessage{});
    const auto take = run();
    ASSERT_TRUE(take.has_value());
    EXPECT_EQ(log_count("went away mid-take"), 3u);
    EXPECT_EQ(log_count("audio: the microphone went away again (The requested audio device is not available. It "
                        "may have been disconnected.); keeping what was recorded"),
              1u);
    EXPECT_EQ(mics[4]->builds(), 0);
    // Walks through the take device by device; the closing size check then rules out extra samples
    // at the end.
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(mics[i]->builds(), 1);
        const std::size_t n = mics[i]->frames_delivered();
        ASSERT_GT(n, 0u);
        for (std::size_t j = 0; j < n; ++j) ASSERT_EQ((*take)[at + j], 0.1f * (i + 1)) << i;
        at += n;
    }
    EXPECT_EQ(take->size(), at);
}

// Losing the only device is no failure of the take: the audio up to then is returned as a success.
TEST_F(CaptureTake, NoMicrophoneLeftKeepsWhatWasRecorded) {
    auto mic = host.add({.id = "a", .name = "Mic A", .config = {16000, 1, SampleFormat::F32},
                         .vanish_after = 505ms});
    send_at(2000ms, StopMessage{});
    const auto take = run();
    EXPECT_EQ(log_count("audio: no microphone left (no microphone available); keeping what was recorded"), 1u);
    ASSERT_TRUE(take.has_value());
    // Vanishing at 505 ms leaves 50 full buffers of 160 frames.
    EXPECT_EQ(take->size(), 50u * 160u);
}

TEST_F(CaptureTake, ASecondStopDoesNotMoveTheTail) {
    auto mic = host.add({.id = "a", .name = "Mic A", .config = {16000, 1, SampleFormat::F32}});
    send_at(1000ms, StopMessage{});
    send_at(1100ms, StopMessage{});
    const auto take = run();
    ASSERT_TRUE(take.has_value());
    // The tail counts from the first Stop: 1000 + 150 ms, where a restarted tail would have ended
    // at 1250 ms.
    EXPECT_EQ(time.elapsed(), 1150ms);
    EXPECT_EQ(mic->frames_delivered(), 115u * 160u);
    EXPECT_EQ(take->size(), 115u * 160u);
}

// A take that holds samples, all of them zero, is an error, because blocked microphone access can
// look just like that.
TEST_F(CaptureTake, PureZerosAreNoSoundButAnEmptyTakeIsEmpty) {
    host.add({.id = "a", .name = "Mic A", .signal = constant(0.0f)});
    send_at(500ms, StopMessage{});
    const auto zeros = run();
    ASSERT_FALSE(zeros.has_value());
    EXPECT_EQ(zeros.error(), PlatformError::no_sound());
    EXPECT_EQ(log_count("audio: the take is pure digital silence; microphone access may be off in Settings \u203a "
                        "Privacy & security \u203a Microphone"),
              1u);
}

// No samples at all is a plain empty success and not the no-sound error, which needs samples to
// judge.
TEST_F(CaptureTake, AStopBeforeAnyAudioGivesAnEmptyTake) {
    host.add({.id = "a", .name = "Mic A", .never_delivers = true});
    send_at(100ms, StopMessage{});
    const auto take = run();
    ASSERT_TRUE(take.has_value());
    EXPECT_TRUE(take->empty());
}

TEST_F(CaptureTake, DiscardEndsAtOnceWithoutATake) {
    auto mic = host.add({.id = "a", .name = "Mic A"});
    send_at(500ms, DiscardMessage{});
    const auto take = run();
    ASSERT_TRUE(take.has_value());
    EXPECT_TRUE(take->empty());
    // No tail is recorded after a Discard, unlike after a Stop.
    EXPECT_EQ(time.elapsed(), 500ms);
    EXPECT_EQ(mic->streams_ended(), 1);
}

// The messages carry the kind's number, the number of the stream they come from and a text. The
// take's first stream is number 0, so whatever is marked 7 belongs to another stream and must be
// ignored.
TEST_F(CaptureTake, DeviceErrorsAreLoggedByKindAndOnlyUnpluggingSwitches) {
    auto mic = host.add({.id = "a", .name = "Mic A"});
    send_at(100ms, DeviceErrorMessage{1, 0, "rerouted"});
    send_at(110ms, DeviceErrorMessage{8, 0, "invalidated"});
    send_at(120ms, DeviceErrorMessage{11, 0, "xrun"});
    send_at(130ms, DeviceErrorMessage{0, 0, "busy now"});
    // Kind 2 is DeviceNotAvailable, which would cause a switch if it came from the current stream.
    send_at(140ms, DeviceErrorMessage{2, 7, "another stream's"});
    // Had these 480 samples been accepted, the take would be longer than the frames the microphone
    // delivered.
    send_at(150ms, SamplesMessage{7, std::vector<float>(480, 0.9f)});
    send_at(1000ms, StopMessage{});
    const auto take = run();
    // Kinds 1 and 8, a changed route and an invalidated stream, both give this line.
    EXPECT_EQ(log_count("audio: the default microphone changed; this take stays on its device"), 2u);
    EXPECT_EQ(log_count("audio: busy now"), 1u);
    EXPECT_EQ(log_count("xrun"), 0u);  // a debug line only
    EXPECT_EQ(log_count("went away"), 0u);
    EXPECT_EQ(mic->builds(), 1);
    ASSERT_TRUE(take.has_value());
    EXPECT_EQ(take->size(), converted_length(mic->frames_delivered(), 48000));
}

// Access failures are recognised by kind or by the message text, in any letter case, and get the
// privacy hint in front. An unavailable device wins over such text and maps to no microphone.
TEST(DeviceErrors, MapToPlatformErrors) {
    const std::string privacy = "access is denied (Settings \u203a Privacy & security \u203a Microphone): ";
    struct Case {
        DeviceErrorKind kind;
        const char* message;  // none when null
        PlatformError expected;
    };
    const Case cases[] = {
        {DeviceErrorKind::PermissionDenied, nullptr,
         PlatformError::failed(privacy + "Permission denied. Grant the required access and retry.")},
        {DeviceErrorKind::BackendSpecific, "IAudioClient::Initialize: E_ACCESSDENIED",
         PlatformError::failed(privacy + "IAudioClient::Initialize: E_ACCESSDENIED")},
        {DeviceErrorKind::Other, "failed with 0x80070005", PlatformError::failed(privacy + "failed with 0x80070005")},
        {DeviceErrorKind::Other, "Access Denied", PlatformError::failed(privacy + "Access Denied")},
        {DeviceErrorKind::DeviceNotAvailable, "access is denied", PlatformError::no_microphone()},
        {DeviceErrorKind::DeviceBusy, nullptr,
         PlatformError::failed("The requested device is temporarily busy. Another application or stream may be "
                               "using it.")},
        {DeviceErrorKind::Other, "", PlatformError::failed("")},
    };
    for (const auto& c : cases) {
        // A null message becomes no message at all, while "" stays a set but empty one; the last
        // case depends on the difference.
        const DeviceError error{c.kind, c.message ? std::optional<std::string>(c.message) : std::nullopt};
        EXPECT_EQ(map_device_error(error), c.expected) << error.text();
    }
    EXPECT_EQ(kind_from_number(200), DeviceErrorKind::Other);
    EXPECT_EQ(kind_text(DeviceErrorKind::Xrun), "A buffer underrun or overrun occurred.");
}

TEST(DeviceIds, ParseOnlyTheWasapiHost) {
    struct Case {
        std::string_view text;
        std::optional<std::string> endpoint;
    };
    // Covers a mixed-case host, a second colon kept in the endpoint, an empty endpoint that still
    // counts, and a host that merely starts with "wasapi".
    const Case cases[] = {
        {"wasapi:{0.0.1.00000000}.{abc}", "{0.0.1.00000000}.{abc}"},
        {"WaSaPi:x:y", "x:y"},
        {"wasapi:", ""},
        {"asio:x", std::nullopt},
        {"wasapix:x", std::nullopt},
        {"Microphone (USB)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_device_id(c.text), c.endpoint) << c.text;
    EXPECT_EQ(format_device_id("{e}"), "wasapi:{e}");
}

TEST(MonoMix, ConvertsEachFormatAndAveragesChannels) {
    struct Case {
        SampleFormat format;
        std::uint16_t channels;
        std::vector<float> interleaved;
        std::vector<float> mono;
    };
    // The values survive encoding and averaging without rounding, so the results can be compared
    // exactly. The three-channel case sums to 0 before scaling, and i64 gives an empty result
    // because it isn't supported.
    const Case cases[] = {
        {SampleFormat::I16, 2, {0.5f, -0.5f, 0.5f, 0.25f, 0.75f}, {0.0f, 0.375f}},  // odd sample dropped
        {SampleFormat::I8, 1, {0.5f, -1.0f}, {0.5f, -1.0f}},
        {SampleFormat::I24, 1, {0.5f}, {0.5f}},
        {SampleFormat::I32, 1, {-0.25f}, {-0.25f}},
        {SampleFormat::U8, 1, {0.5f, -0.5f}, {0.5f, -0.5f}},
        {SampleFormat::U16, 3, {0.5f, 0.25f, -0.75f}, {0.0f}},
        {SampleFormat::F32, 1, {0.1f}, {0.1f}},
        {SampleFormat::F64, 2, {0.5f, 0.25f}, {0.375f}},
        {SampleFormat::I64, 1, {0.5f}, {}},
    };
    for (const auto& c : cases) {
        const auto bytes = testing::encode(c.format, c.interleaved);
        EXPECT_EQ(mix_to_mono(c.format, c.channels, bytes), c.mono) << format_name(c.format);
    }
    // The stereo i16 frame (16384, −16384) is silence.
    const std::int16_t frame[] = {16384, -16384};
    EXPECT_EQ(mix_to_mono(SampleFormat::I16, 2, std::as_bytes(std::span(frame))), std::vector<float>{0.0f});
}

// The entry points, on real threads and real time.
class MicrophoneEntryPoints : public ::testing::Test {
protected:
    // The start timeout is generous so that a slow machine doesn't fail a normal opening; the
    // timeout test passes a short one.
    CaptureSetup setup(std::chrono::milliseconds start_timeout = 8000ms) {
        return {{borrowed<AudioHost>(host), system_capture_clock()}, start_timeout};
    }
    testing::RealTime real;
    FakeHost host{real};
};

TEST_F(MicrophoneEntryPoints, StartThenStopReturnsTheTake) {
    auto mic = host.add({.id = "a", .name = "Mic A", .config = {48000, 2, SampleFormat::I16}});
    // Atomic because the level callback runs on the capture thread while the test reads here.
    std::atomic<int> levels{0};
    std::atomic<float> last{-1.0f};
    auto capture = start_microphone(setup(), std::nullopt, [&](float v) {
        ++levels;
        last = v;
    });
    ASSERT_TRUE(capture.has_value()) << capture.error().display();
    std::this_thread::sleep_for(200ms);
    const auto take = stop_microphone(std::move(*capture));
    ASSERT_TRUE(take.has_value()) << take.error().display();
    // Already ended when stop_microphone returns, so the frame count below can no longer change.
    EXPECT_EQ(mic->streams_ended(), 1);
    EXPECT_GT(mic->frames_delivered(), 0u);
    EXPECT_EQ(take->size(), converted_length(mic->frames_delivered(), 48000));
    // At least one reading from the audio and the closing zero.
    EXPECT_GE(levels.load(), 2);
    EXPECT_EQ(last.load(), 0.0f);
}

TEST_F(MicrophoneEntryPoints, OpeningErrorsComeBackFromStart) {
    const auto none = start_microphone(setup(), std::nullopt, nullptr);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), PlatformError::no_microphone());
}

TEST_F(MicrophoneEntryPoints, AStartThatTimesOutLeavesTheThreadToEndByItself) {
    // The open blocks until release_build is called, far beyond the 100 ms the start is given.
    auto mic = host.add({.id = "a", .name = "Mic A", .build_hangs = true});
    const auto capture = start_microphone(setup(100ms), std::nullopt, nullptr);
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error().display(), "timed out opening the microphone");
    mic->release_build();
    // The failed start leaves no handle to wait on, so the test polls, for up to five seconds,
    // until the late stream has been opened and ended.
    for (int i = 0; i < 500 && mic->streams_ended() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(mic->streams_ended(), 1);
}

// The handle owns the recording: moving it carries the recording along, and destroying it discards
// the take.
TEST_F(MicrophoneEntryPoints, DroppingTheHandleDiscardsAndAGoneThreadStopsEmpty) {
    auto mic = host.add({.id = "a", .name = "Mic A"});
    {
        auto capture = start_microphone(setup(), std::nullopt, nullptr);
        ASSERT_TRUE(capture.has_value());
        MicrophoneCapture moved = std::move(*capture);
        const auto empty = stop_microphone(std::move(*capture));  // the moved-from handle has no thread
        ASSERT_TRUE(empty.has_value());
        EXPECT_TRUE(empty->empty());
        // Stopping the moved-from handle must not touch the recording that moved now owns.
        EXPECT_EQ(mic->streams_ended(), 0);
    }
    // Checked without any polling, so the handle's destructor has to wait until the stream has
    // ended.
    EXPECT_EQ(mic->streams_ended(), 1);
}

TEST_F(MicrophoneEntryPoints, AThreadThatFailsIsReportedAsAPanic) {
    host.add({.id = "a", .name = "Mic A"});
    const auto quiet = log::CaptureSink::install();  // the panic record stays out of the test output
    // Thrown on the capture thread. The start still succeeds, and the failure comes back as an
    // error from stop_microphone instead of ending the process.
    auto capture = start_microphone(setup(), std::nullopt, [](float) { throw std::runtime_error("level sink broke"); });
    ASSERT_TRUE(capture.has_value());
    const auto take = stop_microphone(std::move(*capture));
    ASSERT_FALSE(take.has_value());
    EXPECT_EQ(take.error().display(), "the microphone thread panicked");
}

TEST(MicrophonePrivacyValue, OnlyTheWordDenyBlocks) {
    struct Case {
        std::string_view value;
        bool blocks;
    };
    // Letter case is ignored but the whole value must match: "Denied" and "Deny " with its
    // trailing space don't block, and neither does an empty value.
    const Case cases[] = {{"Deny", true},    {"deny", true},   {"DeNy", true},  {"Denied", false}, {"Allow", false},
                          {"Prompt", false}, {"Deny ", false}, {"", false},     {"\u0130eny", false}};
    for (const auto& c : cases) EXPECT_EQ(is_deny_value(c.value), c.blocks) << c.value;
}

// Devices without input are left out, and the rest keep the host's order.
TEST(MicrophoneList, ListsCaptureDevicesWithTheDefaultMarked) {
    testing::RealTime real;
    FakeHost host{real};
    host.add({.id = "{out}", .name = "Speakers", .input = false});
    host.add({.id = "{1}", .name = "Headset"});
    // Has the same name as the one before it, so the default mark must go by id and not by name.
    auto second = host.add({.id = "{2}", .name = "Headset"});
    host.set_default(second);
    const auto entries = enumerate_microphones(host);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "wasapi:{1}");
    EXPECT_EQ(entries[0].name, "Headset");
    EXPECT_FALSE(entries[0].is_default);
    EXPECT_EQ(entries[1].id, "wasapi:{2}");
    EXPECT_TRUE(entries[1].is_default);

    // A default whose id cannot be read marks nothing, and is itself left out.
    auto unreadable = host.add({.id = "{3}", .name = "Broken", .id_unreadable = true});
    host.set_default(unreadable);
    const auto without_default = enumerate_microphones(host);
    // Still two entries: the unreadable device is skipped without spoiling the list.
    ASSERT_EQ(without_default.size(), 2u);
    EXPECT_FALSE(without_default[0].is_default);
    EXPECT_FALSE(without_default[1].is_default);

    // A failed listing gives an empty list, the same as a host with no devices.
    host.fail_listing();
    EXPECT_TRUE(enumerate_microphones(host).empty());
    FakeHost empty{real};
    EXPECT_TRUE(enumerate_microphones(empty).empty());
}

}  // namespace
}  // namespace quelvorant::audio
