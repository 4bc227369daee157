/*
 * Answers the page commands by passing them on, with little logic of its own. Most go to a free
 * function in `commands` together with `services_`, the shortcut ones get just the app state, and
 * the model ones go to `models_`. The update commands call functions that set-up may have
 * installed in `updates_`. What the commands share is therefore in those members, above all the
 * app state behind `services_.state`.
 */
#include "app/commands/program_commands.h"

#include "app/commands/dictation_commands.h"
#include "app/commands/link_commands.h"
#include "app/commands/shortcut_commands.h"

namespace quelvorant::commands {

AppStatus ProgramCommands::app_status() { return app::build_app_status(*services_.state); }

// The `commands::` prefix is needed here and below: inside the class the bare name finds the
// member function, which hides the free function of the same name.
CommandResult ProgramCommands::get_settings() { return commands::get_settings(services_); }
CommandResult ProgramCommands::save_settings(const Settings& settings, const std::optional<Settings>& base) {
    return commands::save_settings(services_, settings, base);
}
CommandResult ProgramCommands::complete_onboarding() { return commands::complete_onboarding(services_); }
// This call and `save_dictionary` are both given the one `dictionary_known_` member; corrections
// and snippets have no counterpart.
CommandResult ProgramCommands::get_dictionary() { return commands::get_dictionary(services_, dictionary_known_); }
CommandResult ProgramCommands::save_dictionary(const std::vector<DictionaryEntry>& entries) {
    return commands::save_dictionary(services_, dictionary_known_, entries);
}
CommandResult ProgramCommands::get_corrections() { return commands::get_corrections(services_); }
CommandResult ProgramCommands::save_corrections(const std::vector<Correction>& corrections) {
    return commands::save_corrections(services_, corrections);
}
CommandResult ProgramCommands::get_snippets() { return commands::get_snippets(services_); }
CommandResult ProgramCommands::save_snippets(const std::vector<Snippet>& snippets) {
    return commands::save_snippets(services_, snippets);
}
// Asks for the file paths on every call and keeps none of them, then counts the entries in the
// file for the list asked about. The qualified name reaches the free function in the outer
// namespace, not this method again.
std::size_t ProgramCommands::stored_list_length(WordList list) {
    const auto& files = services_.word_lists();
    switch (list) {
        case WordList::Dictionary: return quelvorant::stored_list_length(files.dictionary);
        case WordList::Corrections: return quelvorant::stored_list_length(files.corrections);
        case WordList::Snippets: return quelvorant::stored_list_length(files.snippets);
    }
    // Reached when `list` matches none of the cases; it then counts as empty.
    return 0;
}

CommandResult ProgramCommands::pill_state() { return commands::pill_state(services_); }
CommandResult ProgramCommands::toggle_dictation() { return commands::toggle_dictation(services_); }
CommandResult ProgramCommands::cancel_dictation(std::string_view window) {
    return commands::cancel_dictation(services_, window);
}
CommandResult ProgramCommands::finish_dictation() { return commands::finish_dictation(services_); }
CommandResult ProgramCommands::pill_clicked() { return commands::pill_clicked(services_); }
CommandResult ProgramCommands::copy_last_dictation() { return commands::copy_last_dictation(services_); }
CommandResult ProgramCommands::mic_test(bool on) { return commands::mic_test(services_, on); }
CommandResult ProgramCommands::list_microphones() { return commands::list_microphones(services_); }
// Needs no services, so the answer does not depend on this object's members.
CommandResult ProgramCommands::sound_sets() { return commands::sound_sets(); }
CommandResult ProgramCommands::preview_sound(const std::string& set, Cue cue, float volume) {
    return commands::preview_sound(services_, set, cue, volume);
}

// Recording, cancelling and finishing from the page are separate calls that meet in the same app
// state, so all three must be given that one object. The clock is passed in here, which keeps the
// choice of time source out of the recording code.
CommandResult ProgramCommands::record_shortcut() {
    return run_shortcut_recording(*services_.state, system_recording_clock());
}
CommandResult ProgramCommands::cancel_record_shortcut() { return commands::cancel_record_shortcut(*services_.state); }
CommandResult ProgramCommands::finish_record_shortcut_from_page(const PageOutcome& outcome) {
    return commands::finish_record_shortcut_from_page(*services_.state, outcome);
}

CommandResult ProgramCommands::open_link(const std::string& url) { return commands::open_link(services_, url); }
CommandResult ProgramCommands::open_folder(const std::string& which) {
    return commands::open_folder(services_, which);
}
CommandResult ProgramCommands::app_info() { return commands::app_info(services_); }
CommandResult ProgramCommands::third_party_notices() { return commands::third_party_notices(); }

CommandResult ProgramCommands::list_models() { return models_.list_models(); }
CommandResult ProgramCommands::download_model(const std::string& id) { return models_.download_model(id); }
CommandResult ProgramCommands::cancel_download(const std::string& id) { return models_.cancel_download(id); }
CommandResult ProgramCommands::delete_model(const std::string& id) { return models_.delete_model(id); }
CommandResult ProgramCommands::select_model(const std::string& id) { return models_.select_model(id); }

// Calling an empty std::function throws, so each update command tests its own function first. If
// just `update_status` was installed, that one works and the other two still answer
// `not_implemented()`.
CommandResult ProgramCommands::check_for_updates() {
    return updates_.check_for_updates ? updates_.check_for_updates() : not_implemented();
}
CommandResult ProgramCommands::update_status() {
    return updates_.update_status ? updates_.update_status() : not_implemented();
}
CommandResult ProgramCommands::install_update() {
    return updates_.install_update ? updates_.install_update() : not_implemented();
}

}  // namespace quelvorant::commands
