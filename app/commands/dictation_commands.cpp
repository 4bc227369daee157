/*
 * Answers the page's dictation, microphone and sound calls. Requests that change a dictation or
 * the microphone test become messages in the controller's inbox and are answered at once with
 * "null", so a reply says nothing about the outcome. Reads of the pill's state and the last
 * dictation copy what they need from the shared status under `status_lock` and work on the copy
 * afterwards. Clipboard and microphone access goes through the services, which lets tests put
 * fakes there.
 */
#include "app/commands/dictation_commands.h"

#include "app/sounds/cues.h"
#include "core/json.h"
#include "core/log.h"

namespace quelvorant::commands {
namespace {

// A controller that has ended drops the message; the page is answered all the same.
CommandResult send_to_controller(const CommandServices& services, app::ControllerMessage message) {
    services.state->inbox_tx.send(std::move(message));
    return std::string("null");
}

struct SoundSetRow {
    std::string_view id;
    std::string_view name;
    std::string_view summary;
};

// The order is the one the page shows, and `id` is also the key that finds a set's recordings.
constexpr SoundSetRow kSoundSets[] = {
    {"click", "Click", "Mechanical key clicks"},
    {"soft", "Soft tone", "Warm, rounded blips"},
    {"wood", "Wood", "Soft marimba and hollow wood blocks"},
    {"analog", "Warm synth", "A mellow analogue synth"},
    {"thock", "Thock", "A deep, creamy keyboard key"},
};

}  // namespace

CommandResult pill_state(const CommandServices& services) {
    PillState state;
    {
        std::lock_guard lock(services.state->status_lock);
        state = services.state->status.pill;
    }
    return encode_pill_state_reply(state);
}

CommandResult toggle_dictation(const CommandServices& services) {
    return send_to_controller(services, app::message::ToggleDictation{});
}

CommandResult cancel_dictation(const CommandServices& services, std::string_view window) {
    // Cancels from other windows send the same message without a log line.
    if (window == app::kPillWindow) log::info(kCommandsTarget, "pill: cancel");
    return send_to_controller(services, app::message::CancelDictation{});
}

CommandResult finish_dictation(const CommandServices& services) {
    log::info(kCommandsTarget, "pill: finish");
    return send_to_controller(services, app::message::FinishDictation{});
}

CommandResult pill_clicked(const CommandServices& services) {
    return send_to_controller(services, app::message::GiveFocusBack{});
}

CommandResult mic_test(const CommandServices& services, bool on) {
    if (on) return send_to_controller(services, app::message::MicTestOn{});
    return send_to_controller(services, app::message::MicTestOff{});
}

CommandResult copy_last_dictation(const CommandServices& services) {
    // Copied out so that the lock isn't held during the clipboard call, which can take a while.
    // Being optional, it tells "nothing dictated" apart from a dictation with empty text.
    std::optional<std::string> text;
    {
        std::lock_guard lock(services.state->status_lock);
        if (services.state->status.last_dictation) text = services.state->status.last_dictation->text;
    }
    if (!text) return std::unexpected(std::string("Nothing dictated yet."));
    // A failed copy returns before DictationCopied is sent, so the controller isn't told that the
    // text reached the clipboard.
    if (auto copied = services.clipboard->copy_to_clipboard(*text); !copied)
        return std::unexpected(copied.error().display());
    // Texts the controller still held for the user are on the clipboard now.
    services.state->inbox_tx.send(app::message::DictationCopied{std::move(*text)});
    return std::string("null");
}

CommandResult list_microphones(const CommandServices& services) {
    json::Array list;
    // Without devices the loop adds nothing and the page gets `[]`, not an error.
    for (const auto& device : services.microphones->enumerate()) {
        list.emplace_back(json::Object{{"id", json::Value(device.id)},
                                       {"name", json::Value(device.name)},
                                       {"is_default", json::Value(device.is_default)}});
    }
    return json::write(json::Value(std::move(list)), json::Style::Compact);
}

CommandResult preview_sound(const CommandServices& services, const std::string& set, Cue cue, float volume) {
    // The player decides what is silent (no volume, "none", an unknown set or cue).
    services.state->sounds->play_cue(set, cue, volume);
    return std::string("null");
}

std::vector<SoundSetEntry> sound_set_entries() {
    std::vector<SoundSetEntry> entries;
    for (const auto& row : kSoundSets) {
        // The last field is looked up, not listed in the table: it is true when the set has a
        // recording for Done. Thock has none, so its entry says false.
        entries.push_back(SoundSetEntry{std::string(row.id), std::string(row.name), std::string(row.summary),
                                        sounds::cue_wav(row.id, Cue::Done).has_value()});
    }
    return entries;
}

CommandResult sound_sets() { return encode_sound_sets_reply(sound_set_entries()); }

}  // namespace quelvorant::commands
