/*
 * Checks the decisions of wasapi_rules.h as plain values in and out, so no audio device or Windows
 * call is involved. Each test walks a table of cases: a mix format to a stream format, a result
 * code to an error kind, a captured packet to the bytes the callback gets, and a wake-up to an
 * error and an end flag. The tables share no state, and their rows can be reordered or extended
 * freely. Failure messages carry the row's name or code, since one loop body serves the whole
 * table.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/windows/wasapi_rules.h"

namespace quelvorant::audio::wasapi {
namespace {

// Ignores the code it is given, so the texts expected of after_wake differ only in their opening
// words and the hexadecimal result.
std::string text_for(std::uint32_t) { return "system text"; }

TEST(WasapiRules, MixFormatsBecomeTheCaptureFormats) {
    struct Case {
        WaveEncoding encoding;
        std::uint16_t bits;
        // An empty value makes the loop expect an error and skip the format checks, so packed_24
        // is not looked at for such a row.
        std::optional<SampleFormat> format;  // none: unsupported configuration
        bool packed_24;
    };
    const Case cases[] = {
        {WaveEncoding::Float, 32, SampleFormat::F32, false}, {WaveEncoding::Float, 64, SampleFormat::F64, false},
        {WaveEncoding::Float, 16, std::nullopt, false},      {WaveEncoding::Pcm, 8, SampleFormat::U8, false},
        {WaveEncoding::Pcm, 16, SampleFormat::I16, false},   {WaveEncoding::Pcm, 24, SampleFormat::I24, true},
        {WaveEncoding::Pcm, 32, SampleFormat::I32, false},   {WaveEncoding::Pcm, 64, SampleFormat::I64, false},
        {WaveEncoding::Pcm, 12, std::nullopt, false},        {WaveEncoding::Other, 16, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Rate and channel count are the same in every row because describe_wave passes them
        // through untouched; only encoding and width choose the outcome.
        const auto got = describe_wave({c.encoding, c.bits, 44100, 2});
        const auto name = std::to_string(static_cast<int>(c.encoding)) + "/" + std::to_string(c.bits);
        if (!c.format) {
            // Must be an ASSERT: reading error() from a result that holds a value is undefined, so
            // the test has to stop here. The same goes for the opposite check before got-> below.
            ASSERT_FALSE(got.has_value()) << name;
            EXPECT_EQ(got.error().kind, DeviceErrorKind::UnsupportedConfig) << name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_EQ(got->config.format, *c.format) << name;
        EXPECT_EQ(got->config.sample_rate, 44100u) << name;
        EXPECT_EQ(got->config.channels, 2u) << name;
        EXPECT_EQ(got->packed_24, c.packed_24) << name;
    }
    EXPECT_EQ(encoding_of_tag(kTagPcm), WaveEncoding::Pcm);
    EXPECT_EQ(encoding_of_tag(kTagFloat), WaveEncoding::Float);
    EXPECT_EQ(encoding_of_tag(kTagExtensible), WaveEncoding::Other);  // read from its sub-format instead
    // A tag the switch doesn't list falls to its default and comes out as Other.
    EXPECT_EQ(encoding_of_tag(0x0055), WaveEncoding::Other);
}

TEST(WasapiRules, ResultsBecomeDeviceErrorKinds) {
    struct Case {
        std::uint32_t hr;
        DeviceErrorKind kind;
    };
    // The last two rows reach the default branch of kind_of. 0x88890001 differs from the success
    // code kBufferEmpty (0x08890001) only in the top bit, the one result::failed tests.
    const Case cases[] = {
        {result::kDeviceInvalidated, DeviceErrorKind::DeviceNotAvailable},
        {result::kNotFound, DeviceErrorKind::DeviceNotAvailable},
        {result::kDeviceInUse, DeviceErrorKind::DeviceBusy},
        {result::kExclusiveModeNotAllowed, DeviceErrorKind::DeviceBusy},
        {result::kServiceNotRunning, DeviceErrorKind::HostUnavailable},
        {result::kEndpointCreateFailed, DeviceErrorKind::HostUnavailable},
        {result::kInvalidArg, DeviceErrorKind::InvalidInput},
        {result::kPointer, DeviceErrorKind::InvalidInput},
        {result::kAccessDenied, DeviceErrorKind::PermissionDenied},
        {result::kOutOfMemory, DeviceErrorKind::ResourceLimit},
        {result::kResourcesInvalidated, DeviceErrorKind::StreamInvalidated},
        {result::kUnsupportedFormat, DeviceErrorKind::UnsupportedConfig},
        {result::kNotImplemented, DeviceErrorKind::UnsupportedOperation},
        {result::kWrongEndpointType, DeviceErrorKind::UnsupportedOperation},
        {0x80004005, DeviceErrorKind::BackendSpecific},  // E_FAIL
        {0x88890001, DeviceErrorKind::BackendSpecific},  // not initialised
    };
    for (const auto& c : cases) EXPECT_EQ(kind_of(c.hr), c.kind) << std::hex << c.hr;

    // The text is the call, the system's message and the result as eight upper-case hex digits,
    // joined by wasapi_error.
    const auto error = wasapi_error("IAudioClient::Start", result::kAccessDenied, "Access denied.");
    EXPECT_EQ(error.kind, DeviceErrorKind::PermissionDenied);
    EXPECT_EQ(error.text(), "IAudioClient::Start: Access denied. (0x80070005)");
}

// Copies the view into a vector, since std::span has no equality operator to compare it with the
// expected bytes.
std::vector<std::uint8_t> as_vector(std::span<const std::byte> bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return {p, p + bytes.size()};
}

// Writes each value in the machine's own byte order, as packet_samples does with its memcpy, so
// the two can be compared byte by byte.
std::vector<std::uint8_t> int32_bytes(std::initializer_list<std::int32_t> values) {
    // Sized once: GCC took the growing inserts for writes past the buffer.
    std::vector<std::uint8_t> out(values.size() * sizeof(std::int32_t));
    std::uint8_t* at = out.data();
    for (const std::int32_t v : values) {
        std::memcpy(at, &v, sizeof v);
        at += sizeof v;
    }
    return out;
}

TEST(WasapiRules, PacketsReachTheCallbackInTheStreamsFormat) {
    const StreamFormat u8_mono{{48000, 1, SampleFormat::U8}, false};
    const StreamFormat i16_stereo{{48000, 2, SampleFormat::I16}, false};
    // Widening puts the three bytes in the top of a 32-bit word and shifts back down by 8 to carry
    // the sign: 00 00 80 becomes 0x80000000, then 0xFF800000, which is -0x800000.
    const StreamFormat packed_mono{{48000, 1, SampleFormat::I24}, true};
    // Three-byte little-endian samples: 0x123456, -1, the most negative, the most positive.
    const std::vector<std::uint8_t> packed = {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    // Two stereo frames of two-byte samples make the 8 bytes. They are non-zero, so a silent
    // packet passed through unchanged would fail its row.
    const std::vector<std::uint8_t> i16 = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<std::uint8_t> u8 = {10, 20, 30};
    struct Case {
        const char* name;
        StreamFormat format;
        std::size_t frame_bytes;
        const std::vector<std::uint8_t>* data;
        std::uint32_t frames;
        std::uint32_t flags;
        std::vector<std::uint8_t> expected;
        bool borrowed;  // the callback sees the device's own buffer
    };
    const Case cases[] = {
        {"i16 as it came", i16_stereo, 4, &i16, 2, 0, i16, true},
        {"i16 after a gap", i16_stereo, 4, &i16, 2, kDataDiscontinuity, i16, true},
        {"i16 flagged silent", i16_stereo, 4, &i16, 2, kSilent, std::vector<std::uint8_t>(8, 0), false},
        {"u8 flagged silent is 128", u8_mono, 1, &u8, 3, kSilent, std::vector<std::uint8_t>(3, 128), false},
        {"u8 as it came", u8_mono, 1, &u8, 3, 0, u8, true},
        {"packed 24 widened", packed_mono, 3, &packed, 4, 0,
         int32_bytes({0x123456, -1, -0x800000, 0x7FFFFF}), false},
        {"packed 24 flagged silent", packed_mono, 3, &packed, 4, kSilent | kDataDiscontinuity,
         int32_bytes({0, 0, 0, 0}), false},
    };
    for (const auto& c : cases) {
        // Declared before the result because the returned span may point into it, and new for each
        // row so nothing is left from the one before.
        std::vector<std::uint8_t> scratch;
        const auto got = packet_samples(c.format, c.frame_bytes, c.data->data(), c.frames, c.flags, scratch);
        EXPECT_EQ(as_vector(got), c.expected) << c.name;
        // Equal bytes can't tell a copy from the original, so the address is compared: an
        // unflagged packet that needs no widening must be handed on without copying.
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(got.data()) == c.data->data(), c.borrowed) << c.name;
    }
    // The flags are bits that may come together, so each is tested by mask, not by equality.
    EXPECT_TRUE(is_discontinuity(kDataDiscontinuity | kSilent));
    EXPECT_FALSE(is_discontinuity(kSilent));
}

// The same failure is treated differently by wake-up: kServiceNotRunning is passed over in silence
// on Poll but ends the stream on Timeout, while kDeviceInvalidated ends it on Ready, Poll and
// Timeout alike.
TEST(WasapiRules, EachWakeUpEndsOrReportsAsItsResultSays) {
    struct Case {
        const char* name;
        Wake wake;
        std::uint32_t hr;
        std::optional<DeviceErrorKind> error;
        std::string text;
        bool end;
    };
    const Case cases[] = {
        {"stop", Wake::Stop, result::kOk, std::nullopt, "", true},
        {"packets read", Wake::Ready, result::kOk, std::nullopt, "", false},
        {"a read that failed", Wake::Ready, 0x80004005, DeviceErrorKind::BackendSpecific,
         "reading the microphone: system text (0x80004005)", false},
        {"unplugged while reading", Wake::Ready, result::kDeviceInvalidated, DeviceErrorKind::DeviceNotAvailable,
         "reading the microphone: system text (0x88890004)", true},
        {"read between events", Wake::Poll, result::kOk, std::nullopt, "", false},
        {"a read between events that failed", Wake::Poll, result::kServiceNotRunning, std::nullopt, "", false},
        {"unplugged between events", Wake::Poll, result::kDeviceInvalidated, DeviceErrorKind::DeviceNotAvailable,
         "reading the microphone: system text (0x88890004)", true},
        {"quiet but well", Wake::Timeout, result::kOk, std::nullopt, "", false},
        {"quiet because unplugged", Wake::Timeout, result::kDeviceInvalidated, DeviceErrorKind::DeviceNotAvailable,
         "checking the microphone: system text (0x88890004)", true},
        {"quiet and broken", Wake::Timeout, result::kServiceNotRunning, DeviceErrorKind::HostUnavailable,
         "checking the microphone: system text (0x88890010)", true},
        {"the wait failed", Wake::Failed, 0x80070006, DeviceErrorKind::BackendSpecific,
         "waiting for audio: system text (0x80070006)", true},
    };
    for (const auto& c : cases) {
        const auto step = after_wake(c.wake, c.hr, text_for);
        EXPECT_EQ(step.end, c.end) << c.name;
        // Stops the test on a mismatch, so that past the next line both optionals are known to
        // hold a value and can be dereferenced.
        ASSERT_EQ(step.error.has_value(), c.error.has_value()) << c.name;
        if (!c.error) continue;
        EXPECT_EQ(step.error->kind, *c.error) << c.name;
        EXPECT_EQ(step.error->text(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace quelvorant::audio::wasapi
