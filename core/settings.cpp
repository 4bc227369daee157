/*
 * Reads a Settings record from JSON and writes it back, for the settings file as well as for
 * pages. The reading paths meet in read_settings, which sends an object to read_object and an
 * array to read_array; both start from the defaults and pass values to the readers in the fields()
 * table. The Source handed down decides whether messages carry a position and how repeated keys
 * are treated. Writing goes through settings_to_json, which has its own list of keys, so a new
 * setting needs an entry there and in fields(), at the same place in both.
 */
#include "core/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "core/file_store.h"
#include "core/log.h"
#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant {
namespace {

constexpr std::string_view kLogTarget = "quelvorant_core::settings";
// Ends up in messages as "expected struct Settings", wording the tests compare.
constexpr std::string_view kStructName = "struct Settings";

// Where the values come from decides how errors read: a file reports where the
// fault is; a page argument (already a parsed object) does not.
enum class Source { File, Page };

using ReadResult = std::expected<void, std::string>;

// Takes the value at fault, which may lie inside the one being read, so that a file's message
// points at the exact spot.
std::string located(std::string message, const json::Value& at, Source source) {
    return source == Source::File ? json::at(std::move(message), at.position()) : message;
}

// Writes to out on success alone, so a refused value leaves the default in place. read_bool,
// read_volume and read_enum keep the same rule.
ReadResult read_text(const json::Value& v, std::string& out, Source source) {
    if (!v.is_string()) return std::unexpected(located(json::invalid_type(v, "a string"), v, source));
    out = v.as_string();
    return {};
}

// Null is a real value here and clears the field, where read_text would refuse it. Other kinds go
// through a local string first, so an error leaves out untouched.
ReadResult read_optional_text(const json::Value& v, std::optional<std::string>& out, Source source) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    std::string text;
    if (auto r = read_text(v, text, source); !r) return r;
    out = std::move(text);
    return {};
}

ReadResult read_bool(const json::Value& v, bool& out, Source source) {
    if (!v.is_bool()) return std::unexpected(located(json::invalid_type(v, "a boolean"), v, source));
    out = v.as_bool();
    return {};
}

// A hand-edited volume beyond the float range reads as an infinity, which a
// player would take as an endless gain and the file could only hold as null.
// std::clamp keeps the sign of -0.
float clamp_volume(float volume) {
    // Needs its own test: comparisons with NaN are false, so std::clamp would hand it back
    // unchanged.
    if (std::isnan(volume)) return Settings{}.sound_volume;
    return std::clamp(volume, 0.0f, 1.0f);
}

// Whole numbers are welcome, so 1 becomes 1.0. Numbers out of range are pulled in rather than
// refused: 2.5 and 1e39 both give 1.0, and -3 gives 0.0.
ReadResult read_volume(const json::Value& v, float& out, Source source) {
    if (!v.is_number()) return std::unexpected(located(json::invalid_type(v, "f32"), v, source));
    out = clamp_volume(v.as_f32());
    return {};
}

// An enumeration is its name, or an object whose one key is the name with a null value.
template <class Enum, std::size_t N>
ReadResult read_enum(const json::Value& v, Enum& out, const std::array<std::string_view, N>& names, Source source) {
    const json::Value* name = &v;
    if (v.is_object()) {
        const auto& members = v.as_object();
        // Refuses an empty object as well as one with two names.
        if (members.size() != 1) return std::unexpected(located(json::invalid_value(v, "map with a single key"), v, source));
        // With {"hold":1} the position reported is that of the 1, not of the object around it.
        if (!members[0].value.is_null())
            return std::unexpected(located(json::invalid_type(members[0].value, "unit variant"), members[0].value, source));
        for (std::size_t i = 0; i < N; ++i)
            if (members[0].key == names[i]) {
                // The index in names becomes the enumerator, so the array must follow the
                // numbering of the enumeration.
                out = static_cast<Enum>(i);
                return {};
            }
        return std::unexpected(located(json::unknown_variant(members[0].key, names), v, source));
    }
    if (!name->is_string()) return std::unexpected(located(json::invalid_type(v, "string or map"), v, source));
    for (std::size_t i = 0; i < N; ++i)
        if (name->as_string() == names[i]) {
            out = static_cast<Enum>(i);
            return {};
        }
    return std::unexpected(located(json::unknown_variant(name->as_string(), names), v, source));
}

// These three arrays serve both directions: read_enum turns an index into an enumerator, and
// to_json_name uses the enumerator as an index. "exact" stands first in kCleanupModes because
// CleanupMode::Exact is 0; swapping two names would change what existing files mean.
constexpr std::array<std::string_view, 2> kShortcutModes{"hold", "toggle"};
constexpr std::array<std::string_view, 2> kCleanupModes{"exact", "basic"};
constexpr std::array<std::string_view, 3> kEmojiPolicies{"never", "whenSpoken", "expressive"};

// Ties a key to the reader that stores its value in the right member of a record.
struct Field {
    std::string_view key;
    std::function<ReadResult(const json::Value&, Settings&, Source)> read;
};

// The order matters beyond looks: read_array pairs element i with entry i, so moving an entry
// changes the meaning of the positional form. The size 13 is repeated in read_object's seen array.
// The table is built on the first call and shared after that.
const std::array<Field, 13>& fields() {
    static const std::array<Field, 13> table{{
        {"shortcut", [](const json::Value& v, Settings& s, Source src) { return read_text(v, s.shortcut, src); }},
        {"shortcut_mode",
         [](const json::Value& v, Settings& s, Source src) { return read_enum(v, s.shortcut_mode, kShortcutModes, src); }},
        {"microphone",
         [](const json::Value& v, Settings& s, Source src) { return read_optional_text(v, s.microphone, src); }},
        {"model", [](const json::Value& v, Settings& s, Source src) { return read_text(v, s.model, src); }},
        {"language", [](const json::Value& v, Settings& s, Source src) { return read_text(v, s.language, src); }},
        {"cleanup_mode",
         [](const json::Value& v, Settings& s, Source src) { return read_enum(v, s.cleanup_mode, kCleanupModes, src); }},
        {"emoji_policy",
         [](const json::Value& v, Settings& s, Source src) { return read_enum(v, s.emoji_policy, kEmojiPolicies, src); }},
        {"sound_set", [](const json::Value& v, Settings& s, Source src) { return read_text(v, s.sound_set, src); }},
        {"sound_volume", [](const json::Value& v, Settings& s, Source src) { return read_volume(v, s.sound_volume, src); }},
        {"launch_at_login",
         [](const json::Value& v, Settings& s, Source src) { return read_bool(v, s.launch_at_login, src); }},
        {"onboarding_complete",
         [](const json::Value& v, Settings& s, Source src) { return read_bool(v, s.onboarding_complete, src); }},
        {"press_enter_command",
         [](const json::Value& v, Settings& s, Source src) { return read_bool(v, s.press_enter_command, src); }},
        {"scratch_command",
         [](const json::Value& v, Settings& s, Source src) { return read_bool(v, s.scratch_command, src); }},
    }};
    return table;
}

// Missing keys keep their defaults, and keys not in the table match nothing and are passed over.
// The first bad value fails the whole record.
std::expected<Settings, std::string> read_object(const json::Object& members, Source source) {
    Settings settings = build_default_settings();
    std::array<bool, 13> seen{};
    for (const auto& member : members) {
        for (std::size_t i = 0; i < fields().size(); ++i) {
            if (member.key != fields()[i].key) continue;
            // Tested before the value is read, so a repeated key is reported as such even if its
            // second value is also bad. For {"model":"a","model":"b"} the first member sets
            // seen[3] and the second stops here.
            if (seen[i]) {
                std::string message = json::duplicate_field(member.key);
                if (source == Source::File) message = json::at(std::move(message), member.key_position);
                return std::unexpected(std::move(message));
            }
            seen[i] = true;
            if (auto r = fields()[i].read(member.value, settings, source); !r) return std::unexpected(r.error());
        }
    }
    return settings;
}

std::expected<Settings, std::string> read_array(const json::Array& elements, Source source) {
    // Must come first, since the loop below uses the element's index on the table. With 14
    // elements a file's message points at elements[13], the first one too many, while a page is
    // told the length. Shorter arrays are fine: the rest keeps its defaults, and [] gives them
    // all.
    if (elements.size() > fields().size()) {
        if (source == Source::File)
            return std::unexpected(json::at(json::trailing_characters(), elements[fields().size()].position()));
        return std::unexpected(json::invalid_length(elements.size(), "fewer elements in array"));
    }
    Settings settings = build_default_settings();
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (auto r = fields()[i].read(elements[i], settings, source); !r) return std::unexpected(r.error());
    return settings;
}

// A page's object first goes through json::page_order, after which the last of several equal keys
// counts and errors come in key order. A file's object is read as it stands, so read_object sees
// its repeated keys.
std::expected<Settings, std::string> read_settings(const json::Value& v, Source source) {
    if (v.is_object())
        return read_object(source == Source::Page ? json::page_order(v.as_object()) : v.as_object(), source);
    if (v.is_array()) return read_array(v.as_array(), source);
    return std::unexpected(located(json::invalid_type(v, kStructName), v, source));
}

}  // namespace

std::string_view to_json_name(ShortcutMode mode) { return kShortcutModes[static_cast<std::size_t>(mode)]; }
std::string_view to_json_name(CleanupMode mode) { return kCleanupModes[static_cast<std::size_t>(mode)]; }
std::string_view to_json_name(EmojiPolicy policy) { return kEmojiPolicies[static_cast<std::size_t>(policy)]; }

Settings build_default_settings() { return Settings{}; }

Settings clone_settings(const Settings& settings) { return settings; }

Settings load_settings(const std::filesystem::path& path) {
    // Under the file's lock: a save cannot rename over a file being read on Wine.
    auto bytes = [&] {
        // Held just for the read; the lambda's end lets go of it before the parsing and logging
        // below.
        const FileLock held = lock_stored_file(path);
        return os::read_file(path);
    }();
    // A first start without a file ends here, with nothing logged. A file of zero bytes does not:
    // it is read, fails in json::parse and gets the warning.
    if (!bytes) return build_default_settings();
    auto value = json::parse(*bytes);
    // Brings bad JSON and well-formed JSON with a wrong value into one error path. Nothing is
    // rescued from such a file: one bad volume also drops a good model name beside it.
    auto parsed = value ? read_settings(*value, Source::File) : std::unexpected(value.error());
    if (!parsed) {
        log::warn(kLogTarget, "settings at {} unreadable ({}); using defaults", os::display_path(path), parsed.error());
        return build_default_settings();
    }
    return *std::move(parsed);
}

std::expected<void, std::error_code> write_settings(const std::filesystem::path& path, const Settings& settings) {
    // The record is fully encoded before replace_stored_file begins.
    return replace_stored_file(path, encode_settings_file(settings));
}

// Shares its dispatch with the two functions below: the kind of the value, not the name of the
// function, decides how it is read.
std::expected<Settings, std::string> parse_settings_object(const json::Value& object) {
    return read_settings(object, Source::Page);
}

std::expected<Settings, std::string> parse_settings_array(const json::Value& array) {
    return read_settings(array, Source::Page);
}

std::expected<Settings, std::string> parse_settings_argument(const json::Value& argument) {
    return read_settings(argument, Source::Page);
}

// An absent microphone is written as null, not left out, and read_optional_text turns that back
// into absent. The volume is clamped again because callers can set the member directly: NaN is
// written as 0.5 and infinity as 1.0. It goes out as a 32-bit number, so 0.1f reads 0.1 and not
// the longer digits of its double.
json::Value settings_to_json(const Settings& s) {
    const auto text = [](std::string_view t) { return json::Value(t); };
    return json::Value(json::Object{
        {"shortcut", text(s.shortcut), {}},
        {"shortcut_mode", text(to_json_name(s.shortcut_mode)), {}},
        {"microphone", s.microphone ? text(*s.microphone) : json::Value(), {}},
        {"model", text(s.model), {}},
        {"language", text(s.language), {}},
        {"cleanup_mode", text(to_json_name(s.cleanup_mode)), {}},
        {"emoji_policy", text(to_json_name(s.emoji_policy)), {}},
        {"sound_set", text(s.sound_set), {}},
        {"sound_volume", json::Value::f32(clamp_volume(s.sound_volume)), {}},
        {"launch_at_login", json::Value(s.launch_at_login), {}},
        {"onboarding_complete", json::Value(s.onboarding_complete), {}},
        {"press_enter_command", json::Value(s.press_enter_command), {}},
        {"scratch_command", json::Value(s.scratch_command), {}},
    });
}

std::string encode_settings_reply(const Settings& settings) {
    return json::write(settings_to_json(settings), json::Style::Compact);
}

std::string encode_settings_file(const Settings& settings) {
    return json::write(settings_to_json(settings), json::Style::Pretty);
}

}  // namespace quelvorant
