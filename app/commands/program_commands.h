#pragma once
// The page commands answered over the running program: the settings, word-list,
// dictation, microphone, sound, link, folder and about bodies. The commands of
// the other families still answer "not implemented".

#include "app/commands/context.h"
#include "app/commands/services.h"
#include "app/commands/settings_commands.h"

namespace quelvorant::commands {

class ProgramCommands : public CommandContext {
public:
    explicit ProgramCommands(CommandServices services) : services_(std::move(services)) {}

    AppStatus app_status() override;

    CommandResult get_settings() override;
    CommandResult save_settings(const Settings& settings) override;
    CommandResult complete_onboarding() override;
    CommandResult get_dictionary() override;
    CommandResult save_dictionary(const std::vector<DictionaryEntry>& entries) override;
    CommandResult get_corrections() override;
    CommandResult save_corrections(const std::vector<Correction>& corrections) override;
    CommandResult get_snippets() override;
    CommandResult save_snippets(const std::vector<Snippet>& snippets) override;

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

    CommandResult open_link(const std::string& url) override;
    CommandResult open_folder(const std::string& which) override;
    CommandResult app_info() override;
    CommandResult third_party_notices() override;

    const CommandServices& services() const { return services_; }

private:
    CommandServices services_;
    DictionaryKnownToPage dictionary_known_;
};

}  // namespace quelvorant::commands
