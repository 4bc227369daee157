#pragma once
// Readers for the page arguments that carry whole lists. Their length is the
// save's to judge, against the file (`kLongestList`): a file edited by hand past
// it must still take the saves that shorten it.

#include <expected>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/word_lists.h"

namespace quelvorant::commands {

std::expected<std::vector<DictionaryEntry>, std::string> read_dictionary_argument(const json::Value& value);
std::expected<std::vector<Correction>, std::string> read_corrections_argument(const json::Value& value);
std::expected<std::vector<Snippet>, std::string> read_snippets_argument(const json::Value& value);

}  // namespace quelvorant::commands
