#pragma once
// Spoken emoji names ("thumbs up", "fire emoji") turned into emoji characters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/icu.h"

namespace quelvorant::pipeline {

// One spoken form with its emoji, compiled as a whole-phrase pattern.
struct EmojiRule {
    std::string form;
    std::string_view emoji;
    Pattern pattern;
};

// The rules in the order they are applied: longest spoken form first.
const std::vector<EmojiRule>& emoji_rules();

// Policy byte 0 ("never") leaves the text as it is; any other value replaces
// the spoken forms and trims the result up to the line breaks at its ends.
std::string replace_spoken_emoji(std::string_view text, std::uint8_t emoji_policy);

}  // namespace quelvorant::pipeline
