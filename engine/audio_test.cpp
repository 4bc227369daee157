/*
 * Tests the gate, the padding and the splitting on synthetic signals whose block deviation is
 * known in advance. The gate and split tests run tables of cases, each naming itself in the
 * failure message. Besides sizes and error codes, they check whether a result is a view of the
 * input or a copy, what each output sample holds, and that chunks follow one another without gap
 * or overlap.
 */
#include "engine/audio.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace quelvorant::engine {
namespace {

// A 440 Hz tone at `amplitude`; its standard deviation is amplitude / sqrt(2).
std::vector<float> tone(std::size_t n, float amplitude) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 16000.0));
    return samples;
}

// +a, -a, ...: a block's standard deviation is exactly `a`.
std::vector<float> square(std::size_t n, float amplitude) {
    // The value is exact for an even number of samples, such as a full block of 480, because the
    // mean is then zero.
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = i % 2 == 0 ? amplitude : -amplitude;
    return samples;
}

// Folds the gate's two refusals and its two kinds of success into one column of the case table.
enum class Gate { TooShort, Silent, Borrowed, Copied };

TEST(GateAudio, RefusesShortAndSilentAudioAndPadsShortSpeech) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string_view what;
        std::vector<float> samples;
        Gate expected;
        // Expected output length, padding included; refused cases put 0 here and it is not read.
        std::size_t size;
    };
    auto with_nan = tone(30000, 0.3f);
    with_nan[1234] = nan;
    auto with_infinity = tone(30000, 0.3f);
    with_infinity[0] = std::numeric_limits<float>::infinity();
    // The background lies at -60 dBFS and samples 4800 to 5279 are exactly the eleventh block, at
    // -40 dBFS. Over the whole recording the deviation would be about 0.0016, or -56 dBFS, so this
    // case passes only because blocks are measured one by one.
    auto one_loud_block = square(30000, 0.001f);
    for (std::size_t i = 4800; i < 5280; ++i) one_loud_block[i] = i % 2 == 0 ? 0.01f : -0.01f;
    // 4801 samples make ten full blocks and one block of a single sample.
    auto short_loud_tail = square(4801, 0.001f);
    short_loud_tail[4800] = 0.5f;  // a last block of one sample has no deviation
    // Cleaning turns all of these into zeros, so the refusal comes from the level and not from a
    // separate NaN check.
    auto only_nan = std::vector<float>(30000, nan);
    auto huge = tone(30000, 3.0e30f);
    // Its peaks may touch -1 and 1 but not exceed them; the range check includes both ends, so no
    // copy is made.
    auto full_scale = tone(30000, 1.0f);

    const Case cases[] = {
        {"empty", {}, Gate::TooShort, 0},
        {"4799 samples of speech", tone(4799, 0.3f), Gate::TooShort, 0},
        {"4800 samples of speech are padded", tone(4800, 0.3f), Gate::Copied, 24000},
        {"23999 samples are padded", tone(23999, 0.3f), Gate::Copied, 24000},
        {"24000 samples are the input itself", tone(24000, 0.3f), Gate::Borrowed, 24000},
        {"digital silence", std::vector<float>(48000, 0.0f), Gate::Silent, 0},
        {"a constant offset is silent", std::vector<float>(48000, 0.25f), Gate::Silent, 0},
        {"quiet noise at -50.5 dBFS", square(48000, 0.003f), Gate::Silent, 0},
        {"noise at -49.9 dBFS passes", square(48000, 0.0032f), Gate::Borrowed, 48000},
        {"one loud block is enough", one_loud_block, Gate::Borrowed, 30000},
        {"a one-sample last block does not count", short_loud_tail, Gate::Silent, 0},
        {"a NaN sample is zeroed", with_nan, Gate::Copied, 30000},
        {"an infinite sample is zeroed", with_infinity, Gate::Copied, 30000},
        {"only NaN is silence", only_nan, Gate::Silent, 0},
        {"huge samples are clamped to full scale", huge, Gate::Copied, 30000},
        {"full scale is the input itself", full_scale, Gate::Borrowed, 30000},
    };
    for (const auto& c : cases) {
        // A borrowed result points into c.samples, which the cases array keeps alive for the whole
        // loop.
        const auto gated = gate_audio(c.samples);
        switch (c.expected) {
            case Gate::TooShort:
            case Gate::Silent:
                // Asserted, because error() may only be called on a result without a value.
                ASSERT_FALSE(gated.has_value()) << c.what;
                EXPECT_EQ(gated.error(), c.expected == Gate::TooShort ? AudioGateError::TooShort : AudioGateError::Silent)
                    << c.what;
                break;
            case Gate::Borrowed:
            case Gate::Copied: {
                ASSERT_TRUE(gated.has_value()) << c.what;
                const auto out = gated->samples();
                EXPECT_EQ(out.size(), c.size) << c.what;
                EXPECT_EQ(gated->is_copy(), c.expected == Gate::Copied) << c.what;
                if (c.expected == Gate::Borrowed) {
                    // Equal contents would not tell a view from a copy; the same address does.
                    EXPECT_EQ(out.data(), c.samples.data()) << c.what;
                }
                for (std::size_t i = 0; i < out.size(); ++i) {
                    // The expected sample is worked out from the input: zero in the padding and
                    // for non-finite values, otherwise clamped. The index test comes first so that
                    // c.samples is not read past its end.
                    const float want = i >= c.samples.size() || !std::isfinite(c.samples[i])
                                           ? 0.0f
                                           : std::clamp(c.samples[i], -1.0f, 1.0f);
                    ASSERT_EQ(out[i], want) << c.what << " at " << i;
                }
            }
        }
    }
}

TEST(GateAudio, DebugNames) {
    EXPECT_EQ(debug_name(AudioGateError::TooShort), "TooShort");
    EXPECT_EQ(debug_name(AudioGateError::Silent), "Silent");
}

TEST(PadAudio, PadsOnlyShortChunks) {
    const auto short_chunk = tone(100, 0.5f);
    const auto padded = pad_audio(short_chunk);
    // Must hold before the lines below, which read the first 100 samples and step over them.
    ASSERT_EQ(padded.samples().size(), 24000u);
    EXPECT_TRUE(std::equal(short_chunk.begin(), short_chunk.end(), padded.samples().begin()));
    EXPECT_TRUE(std::all_of(padded.samples().begin() + 100, padded.samples().end(), [](float s) { return s == 0.0f; }));

    // Exactly the padded length, the smallest chunk that is passed through without a copy.
    const auto long_chunk = tone(24000, 0.5f);
    const auto same = pad_audio(long_chunk);
    EXPECT_FALSE(same.is_copy());
    EXPECT_EQ(same.samples().data(), long_chunk.data());
    EXPECT_EQ(same.samples().size(), 24000u);
}

TEST(SplitAtQuietPoints, CutsInTheQuietestBlockOfEachLastQuarter) {
    struct Case {
        std::string_view what;
        std::size_t n;
        std::size_t chunk_length;
        std::vector<std::size_t> quiet_blocks;  // starts of silent 480-sample blocks
        // Start and length of each chunk. A cut lies 240 samples into the chosen block: the block
        // at 408000 gives 408240, where the next chunk starts.
        std::vector<Chunk> expected;
    };
    const Case cases[] = {
        // 70 s at 30 s chunks: the last quarter of the first chunk starts at
        // 360000, of the second at 408240 + 360000 = 768240.
        {"70 s in three chunks", 1'120'000, 480'000, {408'000, 864'240},
         {{0, 408'240}, {408'240, 456'240}, {864'480, 255'520}}},
        {"a quiet block outside the last quarter is ignored; ties go to the earliest", 1'000'000, 480'000,
         {100'000},
         {{0, 360'240}, {360'240, 360'240}, {720'480, 279'520}}},
        {"the latest candidate block", 500'000, 480'000, {479'040}, {{0, 479'280}, {479'280, 20'720}}},
        {"audio no longer than a chunk stays whole", 480'000, 480'000, {}, {{0, 480'000}}},
        {"short chunk lengths are raised to 3840", 8000, 100, {}, {{0, 3120}, {3120, 3120}, {6240, 1760}}},
        {"empty audio is one empty chunk", 0, 480'000, {}, {{0, 0}}},
    };
    for (const auto& c : cases) {
        // Outside the silenced blocks every full block has a deviation of 0.5, so candidates tie
        // unless a case silences one of them.
        auto samples = square(c.n, 0.5f);
        // To reach a deviation of 0, a silenced block must coincide with a candidate, which lie
        // 480 apart from the start of the last quarter: 864240 is 768240 + 200 * 480.
        for (auto start : c.quiet_blocks) std::fill_n(samples.begin() + std::ptrdiff_t(start), 480, 0.0f);
        const auto chunks = split_at_quiet_points(samples, c.chunk_length);
        EXPECT_EQ(chunks, c.expected) << c.what;
        // The running end of the chunks so far. Each chunk must start there, and after the last it
        // must equal the input's length.
        std::size_t covered = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].start, covered) << c.what;
            if (i + 1 < chunks.size()) {
                // The limit is the raised length: a request for 100 still yields chunks of 3120.
                EXPECT_LE(chunks[i].length, std::max<std::size_t>(c.chunk_length, 3840)) << c.what;
            }
            covered += chunks[i].length;
        }
        EXPECT_EQ(covered, c.n) << c.what;
    }
}

}  // namespace
}  // namespace quelvorant::engine
