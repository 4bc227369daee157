#pragma once
// The dictation, microphone and sound commands: read the status and the pill's
// state, pass a dictation or microphone-test request to the controller (never
// waiting for it), copy the last dictation, list the microphones, and list and
// preview the feedback sounds.

#include <string_view>
#include <vector>

#include "app/commands/context.h"
#include "app/commands/services.h"

namespace quelvorant::commands {

CommandResult pill_state(const CommandServices& services);
CommandResult toggle_dictation(const CommandServices& services);
// `window`: the label of the calling page's window; only the pill's cancel is logged.
CommandResult cancel_dictation(const CommandServices& services, std::string_view window);
CommandResult finish_dictation(const CommandServices& services);
CommandResult pill_clicked(const CommandServices& services);
CommandResult mic_test(const CommandServices& services, bool on);
CommandResult copy_last_dictation(const CommandServices& services);
CommandResult list_microphones(const CommandServices& services);
CommandResult preview_sound(const CommandServices& services, const std::string& set, Cue cue, float volume);

// The five sound sets, in the order the page shows them.
std::vector<SoundSetEntry> sound_set_entries();
CommandResult sound_sets();

}  // namespace quelvorant::commands
