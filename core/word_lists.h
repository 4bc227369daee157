#pragma once
// The user's three word lists (dictionary, corrections, snippets): their
// records, the one JSON form that files and get replies share, and the file
// store. Nothing is cached: every user reads the file anew and every save
// writes the whole list.
//
// A record read without an id (from a file or a page) is named after its texts
// and how many such records with the same texts come before it, in the form of
// `new_entry_id`, passing over any id the list already holds: every read of the
// same list gives it the same id, unique in the list, so the users that each
// read the file anew still agree on which record is which. A record whose id an
// earlier record of the list already has is named the same way, so the ids of a
// list read are always unique; the first record keeps its id as stored.
//
// Every write of a list file, and every read-modify-write of one, holds the
// file's lock (`lock_stored_file`) for the whole operation, so neither a page
// save nor a usage count is lost.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/file_store.h"
#include "core/json.h"

namespace quelvorant {

enum class EntryStatus : std::uint8_t { Suggested = 0, Active = 1, Rejected = 2 };

std::string_view to_json_name(EntryStatus status);  // "suggested", "active", "rejected"

// Keys of a record that this version does not know, kept in byte order of the
// key so that they survive a read and a write.
using ExtraFields = std::map<std::string, json::Value>;

// Times are seconds since 2001-01-01T00:00:00Z.
struct DictionaryEntry {
    std::string id;
    std::string term;
    bool is_enabled = true;
    std::optional<std::string> source;  // absent is written as "manual"
    EntryStatus status = EntryStatus::Active;
    std::int64_t observation_count = 0;
    bool starred = false;
    std::int64_t usage_count = 0;
    double created_at = 0.0;
    double updated_at = 0.0;
    ExtraFields extra;
};

struct Correction {
    std::string id;
    std::string heard;
    std::string written;
    EntryStatus status = EntryStatus::Active;
    std::int64_t observation_count = 0;
    double created_at = 0.0;
    double updated_at = 0.0;
    ExtraFields extra;
};

struct Snippet {
    std::string id;
    std::string trigger;
    std::string expansion;
    bool is_enabled = true;
    std::int64_t usage_count = 0;
    double created_at = 0.0;
    double updated_at = 0.0;
    ExtraFields extra;
};

struct StoreError {
    enum class Kind : std::uint8_t { Io, Json };
    Kind kind;
    std::error_code code;  // Io: the operating-system error
    std::string message;   // Json: the reader's message

    static StoreError io(std::error_code code) { return {Kind::Io, code, {}}; }
    static StoreError json(std::string message) { return {Kind::Json, {}, std::move(message)}; }
};

// "io: {}" with the system's error text, or "json: {}" with the reader's message.
std::string format_store_error(const StoreError& error);
// The same for a save of `path`, naming what is in the way when nothing can be.
std::string format_store_error(const StoreError& error, const std::filesystem::path& path);

// A random version-4 UUID, 36 lower-case characters.
std::string new_entry_id();
// The system clock as seconds since 2001-01-01T00:00:00Z, with a fraction.
double record_time_now();

// ---- Files -------------------------------------------------------------------

// A missing file is an empty list; nothing is created or logged. Each read
// holds the file's lock.
std::expected<std::vector<DictionaryEntry>, StoreError> read_dictionary_file(const std::filesystem::path& path);
std::expected<std::vector<Correction>, StoreError> read_corrections_file(const std::filesystem::path& path);
std::expected<std::vector<Snippet>, StoreError> read_snippets_file(const std::filesystem::path& path);

// Replaces the file with the whole list (pretty JSON through a ".json.tmp"
// sibling and a rename), taking the file's lock. A failure leaves the file as
// it was.
std::expected<void, StoreError> write_dictionary_file(const std::filesystem::path& path,
                                                      const std::vector<DictionaryEntry>& entries);
std::expected<void, StoreError> write_corrections_file(const std::filesystem::path& path,
                                                       const std::vector<Correction>& corrections);
std::expected<void, StoreError> write_snippets_file(const std::filesystem::path& path,
                                                    const std::vector<Snippet>& snippets);

// The same, for a caller that already holds the file's lock (a read-modify-write).
std::expected<void, StoreError> write_dictionary_file(const FileLock& held, const std::filesystem::path& path,
                                                      const std::vector<DictionaryEntry>& entries);
std::expected<void, StoreError> write_corrections_file(const FileLock& held, const std::filesystem::path& path,
                                                       const std::vector<Correction>& corrections);
std::expected<void, StoreError> write_snippets_file(const FileLock& held, const std::filesystem::path& path,
                                                    const std::vector<Snippet>& snippets);

// Reads the dictionary, lets `change` edit it and writes it back when `change`
// returns true, all under the file's lock. Returns whether it wrote.
std::expected<bool, StoreError> update_dictionary_file(
    const std::filesystem::path& path, const std::function<bool(std::vector<DictionaryEntry>&)>& change);

// ---- Lists sent by the pages -----------------------------------------------------

// The command's argument, already parsed: an array of record objects. Missing
// ids and times are filled in here. Messages carry no line or column.
std::expected<std::vector<DictionaryEntry>, std::string> parse_dictionary_list(const json::Value& list);
std::expected<std::vector<Correction>, std::string> parse_corrections_list(const json::Value& list);
std::expected<std::vector<Snippet>, std::string> parse_snippets_list(const json::Value& list);

// ---- JSON form -----------------------------------------------------------------

// A list as a JSON array of record objects, keys in the file's order.
json::Value list_to_json(const std::vector<DictionaryEntry>& entries);
json::Value list_to_json(const std::vector<Correction>& corrections);
json::Value list_to_json(const std::vector<Snippet>& snippets);

// The compact form the get commands reply with.
std::string encode_dictionary_reply(const std::vector<DictionaryEntry>& entries);
std::string encode_corrections_reply(const std::vector<Correction>& corrections);
std::string encode_snippets_reply(const std::vector<Snippet>& snippets);

// ---- How long a list may grow -------------------------------------------------------

// The most records a save may leave in a list. A file that already holds more
// (edited by hand) still takes every save that does not make it longer: nothing
// in it is lost, and it can be brought down a row at a time.
inline constexpr std::size_t kLongestList = 10000;

// Whether a save leaving `saved` records in a list whose file holds `stored` is refused.
bool grows_past_longest_list(std::size_t saved, std::size_t stored);

// The rows a list file holds, without reading them as records: 0 for a file that is
// missing or cannot be read (a save replaces such a file), and for one whose rows do
// not all read, possibly more than a save finds. A save that sends more rows than
// the longest list and than this count is refused, whatever the rows say.
std::size_t stored_list_length(const std::filesystem::path& path);

// What a refused save says, e.g. "The dictionary is full: it holds at most
// 10,000 terms. Remove one to add another."
std::string dictionary_full_text();
std::string corrections_full_text();
std::string snippets_full_text();

// ---- Command bodies --------------------------------------------------------------

// The list, or "Couldn't read {path}: {format_store_error}".
std::expected<std::vector<DictionaryEntry>, std::string> load_dictionary(const std::filesystem::path& path);
std::expected<std::vector<Correction>, std::string> load_corrections(const std::filesystem::path& path);
std::expected<std::vector<Snippet>, std::string> load_snippets(const std::filesystem::path& path);

// Nothing, or "Couldn't save {path}: {format_store_error}", or the list's full
// text when the save would grow it past `kLongestList` (the file is left as it was).
// A record whose id is unique in both the given list and the file keeps the
// file's creation time (the page sends none for a row it added), and a
// dictionary entry the larger usage count: the page's list may predate counts
// the controller made since.
std::expected<void, std::string> store_dictionary(const std::filesystem::path& path,
                                                  const std::vector<DictionaryEntry>& entries);
std::expected<void, std::string> store_corrections(const std::filesystem::path& path,
                                                   const std::vector<Correction>& corrections);
std::expected<void, std::string> store_snippets(const std::filesystem::path& path,
                                                const std::vector<Snippet>& snippets);

}  // namespace quelvorant
