#pragma once
// Finding a cue in what the test device recorded. When the feeding thread runs
// late (a busy machine), Wine writes a period of digital silence into the device
// wherever the stream then is, so runs of exact zeros may stand inside a cue; every
// sound of the cue must still be there, in order, with nothing else between.
// For tests only.

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace quelvorant::sounds::testing {

struct PlayedCue {
    std::size_t at = 0;
    std::size_t end = 0;             // just after its last sample in `played`
    std::size_t silence_inside = 0;  // samples of digital silence standing inside it
};

// Whether `cue` lies whole in `played` from `start`, each sample within `tolerance`.
inline std::optional<PlayedCue> cue_at(const std::vector<float>& played, const std::vector<float>& cue,
                                       std::size_t start, float tolerance) {
    const auto close = [tolerance](float a, float b) { return std::abs(a - b) <= tolerance; };
    PlayedCue found{start, start, 0};
    std::size_t p = start;
    std::size_t n = 0;
    while (n < cue.size()) {
        if (p >= played.size()) return std::nullopt;
        if (played[p] != 0.0f) {
            if (!close(played[p], cue[n])) return std::nullopt;
            ++p, ++n;
            continue;
        }
        // A run of silence: some of it may be the cue's own quiet samples, the rest inserted.
        std::size_t zeros = 0;
        while (p + zeros < played.size() && played[p + zeros] == 0.0f) ++zeros;
        std::size_t quiet = 0;
        while (n + quiet < cue.size() && quiet < zeros && close(0.0f, cue[n + quiet])) ++quiet;
        if (n + quiet == cue.size()) {
            // The cue ends in this silence.
            p += quiet;
            break;
        }
        std::optional<std::size_t> own;
        for (std::size_t m = quiet + 1; m-- > 0;) {
            if (p + zeros < played.size() && close(played[p + zeros], cue[n + m])) {
                own = m;
                break;
            }
        }
        if (!own) return std::nullopt;
        found.silence_inside += zeros - *own;
        p += zeros;
        n += *own;
    }
    found.end = p;
    return found;
}

// The first place at or after `from` where `cue` lies whole (see `cue_at`); samples
// no louder than `quiet` are taken for the cue's silent lead-in.
inline std::optional<PlayedCue> find_cue(const std::vector<float>& played, const std::vector<float>& cue,
                                         std::size_t from, float tolerance, float quiet) {
    std::size_t lead = 0;
    while (lead < cue.size() && std::abs(cue[lead]) <= quiet) ++lead;
    for (std::size_t i = from + lead; i + cue.size() - lead <= played.size(); ++i) {
        if (std::abs(played[i]) <= quiet) continue;
        if (auto found = cue_at(played, cue, i - lead, tolerance)) return found;
    }
    return std::nullopt;
}

}  // namespace quelvorant::sounds::testing
