/*
 * Declares the object that page messages are dispatched to: one override for each command it
 * answers. It is built from the program's services and optional model services, and the updater's
 * functions are added afterwards through `set_update_commands`. Until then the update commands
 * answer that they are not implemented, while the rest work from construction on.
 */
#pragma once
// The page commands answered over the running program: the settings, word-list,
// dictation, microphone, sound, shortcut recording, link, folder, about and model
// bodies. The update commands still answer "not implemented".

#include <functional>

#include "app/commands/context.h"
#include "app/commands/model_commands.h"
#include "app/commands/services.h"
#include "app/commands/settings_commands.h"

namespace quelvorant::commands {

// Holds the services by value and builds its `ModelCommands` from them, so one object serves all
// the page commands. The dispatch sees it as a `CommandContext`.
class ProgramCommands : public CommandContext {
public:
    // The program passes `system_model_services()`; without a fetch, downloads fail.
    explicit ProgramCommands(CommandServices services, ModelServices models = {})
        : services_(std::move(services)), models_(services_, std::move(models)) {}

    AppStatus app_status() override;

    CommandResult get_settings() override;
    CommandResult save_settings(const Settings& settings, const std::optional<Settings>& base) override;
    CommandResult complete_onboarding() override;
    CommandResult get_dictionary() override;
    CommandResult save_dictionary(const std::vector<DictionaryEntry>& entries) override;
    CommandResult get_corrections() override;
    CommandResult save_corrections(const std::vector<Correction>& corrections) override;
    CommandResult get_snippets() override;
    CommandResult save_snippets(const std::vector<Snippet>& snippets) override;
    // Gives a bare count and not a `CommandResult`, so there is no way to report an error through
    // it.
    std::size_t stored_list_length(WordList list) override;

    CommandResult pill_state() override;
    CommandResult toggle_dictation() override;
    CommandResult cancel_dictation(std::string_view window) override;
    CommandResult finish_dictation() override;
    CommandResult pill_clicked() override;
    CommandResult copy_last_dictation() override;
    CommandResult mic_test(bool on) override;
    CommandResult list_microphones() override;
    CommandResult sound_sets() override;
    CommandResult preview_sound(const std::string& set, Cue cue, float volume) override;
    CommandResult record_shortcut() override;
    CommandResult cancel_record_shortcut() override;
    CommandResult finish_record_shortcut_from_page(const PageOutcome& outcome) override;

    CommandResult open_link(const std::string& url) override;
    CommandResult open_folder(const std::string& which) override;
    CommandResult app_info() override;
    CommandResult third_party_notices() override;

    CommandResult list_models() override;
    CommandResult download_model(const std::string& id) override;
    CommandResult cancel_download(const std::string& id) override;
    CommandResult delete_model(const std::string& id) override;
    CommandResult select_model(const std::string& id) override;

    CommandResult check_for_updates() override;
    CommandResult update_status() override;
    CommandResult install_update() override;

    // The updater's commands, set once by set-up before the pages can call.
    struct UpdateCommands {
        // May be left empty, like the two below; the matching command then answers "not
        // implemented".
        std::function<CommandResult()> check_for_updates;
        std::function<CommandResult()> update_status;
        std::function<CommandResult()> install_update;
    };
    // Replaces all three functions at once, so one left out of `commands` becomes empty even if it
    // was set before. There is no lock: a page command running at the same time would race with
    // the move.
    void set_update_commands(UpdateCommands commands) { updates_ = std::move(commands); }

    // The reference is good for as long as this object lives.
    const CommandServices& services() const { return services_; }

private:
    // Must stay declared before `models_`. Members are built in the order of declaration, and the
    // constructor passes this one, already filled, to `models_`; the parameter it came from has
    // been moved from by then.
    CommandServices services_;
    DictionaryKnownToPage dictionary_known_;
    UpdateCommands updates_;
    ModelCommands models_;
};

}  // namespace quelvorant::commands
