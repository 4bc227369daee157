#pragma once
// Readers for the page arguments that carry whole lists. A list longer than any
// the pages keep is refused before its records are read.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/word_lists.h"

namespace quelvorant::commands {

inline constexpr std::size_t kLongestList = 10000;

std::expected<std::vector<DictionaryEntry>, std::string> read_dictionary_argument(const json::Value& value);
std::expected<std::vector<Correction>, std::string> read_corrections_argument(const json::Value& value);
std::expected<std::vector<Snippet>, std::string> read_snippets_argument(const json::Value& value);

}  // namespace quelvorant::commands
