#pragma once
// The settings and word-list commands: read and replace the settings (with the
// shortcut, the model and launch at login following a change) and the three
// word lists, each stored whole in its own file.

#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <string>
#include <vector>

#include "app/commands/context.h"
#include "app/commands/services.h"

namespace quelvorant::commands {

CommandResult get_settings(const CommandServices& services);
// Applies the fields the page changed (those where `next` differs from `base`, the
// record the page edited from; without one, from the settings at the call's start)
// to the settings current when it writes, so another writer's change stays. A
// failed write leaves the shared settings, the file and Windows' launch-at-login
// entry as they were before the call.
CommandResult save_settings(const CommandServices& services, Settings next, std::optional<Settings> base = std::nullopt);
CommandResult complete_onboarding(const CommandServices& services);
// Stores a launch-at-login value found in Windows and sends the page "settings";
// an error text when saving failed, and then the setting stays as it was.
std::optional<std::string> adopt_launch_at_login(app::AppState& state, bool on);

// The dictionary entries the page has been shown or has sent. An entry in the file
// that the page never knew (a suggestion learned since it read the list) survives
// the page's save; one the page knew and left out is gone.
class DictionaryKnownToPage {
public:
    void add(const std::vector<DictionaryEntry>& entries);
    std::set<std::string> ids() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> ids_;
};

// The page's list merged into the file's: the page's entries in its order, each
// keeping the larger usage and observation counts of the two (counts only grow,
// and the page never sets them) and the file's creation time; then the file's
// entries the page never knew.
std::vector<DictionaryEntry> merge_dictionary_save(const std::vector<DictionaryEntry>& sent,
                                                   const std::vector<DictionaryEntry>& stored,
                                                   const std::set<std::string>& known);

CommandResult get_dictionary(const CommandServices& services, DictionaryKnownToPage& known);
// Read, merged and written under the file's lock, the one the controller's usage count takes.
// A merge that grows the list past `kLongestList` is refused with the dictionary's full text.
CommandResult save_dictionary(const CommandServices& services, DictionaryKnownToPage& known,
                              const std::vector<DictionaryEntry>& entries);
CommandResult get_corrections(const CommandServices& services);
CommandResult save_corrections(const CommandServices& services, const std::vector<Correction>& corrections);
CommandResult get_snippets(const CommandServices& services);
CommandResult save_snippets(const CommandServices& services, const std::vector<Snippet>& snippets);

}  // namespace quelvorant::commands
