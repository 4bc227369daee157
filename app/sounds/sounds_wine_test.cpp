// Feedback sounds through WASAPI under Wine, whose ALSA output is a `file` plugin:
// what was played can be read back and measured.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/sounds/mixer.h"
#include "app/sounds/sound_player.h"
#include "app/sounds/testing/played_cue.h"
#include "core/log.h"

namespace quelvorant::sounds {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Where the ALSA file plugin writes (set by the test's .asoundrc), as a Wine path.
fs::path capture_dir() {
    const char* dir = std::getenv("QV_SOUND_CAPTURE_DIR");
    return dir ? fs::path("Z:" + std::string(dir)) : fs::path();
}

void clear_captures() {
    for (const auto& entry : fs::directory_iterator(capture_dir())) fs::remove(entry.path());
}

// The largest capture, as floats: the recorder sees 16-bit mono after ALSA's
// conversion (Wine opens the device a few times only to query it).
std::vector<float> read_capture() {
    fs::path best;
    std::uintmax_t best_size = 0;
    for (const auto& entry : fs::directory_iterator(capture_dir()))
        if (entry.file_size() >= best_size) best = entry.path(), best_size = entry.file_size();
    std::ifstream in(best, std::ios::binary);
    std::vector<std::int16_t> raw(best_size / 2);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2));
    std::vector<float> samples(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) samples[i] = raw[i] / 32768.0f;
    return samples;
}

std::vector<float> expected_cue(std::string_view set, Cue cue, float volume) {
    const auto decoded = CueCache().decode_cue(set, cue);
    return decoded ? convert_cue(*decoded, 1, 48000, volume) : std::vector<float>{};
}

constexpr float kQuantum = 1.5f / 32768.0f;

std::size_t first_sound(const std::vector<float>& samples, std::size_t from = 0, float above = 0.0f) {
    for (std::size_t i = from; i < samples.size(); ++i)
        if (std::abs(samples[i]) > above) return i;
    return samples.size();
}

// Plays cues through the real output, `gap` apart, and returns what the device got.
std::vector<float> play(std::initializer_list<SoundRequest> cues, std::chrono::milliseconds gap) {
    clear_captures();
    SoundLoop loop(open_default_output, SoundLoop::Clock::now());
    for (const auto& cue : cues) {
        loop.on_request(cue, SoundLoop::Clock::now());
        std::this_thread::sleep_for(gap);
    }
    std::this_thread::sleep_for(400ms);
    loop.on_closed();
    return read_capture();
}

TEST(WasapiOutput, ClickStartAtHalfVolumeIsPlayedWhole) {
    ASSERT_FALSE(capture_dir().empty()) << "QV_SOUND_CAPTURE_DIR is not set";
    const auto played = play({{"click", Cue::Start, 0.5f}}, 0ms);
    const auto expected = expected_cue("click", Cue::Start, 0.5f);
    ASSERT_EQ(expected.size(), 4687u);

    // The recording starts from silence: line up the first sounding samples.
    const std::size_t lead = first_sound(expected, 0, kQuantum);
    const std::size_t first = first_sound(played, 0, kQuantum);
    ASSERT_LT(first, played.size()) << "nothing was played";
    ASSERT_GE(first, lead);
    const auto found = testing::cue_at(played, expected, first - lead, kQuantum);
    ASSERT_TRUE(found.has_value()) << "the cue was not played sample for sample";
    std::printf("%zu samples of silence inside the cue\n", found->silence_inside);
    float peak = 0;
    for (std::size_t i = found->at; i < found->end; ++i) peak = std::max(peak, std::abs(played[i]));
    EXPECT_LE(peak, 0.5f);
    EXPECT_EQ(first_sound(played, found->end, kQuantum), played.size()) << "the cue is longer than its recording";
}

TEST(WasapiOutput, TwoCuesFiftyMillisecondsApartOverlap) {
    const auto played = play({{"click", Cue::Start, 0.5f}, {"click", Cue::Stop, 0.5f}}, 50ms);
    const auto first_cue = expected_cue("click", Cue::Start, 0.5f);
    const std::size_t start = first_sound(played, 0, kQuantum) - first_sound(first_cue, 0, kQuantum);
    ASSERT_LT(start, played.size());
    // What is left once the first cue is taken out is the second one; it must
    // begin while the first still sounds.
    std::vector<float> rest(played.begin() + static_cast<std::ptrdiff_t>(start), played.end());
    for (std::size_t i = 0; i < first_cue.size() && i < rest.size(); ++i) rest[i] -= first_cue[i];
    const std::size_t second = first_sound(rest, 0, 4 * kQuantum);
    ASSERT_LT(second, rest.size()) << "the second cue was not played";
    EXPECT_LT(second, first_cue.size()) << "the second cue waited for the first to end";
    EXPECT_GT(second, 0u);
}

// Run with an ALSA configuration whose default device does not exist.
TEST(NoOutputDevice, EveryCueWarnsAndNothingElseHappens) {
    auto capture = log::CaptureSink::install();
    SoundLoop loop(open_default_output, SoundLoop::Clock::now());
    loop.on_request({"click", Cue::Start, 1.0f}, SoundLoop::Clock::now());
    loop.on_request({"soft", Cue::Error, 1.0f}, SoundLoop::Clock::now());
    EXPECT_FALSE(loop.output_open());
    EXPECT_EQ(capture->matching("no audio output for feedback sounds: ").size(), 2u);
}

}  // namespace
}  // namespace quelvorant::sounds
