/*
 * Turns a set name and a cue into float samples ready for mixing. CueCache::decode_cue looks in
 * its map first; on a miss it takes the bytes from cue_wav, hands them to decode_wav and stores
 * the result, so a repeated cue costs one map lookup. The views from cue_wav point into the
 * embedded table and own nothing, while a decoded cue shares its samples with the cache's copy.
 * Nothing here takes a lock, so one cache belongs to one thread.
 */
#include "app/sounds/cues.h"

#include <array>
#include <cstring>

#include "app/sounds/cue_table.h"

namespace quelvorant::sounds {
namespace {

// The index of a name is its row in kCueTable, so both must keep the same order.
constexpr std::array<std::string_view, 5> kSetNames{"click", "soft", "wood", "analog", "thock"};

std::uint32_t read_u32(const unsigned char* p) {
    // Each byte is widened before the shift: as an int, a top byte of 0x80 or more would shift
    // into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t read_u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

double DecodedCue::duration_seconds() const {
    if (!samples || channels == 0 || sample_rate == 0) return 0;
    return static_cast<double>(samples->size() / channels) / sample_rate;
}

std::optional<std::span<const unsigned char>> cue_wav(std::string_view sound_set, Cue cue) {
    for (std::size_t row = 0; row < kSetNames.size(); ++row) {
        if (kSetNames[row] != sound_set) continue;
        const auto& entry = kCueTable[row][static_cast<std::size_t>(cue)];
        if (!entry.bytes) return std::nullopt;
        return std::span<const unsigned char>(entry.bytes, entry.size);
    }
    return std::nullopt;
}

std::optional<DecodedCue> decode_wav(std::span<const unsigned char> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::optional<std::span<const unsigned char>> format, data;
    std::size_t at = 12;
    // `at` never passes the end here, so the subtraction cannot wrap below zero.
    while (bytes.size() - at >= 8) {
        const auto* header = bytes.data() + at;
        const std::size_t declared = read_u32(header + 4);
        const std::size_t available = bytes.size() - at - 8;
        const std::size_t size = declared < available ? declared : available;  // a body past the end is cut
        const auto body = bytes.subspan(at + 8, size);
        if (std::memcmp(header, "fmt ", 4) == 0) format = body;
        if (std::memcmp(header, "data", 4) == 0) data = body;
        // Stop instead of wrapping when a huge declared size runs past the data.
        if (declared > available) break;
        // Chunks start on even offsets: a 3-byte body moves on by 8 + 3 + 1 = 12.
        at += 8 + declared + (declared & 1);
        if (at > bytes.size()) break;
    }
    if (!format || format->size() < 16 || !data) return std::nullopt;
    const auto* f = format->data();
    const std::uint16_t tag = read_u16(f), channels = read_u16(f + 2), bits = read_u16(f + 14);
    const std::uint32_t rate = read_u32(f + 4);
    if (tag != 1 || channels == 0 || rate == 0 || bits != 16) return std::nullopt;

    auto samples = std::make_shared<std::vector<float>>(data->size() / 2);
    // 0x4000 is 16384 and gives 0.5; -32768 gives exactly -1, and 32767 stays just below 1.
    for (std::size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<float>(static_cast<std::int16_t>(read_u16(data->data() + 2 * i))) / 32768.0f;
    return DecodedCue{channels, rate, std::move(samples)};
}

std::optional<DecodedCue> CueCache::decode_cue(std::string_view sound_set, Cue cue) {
    const auto key = std::pair<std::string, Cue>(sound_set, cue);
    if (auto found = cache_.find(key); found != cache_.end()) return found->second;
    const auto bytes = cue_wav(sound_set, cue);
    if (!bytes) return std::nullopt;
    auto decoded = decode_wav(*bytes);
    if (decoded) cache_.emplace(key, *decoded);
    return decoded;
}

}  // namespace quelvorant::sounds
