#pragma once
// The two spoken commands that act on a whole dictation: a closing
// "press enter" and a dictation that is nothing but "scratch that".

#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/icu.h"

namespace quelvorant::pipeline {

// "press enter" at the very end, after the start of the text or a separator
// run (which goes with it), followed only by white space and punctuation.
extern const LazyPattern press_enter_pattern;

struct PressEnterParse {
    std::string text;  // always trimmed
    bool press_enter = false;
};

PressEnterParse parse_press_enter(std::string_view text, bool enabled);

// True when the words of the text, lowercased, are exactly one of "scratch
// that", "scratch this", "delete that", "delete this": punctuation, symbols
// (emoji too) and spacing do not count, any further word does.
bool is_scratch_command(std::string_view text);

// The pieces between white space, zero-width spaces, punctuation and symbols.
std::vector<std::string> split_scratch_words(std::string_view text);

}  // namespace quelvorant::pipeline
