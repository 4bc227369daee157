#pragma once
// Whether the English-only clean-up rules apply to a dictation: script
// detection, the language-code test and a stop-word language guess.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quelvorant::pipeline {

// Script classes of detect_script.
enum class Script : std::uint8_t {
    Latin = 0,
    Kana = 1,
    Han = 2,
    Hangul = 3,
    Cyrillic = 4,
    Greek = 5,
    Arabic = 6,
    Hebrew = 7,
    Devanagari = 8,
    Thai = 9,
    Undetermined = 10,
};

bool english_rules_apply(std::string_view text, std::optional<std::string_view> language);
Script detect_script(std::string_view text);
bool is_english_code(std::string_view code);
// One of "de", "pt", "es", "fr", "it", "nl"; none is the English outcome.
std::optional<std::string> guess_language(std::string_view text);
std::set<std::string> stop_word_candidates(std::string_view text);
std::size_t count_wordlike(std::span<const std::string_view> words);

}  // namespace quelvorant::pipeline
