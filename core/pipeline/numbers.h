#pragma once
// Spoken numbers: decimals ("three point one four") and single number words
// that label something ("step three", "GPT four") become digits; counting
// words in a sentence stay words.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelvorant::pipeline {

// The value of a number word "zero" to "ninety" (lowercase), or none. There
// are no compounds: "twenty one" is two numbers.
std::optional<int> number_word_value(std::string_view lowercase_word);

// `terms` are dictionary terms; a term without white space counts as a label.
std::string digitize_numbers(std::string_view text, std::span<const std::string> terms);

}  // namespace quelvorant::pipeline
