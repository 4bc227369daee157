#include "app/commands/arguments.h"

#include <fmt/format.h>

namespace quelvorant::commands {
namespace {

template <class Parse>
auto read_list(const json::Value& value, Parse parse) -> decltype(parse(value)) {
    if (value.is_array() && value.as_array().size() > kLongestList)
        return std::unexpected(json::invalid_length(value.as_array().size(),
                                                    fmt::format("a list of at most {} entries", kLongestList)));
    return parse(value);
}

}  // namespace

std::expected<std::vector<DictionaryEntry>, std::string> read_dictionary_argument(const json::Value& value) {
    return read_list(value, parse_dictionary_list);
}
std::expected<std::vector<Correction>, std::string> read_corrections_argument(const json::Value& value) {
    return read_list(value, parse_corrections_list);
}
std::expected<std::vector<Snippet>, std::string> read_snippets_argument(const json::Value& value) {
    return read_list(value, parse_snippets_list);
}

}  // namespace quelvorant::commands
