/*
 * Checks the conversion of microphone audio to 16 kHz and the level meter against worked numbers.
 * Synthetic tones and constants go through the resampler in device-sized buffers, and the finished
 * take is compared by length, fitted amplitude and leftover energy. The FFT beneath it is held
 * against a directly summed transform, and the choice of a nearby rate is swept over the accepted
 * range. The meter tests feed blocks of samples and follow both the reported levels and the
 * smoothing state kept between blocks.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/audio/dsp/fft_resampler.h"
#include "platform/audio/dsp/level_meter.h"
#include "platform/audio/dsp/real_fft.h"
#include "platform/audio/dsp/resampler.h"

namespace quelvorant::audio {
namespace {

// The phase comes from the sample index, starting at zero, so no rounding error builds up over a
// long tone.
std::vector<float> sine(double frequency, std::uint32_t rate, std::size_t frames, double amplitude = 0.5) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    }
    return out;
}

// Pushes `samples` in buffers of the given size, as a device would deliver them.
std::vector<float> resample(std::uint32_t rate, const std::vector<float>& samples, std::size_t buffer = 480) {
    auto r = new_resampler(rate);
    // An EXPECT, because the ASSERT macros return without a value and can't be used in a function
    // that returns one.
    EXPECT_TRUE(r.has_value());
    for (std::size_t at = 0; at < samples.size(); at += buffer) {
        // The last buffer holds what is left and may be shorter than the others.
        const std::size_t n = std::min(buffer, samples.size() - at);
        push_samples(*r, std::span<const float>(samples).subspan(at, n));
    }
    return finish_resampler(std::move(*r));
}

// In these rows the input block is the smallest multiple of the reduced rate ratio that reaches
// 1,024 frames. 44,100 to 16,000 reduces to 441:160, and three times that gives 1,323 and 480. The
// delay is half the output block.
TEST(FftResampler, BlocksAndDelayFollowFromTheRates) {
    struct Case {
        std::uint32_t rate;
        std::size_t in_block, out_block, delay;
    };
    const Case cases[] = {
        {48000, 1026, 342, 171},
        {44100, 1323, 480, 240},
        {32000, 1024, 512, 256},
        {8000, 1024, 2048, 1024},
        {11025, 1323, 1920, 960},
    };
    for (const auto& c : cases) {
        auto fft = FftResampler::create(c.rate, kTakeRate);
        ASSERT_TRUE(fft.has_value()) << c.rate;
        EXPECT_EQ(fft->input_block(), c.in_block) << c.rate;
        EXPECT_EQ(fft->output_block(), c.out_block) << c.rate;
        EXPECT_EQ(fft->output_delay(), c.delay) << c.rate;
    }
}

TEST(RealFft, MatchesTheDefinitionForSmoothAndPrimeLengths) {
    // Half lengths: kissfft's own (1, 5, 1024) and the chirp path (7, 1026, 1193, 1323).
    for (const std::size_t half : {1u, 5u, 7u, 1024u, 1026u, 1193u, 1323u}) {
        const std::size_t length = 2 * half;
        std::vector<float> x(length);
        // The phase grows with the square of the index, so the signal isn't one steady tone that
        // would leave most bins nearly empty.
        for (std::size_t i = 0; i < length; ++i) x[i] = static_cast<float>(std::sin(0.37 * i * i + 1.0) * 0.8);
        RealFft fft(length);
        std::vector<kiss_fft_cpx> bins(half + 1);
        fft.forward(x.data(), bins.data());
        double worst = 0.0;
        for (std::size_t k = 0; k <= half; ++k) {
            std::complex<double> expected = 0.0;
            for (std::size_t i = 0; i < length; ++i) {
                // Taking `k * i` modulo the length leaves the angle's meaning unchanged, since
                // whole turns drop out, and keeps it small enough for an accurate sine and cosine.
                expected += double(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * double((k * i) % length) / length);
            }
            worst = std::max(worst, std::abs(std::complex<double>(bins[k].r, bins[k].i) - expected));
        }
        EXPECT_LT(worst, 1e-3) << length;
        // Unnormalised both ways: back to the input times its length.
        std::vector<float> back(length);
        fft.inverse(bins.data(), back.data());
        double back_worst = 0.0;
        for (std::size_t i = 0; i < length; ++i) back_worst = std::max(back_worst, std::abs(back[i] / length - double(x[i])));
        EXPECT_LT(back_worst, 1e-5) << length;
    }
}

// `process` wants a full chunk, while `process_last` also takes a shorter one. The chunk is 1,024
// frames even though the FFT block at 48 kHz is 1,026, so 1,025 is already too long. The accepted
// call comes after two refusals on the same object, so a refusal must leave it usable.
TEST(FftResampler, RefusesChunksOfTheWrongLength) {
    auto fft = FftResampler::create(48000, kTakeRate);
    ASSERT_TRUE(fft.has_value());
    std::vector<float> out;
    const std::vector<float> short_chunk(1000), long_chunk(1025);
    EXPECT_FALSE(fft->process(short_chunk, out).has_value());
    EXPECT_FALSE(fft->process_last(long_chunk, out).has_value());
    EXPECT_TRUE(fft->process_last(short_chunk, out).has_value());
    EXPECT_FALSE(FftResampler::create(0, kTakeRate).has_value());
}

TEST(Resampler, ZeroHertzIsRefused) {
    const auto r = new_resampler(0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the microphone reported a sample rate of 0 Hz");
}

// Both limits are themselves accepted, and the rates one below and one above them are refused. The
// last row is the largest value a 32-bit rate can hold.
TEST(Resampler, RatesOutsideEightTo768KilohertzAreRefused) {
    struct Case {
        std::uint32_t rate;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {1, "the microphone's sample rate (1 Hz) isn't supported"},
        {7999, "the microphone's sample rate (7999 Hz) isn't supported"},
        {8000, nullptr},
        {768000, nullptr},
        {768001, "the microphone's sample rate (768001 Hz) isn't supported"},
        {4294967295u, "the microphone's sample rate (4294967295 Hz) isn't supported"},
    };
    for (const auto& c : cases) {
        const auto r = new_resampler(c.rate);
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.rate;
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.has_value()) << c.rate;
        }
    }
}

// 44,101 shares no factor with 16,000, so an exact conversion would need blocks of 44,101 frames.
// 44,100 shares 100 with it and gets by with multiples of 441, at the cost of a tiny change in
// pitch.
TEST(Resampler, AnOddRateIsConvertedAsTheNearestRateWithCommonSizedBlocks) {
    struct Case {
        std::uint32_t device;
        std::uint32_t converted;
    };
    const Case cases[] = {
        {44101, 44100}, {48001, 48000}, {47999, 48000}, {8001, 8000}, {8062, 8000}, {321754, 321750},
        {190880, 190880},  // a prime block of 1,193 frames, within the limit
        {11025, 11025}, {16000, 16000}, {22050, 22050}, {24000, 24000}, {32000, 32000}, {88200, 88200},
        {96000, 96000}, {176400, 176400}, {192000, 192000}, {768000, 768000},
    };
    for (const auto& c : cases) EXPECT_EQ(conversion_rate(c.device), c.converted) << c.device;

    // Every accepted rate ends within the blocks of the common rates, close by: the
    // widest gap is just above 8 kHz (8,062 Hz lies 62 Hz from 8,000 Hz), and the
    // gaps narrow as the rates rise.
    // Every rate up to 192 kHz, a sample of those above.
    for (std::uint32_t rate = kLowestDeviceRate; rate <= kHighestDeviceRate; rate += rate < 192000 ? 1 : 37) {
        const std::uint32_t converted = conversion_rate(rate);
        const FftBlocks blocks = FftResampler::blocks_for(converted, kTakeRate);
        // The limits are the largest blocks in the table of common rates above. A rate that ends
        // up at the take's own rate is exempt, as it needs no conversion.
        ASSERT_TRUE(converted == kTakeRate || (blocks.input <= 1323 && blocks.output <= 2048)) << rate;
        const double pitch_error = std::abs(double(converted) - rate) / rate;
        // The bound is tightest to 8,062 Hz, where 62 ÷ 8,062 is about 0.00769.
        ASSERT_LE(pitch_error, rate < 8200 ? 0.0077 : rate < 22050 ? 0.00091 : 0.00049) << rate;
    }
}

TEST(Resampler, TheSubstitutedRateIsLoggedOnceAndSetsTheTakeLength) {
    // Installed before the first take, so that the line is caught whichever take writes it.
    auto log = log::CaptureSink::install();
    for (int take = 0; take < 3; ++take) {
        const auto converted = resample(44101, std::vector<float>(44101, 0.25f));
        // The device's 44,101 frames are counted at 44,100 Hz, which makes them slightly longer
        // than a second: 16,000.36 frames, rounded up.
        EXPECT_EQ(converted.size(), 16001u);  // ⌈44,101 × 16,000 ÷ 44,100⌉
    }
    const auto lines = log->matching("44101");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "audio: the microphone's 44101 Hz is converted as 44100 Hz");
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].target, "quelvorant_platform::audio::dsp");
}

// Compares for exact equality, so even a rounding difference from a filter would fail. 333 doesn't
// divide 5,000, and the last buffer has only 5 frames.
TEST(Resampler, SixteenKilohertzPassesThroughUnchanged) {
    const auto input = sine(440, 16000, 5000);
    EXPECT_EQ(resample(16000, input, 333), input);
}

// The length is the input's frames times 16,000 over the converted rate, rounded up, whatever the
// buffer size. No padding or filter delay may show in it: one frame gives one, and none gives an
// empty take.
TEST(Resampler, TheTakeHasExactlyTheLengthItsInputImplies) {
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
        std::size_t buffer;
        std::size_t expected;
    };
    const Case cases[] = {
        {48000, 48000, 480, 16000},
        {48000, 48000, 4096, 16000},
        {44100, 44100, 441, 16000},
        {44100, 44100 * 3 + 7, 1000, 48003},  // ⌈132307 × 16000 ÷ 44100⌉
        {22050, 22050, 512, 16000},
        {8000, 8000, 160, 16000},
        {48000, 1, 1, 1},
        {48000, 0, 1, 0},
        {48000, 1024, 1024, 342},  // ⌈1024 ÷ 3⌉
        {48001, 48001, 480, 16001},  // converted as 48,000 Hz
    };
    for (const auto& c : cases) {
        const auto take = resample(c.rate, std::vector<float>(c.frames, 0.25f), c.buffer);
        EXPECT_EQ(take.size(), c.expected) << c.rate << " Hz, " << c.frames << " frames";
    }
}

// Input below a full chunk is held back but already counted in `input_frames`. Finishing must then
// bring out everything, with 1,024 ÷ 3 = 341.33 rounded up to 342.
TEST(Resampler, LessThanOneChunkWaitsForTheFinish) {
    auto r = new_resampler(48000);
    ASSERT_TRUE(r.has_value());
    push_samples(*r, std::vector<float>(1023, 0.5f));
    EXPECT_TRUE(r->output().empty());
    EXPECT_EQ(r->input_frames(), 1023u);
    push_samples(*r, std::vector<float>(1, 0.5f));  // the 1,024th frame completes a chunk
    const auto take = finish_resampler(std::move(*r));
    ASSERT_EQ(take.size(), 342u);
    // A constant keeps its value once the filter has settled.
    EXPECT_NEAR(take[200], 0.5f, 1e-3);
}

// 46 chunks hold 47,104 frames, which fill a block of 1,026 frames 45 times. That leaves 15,390 −
// 171 = 15,219 frames of output. The last 896 frames pushed are short of a chunk and wait for more
// input or the finish.
TEST(Resampler, FullChunksAreConvertedAsTheyArrive) {
    auto r = new_resampler(48000);
    ASSERT_TRUE(r.has_value());
    push_samples(*r, std::vector<float>(48000, 0.1f));
    // 46 chunks make 45 blocks of 342, less the 171 frames of delay.
    EXPECT_EQ(r->output().size(), 45u * 342u - 171u);
}

// Least-squares fit of a sine and cosine at `frequency`: the share of the signal's
// energy outside that frequency, and the fitted amplitude.
struct ToneFit {
    double amplitude;
    double residual_share;
};
// `offset` is the index of the slice's first sample in the whole take, so the reference sine and
// cosine run on the take's own time. The slice must not be all zeros, since the residual is
// divided by its energy.
ToneFit fit_tone(std::span<const float> x, double frequency, std::uint32_t rate, std::size_t offset) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, xx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * (offset + i) / rate;
        const double s = std::sin(phase), c = std::cos(phase);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c, xx += double(x[i]) * x[i];
    }
    // Solves the two normal equations by determinants. The sine and cosine sums are kept in full
    // because the slice needn't hold whole cycles, where the cross term `sc` would vanish.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * (offset + i) / rate;
        const double e = x[i] - (a * std::sin(phase) + b * std::cos(phase));
        residual += e * e;
    }
    // Combining both coefficients gives the tone's amplitude however it is split between sine and
    // cosine.
    return {std::hypot(a, b), residual / xx};
}

// Zero counts as positive, so a sample that lands exactly on zero isn't counted twice. A sine
// gives two crossings per cycle.
std::size_t zero_crossings(std::span<const float> x) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < x.size(); ++i) n += (x[i - 1] < 0) != (x[i] < 0);
    return n;
}

TEST(Resampler, ASineKeepsItsFrequencyPhaseAndLevel) {
    struct Case {
        std::uint32_t rate;
        double frequency;
    };
    const Case cases[] = {{48000, 1000}, {44100, 1000}, {48000, 6000}, {8000, 440},
                          {22050, 3000}, {190880, 1000}, {192000, 5000}, {96000, 2000}};
    for (const auto& c : cases) {
        const auto take = resample(c.rate, sine(c.frequency, c.rate, c.rate * 2));
        ASSERT_EQ(take.size(), 32000u);
        // Away from the edges, where the filter sees silence beyond the take.
        const auto middle = std::span<const float>(take).subspan(4000, 24000);
        // 24,000 samples are 1.5 seconds, so 1,000 Hz should cross zero 3,000 times. The tolerance
        // of 2 covers cycles cut at the ends of the slice.
        EXPECT_NEAR(static_cast<double>(zero_crossings(middle)), 2.0 * c.frequency * 1.5, 2.0) << c.rate;
        // Fitted at the input's own phase: the delay has been dropped exactly.
        const auto fit = fit_tone(middle, c.frequency, kTakeRate, 4000);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.005) << c.rate << " Hz, " << c.frequency;
        EXPECT_LT(fit.residual_share, 1e-5) << c.rate << " Hz, " << c.frequency;
    }
}

// The new Nyquist frequency is 8 kHz, and without the filter a 12 kHz tone would fold down to 4
// kHz. The sum skips 2,000 samples at each end, where the tone's abrupt start and stop spread
// energy into the passband. The limit lies about 51 dB below the input's power.
TEST(Resampler, ToneAboveTheNewNyquistIsRemoved) {
    const auto take = resample(48000, sine(12000, 48000, 48000));
    double energy = 0;
    for (std::size_t i = 2000; i < 14000; ++i) energy += double(take[i]) * take[i];
    EXPECT_LT(energy / 12000, 1e-6);  // the input's mean square is 0.125
}

// The division rounds down: 16,000 ÷ 30 gives 533. At 29 Hz and 0 Hz it would give 0, and the
// block is raised to 1 so that it can still fill up.
TEST(LevelMeter, BlockIsAThirtiethOfASecondAndNeverEmpty) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t block;
    };
    for (const auto& c : {Case{48000, 1600}, Case{44100, 1470}, Case{16000, 533}, Case{29, 1}, Case{0, 1}}) {
        EXPECT_EQ(LevelMeter::for_rate(c.rate).block, c.block) << c.rate;
    }
}

TEST(LevelMeter, SilenceAndNaNReadAsMinus100Decibels) {
    EXPECT_NEAR(block_decibels(0.0, 1600), -100.0f, 1e-3);
    EXPECT_NEAR(block_decibels(std::nan(""), 1600), -100.0f, 1e-3);
    // The first argument is a sum of squares and the second the number of samples. 16 ÷ 1,600 is a
    // mean square of 0.01, which is −20 dB.
    EXPECT_NEAR(block_decibels(1600 * 0.01, 1600), -20.0f, 1e-3);

    LevelMeter m = LevelMeter::for_rate(48000);
    std::vector<float> block(1600, 0.3f);
    block[7] = std::nanf("");
    std::vector<float> levels;
    update_level(m, block, [&](float v) { levels.push_back(v); });
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0], 0.0f);
}

// One bad sample makes its block's sum infinite or NaN. If that reached the smoothed floor or
// peak, it would stay there and spoil the levels that follow.
TEST(LevelMeter, ANonFiniteSampleSpoilsOnlyItsOwnBlock) {
    for (const float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::nanf("")}) {
        EXPECT_NEAR(block_decibels(static_cast<double>(bad) * bad, 1600), -100.0f, 1e-3) << bad;
        LevelMeter m = LevelMeter::for_rate(48000);
        std::vector<float> levels;
        const auto record = [&](float v) { levels.push_back(v); };
        update_level(m, sine(300, 48000, 1600 * 5), record);
        std::vector<float> spoiled = sine(300, 48000, 1600);
        spoiled[100] = bad;
        update_level(m, spoiled, record);
        update_level(m, sine(300, 48000, 1600 * 20), record);
        // 5 + 1 + 20 blocks: the spoiled block is still reported, not skipped.
        ASSERT_EQ(levels.size(), 26u);
        // Comparisons with NaN are false, so this range check rejects NaN as well.
        for (const float v : levels) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << bad << ": " << v;
        EXPECT_TRUE(std::isfinite(m.floor) && std::isfinite(m.peak)) << bad;
        EXPECT_GT(levels.back(), 0.5f) << bad;  // the speech after it shows again
    }
}

// The block is fed exactly full, so one level comes back, about 0.4455, and the sample count is
// back at zero.
TEST(LevelMeter, FirstLoudBlockFollowsTheSmoothingSteps) {
    // rms 0.1 is −20 dB: the floor stays at −55, the peak rises to −27.65, the raw
    // level is 35 ÷ 35.35 and the shown level moves 45 % of the way there.
    LevelMeter m = LevelMeter::for_rate(300);  // blocks of 10
    std::vector<float> levels;
    update_level(m, std::vector<float>(10, 0.1f), [&](float v) { levels.push_back(v); });
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(m.floor, -55.0f, 1e-4);
    EXPECT_NEAR(m.peak, -27.65f, 1e-3);
    EXPECT_NEAR(levels[0], 0.45f * 35.0f / 35.35f, 1e-4);
    EXPECT_EQ(m.count, 0u);
}

TEST(LevelMeter, CallsBackPerBlockAndSilenceStaysAtZero) {
    LevelMeter m = LevelMeter::for_rate(48000);
    std::vector<float> levels;
    const auto record = [&](float v) { levels.push_back(v); };
    // One second of silence and 5 samples more. The extra ones stay in the open block and become
    // part of the first block of the next call.
    update_level(m, std::vector<float>(1600 * 30 + 5, 0.0f), record);
    EXPECT_EQ(levels.size(), 30u);
    EXPECT_EQ(m.count, 5u);
    for (const float v : levels) EXPECT_EQ(v, 0.0f);

    levels.clear();
    update_level(m, sine(300, 48000, 1600 * 30), record);  // speech-like loudness
    EXPECT_GT(levels.back(), 0.5f);
    levels.clear();
    update_level(m, std::vector<float>(1600 * 60, 0.0f), record);
    EXPECT_LT(levels.back(), 0.01f);
    // With silent input the level may only fall or hold, so the display can't flicker upwards as
    // it fades.
    for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_LE(levels[i], levels[i - 1]);
}

// The 100 samples past ten full blocks leave a block half done, so the reset of `count` and `sum`
// has something to clear. Passing `nullptr` as the callback still advances the meter. Floor, peak
// and level must come through bit for bit, so the display doesn't jump when a new stream takes
// over.
TEST(LevelMeter, ANewStreamKeepsTheSmoothingButStartsABlock) {
    LevelMeter m = LevelMeter::for_rate(48000);
    update_level(m, sine(300, 48000, 1600 * 10 + 100), nullptr);
    const LevelMeter before = m;
    m.restart_block(16000);
    EXPECT_EQ(m.block, 533u);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.sum, 0.0);
    EXPECT_EQ(m.floor, before.floor);
    EXPECT_EQ(m.peak, before.peak);
    EXPECT_EQ(m.level, before.level);
}

}  // namespace
}  // namespace quelvorant::audio
