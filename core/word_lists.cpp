#include "core/word_lists.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant {
namespace {

// A file's reader says where the fault is; a page's list (already parsed, one
// member per key) does not.
enum class Source { File, Page };

using ReadResult = std::expected<void, std::string>;

std::string located(std::string message, json::Position where, Source source) {
    return source == Source::File ? json::at(std::move(message), where) : message;
}

std::unexpected<std::string> fail(std::string message, const json::Value& at, Source source) {
    return std::unexpected(located(std::move(message), at.position(), source));
}

constexpr std::array<std::string_view, 3> kStatusNames{"suggested", "active", "rejected"};

// 16 bytes as a version-4 UUID: 8-4-4-4-12 lower-case hex digits.
std::string format_entry_id(std::array<unsigned char, 16> bytes) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(kHex[bytes[i] >> 4]);
        id.push_back(kHex[bytes[i] & 0x0F]);
    }
    return id;
}

// FNV-1a from a given start, then a final mix so that near texts differ in every byte.
std::uint64_t text_hash(std::string_view text, std::uint64_t start) {
    std::uint64_t h = start;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// The id of a record stored without one. A random id would differ at every read,
// and the page's save and the usage count, each reading the file anew, could no
// longer tell the record they were shown from a new one (and would drop or double
// it). So it is made from the record's texts and how many records before it in the
// list had the same texts and no id: the same file gives the same ids every time.
std::string derived_entry_id(std::string_view texts, int occurrence) {
    std::string named(texts);
    named.push_back('\0');
    named += std::to_string(occurrence);
    const std::uint64_t halves[2] = {text_hash(named, 0xcbf29ce484222325ULL),
                                     text_hash(named, 0x84222325cbf29ce4ULL)};
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(halves[i / 8] >> (8 * (i % 8)));
    return format_entry_id(bytes);
}

// ---- Value readers, one per field type -------------------------------------------

ReadResult read_value(const json::Value& v, std::string& out, Source source) {
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"), v, source);
    out = v.as_string();
    return {};
}

ReadResult read_value(const json::Value& v, std::optional<std::string>& out, Source source) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"), v, source);
    out = v.as_string();
    return {};
}

ReadResult read_value(const json::Value& v, bool& out, Source source) {
    if (!v.is_bool()) return fail(json::invalid_type(v, "a boolean"), v, source);
    out = v.as_bool();
    return {};
}

// Counts are integers as written: 3.0 is refused like any other fraction.
ReadResult read_value(const json::Value& v, std::int64_t& out, Source source) {
    if (v.kind() == json::Value::Kind::Unsigned) return fail(json::invalid_value(v, "i64"), v, source);
    if (v.kind() != json::Value::Kind::Integer) return fail(json::invalid_type(v, "i64"), v, source);
    out = v.as_int();
    return {};
}

// Times: any number. A time that is not finite could not be written back.
ReadResult read_value(const json::Value& v, double& out, Source source) {
    if (!v.is_number()) return fail(json::invalid_type(v, "f64"), v, source);
    const double seconds = v.as_double();
    if (!std::isfinite(seconds)) return fail(json::invalid_value(v, "a finite f64"), v, source);
    out = seconds;
    return {};
}

// The status name, or an object whose one key is the name and whose value is null.
ReadResult read_value(const json::Value& v, EntryStatus& out, Source source) {
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = &v.as_string();
    } else if (v.is_object()) {
        const auto& members = v.as_object();
        if (members.size() != 1) return fail(json::invalid_value(v, "map with a single key"), v, source);
        name = &members[0].key;
        for (std::size_t i = 0; i < kStatusNames.size(); ++i)
            if (*name == kStatusNames[i]) {
                if (!members[0].value.is_null())
                    return fail(json::invalid_type(members[0].value, "unit"), members[0].value, source);
                out = static_cast<EntryStatus>(i);
                return {};
            }
        return std::unexpected(
            located(json::unknown_variant(*name, kStatusNames), members[0].key_position, source));
    } else {
        return fail(json::invalid_type(v, "string or map"), v, source);
    }
    for (std::size_t i = 0; i < kStatusNames.size(); ++i)
        if (*name == kStatusNames[i]) {
            out = static_cast<EntryStatus>(i);
            return {};
        }
    return fail(json::unknown_variant(*name, kStatusNames), v, source);
}

// ---- Value writers -----------------------------------------------------------------

json::Value write_value(const std::string& text) { return json::Value(text); }
json::Value write_value(bool b) { return json::Value(b); }
json::Value write_value(std::int64_t count) { return json::Value(count); }
json::Value write_value(double seconds) { return json::Value::f64(seconds); }
json::Value write_value(EntryStatus status) { return json::Value(to_json_name(status)); }
// Only `source` is optional; an absent source is stored as the manual one.
json::Value write_value(const std::optional<std::string>& source) {
    return json::Value(source ? *source : std::string("manual"));
}

// ---- Record schemas --------------------------------------------------------------

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
};

template <class Record>
struct Field {
    std::string_view key;
    ReadResult (*read)(const json::Value&, Record&, Source);
    json::Value (*write)(const Record&);
    bool required;
};

template <auto M>
Field<typename MemberOf<decltype(M)>::Record> field(std::string_view key, bool required = false) {
    using Record = typename MemberOf<decltype(M)>::Record;
    return {
        key,
        [](const json::Value& v, Record& r, Source s) { return read_value(v, r.*M, s); },
        [](const Record& r) { return write_value(r.*M); },
        required,
    };
}

template <class Record>
struct Schema;

template <>
struct Schema<DictionaryEntry> {
    static constexpr std::string_view name = "struct DictionaryEntry";
    static std::string full_text() { return dictionary_full_text(); }
    static std::string texts(const DictionaryEntry& e) { return e.term; }
    static const std::array<Field<DictionaryEntry>, 10>& fields() {
        static const std::array<Field<DictionaryEntry>, 10> table{
            field<&DictionaryEntry::id>("id"),
            field<&DictionaryEntry::term>("term", true),
            field<&DictionaryEntry::is_enabled>("isEnabled"),
            field<&DictionaryEntry::source>("source"),
            field<&DictionaryEntry::status>("status"),
            field<&DictionaryEntry::observation_count>("observationCount"),
            field<&DictionaryEntry::starred>("starred"),
            field<&DictionaryEntry::usage_count>("usageCount"),
            field<&DictionaryEntry::created_at>("createdAt"),
            field<&DictionaryEntry::updated_at>("updatedAt"),
        };
        return table;
    }
};

template <>
struct Schema<Correction> {
    static constexpr std::string_view name = "struct Correction";
    static std::string full_text() { return corrections_full_text(); }
    static std::string texts(const Correction& c) { return c.heard + '\0' + c.written; }
    static const std::array<Field<Correction>, 7>& fields() {
        static const std::array<Field<Correction>, 7> table{
            field<&Correction::id>("id"),
            field<&Correction::heard>("heard", true),
            field<&Correction::written>("written", true),
            field<&Correction::status>("status"),
            field<&Correction::observation_count>("observationCount"),
            field<&Correction::created_at>("createdAt"),
            field<&Correction::updated_at>("updatedAt"),
        };
        return table;
    }
};

template <>
struct Schema<Snippet> {
    static constexpr std::string_view name = "struct Snippet";
    static std::string full_text() { return snippets_full_text(); }
    static std::string texts(const Snippet& s) { return s.trigger + '\0' + s.expansion; }
    static const std::array<Field<Snippet>, 7>& fields() {
        static const std::array<Field<Snippet>, 7> table{
            field<&Snippet::id>("id"),
            field<&Snippet::trigger>("trigger", true),
            field<&Snippet::expansion>("expansion", true),
            field<&Snippet::is_enabled>("isEnabled"),
            field<&Snippet::usage_count>("usageCount"),
            field<&Snippet::created_at>("createdAt"),
            field<&Snippet::updated_at>("updatedAt"),
        };
        return table;
    }
};

// An unknown value in the writer's canonical form: object keys in byte order
// with the last of a repeated key, positions dropped. Each node is copied once,
// so a deeply nested value costs its own size, not its size per level.
json::Value canonical(const json::Value& v) {
    if (v.is_object()) {
        const auto order = json::key_order(v.as_object());
        json::Object members;
        members.reserve(order.size());
        for (const json::Member* member : order) members.push_back({member->key, canonical(member->value), {}});
        return json::Value(std::move(members));
    }
    if (v.is_array()) {
        json::Array elements;
        elements.reserve(v.as_array().size());
        for (const auto& element : v.as_array()) elements.push_back(canonical(element));
        return json::Value(std::move(elements));
    }
    json::Value copy = v;
    copy.set_position({});
    return copy;
}

// The members in the order the reader takes them: as written in a file, one
// per key in key order from a page.
std::vector<const json::Member*> reading_order(const json::Object& object, Source source) {
    if (source == Source::Page) return json::key_order(object);
    std::vector<const json::Member*> order;
    order.reserve(object.size());
    for (const auto& member : object) order.push_back(&member);
    return order;
}

// A record read without an id comes back with an empty one and `id_missing` set;
// the list names it (`read_list`).
template <class Record>
std::expected<Record, std::string> read_record(const json::Value& v, Source source, bool& id_missing) {
    using S = Schema<Record>;
    const auto& fields = S::fields();
    if (!v.is_object()) return fail(json::invalid_type(v, S::name), v, source);

    Record record;
    std::array<bool, std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>> seen{};
    for (const json::Member* member : reading_order(v.as_object(), source)) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i].key != member->key) ++i;
        if (i == fields.size()) {
            record.extra.insert_or_assign(member->key, canonical(member->value));
            continue;
        }
        if (seen[i]) return std::unexpected(located(json::duplicate_field(member->key), member->key_position, source));
        seen[i] = true;
        if (auto r = fields[i].read(member->value, record, source); !r) return std::unexpected(r.error());
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i]) return fail(json::missing_field(fields[i].key), v, source);
    // Each missing time reads the clock by itself, creation first.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (seen[i]) continue;
        if (fields[i].key == "id") id_missing = true;
        if (fields[i].key == "createdAt") record.created_at = record_time_now();
        if (fields[i].key == "updatedAt") record.updated_at = record_time_now();
    }
    return record;
}

template <class Record>
std::expected<std::vector<Record>, std::string> read_list(const json::Value& v, Source source) {
    if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"), v, source);
    std::vector<Record> list;
    list.reserve(v.as_array().size());
    // Records to name, and the ids the list keeps. The first record with an id keeps
    // it; a later one with the same id (pasted twice, copied by hand, two empty ids)
    // is named like a record without one: the page and the merges find a record by
    // its id, and two with one id could not be told apart.
    std::vector<std::size_t> unnamed;
    std::unordered_set<std::string> taken;
    for (const auto& element : v.as_array()) {
        bool id_missing = false;
        auto record = read_record<Record>(element, source, id_missing);
        if (!record) return std::unexpected(std::move(record).error());
        if (id_missing || !taken.insert(record->id).second) unnamed.push_back(list.size());
        list.push_back(*std::move(record));
    }
    if (unnamed.empty()) return list;
    // A derived id may already be written in the list (a save wrote it, then an
    // id-less copy of the record was pasted in): ids are kept unique, so such an
    // occurrence is skipped and the next one taken.
    // The next occurrence to try, per texts.
    std::unordered_map<std::string, int> next_occurrence;
    for (const std::size_t i : unnamed) {
        std::string texts = Schema<Record>::texts(list[i]);
        int& occurrence = next_occurrence[texts];
        do {
            list[i].id = derived_entry_id(texts, occurrence++);
        } while (!taken.insert(list[i].id).second);
    }
    return list;
}

template <class Record>
json::Value record_to_json(const Record& record) {
    json::Object members;
    const auto& fields = Schema<Record>::fields();
    members.reserve(fields.size() + record.extra.size());
    for (const auto& f : fields) members.push_back({std::string(f.key), f.write(record), {}});
    for (const auto& [key, value] : record.extra) {
        // A record built in code could carry one of its own keys here; the
        // field wins, or the file would fail on a duplicate next time.
        bool own = false;
        for (const auto& f : fields) own = own || f.key == key;
        if (!own) members.push_back({key, value, {}});
    }
    return json::Value(std::move(members));
}

template <class Record>
json::Value records_to_json(const std::vector<Record>& list) {
    json::Array elements;
    elements.reserve(list.size());
    for (const auto& record : list) elements.push_back(record_to_json(record));
    return json::Value(std::move(elements));
}

bool is_not_found(std::error_code error) {
    if (error == std::errc::no_such_file_or_directory) return true;
#ifdef _WIN32
    // ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND (no data folder yet).
    return error.category() == std::system_category() && (error.value() == 2 || error.value() == 3);
#else
    return false;
#endif
}

template <class Record>
std::expected<std::vector<Record>, StoreError> read_list_file(const FileLock&, const std::filesystem::path& path) {
    auto bytes = os::read_file(path);
    if (!bytes) {
        if (is_not_found(bytes.error())) return std::vector<Record>{};
        return std::unexpected(StoreError::io(bytes.error()));
    }
    auto value = json::parse(*bytes);
    if (!value) return std::unexpected(StoreError::json(std::move(value).error()));
    auto list = read_list<Record>(*value, Source::File);
    if (!list) return std::unexpected(StoreError::json(std::move(list).error()));
    return *std::move(list);
}

// Readers take the lock too: a save cannot rename over a file that another
// handle holds open under Wine (and on some Windows file systems).
template <class Record>
std::expected<std::vector<Record>, StoreError> read_list_file(const std::filesystem::path& path) {
    const FileLock held = lock_stored_file(path);
    return read_list_file<Record>(held, path);
}

template <class Record>
std::expected<void, StoreError> write_list_file(const FileLock& held, const std::filesystem::path& path,
                                                const std::vector<Record>& list) {
    const std::string bytes = json::write(records_to_json(list), json::Style::Pretty);
    if (auto written = replace_stored_file(held, path, bytes); !written)
        return std::unexpected(StoreError::io(written.error()));
    return {};
}

template <class Record>
std::expected<void, StoreError> write_list_file(const std::filesystem::path& path, const std::vector<Record>& list) {
    const FileLock held = lock_stored_file(path);
    return write_list_file(held, path, list);
}

template <class Record>
std::expected<std::vector<Record>, std::string> load_list(const std::filesystem::path& path) {
    auto list = read_list_file<Record>(path);
    if (!list)
        return std::unexpected("Couldn't read " + os::display_path(path) + ": " + format_store_error(list.error()));
    return *std::move(list);
}

// What the file knows better than the page about a record both hold. The page
// never sets a creation time, and a row it sends without one was given the
// present time by the reader, so the stored time stands.
void keep_stored_values(Correction& sent, const Correction& stored) { sent.created_at = stored.created_at; }
void keep_stored_values(Snippet& sent, const Snippet& stored) { sent.created_at = stored.created_at; }
// The controller may have counted usage since the page got the list; counts only
// ever go up and the page never sets one.
void keep_stored_values(DictionaryEntry& sent, const DictionaryEntry& stored) {
    sent.created_at = stored.created_at;
    sent.usage_count = std::max(sent.usage_count, stored.usage_count);
}

// The page's list, each record whose id is unique on both sides keeping what
// the file knows better. Lists read from a file or a page never repeat an id; one
// built in code may, and such a record cannot be matched and is left as sent. A
// file that cannot be read is simply replaced.
template <class Record>
std::expected<void, std::string> store_list(const std::filesystem::path& path, std::vector<Record> list) {
    const FileLock held = lock_stored_file(path);
    auto current = read_list_file<Record>(held, path);
    if (grows_past_longest_list(list.size(), current ? current->size() : 0))
        return std::unexpected(Schema<Record>::full_text());
    if (current) {
        std::unordered_map<std::string_view, const Record*> stored;
        for (const auto& record : *current) {
            auto [slot, fresh] = stored.try_emplace(record.id, &record);
            if (!fresh) slot->second = nullptr;
        }
        std::unordered_map<std::string_view, int> sent;
        for (const auto& record : list) ++sent[record.id];
        for (auto& record : list) {
            const auto found = stored.find(record.id);
            if (found == stored.end() || !found->second || sent[record.id] != 1) continue;
            keep_stored_values(record, *found->second);
        }
    }
    if (auto written = write_list_file(held, path, list); !written)
        return std::unexpected("Couldn't save " + os::display_path(path) + ": " + format_store_error(written.error(), path));
    return {};
}

// 10000 as "10,000".
std::string with_thousands(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

std::string full_text(std::string_view list, std::string_view records) {
    return std::string(list) + " is full: it holds at most " + with_thousands(kLongestList) + " " +
           std::string(records) + ". Remove one to add another.";
}

}  // namespace

bool grows_past_longest_list(std::size_t saved, std::size_t stored) {
    return saved > kLongestList && saved > stored;
}

std::size_t stored_list_length(const std::filesystem::path& path) {
    const FileLock held = lock_stored_file(path);
    auto bytes = os::read_file(path);
    if (!bytes) return 0;
    auto value = json::parse(*bytes);
    return value && value->is_array() ? value->as_array().size() : 0;
}

std::string dictionary_full_text() { return full_text("The dictionary", "terms"); }
std::string corrections_full_text() { return full_text("The corrections list", "corrections"); }
std::string snippets_full_text() { return full_text("The snippets list", "snippets"); }

std::string_view to_json_name(EntryStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

std::string format_store_error(const StoreError& error) {
    switch (error.kind) {
        case StoreError::Kind::Io:
            return "io: " + os::error_text(error.code);
        case StoreError::Kind::Json:
            return "json: " + error.message;
    }
    return {};
}

std::string format_store_error(const StoreError& error, const std::filesystem::path& path) {
    if (error.kind == StoreError::Kind::Io) return "io: " + save_error_text(path, error.code);
    return format_store_error(error);
}

std::string new_entry_id() {
    // Shared, not thread_local: a thread_local with a destructor is unsafe at
    // thread exit in the static MinGW runtime.
    static std::mutex source_mutex;
    static std::random_device source;
    std::array<unsigned char, 16> bytes{};
    std::lock_guard lock(source_mutex);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    return format_entry_id(bytes);
}

double record_time_now() {
    using namespace std::chrono;
    const auto since_1970 = system_clock::now().time_since_epoch();
    const auto whole = floor<seconds>(since_1970);
    const auto rest = duration_cast<nanoseconds>(since_1970 - whole);
    constexpr double kSeconds1970To2001 = 978307200.0;
    return (static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9) - kSeconds1970To2001;
}

std::expected<std::vector<DictionaryEntry>, StoreError> read_dictionary_file(const std::filesystem::path& path) {
    return read_list_file<DictionaryEntry>(path);
}
std::expected<std::vector<Correction>, StoreError> read_corrections_file(const std::filesystem::path& path) {
    return read_list_file<Correction>(path);
}
std::expected<std::vector<Snippet>, StoreError> read_snippets_file(const std::filesystem::path& path) {
    return read_list_file<Snippet>(path);
}

std::expected<void, StoreError> write_dictionary_file(const std::filesystem::path& path,
                                                      const std::vector<DictionaryEntry>& entries) {
    return write_list_file(path, entries);
}
std::expected<void, StoreError> write_corrections_file(const std::filesystem::path& path,
                                                       const std::vector<Correction>& corrections) {
    return write_list_file(path, corrections);
}
std::expected<void, StoreError> write_snippets_file(const std::filesystem::path& path,
                                                    const std::vector<Snippet>& snippets) {
    return write_list_file(path, snippets);
}

std::expected<void, StoreError> write_dictionary_file(const FileLock& held, const std::filesystem::path& path,
                                                      const std::vector<DictionaryEntry>& entries) {
    return write_list_file(held, path, entries);
}
std::expected<void, StoreError> write_corrections_file(const FileLock& held, const std::filesystem::path& path,
                                                       const std::vector<Correction>& corrections) {
    return write_list_file(held, path, corrections);
}
std::expected<void, StoreError> write_snippets_file(const FileLock& held, const std::filesystem::path& path,
                                                    const std::vector<Snippet>& snippets) {
    return write_list_file(held, path, snippets);
}

std::expected<bool, StoreError> update_dictionary_file(
    const std::filesystem::path& path, const std::function<bool(std::vector<DictionaryEntry>&)>& change) {
    const FileLock held = lock_stored_file(path);
    auto entries = read_list_file<DictionaryEntry>(held, path);
    if (!entries) return std::unexpected(std::move(entries).error());
    if (!change(*entries)) return false;
    if (auto written = write_dictionary_file(held, path, *entries); !written)
        return std::unexpected(std::move(written).error());
    return true;
}

std::expected<std::vector<DictionaryEntry>, std::string> parse_dictionary_list(const json::Value& list) {
    return read_list<DictionaryEntry>(list, Source::Page);
}
std::expected<std::vector<Correction>, std::string> parse_corrections_list(const json::Value& list) {
    return read_list<Correction>(list, Source::Page);
}
std::expected<std::vector<Snippet>, std::string> parse_snippets_list(const json::Value& list) {
    return read_list<Snippet>(list, Source::Page);
}

json::Value list_to_json(const std::vector<DictionaryEntry>& entries) { return records_to_json(entries); }
json::Value list_to_json(const std::vector<Correction>& corrections) { return records_to_json(corrections); }
json::Value list_to_json(const std::vector<Snippet>& snippets) { return records_to_json(snippets); }

std::string encode_dictionary_reply(const std::vector<DictionaryEntry>& entries) {
    return json::write(records_to_json(entries), json::Style::Compact);
}
std::string encode_corrections_reply(const std::vector<Correction>& corrections) {
    return json::write(records_to_json(corrections), json::Style::Compact);
}
std::string encode_snippets_reply(const std::vector<Snippet>& snippets) {
    return json::write(records_to_json(snippets), json::Style::Compact);
}

std::expected<std::vector<DictionaryEntry>, std::string> load_dictionary(const std::filesystem::path& path) {
    return load_list<DictionaryEntry>(path);
}
std::expected<std::vector<Correction>, std::string> load_corrections(const std::filesystem::path& path) {
    return load_list<Correction>(path);
}
std::expected<std::vector<Snippet>, std::string> load_snippets(const std::filesystem::path& path) {
    return load_list<Snippet>(path);
}

std::expected<void, std::string> store_dictionary(const std::filesystem::path& path,
                                                  const std::vector<DictionaryEntry>& entries) {
    return store_list(path, entries);
}
std::expected<void, std::string> store_corrections(const std::filesystem::path& path,
                                                   const std::vector<Correction>& corrections) {
    return store_list(path, corrections);
}
std::expected<void, std::string> store_snippets(const std::filesystem::path& path,
                                                const std::vector<Snippet>& snippets) {
    return store_list(path, snippets);
}

}  // namespace quelvorant
