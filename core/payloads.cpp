/*
 * Translates between the program's state and the JSON exchanged with the page. Outgoing values
 * pass through a to_json overload or an object built in place, and leave as compact text; incoming
 * values are checked by parse_cue and parse_page_outcome, which return either a typed value or an
 * error message. The name tables tie both directions together: an enumerator's value is the index
 * of its name.
 */
#include "core/payloads.h"

#include <array>

#include "core/os/text.h"

namespace quelvorant {
namespace {

// The order in these tables must match the enumerators' values, since to_json_name indexes them by
// value and parse_cue casts an index back to a Cue. Reordering one side alone would send wrong
// names without any error.
constexpr std::array<std::string_view, 3> kPhaseNames{"idle", "recording", "processing"};
constexpr std::array<std::string_view, 2> kKeptNames{"cancelled", "timeout"};
constexpr std::array<std::string_view, 2> kStageNames{"check", "install"};
constexpr std::array<std::string_view, 4> kCueNames{"start", "stop", "done", "error"};
// The indexes serve as tags in parse_page_outcome, which tests for 0, 1 and 2 directly: chord,
// cancelled, unsupported.
constexpr std::array<std::string_view, 3> kOutcomeNames{"chord", "cancelled", "unsupported"};

// Merges several lambdas into one visitor by inheriting each one's call operator. Since std::visit
// must be able to call it for every alternative, a new variant alternative without a matching
// lambda stops the build.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

json::Member member(std::string_view key, json::Value value) { return {std::string(key), std::move(value), {}}; }

// An absent text becomes a default Value instead of dropping the member, so the page finds the key
// in both cases.
json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
}

std::string compact(const json::Value& value) { return json::write(value, json::Style::Compact); }

json::Value to_json(const DownloadProgress& progress) {
    return json::Object{member("done", progress.done), member("total", progress.total)};
}

json::Value to_json(const ModelStatus& model) {
    json::Object members{member("id", model.id)};
    // The lambdas append to `members`, so the object's shape follows the state: "backend" comes
    // only with ready, "message" only with failed and unsupported. A ready model gives id, state,
    // backend, in that order.
    std::visit(Overloaded{
                   [&](const ModelStatus::NotInstalled&) { members.push_back(member("state", "not_installed")); },
                   [&](const ModelStatus::Loading&) { members.push_back(member("state", "loading")); },
                   [&](const ModelStatus::Ready& ready) {
                       members.push_back(member("state", "ready"));
                       members.push_back(member("backend", ready.backend));
                   },
                   [&](const ModelStatus::Failed& failed) {
                       members.push_back(member("state", "failed"));
                       members.push_back(member("message", failed.message));
                   },
                   [&](const ModelStatus::Unsupported& unsupported) {
                       members.push_back(member("state", "unsupported"));
                       members.push_back(member("message", unsupported.message));
                   },
               },
               model.state);
    return members;
}

json::Value to_json(const HotkeyStatus& hotkey) {
    return json::Object{member("active", hotkey.active), member("message", optional_text(hotkey.message))};
}

json::Value to_json(const LastDictation& last) {
    return json::Object{member("text", last.text), member("at", last.at), member("pasted", last.pasted)};
}

json::Value to_json(const AppStatus& status) {
    json::Object downloads;
    // Downloads go out as an object keyed by id rather than as an array; with none running it is
    // an empty object.
    for (const auto& [id, progress] : status.downloads) downloads.push_back(member(id, to_json(progress)));
    return json::Object{
        member("phase", to_json_name(status.phase)),
        member("model", to_json(status.model)),
        member("model_name", status.model_name),
        member("hotkey", to_json(status.hotkey)),
        member("last_dictation", status.last_dictation ? to_json(*status.last_dictation) : json::Value()),
        member("downloads", std::move(downloads)),
        member("shortcut", status.shortcut),
        member("shortcut_mode", to_json_name(status.shortcut_mode)),
        member("platform_supported", status.platform_supported),
        member("microphone_blocked", status.microphone_blocked),
    };
}

json::Value to_json(const PillState& state) {
    // Every lambda wraps its object in json::Value because std::visit requires the same return
    // type from all of them.
    return std::visit(
        Overloaded{
            [](const PillState::Hidden&) { return json::Value(json::Object{member("kind", "hidden")}); },
            [](const PillState::Recording& recording) {
                return json::Value(
                    json::Object{member("kind", "recording"), member("can_finish", recording.can_finish)});
            },
            [](const PillState::Processing&) { return json::Value(json::Object{member("kind", "processing")}); },
            [](const PillState::Error& error) {
                return json::Value(json::Object{member("kind", "error"), member("message", error.message)});
            },
            [](const PillState::Info& info) {
                return json::Value(json::Object{member("kind", "info"), member("message", info.message)});
            },
        },
        state.kind);
}

json::Value to_json(const ModelEntry& model) {
    json::Array languages;
    for (const auto& language : model.languages) languages.emplace_back(language);
    return json::Object{
        member("id", model.id),
        member("name", model.name),
        member("languages", std::move(languages)),
        member("any_language", model.any_language),
        member("bytes", model.bytes),
        member("installed", model.installed),
        member("selected", model.selected),
        member("recommended", model.recommended),
        member("uses_vocabulary_prompt", model.uses_vocabulary_prompt),
        member("download", model.download ? to_json(*model.download) : json::Value()),
        member("partial_bytes", model.partial_bytes),
    };
}

json::Value to_json(const SoundSetEntry& set) {
    return json::Object{member("id", set.id), member("name", set.name), member("summary", set.summary),
                        member("has_done", set.has_done)};
}

// The element type picks the to_json overload, so listing a new type takes no more than such an
// overload. An empty vector is written as an empty array.
template <class T>
std::string encode_array(const std::vector<T>& items) {
    json::Array elements;
    elements.reserve(items.size());
    for (const auto& item : items) elements.push_back(to_json(item));
    return compact(json::Value(std::move(elements)));
}

// Exact, case-sensitive match; the index found doubles as the enumerator's value or the outcome
// tag.
template <std::size_t N>
std::optional<std::size_t> index_of(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

// The page's virtual-key number: a JSON integer that fits 16 bits, nothing else.
std::expected<std::uint16_t, std::string> read_key(const json::Value& v) {
    if (!v.is_integer()) return std::unexpected(json::invalid_type(v, "u16"));
    // The Unsigned kind is refused before as_int() is asked for a value. 65 passes, while -1 and
    // 65536 are reported as invalid values; a string such as "65" has already failed above as a
    // wrong type.
    if (v.kind() == json::Value::Kind::Unsigned || v.as_int() < 0 || v.as_int() > 0xFFFF)
        return std::unexpected(json::invalid_value(v, "u16"));
    return static_cast<std::uint16_t>(v.as_int());
}

// Checks only that the value is a string; whether it names a usable chord is not decided here.
std::expected<std::string, std::string> read_chord(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    return v.as_string();
}

// Returns the position in kOutcomeNames, so a successful result is 0, 1 or 2.
std::expected<std::size_t, std::string> read_outcome_tag(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
    if (auto i = index_of(v.as_string(), kOutcomeNames)) return *i;
    return std::unexpected(json::unknown_variant(v.as_string(), kOutcomeNames));
}

}  // namespace

// These lookups have no range check: an enumerator added without a name in its table would index
// past the end.
std::string_view to_json_name(DictationPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }
std::string_view to_json_name(KeptReason reason) { return kKeptNames[static_cast<std::size_t>(reason)]; }
std::string_view to_json_name(UpdateStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }
std::string_view to_json_name(Cue cue) { return kCueNames[static_cast<std::size_t>(cue)]; }

std::string encode_status_reply(const AppStatus& status) { return compact(to_json(status)); }

std::string encode_pill_state_reply(const PillState& state) { return compact(to_json(state)); }

std::string encode_record_shortcut_reply(const RecordShortcutResult& result) {
    // The reply has a single member, and its key tells the page which case it is: "chord" for a
    // recorded shortcut, "kept" with the reason when the old one stays.
    return compact(std::visit(Overloaded{
                                  [](const RecordShortcutResult::Recorded& recorded) {
                                      return json::Value(json::Object{member("chord", recorded.chord)});
                                  },
                                  [](const RecordShortcutResult::Kept& kept) {
                                      return json::Value(json::Object{member("kept", to_json_name(kept.reason))});
                                  },
                              },
                              result.outcome));
}

std::string encode_save_settings_reply(const SaveSettingsResult& result) {
    return compact(json::Object{member("settings", settings_to_json(result.settings)),
                                member("warning", optional_text(result.warning))});
}

// Paths go through display_path because the JSON text is UTF-8 while Windows paths are wide. An
// unpaired surrogate is replaced on the way, so these strings are for showing, not for opening
// files.
std::string encode_app_info_reply(const AppInfo& info) {
    return compact(json::Object{
        member("version", info.version),
        member("os", info.os),
        member("arch", info.arch),
        member("data_dir", os::display_path(info.data_dir)),
        member("models_dir", os::display_path(info.models_dir)),
        member("logs_dir", os::display_path(info.logs_dir)),
        member("debug_build", info.debug_build),
    });
}

std::string encode_model_list_reply(const std::vector<ModelEntry>& models) { return encode_array(models); }

std::string encode_sound_sets_reply(const std::vector<SoundSetEntry>& sets) { return encode_array(sets); }

std::string encode_chord_payload(const ChordPayload& payload) {
    return compact(json::Object{member("chord", payload.chord)});
}

// Takes a cue in two spellings, "done" or {"done": null}, and gives the same Cue for both.
std::expected<Cue, std::string> parse_cue(const json::Value& value) {
    if (value.is_string()) {
        if (auto i = index_of(value.as_string(), kCueNames)) return static_cast<Cue>(*i);
        return std::unexpected(json::unknown_variant(value.as_string(), kCueNames));
    }
    if (value.is_object()) {
        const auto& members = value.as_object();
        // Checked before members[0] is read, which also turns away an empty object. The key is
        // judged before its value, so an unknown name is reported even when the value is wrong
        // too.
        if (members.size() != 1) return std::unexpected(json::invalid_value(value, "map with a single key"));
        const auto i = index_of(members[0].key, kCueNames);
        if (!i) return std::unexpected(json::unknown_variant(members[0].key, kCueNames));
        if (!members[0].value.is_null()) return std::unexpected(json::invalid_type(members[0].value, "unit"));
        return static_cast<Cue>(*i);
    }
    return std::unexpected(json::invalid_type(value, "string or map"));
}

// Accepts an object, as in {"kind": "unsupported", "key": 65}, or an array, as in ["unsupported",
// 65]. Both branches only find the tag and the place of the variant's value; the switch at the end
// reads that value, so the two forms share its checks and messages. Other members of the object
// are ignored.
std::expected<PageOutcome, std::string> parse_page_outcome(const json::Value& value) {
    std::size_t tag = 0;
    // Points into `value` without copying. It stays null only for tag 1, cancelled, and the switch
    // relies on that when it dereferences it for the other tags.
    const json::Value* payload = nullptr;  // the variant's own value, when given
    std::string_view payload_name;

    if (value.is_object()) {
        const json::Value* kind = value.find("kind");
        if (!kind) return std::unexpected(json::missing_field("kind"));
        auto read = read_outcome_tag(*kind);
        if (!read) return std::unexpected(read.error());
        tag = *read;
        // Names the member that holds the value: {"kind": "chord"} alone fails with a missing
        // "chord", while {"kind": "cancelled"} is complete.
        payload_name = tag == 0 ? "chord" : tag == 2 ? "key" : "";
        if (!payload_name.empty()) {
            payload = value.find(payload_name);
            if (!payload) return std::unexpected(json::missing_field(payload_name));
        }
    } else if (value.is_array()) {
        // Positional: the tag, then the variant's value; further elements are ignored.
        const auto& elements = value.as_array();
        if (elements.empty()) return std::unexpected(json::missing_field("kind"));
        auto read = read_outcome_tag(elements[0]);
        if (!read) return std::unexpected(read.error());
        tag = *read;
        // Cancelled has no value, so ["cancelled"] is accepted as it stands.
        if (tag != 1) {
            // Guards the access to elements[1]. The length reported is 0 because it counts what
            // follows the tag, and here nothing does.
            if (elements.size() < 2)
                return std::unexpected(json::invalid_length(
                    0, tag == 0 ? "struct variant PageOutcome::Chord with 1 element"
                                : "struct variant PageOutcome::Unsupported with 1 element"));
            payload = &elements[1];
        }
    } else {
        return std::unexpected(json::invalid_type(value, "internally tagged enum PageOutcome"));
    }

    switch (tag) {
        case 0: {
            auto chord = read_chord(*payload);
            if (!chord) return std::unexpected(chord.error());
            return PageOutcome{PageOutcome::Chord{*std::move(chord)}};
        }
        case 1:
            return PageOutcome{PageOutcome::Cancelled{}};
        // Tag 2, the only one left. A fourth name in kOutcomeNames would also land here, so it
        // needs a case of its own and its payload handling above.
        default: {
            auto key = read_key(*payload);
            if (!key) return std::unexpected(key.error());
            return PageOutcome{PageOutcome::Unsupported{*key}};
        }
    }
}

}  // namespace quelvorant
