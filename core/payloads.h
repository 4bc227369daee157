#pragma once
// The records the pages receive (command replies and events) and the two they
// send back. Every record goes out as compact JSON with every key present
// (optional values as null); variant records carry their tag and the keys of
// their own variant only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/settings.h"

namespace quelvorant {

enum class DictationPhase : std::uint8_t { Idle = 0, Recording = 1, Processing = 2 };

struct ModelStatus {
    struct NotInstalled {};
    struct Loading {};
    struct Ready {
        std::string backend;
    };
    struct Failed {
        std::string message;
    };
    struct Unsupported {
        std::string message;
    };
    using State = std::variant<NotInstalled, Loading, Ready, Failed, Unsupported>;

    std::string id;
    State state;
};

struct HotkeyStatus {
    bool active = false;
    std::optional<std::string> message;
};

struct LastDictation {
    std::string text;
    std::uint64_t at = 0;  // milliseconds since 1970-01-01T00:00:00Z
    bool pasted = false;
};

struct DownloadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct AppStatus {
    DictationPhase phase = DictationPhase::Idle;
    ModelStatus model;
    std::string model_name;
    HotkeyStatus hotkey;
    std::optional<LastDictation> last_dictation;
    std::map<std::string, DownloadProgress> downloads;  // by catalogue id
    std::string shortcut;
    ShortcutMode shortcut_mode = ShortcutMode::Hold;
    bool platform_supported = true;
    bool microphone_blocked = false;
};

struct PillState {
    struct Hidden {};
    struct Recording {
        bool can_finish = false;
    };
    struct Processing {};
    struct Error {
        std::string message;
    };
    struct Info {
        std::string message;
    };
    using Kind = std::variant<Hidden, Recording, Processing, Error, Info>;

    Kind kind;
};

struct ModelEntry {
    std::string id;
    std::string name;
    std::vector<std::string> languages;  // without the "*" marker
    bool any_language = false;
    std::uint64_t bytes = 0;
    bool installed = false;
    bool selected = false;
    bool recommended = false;
    bool uses_vocabulary_prompt = false;
    std::optional<DownloadProgress> download;
    std::uint64_t partial_bytes = 0;
};

struct SoundSetEntry {
    std::string id;
    std::string name;
    std::string summary;
    bool has_done = false;
};

struct ChordPayload {
    std::string chord;
};

enum class KeptReason : std::uint8_t { Cancelled = 0, Timeout = 1 };

struct RecordShortcutResult {
    struct Recorded {
        std::string chord;
    };
    struct Kept {
        KeptReason reason = KeptReason::Cancelled;
    };
    using Outcome = std::variant<Recorded, Kept>;

    Outcome outcome;
};

struct SaveSettingsResult {
    Settings settings;
    std::optional<std::string> warning;
};

struct AppInfo {
    std::string version;
    std::string os;
    std::string arch;
    std::filesystem::path data_dir;
    std::filesystem::path models_dir;
    std::filesystem::path logs_dir;
    bool debug_build = false;
};

enum class UpdateStage : std::uint8_t { Check = 0, Install = 1 };

enum class Cue : std::uint8_t { Start = 0, Stop = 1, Done = 2, Error = 3 };

struct PageOutcome {
    struct Chord {
        std::string chord;
    };
    struct Cancelled {};
    struct Unsupported {
        std::uint16_t key = 0;  // Windows virtual-key number
    };
    using Kind = std::variant<Chord, Cancelled, Unsupported>;

    Kind kind;
};

std::string_view to_json_name(DictationPhase phase);  // "idle", "recording", "processing"
std::string_view to_json_name(KeptReason reason);     // "cancelled", "timeout"
std::string_view to_json_name(UpdateStage stage);     // "check", "install"
std::string_view to_json_name(Cue cue);               // "start", "stop", "done", "error"

// Compact JSON texts; the matching events carry the same text.
std::string encode_status_reply(const AppStatus& status);
std::string encode_pill_state_reply(const PillState& state);
std::string encode_record_shortcut_reply(const RecordShortcutResult& result);
std::string encode_save_settings_reply(const SaveSettingsResult& result);
std::string encode_app_info_reply(const AppInfo& info);
std::string encode_model_list_reply(const std::vector<ModelEntry>& models);
std::string encode_sound_sets_reply(const std::vector<SoundSetEntry>& sets);
std::string encode_chord_payload(const ChordPayload& payload);

// The page's arguments, already parsed. Messages carry no line or column.
std::expected<Cue, std::string> parse_cue(const json::Value& value);
std::expected<PageOutcome, std::string> parse_page_outcome(const json::Value& value);

}  // namespace quelvorant
