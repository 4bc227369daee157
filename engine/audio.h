#pragma once
// The audio side of a transcription: the gate that keeps too-short and silent
// recordings away from the recogniser, padding, and splitting at quiet points.
// Audio is mono 32-bit float at 16 kHz.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace quelvorant::engine {

inline constexpr std::size_t kSamplesPerMillisecond = 16;
inline constexpr std::size_t kMinimumSamples = 4800;   // 0.3 s
inline constexpr std::size_t kPaddedSamples = 24000;   // 1.5 s
inline constexpr std::size_t kBlockSamples = 480;      // 30 ms
inline constexpr std::size_t kMinimumChunkSamples = 3840;

enum class AudioGateError : std::uint8_t { TooShort, Silent };

// "TooShort", "Silent".
std::string_view debug_name(AudioGateError error);

// Either a view of the caller's samples (which must outlive it) or a copy that
// had to differ from them.
class AudioBuffer {
public:
    static AudioBuffer borrowed(std::span<const float> samples) { return AudioBuffer(samples); }
    static AudioBuffer owned(std::vector<float> samples) { return AudioBuffer(std::move(samples)); }

    std::span<const float> samples() const {
        if (const auto* copy = std::get_if<std::vector<float>>(&data_)) return *copy;
        return std::get<std::span<const float>>(data_);
    }
    bool is_copy() const { return std::holds_alternative<std::vector<float>>(data_); }

private:
    explicit AudioBuffer(std::span<const float> samples) : data_(samples) {}
    explicit AudioBuffer(std::vector<float> samples) : data_(std::move(samples)) {}

    std::variant<std::span<const float>, std::vector<float>> data_;
};

// At least 0.3 s that is not silent, non-finite samples zeroed, the others
// clamped to -1..1, padded to 1.5 s.
std::expected<AudioBuffer, AudioGateError> gate_audio(std::span<const float> samples);

// The chunk itself when it holds at least 1.5 s, else a copy zero-padded to it.
AudioBuffer pad_audio(std::span<const float> chunk);

struct Chunk {
    std::size_t start = 0;
    std::size_t length = 0;

    bool operator==(const Chunk&) const = default;
};

// Consecutive chunks covering `samples`; each but the last is at most
// `chunk_length` long and ends in the middle of the quietest 30 ms block of
// its last quarter.
std::vector<Chunk> split_at_quiet_points(std::span<const float> samples, std::size_t chunk_length);

}  // namespace quelvorant::engine
