#pragma once
// The user text of a shortcut that was refused or could not be recorded.

#include <string>

#include "platform/platform_error.h"

namespace quelvorant::commands {

// "That shortcut won't work: {}." for a refused shortcut (with the refusal's own
// text), "No shortcut recorded: {}" for the recorder's other errors.
std::string shortcut_error_message(const platform::PlatformError& error);

}  // namespace quelvorant::commands
