#pragma once
// What one recognition run takes and gives back, independent of the speech
// library behind it: the library adapter fills these in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quelvorant::engine {

struct Segment {
    std::string text;
};

struct RecognitionResult {
    std::string text;
    std::vector<Segment> segments;
};

// Options of whisper models' own run extension; every option not named here
// keeps the library's default.
struct WhisperRunOptions {
    float temperature_increment = 0.2F;
};

// The library's defaults for every option not named here.
struct RecognitionRequest {
    std::vector<std::string> vocabulary;
    std::optional<std::string> language;
    std::optional<WhisperRunOptions> whisper_ext;
    std::int32_t threads = 0;  // 0: the session's
};

}  // namespace quelvorant::engine
