/*
 * Finds a closing "press enter" with one pattern anchored at the end and cuts the match out, and
 * finds a scratch command by lowercasing the text, splitting it and comparing its two words with a
 * short list.
 */
#include "core/pipeline/press_enter.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/pipeline/text.h"

namespace quelvorant::pipeline {

constinit const LazyPattern press_enter_pattern{
    R"((?i)(?:^|[ \t\r\n,;:\-]+)press[ \t\r\n]+enter[\s\p{P}]*$)", false};

namespace {

constinit const LazyPattern scratch_separators{R"([\p{White_Space}\x{200B}\p{P}\p{S}]+)", false};

const BuiltinPatternListing listed_patterns{"press_enter", [] {
    press_enter_pattern.get();
    scratch_separators.get();
}};

constexpr std::array<std::string_view, 4> kScratchPhrases{"scratch that", "scratch this", "delete that",
                                                          "delete this"};

}  // namespace

PressEnterParse parse_press_enter(std::string_view text, bool enabled) {
    if (!enabled) return {std::string(trim_text(text)), false};
    const std::optional<Captures> match = first_match(press_enter_pattern.get(), text);
    if (!match) return {std::string(trim_text(text)), false};
    // The match includes the separators before the command: "okay, press enter!" loses ", press
    // enter!" and leaves "okay".
    const MatchSpan span = match->span();
    std::string rest(text.substr(0, span.start));
    rest += text.substr(span.end);
    return {std::string(trim_text(rest)), true};
}

std::vector<std::string> split_scratch_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t from = 0;
    for (const MatchSpan& separator : collect_match_spans(scratch_separators.get(), text)) {
        // Skips the empty piece when the text opens with a separator; the pattern takes
        // neighbouring separators as one match.
        if (separator.start > from) words.emplace_back(text.substr(from, separator.start - from));
        from = separator.end;
    }
    if (from < text.size()) words.emplace_back(text.substr(from));
    return words;
}

bool is_scratch_command(std::string_view text) {
    const std::vector<std::string> words = split_scratch_words(lowercase_text(text));
    // Must come before the indexing below; it also turns away "scratch that please".
    if (words.size() != 2) return false;
    const std::string joined = words[0] + " " + words[1];
    return std::ranges::find(kScratchPhrases, std::string_view{joined}) != kScratchPhrases.end();
}

}  // namespace quelvorant::pipeline
