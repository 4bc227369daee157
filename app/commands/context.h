#pragma once
// What the page commands reach of the running program. The shell implements it
// over the shared application state; each body here answers "not implemented"
// until its feature is built. Bodies run on a run-time worker or on a blocking
// thread (see the dispatch table), several at once, so implementations must be
// safe from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/payloads.h"
#include "core/settings.h"
#include "core/word_lists.h"

namespace quelvorant::commands {

// A reply as a JSON text ("null" for none), or the error text shown to the user.
using CommandResult = std::expected<std::string, std::string>;

inline CommandResult not_implemented() { return std::unexpected(std::string("not implemented")); }

// The word lists a page saves whole.
enum class WordList { Dictionary, Corrections, Snippets };

class CommandContext {
public:
    virtual ~CommandContext() = default;

    // A fresh snapshot for `get_status`.
    virtual AppStatus app_status() = 0;

    virtual CommandResult get_settings() { return not_implemented(); }
    // `base`: the record the page edited from, when it sent one.
    virtual CommandResult save_settings(const Settings&, const std::optional<Settings>& /*base*/) {
        return not_implemented();
    }
    virtual CommandResult complete_onboarding() { return not_implemented(); }
    virtual CommandResult get_dictionary() { return not_implemented(); }
    virtual CommandResult save_dictionary(const std::vector<DictionaryEntry>&) { return not_implemented(); }
    virtual CommandResult get_corrections() { return not_implemented(); }
    virtual CommandResult save_corrections(const std::vector<Correction>&) { return not_implemented(); }
    virtual CommandResult get_snippets() { return not_implemented(); }
    virtual CommandResult save_snippets(const std::vector<Snippet>&) { return not_implemented(); }
    // The rows the list's file holds (`stored_list_length`): a page's list longer than
    // any save may leave and than this is refused before its records are read.
    virtual std::size_t stored_list_length(WordList) { return 0; }
    virtual CommandResult pill_state() { return not_implemented(); }
    virtual CommandResult toggle_dictation() { return not_implemented(); }
    // `window`: the label of the window whose page made the call.
    virtual CommandResult cancel_dictation(std::string_view /*window*/) { return not_implemented(); }
    virtual CommandResult finish_dictation() { return not_implemented(); }
    virtual CommandResult pill_clicked() { return not_implemented(); }
    virtual CommandResult copy_last_dictation() { return not_implemented(); }
    virtual CommandResult mic_test(bool /*on*/) { return not_implemented(); }
    virtual CommandResult list_microphones() { return not_implemented(); }
    virtual CommandResult sound_sets() { return not_implemented(); }
    virtual CommandResult preview_sound(const std::string& /*set*/, Cue, float /*volume*/) { return not_implemented(); }
    virtual CommandResult record_shortcut() { return not_implemented(); }
    virtual CommandResult cancel_record_shortcut() { return not_implemented(); }
    virtual CommandResult finish_record_shortcut_from_page(const PageOutcome&) { return not_implemented(); }
    virtual CommandResult open_link(const std::string& /*url*/) { return not_implemented(); }
    virtual CommandResult open_folder(const std::string& /*which*/) { return not_implemented(); }
    virtual CommandResult app_info() { return not_implemented(); }
    virtual CommandResult third_party_notices() { return not_implemented(); }
    virtual CommandResult list_models() { return not_implemented(); }
    virtual CommandResult download_model(const std::string& /*id*/) { return not_implemented(); }
    virtual CommandResult cancel_download(const std::string& /*id*/) { return not_implemented(); }
    virtual CommandResult delete_model(const std::string& /*id*/) { return not_implemented(); }
    virtual CommandResult select_model(const std::string& /*id*/) { return not_implemented(); }
    virtual CommandResult check_for_updates() { return not_implemented(); }
    virtual CommandResult update_status() { return not_implemented(); }
    virtual CommandResult install_update() { return not_implemented(); }
};

}  // namespace quelvorant::commands
