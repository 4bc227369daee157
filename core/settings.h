#pragma once
// The user's preferences: one record, read once at start-up and written back
// whole on every change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.h"

namespace quelvorant {

enum class ShortcutMode : std::uint8_t { Hold = 0, Toggle = 1 };
enum class CleanupMode : std::uint8_t { Exact = 0, Basic = 1 };
enum class EmojiPolicy : std::uint8_t { Never = 0, WhenSpoken = 1, Expressive = 2 };

std::string_view to_json_name(ShortcutMode mode);   // "hold", "toggle"
std::string_view to_json_name(CleanupMode mode);    // "exact", "basic"
std::string_view to_json_name(EmojiPolicy policy);  // "never", "whenSpoken", "expressive"

// The defaults live here, so a record made without them is never garbage.
struct Settings {
    std::string shortcut = "Ctrl+Win";
    ShortcutMode shortcut_mode = ShortcutMode::Hold;
    std::optional<std::string> microphone;  // absent: the system's default input
    std::string model = "parakeet_v3";
    std::string language = "en";
    CleanupMode cleanup_mode = CleanupMode::Basic;
    EmojiPolicy emoji_policy = EmojiPolicy::WhenSpoken;
    std::string sound_set = "soft";
    float sound_volume = 0.5f;  // 0..1
    bool launch_at_login = true;
    bool onboarding_complete = false;
    bool press_enter_command = true;
    bool scratch_command = true;

    bool operator==(const Settings&) const = default;
};

Settings build_default_settings();
Settings clone_settings(const Settings& settings);

// Never fails: a missing file gives the defaults silently, an unreadable one
// the defaults and a warning. Writes nothing.
Settings load_settings(const std::filesystem::path& path);

// Writes the pretty form through "settings.json.tmp" and a rename, under the
// file's lock. A failure leaves the old file as it was.
std::expected<void, std::error_code> write_settings(const std::filesystem::path& path, const Settings& settings);

// The settings argument of a page's save, already parsed: an object or the
// positional array form. Messages carry no line or column.
std::expected<Settings, std::string> parse_settings_object(const json::Value& object);
std::expected<Settings, std::string> parse_settings_array(const json::Value& array);
// Dispatches on the kind; any other kind is an "invalid type" error.
std::expected<Settings, std::string> parse_settings_argument(const json::Value& argument);

// The record as a JSON object, keys in declaration order.
json::Value settings_to_json(const Settings& settings);
// Compact form for command replies and events.
std::string encode_settings_reply(const Settings& settings);
// Pretty form, as the file holds it.
std::string encode_settings_file(const Settings& settings);

}  // namespace quelvorant
