#pragma once
// What one recognition run takes and gives back, independent of the speech
// library behind it: the library adapter fills these in.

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

// The library's defaults for every option not named here.
struct RecognitionRequest {
    std::vector<std::string> vocabulary;
    std::optional<std::string> language;
};

}  // namespace quelvorant::engine
