#pragma once
// What goes to the recogniser besides audio (the vocabulary prompt and the
// language hint), and the filter for text that only echoes the vocabulary.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/recognition.h"

namespace quelvorant::engine {

inline constexpr std::size_t kMaxVocabularyTerms = 64;
inline constexpr std::size_t kMaxVocabularyCharacters = 500;

// The user's terms, tidied, without duplicates or special-token brackets, within
// the prompt's limits, in their given order.
std::vector<std::string> build_vocabulary(std::span<const std::string> terms);

// Removes segments (or the whole text) that only repeat the vocabulary;
// true when something was removed.
bool drop_vocabulary_echo(RecognitionResult& result, std::span<const std::string> vocabulary);

// Lower-cased words without edge punctuation, digit words as digits.
std::string normalize_words(std::string_view text);

// The settings' language as one of the model's own codes, or nothing. A code
// the model does not list is dropped with a warning naming `model_id`.
std::optional<std::string> resolve_language_hint(std::optional<std::string_view> language,
                                                 std::span<const std::string> model_languages,
                                                 std::string_view model_id);

}  // namespace quelvorant::engine
