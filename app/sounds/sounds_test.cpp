/*
 * Checks the sound path in steps, without an audio device: the embedded files, the WAV decoder,
 * the queueing rules, the mixer, SoundLoop and the sound thread. The SoundLoop tests pass in their
 * own times, so a quiet spell of 15 s takes no real waiting. FakeOutput records cues in vectors
 * the test owns, where their count and length tell what was played. The thread tests give up every
 * sender, which is what makes run_sound_thread return.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/sounds/cues.h"
#include "app/sounds/mixer.h"
#include "app/sounds/sound_player.h"
#include "core/log.h"

namespace quelvorant::sounds {
namespace {

using namespace std::chrono_literals;

constexpr std::array<const char*, 5> kSets{"click", "soft", "wood", "analog", "thock"};
// Samples per cue, with sets as rows and Cue values 0 to 3 as columns; 0 marks a cue the set does
// not have. Later tests use the same numbers to recognise a cue by its length.
constexpr std::array<std::array<int, 4>, 5> kLengths{{
    {4687, 3287, 5663, 9980},
    {5520, 10320, 14880, 10988},
    {5568, 10800, 15840, 12000},
    {5568, 11040, 15696, 12480},
    {5376, 2880, 0, 11232},
}};

TEST(EmbeddedCues, EveryFileHasTheExactFormAndLength) {
    for (std::size_t s = 0; s < kSets.size(); ++s) {
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(std::string(kSets[s]) + " cue " + std::to_string(c));
            const auto wav = cue_wav(kSets[s], static_cast<Cue>(c));
            if (kLengths[s][c] == 0) {
                EXPECT_FALSE(wav);
                continue;
            }
            ASSERT_TRUE(wav);
            // The header takes 12 bytes for RIFF and WAVE, 24 for the fmt chunk and 8 for the head
            // of the data chunk, 44 in all; samples take 2 bytes each. The longest cue has 15840
            // samples, so 31724 bytes, which fits the 16-bit size in EmbeddedCue.
            ASSERT_EQ(wav->size(), 44u + 2u * kLengths[s][c]);
            // The 28 bytes after WAVE, little-endian: a 16-byte fmt body with PCM, one channel,
            // 48000 Hz (0x80, 0xBB), 96000 bytes per second, 2 bytes per frame and 16 bits, then
            // the name of the data chunk.
            const unsigned char fmt[] = {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0xBB, 0, 0,
                                         0, 0x77, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
            EXPECT_EQ(std::memcmp(wav->data(), "RIFF", 4), 0);
            EXPECT_EQ(std::memcmp(wav->data() + 8, "WAVE", 4), 0);
            EXPECT_EQ(std::memcmp(wav->data() + 12, fmt, sizeof fmt), 0);
            const auto decoded = decode_wav(*wav);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->channels, 1);
            EXPECT_EQ(decoded->sample_rate, 48000u);
            EXPECT_EQ(decoded->samples->size(), static_cast<std::size_t>(kLengths[s][c]));
            float peak = 0;
            for (float v : *decoded->samples) peak = std::max(peak, std::abs(v));
            EXPECT_GT(peak, 0.3f);  // a real sound, not silence
        }
    }
    EXPECT_FALSE(cue_wav("Click", Cue::Start));  // names match exactly
    EXPECT_FALSE(cue_wav("none", Cue::Start));
}

// Builds a WAV file from named chunks, in the order given. Each size counts the body only, without
// the pad byte that follows an odd one. The RIFF size stays 0, as decode_wav does not read it.
std::vector<unsigned char> wav(std::vector<std::pair<std::string, std::vector<unsigned char>>> chunks,
                               const char* riff = "RIFF", const char* wave = "WAVE") {
    std::vector<unsigned char> out(riff, riff + 4);
    out.insert(out.end(), {0, 0, 0, 0});
    out.insert(out.end(), wave, wave + 4);
    for (auto& [id, body] : chunks) {
        out.insert(out.end(), id.begin(), id.end());
        const auto size = static_cast<std::uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(size >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() % 2) out.push_back(0);
    }
    return out;
}

// A 16-byte fmt body. Tag, channels and bits get one byte each, so they must stay below 256. The
// four zero bytes are the byte rate, which decode_wav ignores like the block size after it.
std::vector<unsigned char> fmt_body(int tag, int channels, int rate, int bits) {
    return {static_cast<unsigned char>(tag), 0, static_cast<unsigned char>(channels), 0,
            static_cast<unsigned char>(rate), static_cast<unsigned char>(rate >> 8), static_cast<unsigned char>(rate >> 16), 0,
            0, 0, 0, 0, 2, 0, static_cast<unsigned char>(bits), 0};
}

TEST(DecodeWav, MalformedFilesAreRefusedAndOddLayoutsRead) {
    const std::vector<unsigned char> data = {0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F};  // 0.5, -0.5, ~1
    const auto good_fmt = fmt_body(1, 1, 48000, 16);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int samples;  // -1: refused
    };
    auto declared_past_end = wav({{"fmt ", good_fmt}, {"data", data}});
    // The file ends in the 4-byte size and 6 bytes of data, so ten from the end is the low byte of
    // the size: 6 becomes 255.
    declared_past_end[declared_past_end.size() - 10] = 0xFF;  // data size says 255 + ..., body cut at the end
    auto short_fmt = good_fmt;
    // Cut just before the bits field, which starts at offset 14.
    short_fmt.resize(14);
    auto odd_data = data;
    odd_data.push_back(0x12);  // a trailing odd byte is ignored
    // In the LIST case a decoder that forgot the pad byte would look for the next chunk one byte
    // early and miss fmt. In the case with two data chunks, the first would give one sample
    // instead of three.
    const std::vector<Case> cases = {
        {"plain", wav({{"fmt ", good_fmt}, {"data", data}}), 3},
        {"not RIFF", wav({{"fmt ", good_fmt}, {"data", data}}, "RIFX"), -1},
        {"not WAVE", wav({{"fmt ", good_fmt}, {"data", data}}, "RIFF", "AVI "), -1},
        {"too short", {'R', 'I', 'F', 'F'}, -1},
        {"no fmt", wav({{"data", data}}), -1},
        {"no data", wav({{"fmt ", good_fmt}}), -1},
        {"fmt under 16 bytes", wav({{"fmt ", short_fmt}, {"data", data}}), -1},
        {"float format", wav({{"fmt ", fmt_body(3, 1, 48000, 16)}, {"data", data}}), -1},
        {"no channels", wav({{"fmt ", fmt_body(1, 0, 48000, 16)}, {"data", data}}), -1},
        {"rate 0", wav({{"fmt ", fmt_body(1, 1, 0, 16)}, {"data", data}}), -1},
        {"8 bits", wav({{"fmt ", fmt_body(1, 1, 48000, 8)}, {"data", data}}), -1},
        {"odd chunk padded", wav({{"LIST", {1, 2, 3}}, {"fmt ", good_fmt}, {"data", data}}), 3},
        {"later data replaces", wav({{"fmt ", good_fmt}, {"data", {1, 0}}, {"data", data}}), 3},
        {"odd data byte", wav({{"fmt ", good_fmt}, {"data", odd_data}}), 3},
        {"data size past the end", declared_past_end, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_wav(c.bytes);
        if (c.samples < 0) {
            EXPECT_FALSE(decoded);
            continue;
        }
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->samples->size(), static_cast<std::size_t>(c.samples));
        EXPECT_FLOAT_EQ((*decoded->samples)[0], 0.5f);
        EXPECT_FLOAT_EQ((*decoded->samples)[1], -0.5f);
    }
}

TEST(PlayCue, QueuesOnlyPlayableCues) {
    auto [player, receiver] = channel<SoundRequest>();
    struct Case {
        const char* set;
        Cue cue;
        float volume;
        bool queued;
    };
    // Covers the ways to be turned down: a volume not above 0, the set "none", and a set or cue
    // that the table does not have.
    const Case cases[] = {
        {"click", Cue::Start, 0.0f, false},  {"click", Cue::Start, -1.0f, false}, {"none", Cue::Start, 1.0f, false},
        {"Click", Cue::Start, 1.0f, false},  {"thock", Cue::Done, 1.0f, false},   {"thock", Cue::Error, 1.0f, true},
        {"wood", Cue::Done, 1.5f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + std::to_string(c.volume));
        EXPECT_EQ(play_cue(player, c.set, c.cue, c.volume), c.queued);
        const auto request = receiver.try_recv();
        ASSERT_EQ(request.has_value(), c.queued);
        if (!request) continue;
        EXPECT_EQ(request->sound_set, c.set);
        EXPECT_EQ(request->cue, c.cue);
        EXPECT_EQ(request->volume, c.volume);  // as given; the sound thread clamps
    }
}

TEST(Mixer, ConvertsAndSumsOverlappingCues) {
    DecodedCue mono{1, 48000, std::make_shared<std::vector<float>>(std::vector<float>{0.5f, -0.5f, 0.25f, 1.0f})};
    // Volume above 1 plays at full scale; mono goes to every channel.
    EXPECT_EQ(convert_cue(mono, 2, 48000, 2.0f), (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f, 0.25f, 0.25f, 1, 1}));
    // 48000 to 24000 Hz is a step of 2, which picks frames 0 and 2.
    EXPECT_EQ(convert_cue(mono, 1, 24000, 1.0f), (std::vector<float>{0.5f, 0.25f}));
    // Here the step is 0.5, and 4 frames give floor(3 / 0.5) + 1 = 7.
    EXPECT_EQ(convert_cue(mono, 1, 96000, 1.0f).size(), 7u);

    Mixer mixer(1);
    mixer.add({0.5f, 0.5f, 0.5f});
    // Two frames per call: the first render leaves one 0.5 of the first cue, which then meets the
    // 0.75.
    std::vector<float> out(2);
    mixer.render(out);
    mixer.add({0.75f, 0.25f});  // arrives while the first still sounds
    mixer.render(out);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 0.25f}));  // 0.5 + 0.75 clipped; then the second alone
    EXPECT_TRUE(mixer.idle());
}

// Records each cue instead of playing it. The vectors and the flag belong to the test, so they
// outlive the output, which the loop may close and open several times.
class FakeOutput : public AudioOutput {
public:
    explicit FakeOutput(std::vector<std::vector<float>>* played, bool* usable) : played_(played), usable_(usable) {}
    std::uint16_t channels() const override { return 2; }
    std::uint32_t sample_rate() const override { return 48000; }
    void add(std::vector<float> frames) override { played_->push_back(std::move(frames)); }
    bool usable() const override { return *usable_; }

private:
    std::vector<std::vector<float>>* played_;
    bool* usable_;
};

// A SoundLoop whose opens are counted and can be made to fail. `loop` comes last because its
// initialiser uses t0. Its opener captures `this`, so a fixture must not be copied or moved.
struct LoopFixture {
    int opens = 0;
    bool fail_open = false;
    bool usable = true;
    std::vector<std::vector<float>> played;
    SoundLoop::Clock::time_point t0{};
    SoundLoop loop{[this]() -> std::expected<std::unique_ptr<AudioOutput>, std::string> {
                       ++opens;
                       if (fail_open) return std::unexpected(std::string("no output device"));
                       return std::make_unique<FakeOutput>(&played, &usable);
                   },
                   t0};
};

TEST(SoundLoop, OpensOnTheFirstCueDecodesOnceAndClosesAfterAQuietSpell) {
    LoopFixture f;
    EXPECT_FALSE(f.loop.output_open());
    f.loop.on_timeout(f.t0 + 60s);
    EXPECT_EQ(f.opens, 0);

    const SoundRequest click{"click", Cue::Start, 0.5f};  // 4,687 samples: ends at 97.6 ms
    f.loop.on_request(click, f.t0);
    f.loop.on_request(click, f.t0 + 50ms);  // overlaps: mixed, not queued behind
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.loop.decoded_cues(), 1u);
    ASSERT_EQ(f.played.size(), 2u);
    EXPECT_EQ(f.played[0].size(), 2u * 4687);
    float peak = 0;
    for (float v : f.played[0]) peak = std::max(peak, std::abs(v));
    EXPECT_LE(peak, 0.5f);

    // The second cue ends last: it starts at 50 ms and lasts 4687 / 48000 s, or 97.646 ms. The
    // checks 1 ms either side of the 15 s limit leave room for rounding.
    const auto end = f.t0 + 50ms + std::chrono::microseconds(97646);
    f.loop.on_timeout(end + 15s - 1ms);
    EXPECT_TRUE(f.loop.output_open());
    f.loop.on_timeout(end + 15s + 1ms);
    EXPECT_FALSE(f.loop.output_open());

    f.loop.on_request({"soft", Cue::Stop, 1.0f}, end + 30s);
    EXPECT_EQ(f.opens, 2);
    f.loop.on_closed();
    EXPECT_FALSE(f.loop.output_open());
}

TEST(SoundLoop, FailedOpenWarnsOncePerCueAndALostDeviceIsReopened) {
    auto capture = log::CaptureSink::install();
    LoopFixture f;
    f.fail_open = true;
    f.loop.on_request({"wood", Cue::Start, 1.0f}, f.t0);
    f.loop.on_request({"wood", Cue::Stop, 1.0f}, f.t0 + 1s);
    f.loop.on_request({"nonsense", Cue::Stop, 1.0f}, f.t0 + 2s);  // undecodable: no open, no line
    const auto warns = capture->matching("no audio output for feedback sounds: no output device");
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_EQ(warns[0].level, log::Level::Warn);
    EXPECT_EQ(warns[0].target, "quelvorant_app::sounds");
    EXPECT_TRUE(f.played.empty());

    f.fail_open = false;  // a device was plugged in
    f.loop.on_request({"wood", Cue::Start, 1.0f}, f.t0 + 3s);
    EXPECT_EQ(f.played.size(), 1u);
    f.usable = false;  // unplugged, or the default changed
    f.loop.on_request({"wood", Cue::Start, 1.0f}, f.t0 + 4s);
    // Two failed tries, the one that worked at 3 s, and one after the device was lost.
    EXPECT_EQ(f.opens, 4);
    EXPECT_EQ(f.played.size(), 2u);
}

TEST(SoundThread, PlaysQueuedCuesInOrderAndEndsWhenEveryPlayerIsGone) {
    std::vector<std::vector<float>> played;
    bool usable = true;
    auto [player, receiver] = channel<SoundRequest>();
    std::thread sound_thread([&, receiver = std::move(receiver)]() mutable {
        run_sound_thread(std::move(receiver), [&]() -> std::expected<std::unique_ptr<AudioOutput>, std::string> {
            return std::make_unique<FakeOutput>(&played, &usable);
        });
    });
    // Both senders feed one queue, and the channel closes only when both are gone.
    auto second = player;
    EXPECT_TRUE(play_cue(player, "click", Cue::Done, 1.0f));
    EXPECT_TRUE(play_cue(second, "thock", Cue::Stop, 1.0f));
    player.reset();
    second.reset();
    sound_thread.join();  // returns only because the channel closed
    // Read after the join, so the thread no longer writes to it. The two cues differ in length,
    // 5663 and 2880 samples, which shows their order.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].size(), 2u * 5663);
    EXPECT_EQ(played[1].size(), 2u * 2880);
}

// A device whose every cue fails on the way out.
class BrokenOutput : public AudioOutput {
public:
    std::uint16_t channels() const override { return 2; }
    std::uint32_t sample_rate() const override { return 48000; }
    void add(std::vector<float>) override { throw std::runtime_error("the device went away mid-cue"); }
    // Claims to be usable, so on_request's own check would keep it; only the on_closed after the
    // exception gets rid of it.
    bool usable() const override { return true; }
};

TEST(SoundThread, ACueThatThrowsIsDroppedAndTheNextOnesStillPlay) {
    auto capture = log::CaptureSink::install();
    std::vector<std::vector<float>> played;
    bool usable = true;
    int opens = 0;
    auto [player, receiver] = channel<SoundRequest>();
    // All three wait in the queue before the loop starts, and the sender is then given up, so the
    // loop ends once it has worked through them.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(play_cue(player, "click", Cue::Start, 1.0f));
    player.reset();
    // On this thread: an exception that escaped would fail the test here.
    run_sound_thread(std::move(receiver), [&]() -> std::expected<std::unique_ptr<AudioOutput>, std::string> {
        // The first cue fails in the opener, the second in add and the third plays, so three opens
        // give one played cue.
        switch (++opens) {
            case 1: throw std::runtime_error("the audio service is restarting");
            case 2: return std::make_unique<BrokenOutput>();
            default: return std::make_unique<FakeOutput>(&played, &usable);
        }
    });
    EXPECT_EQ(opens, 3) << "the output a cue broke is not used again";
    EXPECT_EQ(played.size(), 1u);
    EXPECT_EQ(capture->matching("the audio service is restarting").size(), 1u);
    EXPECT_EQ(capture->matching("the device went away mid-cue").size(), 1u);
}

}  // namespace
}  // namespace quelvorant::sounds
