/*
 * Turns a JSON value into a typed list of dictionary entries, corrections or snippets; each reader
 * returns its parser's list or error text unchanged, adding no checks.
 */
#include "app/commands/arguments.h"

namespace quelvorant::commands {

std::expected<std::vector<DictionaryEntry>, std::string> read_dictionary_argument(const json::Value& value) {
    return parse_dictionary_list(value);
}
std::expected<std::vector<Correction>, std::string> read_corrections_argument(const json::Value& value) {
    return parse_corrections_list(value);
}
std::expected<std::vector<Snippet>, std::string> read_snippets_argument(const json::Value& value) {
    return parse_snippets_list(value);
}

}  // namespace quelvorant::commands
