// Feedback sounds through WASAPI under Wine, whose ALSA output is a `file` plugin:
// what was played can be read back and measured.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/sounds/mixer.h"
#include "app/sounds/sound_player.h"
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

// The largest capture: Wine opens the device a few times only to query it.
std::vector<float> read_capture() {
    fs::path best;
    std::uintmax_t best_size = 0;
    for (const auto& entry : fs::directory_iterator(capture_dir()))
        if (entry.file_size() >= best_size) best = entry.path(), best_size = entry.file_size();
    std::ifstream in(best, std::ios::binary);
    std::vector<float> samples(best_size / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

TEST(WasapiOutput, ClickStartAtHalfVolumeIsPlayedWhole) {
    ASSERT_FALSE(capture_dir().empty()) << "QV_SOUND_CAPTURE_DIR is not set";
    clear_captures();
    {
        SoundLoop loop(open_default_output, SoundLoop::Clock::now());
        loop.on_request({"click", Cue::Start, 0.5f}, SoundLoop::Clock::now());
        ASSERT_TRUE(loop.output_open());
        std::this_thread::sleep_for(400ms);
        loop.on_closed();
    }
    // The device format under Wine: float, 48 kHz, stereo.
    const auto played = read_capture();
    const auto cue = CueCache().decode_cue("click", Cue::Start);
    ASSERT_TRUE(cue);
    const auto expected = convert_cue(*cue, 2, 48000, 0.5f);
    ASSERT_EQ(expected.size(), 2u * 4687);

    const auto first = std::find_if(played.begin(), played.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(first, played.end()) << "nothing was played";
    // The recording starts from silence: line up the first sounding samples.
    const auto lead = static_cast<std::size_t>(
        std::find_if(expected.begin(), expected.end(), [](float v) { return v != 0.0f; }) - expected.begin());
    const auto start = static_cast<std::size_t>(first - played.begin()) - lead;
    ASSERT_GE(played.size(), start + expected.size());
    float peak = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(played[start + i], expected[i], 1e-6f) << "sample " << i;
        peak = std::max(peak, std::abs(played[start + i]));
    }
    EXPECT_LE(peak, 0.5f);
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(start + expected.size()), played.end(),
                            [](float v) { return v == 0.0f; }))
        << "the cue is longer than its recording";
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
