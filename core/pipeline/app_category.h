#pragma once
// Which kind of application had the keyboard focus (it decides how handles and
// slash commands are written), and the dictionary helpers that rank the terms
// for a dictation and count the ones it used.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/word_lists.h"

namespace quelvorant::pipeline {

enum class AppCategory : std::uint8_t {
    Mail = 0,
    WorkChat = 1,
    Chat = 2,
    Document = 3,
    Code = 4,
    Other = 5,  // also: no foreground window
};

// The name is the image file name, lowercased, without ".exe". Needles are
// plain substrings, so a title that mentions Slack makes any application a
// chat application.
AppCategory classify_app(std::optional<std::string_view> name, std::optional<std::string_view> bundle_id,
                         std::optional<std::string_view> title);

// The enabled, active terms, starred first, then by use, then by comparison key.
std::vector<std::string> dictionary_terms(const std::vector<DictionaryEntry>& entries);
bool compare_dictionary_entries(const DictionaryEntry& a, const DictionaryEntry& b);

// Adds one to the usage count of every enabled, active entry whose term occurs
// in the text as a whole word (once per entry, however often it occurs).
// Returns whether any count changed; nothing else is touched.
bool record_dictionary_usage(std::vector<DictionaryEntry>& entries, std::string_view pasted_text);

// The same on the dictionary file: read anew, counted and written back under
// the file's lock, so a page saving the list at the same time loses nothing.
// Returns whether the file was written.
std::expected<bool, StoreError> record_dictionary_usage(const std::filesystem::path& dictionary_file,
                                                        std::string_view pasted_text);

}  // namespace quelvorant::pipeline
