/*
 * Checks a recording's length and loudness, pads short audio with zeros and cuts long audio into
 * chunks. Loudness and quietness both come from the standard deviation of 480-sample blocks, so a
 * constant offset counts for nothing. The gate tests the length first, then cleans the samples,
 * measures their level and pads last, so the level is taken from the recording alone. Results
 * borrow the caller's samples unless a change forces a copy.
 */
#include "engine/audio.h"

#include <algorithm>
#include <cmath>

namespace quelvorant::engine {
namespace {

// -50 dBFS, as the single-precision value the threshold was defined with.
constexpr double kSilenceDbfs = -50.00000190734863;

double standard_deviation(std::span<const float> block) {
    // Avoids a division by zero. A single sample gives 0 as well, since it equals its own mean.
    if (block.empty()) return 0.0;
    double sum = 0.0;
    for (float s : block) sum += s;
    const double mean = sum / static_cast<double>(block.size());
    double squares = 0.0;
    for (float s : block) squares += (s - mean) * (s - mean);
    return std::sqrt(squares / static_cast<double>(block.size()));
}

double loudest_block_deviation(std::span<const float> samples) {
    double loudest = 0.0;
    for (std::size_t at = 0; at < samples.size(); at += kBlockSamples)
        loudest = std::max(loudest, standard_deviation(samples.subspan(at, std::min(kBlockSamples, samples.size() - at))));
    return loudest;
}

std::vector<float> padded_copy(std::span<const float> samples) {
    std::vector<float> copy(samples.begin(), samples.end());
    // The max keeps an input longer than kPaddedSamples from being cut off.
    copy.resize(std::max(copy.size(), kPaddedSamples), 0.0f);
    return copy;
}

}  // namespace

std::string_view debug_name(AudioGateError error) {
    switch (error) {
        case AudioGateError::TooShort: return "TooShort";
        case AudioGateError::Silent: return "Silent";
    }
    return {};
}

std::expected<AudioBuffer, AudioGateError> gate_audio(std::span<const float> samples) {
    if (samples.size() < kMinimumSamples) return std::unexpected(AudioGateError::TooShort);

    // Non-finite samples become 0 and the rest is kept within full scale: a
    // damaged device's huge values once kept the recogniser busy for minutes.
    auto audio = AudioBuffer::borrowed(samples);
    // NaN fails both comparisons and so leads to the copy too; audio already in range stays
    // borrowed.
    if (!std::ranges::all_of(samples, [](float s) { return s >= -1.0f && s <= 1.0f; })) {
        std::vector<float> cleaned(samples.begin(), samples.end());
        for (float& s : cleaned) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
        audio = AudioBuffer::owned(std::move(cleaned));
    }

    // The floor of 1e-6 keeps the logarithm finite: digital silence comes out at -120 dB. A
    // deviation of 0.0032 gives about -49.9 and passes.
    const double level = 20.0 * std::log10(std::max(loudest_block_deviation(audio.samples()), 1e-6));
    if (!(level >= kSilenceDbfs)) return std::unexpected(AudioGateError::Silent);

    if (audio.samples().size() < kPaddedSamples) return AudioBuffer::owned(padded_copy(audio.samples()));
    return audio;
}

AudioBuffer pad_audio(std::span<const float> chunk) {
    if (chunk.size() >= kPaddedSamples) return AudioBuffer::borrowed(chunk);
    return AudioBuffer::owned(padded_copy(chunk));
}

std::vector<Chunk> split_at_quiet_points(std::span<const float> samples, std::size_t chunk_length) {
    const std::size_t length = std::max(chunk_length, kMinimumChunkSamples);
    const std::size_t quarter = length / 4;
    // (quarter - kBlockSamples) / kBlockSamples rounded up, so the last candidate ends before the
    // chunk's limit: a length of 480000 has a quarter of 120000 and 249 candidates.
    const std::size_t candidates = quarter < kBlockSamples ? 0 : (quarter - kBlockSamples + kBlockSamples - 1) / kBlockSamples;
    const std::size_t n = samples.size();

    std::vector<Chunk> chunks;
    std::size_t start = 0;
    // The cut falls before start + length, which is below n here, so the unsigned subtraction
    // cannot wrap and the candidate blocks stay inside the samples.
    while (n - start > length) {
        std::size_t cut = start + length - kBlockSamples / 2;
        if (candidates > 0) {
            const std::size_t first = start + length - quarter;
            std::size_t quietest = first;
            double lowest = standard_deviation(samples.subspan(first, kBlockSamples));
            for (std::size_t k = 1; k < candidates; ++k) {
                const std::size_t block = first + k * kBlockSamples;
                const double deviation = standard_deviation(samples.subspan(block, kBlockSamples));
                if (deviation < lowest) lowest = deviation, quietest = block;
            }
            cut = quietest + kBlockSamples / 2;
        }
        chunks.push_back({start, cut - start});
        start = cut;
    }
    chunks.push_back({start, n - start});
    return chunks;
}

}  // namespace quelvorant::engine
